#pragma once
// dtcview's command line: one optional operand, the replay pacing factor, -l/--log FILE (the
// log to replay instead of abs_4.DAT of the current directory), and -h/--help and -V/--version.
// A pure function of the words: nothing is printed, nothing ends the program.
//
// Replay reads its log again from the start (PgUp, and after its last record), which standard
// input cannot do: "--log -" is a usage error that says so.
//
// The factor is the first operand, read by parse_replay_factor (not a number: 0); operands
// after it are ignored. A negative factor ("dtcview -0.5") is an operand, not options.

#include <optional>
#include <string>

namespace viewer {

struct ViewerCommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  double factor = 1.0;  // without an operand: 1
  std::string log;      // --log FILE; "" for abs_4.DAT in the current directory
  std::optional<std::string> lang;  // --lang de|en (checked); none: $DTCVIEW_LANG or German
  std::string error;    // kUsageError: the problem, in a line
};

ViewerCommandLine parse_viewer_command_line(int argc, const char* const* argv);

}  // namespace viewer
