#pragma once
// The dump itself: log bytes in, the chosen output out, with no file or terminal inside.
//
// Feed the log in chunks of any size; after each feed the caller writes out what output() holds
// and clears it, so memory stays bounded by the chunk size whatever the log's size. finish()
// adds what only the end can tell: the incomplete tail, or the whole summary. With a time
// index, the caller adds its bytes to times() ahead of the log: before each feed, at least the
// entries of every record that the feed completes (or all the index has).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "picture/drive_plot.h"
#include "picture/job_card.h"
#include "drive/log_scanner.h"
#include "drive/log_summary.h"
#include "drive/record_formats.h"
#include "drive/time_feed.h"
#include "dtc/dtc_texts.h"
#include "tools/dtcdump/dump_options.h"

namespace dtcdump {

class Dump {
 public:
  // `log_name` is how the summary names the log; `index_name` the time index's, empty when
  // there is none.
  Dump(const DumpOptions& options, std::string log_name, std::string index_name = {},
       const dtc::DtcTextTable& texts = dtc::standard_dtc_texts());

  void feed(std::span<const std::uint8_t> bytes);
  // Stray bytes left out where a log was lined up again, between two feeds: true when the
  // output names them, false when the caller must (CSV, the summary, a picture).
  bool stray(const drive::StrayBytes& s);
  void finish();

  std::string& output() { return out_; }
  drive::TimeFeed& times() { return times_; }
  // With options.plot or options.card: what the picture shows, complete after finish().
  const picture::DrivePlot* plot() const { return plot_.get(); }
  // With options.card: the card's facts of the drive (but its names and the printing time),
  // complete after finish().
  const picture::JobCard& card() const { return card_; }
  // Records completed so far.
  std::uint64_t records() const { return scanner_.records(); }
  // The incomplete tail (length 0 when none); final after finish().
  drive::LogTail tail() const { return scanner_.tail(); }
  // After finish(), with --run N: "" when the log holds run N, else why nothing was shown
  // ("no record of run 9: the log holds runs 1-3").
  std::string missing_run() const;

 private:
  void note_for_card(const drive::LogRecord& r, const drive::TimeEntry& e);

  DumpOptions options_;
  std::string log_name_;
  const dtc::DtcTextTable& texts_;
  drive::TimeFeed times_;
  drive::LogScanner scanner_;
  std::unique_ptr<drive::RecordFormat> format_;
  std::unique_ptr<picture::DrivePlot> plot_;
  picture::JobCard card_;
  drive::LogSummary summary_;
  std::string out_;
};

// One frame read live (dtcdump --live) in the chosen format, as the first record of a log with
// its time and the poll that brought it (microseconds since 1970 UTC, 1-based).
std::string live_report(drive::Format format, const aldl::Message4Frame& frame,
                        std::int64_t time_us, std::uint32_t poll,
                        const dtc::DtcTextTable& texts = dtc::standard_dtc_texts());

}  // namespace dtcdump
