#pragma once
// dtcview's command line: one optional operand, the replay pacing factor, -l/--log FILE (the
// log to replay instead of abs_4.DAT of the current directory), and -h/--help and -V/--version.
// A pure function of the words and of which of them name files: nothing is printed, nothing
// ends the program.
//
// Replay reads its log again from the start (PgUp, and after its last record), which standard
// input cannot do: "--log -" is a usage error that says so.
//
// The factor is the first operand, read by parse_replay_factor (not a number: 0); operands
// after it are ignored. A negative factor ("dtcview -0.5") is an operand, not options. A first
// operand that is no number but names an existing file (not a folder) or looks like a file's
// name (a '.' or a '/' in it), without --log, is the log to replay, as dtcdump takes its file:
// "dtcview /media/stick/fahrt.dat"; an operand after it is then the factor. Any other word
// ("x") stays the factor 0.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace viewer {

struct ViewerCommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  double factor = 1.0;  // without an operand: 1
  std::string log;      // --log FILE; "" for abs_4.DAT in the current directory
  std::optional<std::string> lang;  // --lang de|en (checked); none: $DTCVIEW_LANG or German
  std::string error;    // kUsageError: the problem, in a line
};

// True when `word` names something that exists and is no folder (stat(2)).
bool names_existing_file(const std::string& word);
// True when `word` is no number but has a '.' or a '/': meant as a file, whether or not one is
// there ("fahrt.dat", "stick/abs_4"); "x" or "2x" are not.
bool looks_like_file_name(std::string_view word);

ViewerCommandLine parse_viewer_command_line(
    int argc, const char* const* argv,
    const std::function<bool(const std::string&)>& names_file = names_existing_file);

}  // namespace viewer
