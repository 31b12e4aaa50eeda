#include "tools/dtcdump/dump.h"

namespace dtcdump {

Dump::Dump(const DumpOptions& options, std::string log_name, const dtc::DtcTextTable& texts)
    : options_(options), log_name_(std::move(log_name)), texts_(texts) {
  if (!options_.summary) {
    format_ = make_record_format(options_.format, texts_);
    format_->begin(out_);
  }
}

void Dump::feed(std::span<const std::uint8_t> bytes) {
  if (options_.summary) {
    scanner_.feed_unusual(bytes, [this](const LogRecord& r) { summary_.add(r); });
  } else {
    format_->feed(scanner_, bytes, options_.changes, out_);
  }
}

void Dump::finish() {
  const LogTail tail = scanner_.tail();
  if (options_.summary) {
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
