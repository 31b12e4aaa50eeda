#pragma once
// datrak's command line: -h/--help and -V/--version answer and end the program before the port
// or the log is touched; anything else on the command line is a usage error, so a mistyped
// option never starts a recording. A pure function of the words.

#include <optional>
#include <string>
#include <string_view>

namespace logger {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::string error;                // kUsageError: the problem, in a line
  std::optional<std::string> lang;  // --lang de|en (checked); none: $DTCVIEW_LANG or German
  bool clear_requests = true;       // --no-clear: no clear socket, no clear from dtcweb
};

CommandLine parse_command_line(int argc, const char* const* argv);

std::string_view usage_text();

}  // namespace logger
