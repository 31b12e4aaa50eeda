#pragma once
// datrak's command line: --help and --version answer and end the program before the port or
// the log is touched; every other argument is ignored.

#include <string_view>

namespace logger {

enum class CommandLine { kRun, kHelp, kVersion };

// The first of --help/-h or --version/-V decides; anything else runs the logger.
CommandLine parse_command_line(int argc, const char* const* argv);

std::string_view usage_text();

}  // namespace logger
