#pragma once
// What datrak tells a journal instead of marks, when standard output is not a terminal.
//
// A mark per poll is some 14 lines a second in a journal; these lines say what a reader of it
// wants to know: one when recording starts, one for every change of the replies, a summary
// every minute and a last one at the end. The changes are the replies stopping or coming back,
// with how many polls brought nothing. A single lost reply is no change: replies count as
// stopped after kPollsForNoReplies polls in a row without a record (about a second), or at once
// when the device goes. The device itself (missing, lost, back, with the reason) is the serial
// port's own line, which datrak puts into the same journal, so each change is told once. Time
// is an input, so the lines are a pure function of the polls and their times.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process/clock.h"

namespace logger {

inline constexpr int kPollsForNoReplies = 3;
inline constexpr process::Nanos kSummaryPeriod = 60'000 * process::kNanosPerMilli;

// What one poll brought.
enum class PollResult { kRecord, kNothing, kNoDevice };

class StatusLines {
 public:
  // `device`: the serial device's path; `start`: monotonic time at the start of recording.
  StatusLines(std::string device, process::Nanos start);

  // "recording from DEVICE into PATH", with ", run N" when the run has a number.
  std::string start_line(const std::string& log_path, std::optional<std::uint32_t> run) const;
  // The lines that the poll ending at `now` gives, in order; most polls give none.
  std::vector<std::string> after_poll(PollResult result, process::Nanos now);
  // "recording ended: N records appended to PATH" (after a failed write: "... ended by a failed
  // write: ..."). Also the closing line on a terminal.
  static std::string end_line(std::uint64_t records, const std::string& log_path, bool failed);

 private:
  std::string device_;
  bool device_there_ = true;
  bool had_record_ = false;
  bool replies_stopped_ = false;
  std::uint64_t polls_without_record_ = 0;  // since the last record
  process::Nanos next_summary_;
  std::uint64_t minute_records_ = 0;
  std::uint64_t minute_empty_polls_ = 0;
};

}  // namespace logger
