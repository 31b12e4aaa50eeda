#include "tools/dtcdump/dump.h"

#include <algorithm>
#include <array>

namespace dtcdump {

Dump::Dump(const DumpOptions& options, std::string log_name, std::string index_name,
           const dtc::DtcTextTable& texts)
    : options_(options), log_name_(std::move(log_name)), texts_(texts) {
  const bool with_times = !index_name.empty();
  if (with_times && options_.run != 0) times_.count_runs(true);  // to name them if it is not there
  if (!options_.plot.empty() || !options_.card.empty()) {
    plot_ = std::make_unique<picture::DrivePlot>(with_times, with_times ? options_.run : 0, texts_);
    times_.count_runs(with_times);  // to say how many entries a damaged index lost
  } else if (options_.summary) {
    if (with_times) summary_.set_times(&times_, std::move(index_name));
    times_.count_runs(true);
  } else {
    drive::FormatContext context;
    context.times = with_times ? &times_ : nullptr;
    context.only_run = with_times ? options_.run : 0;
    context.changes_only = options_.changes;
    format_ = drive::make_record_format(options_.format, texts_, context);
    format_->begin(out_);
  }
}

void Dump::feed(std::span<const std::uint8_t> bytes) {
  if (plot_ && !options_.card.empty()) {
    scanner_.feed(bytes, [this](const drive::LogRecord& r) {
      const drive::TimeEntry e = times_.at(r.number);
      plot_->add(r, e);
      note_for_card(r, e);
    });
  } else if (plot_) {
    scanner_.feed(bytes, [this](const drive::LogRecord& r) { plot_->add(r, times_.at(r.number)); });
  } else if (options_.summary) {
    scanner_.feed_unusual(bytes, [this](const drive::LogRecord& r) { summary_.add(r); });
  } else {
    format_->feed(scanner_, bytes, options_.changes, out_);
  }
  times_.advance_to(scanner_.records());
}

bool Dump::stray(const drive::StrayBytes& s) {
  return format_ && format_->stray(s, scanner_.records(), out_);
}

// The drive's records as the card counts them: of the run asked for, if one was.
void Dump::note_for_card(const drive::LogRecord& r, const drive::TimeEntry& e) {
  if (options_.run != 0 && e.run != options_.run) return;
  const bool sound = r.header_ok && r.checksum_ok;
  ++card_.records;
  if (!sound) ++card_.damaged;
  card_.last_record_sound = sound;
  if (e.time_us != 0) {
    if (card_.first_time_us == 0) card_.first_time_us = e.time_us;
    card_.last_time_us = e.time_us;
  }
  if (sound) {
    card_.report = r.frame();
    card_.report_record = r.number;
    card_.report_time_us = e.time_us;
  }
}

std::string Dump::missing_run() const {
  const std::vector<drive::RunStats>& runs = times_.runs();
  if (options_.run == 0 || std::any_of(runs.begin(), runs.end(), [&](const drive::RunStats& r) {
        return r.run == options_.run;
      }))
    return "";
  std::string out = "no record of run " + std::to_string(options_.run) + ": ";
  if (runs.empty()) return out + "the log's time index names no run";
  // Runs as stretches of consecutive numbers, "1-3, 5", the first few of them.
  constexpr std::size_t kStretches = 8;
  out += runs.size() == 1 ? "the log holds run " : "the log holds runs ";
  std::size_t stretches = 0;
  for (std::size_t i = 0; i < runs.size();) {
    std::size_t end = i + 1;
    while (end < runs.size() && runs[end].run == runs[end - 1].run + 1) ++end;
    if (stretches++ == kStretches) {
      out += " and " + std::to_string(runs.size() - i) + " more";
      break;
    }
    if (i > 0) out += ", ";
    out += std::to_string(runs[i].run);
    if (end - i > 1) out += "-" + std::to_string(runs[end - 1].run);
    i = end;
  }
  return out;
}

void Dump::finish() {
  times_.advance_to(scanner_.records());
  const drive::LogTail tail = scanner_.tail();
  if (plot_) {
    plot_->finish();
    // Polls that brought no record: the index's runs count them.
    if (!options_.card.empty() && !times_.runs().empty()) {
      std::uint64_t silent = 0;
      bool known = false;
      for (const drive::RunStats& s : times_.runs()) {
        if (options_.run != 0 && s.run != options_.run) continue;
        silent += s.polls_without_record();
        known = true;
      }
      if (known) card_.polls_without_record = silent;
    }
    if (const std::uint64_t ignored = times_.ignored_records(); ignored > 0)
      plot_->set_index_note({times_.damage().entry, times_.damage().said(), ignored});
  } else if (options_.summary) {
    summary_.finish(scanner_.records(), tail);
    if (options_.format == drive::Format::json) {
      summary_.write_json(out_, log_name_, texts_);
    } else {
      summary_.write_text(out_, log_name_, texts_);
    }
  } else if (tail.length > 0) {
    format_->tail(tail, out_);
  }
}

std::string live_report(drive::Format format, const aldl::Message4Frame& frame,
                        std::int64_t time_us, std::uint32_t poll, const dtc::DtcTextTable& texts) {
  DumpOptions options;
  options.format = format;
  Dump dump(options, "live", "live", texts);
  std::array<std::uint8_t, drive::kTimeEntrySize> entry{};
  drive::encode_time_entry({time_us, 0, poll}, entry);
  dump.times().add(entry);
  dump.feed(frame);
  dump.finish();
  return std::move(dump.output());
}

}  // namespace dtcdump
