// The time index as dtcdump reads it: any bytes as the index, beside a log of any length (up
// to 64 Ki records, made from the input). The summary's runs and the picture's lanes stay
// within their fixed bounds, the entries taken stay within the format's rules up to where the
// index is damaged, and the summary's counts add up to the log's records.
//
// Input: 2 bytes of the log's record count, 2 bytes of the index's length, the index, then
// the bytes the log's records are cut from, over and over (zeros when there are none).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "picture/drive_plot.h"
#include "drive/log_scanner.h"
#include "drive/log_summary.h"
#include "drive/time_feed.h"
#include "drive/time_index_check.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 4;
  if (size < kHead) return 0;
  const std::uint64_t records = data[0] | data[1] << 8;
  const std::size_t index_length = std::min<std::size_t>(data[2] | data[3] << 8, size - kHead);
  const std::span<const std::uint8_t> index(data + kHead, index_length);
  const std::span<const std::uint8_t> pattern(data + kHead + index_length,
                                              size - kHead - index_length);
  std::vector<std::uint8_t> log(records * aldl::kMessage4Length + pattern.size() % 38);
  for (std::size_t k = 0; !pattern.empty() && k < log.size(); ++k)
    log[k] = pattern[k % pattern.size()];

  // As dtcdump feeds them: the index's entries ahead of each chunk of the log.
  drive::TimeFeed summary_times;
  drive::TimeFeed plot_times;
  summary_times.count_runs(true);
  plot_times.count_runs(true);
  drive::LogSummary summary;
  summary.set_times(&summary_times, "fuzz.tim");
  picture::DrivePlot plot(true, 0);
  drive::LogScanner summary_scanner;
  drive::LogScanner plot_scanner;
  constexpr std::size_t kChunk = 38 * 3449;
  std::size_t index_added = 0;
  for (std::size_t at = 0; at < log.size() || at == 0; at += kChunk) {
    const std::size_t n = std::min(kChunk, log.size() - at);
    const std::size_t want =
        std::min(index.size(), (at + n) / aldl::kMessage4Length * drive::kTimeEntrySize);
    for (drive::TimeFeed* t : {&summary_times, &plot_times})
      t->add(index.subspan(index_added, want - index_added));
    index_added = want;
    const std::span<const std::uint8_t> chunk(log.data() + at, n);
    summary_scanner.feed_unusual(chunk, [&](const drive::LogRecord& r) { summary.add(r); });
    summary_times.advance_to(summary_scanner.records());
    plot_scanner.feed(chunk,
                      [&](const drive::LogRecord& r) { plot.add(r, plot_times.at(r.number)); });
    plot_times.advance_to(plot_scanner.records());
    if (n == 0) break;
  }
  summary_times.advance_to(summary_scanner.records());
  summary.finish(summary_scanner.records(), summary_scanner.tail());
  plot.finish();
  std::string out;
  summary.write_text(out, "fuzz.dat", dtc::standard_dtc_texts());
  summary.write_json(out, "fuzz.dat", dtc::standard_dtc_texts());

  // Bounded, whatever the index holds.
  const auto& runs = summary_times.runs();
  check(runs.size() <= drive::kMaxIndexRuns);
  check(plot.run_starts().size() <= drive::kMaxIndexRuns);
  for (const auto& lane : plot.dtc_lanes()) check(lane.spans.size() <= picture::DrivePlot::kMaxSpans);
  for (const auto& lane : plot.flag_lanes())
    check(lane.spans.size() <= picture::DrivePlot::kMaxSpans);
  check(plot.velocity().size() <= picture::DrivePlot::kMaxVelocityPoints);
  check(plot.x_max() <= picture::DrivePlot::kMaxX);

  // Every record is in a run, without one, or ignored past the damage.
  std::uint64_t in_runs = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    in_runs += runs[k].records;
    check(runs[k].run != 0 && runs[k].run <= drive::kLastRun);
    if (k > 0) check(runs[k].run > runs[k - 1].run);
  }
  check(in_runs + summary_times.unknown_records() + summary_times.ignored_records() == records);

  // The entries taken are the ones the check trusts: a record past the damage reads unknown.
  drive::TimeIndexCheck again;
  for (std::uint64_t k = 0; k < index.size() / drive::kTimeEntrySize; ++k) {
    if (!again.check(drive::decode_time_entry(
            index.subspan(k * drive::kTimeEntrySize).first<drive::kTimeEntrySize>())))
      break;
  }
  check(again.damage().entry == summary_times.damage().entry ||
        again.damage().entry > std::min<std::uint64_t>(records, index.size() / 16));
  return 0;
}
