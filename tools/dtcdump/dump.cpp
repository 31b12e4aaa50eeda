#include "tools/dtcdump/dump.h"

namespace dtcdump {

Dump::Dump(const DumpOptions& options, std::string log_name, std::string index_name,
           const dtc::DtcTextTable& texts)
    : options_(options), log_name_(std::move(log_name)), texts_(texts) {
  const bool with_times = !index_name.empty();
  if (!options_.plot.empty()) {
    plot_ = std::make_unique<DrivePlot>(with_times, with_times ? options_.run : 0, texts_);
  } else if (options_.summary) {
    if (with_times) summary_.set_times(&times_, std::move(index_name));
    times_.count_runs(true);
  } else {
    FormatContext context;
    context.times = with_times ? &times_ : nullptr;
    context.only_run = with_times ? options_.run : 0;
    format_ = make_record_format(options_.format, texts_, context);
    format_->begin(out_);
  }
}

void Dump::feed(std::span<const std::uint8_t> bytes) {
  if (plot_) {
    scanner_.feed(bytes, [this](const LogRecord& r) { plot_->add(r, times_.at(r.number)); });
  } else if (options_.summary) {
    scanner_.feed_unusual(bytes, [this](const LogRecord& r) { summary_.add(r); });
  } else {
    format_->feed(scanner_, bytes, options_.changes, out_);
  }
  times_.advance_to(scanner_.records());
}

void Dump::finish() {
  times_.advance_to(scanner_.records());
  const LogTail tail = scanner_.tail();
  if (plot_) {
    plot_->finish();
  } else if (options_.summary) {
    summary_.finish(scanner_.records(), tail);
    if (options_.format == Format::json) {
      summary_.write_json(out_, log_name_, texts_);
    } else {
      summary_.write_text(out_, log_name_, texts_);
    }
  } else if (tail.length > 0) {
    format_->tail(tail, out_);
  }
}

}  // namespace dtcdump
