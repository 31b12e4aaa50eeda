#pragma once
// What datrak tells a journal instead of marks, when standard output is not a terminal.
//
// A mark per poll is some 14 lines a second in a journal; these lines say what a reader of it
// wants to know: one when recording starts, one for every change of the link (LinkWatch: sound
// replies stopping with their fault named as aldlprobe names it, the fault changing, sound
// replies coming back with how many polls brought none), a summary every minute that counts the
// records, the polls without one and each fault, and a last line at the end. The device itself
// (missing, lost, back, with the reason) is the serial port's own line, which datrak puts into
// the same journal, so each change is told once. Time is an input, so the lines are a pure
// function of the polls and their times. The lines are in the run's language
// (process/language.h); the English ones are quoted below.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logger/link_watch.h"
#include "process/clock.h"

namespace logger {

inline constexpr process::Nanos kSummaryPeriod = 60'000 * process::kNanosPerMilli;

class StatusLines {
 public:
  // `device`: the serial device's path; `start`: monotonic time at the start of recording.
  StatusLines(std::string device, process::Nanos start);

  // "recording from DEVICE into PATH", with ", run N" when the run has a number.
  std::string start_line(const std::string& log_path, std::optional<std::uint32_t> run) const;
  // The lines that the poll ending at `now` gives, in order; most polls give none. `watch` has
  // taken the poll already; `changed` is what its add() said.
  std::vector<std::string> after_poll(const PollSeen& poll, const LinkWatch& watch, bool changed,
                                      process::Nanos now);

  // The counts since the last summary, when a poll came since: "last 12 s: ..." (the last
  // minute's words), so the journal's end holds every fault of the run.
  std::optional<std::string> closing_summary(process::Nanos now);
  // "recording ended: N records appended to PATH" (after a failed write: "... ended by a failed
  // write: ..."). Also the closing line on a terminal.
  static std::string end_line(std::uint64_t records, const std::string& log_path, bool failed);

 private:
  // The line for the watch's last change, "" for a change that is the port's news (no device).
  std::string change_line(const LinkWatch& watch);
  // The counts of the summary, which start again from zero.
  std::string counts();

  std::string device_;
  bool told_sound_ = false;
  process::Nanos next_summary_;
  std::uint64_t minute_records_ = 0;
  std::uint64_t minute_empty_polls_ = 0;
  std::array<std::uint64_t, aldl::kVerdictCount> minute_faults_{};
};

}  // namespace logger
