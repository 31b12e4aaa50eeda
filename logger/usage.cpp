#include "logger/usage.h"

#include <string>

namespace logger {

CommandLine parse_command_line(int argc, const char* const* argv) {
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--help" || arg == "-h") return CommandLine::kHelp;
    if (arg == "--version" || arg == "-V") return CommandLine::kVersion;
  }
  return CommandLine::kRun;
}

std::string_view usage_text() {
  return "Usage: datrak [--help | --version]\n"
         "\n"
         "Records a drive: polls the ABS controller (EBCM) for its stored trouble codes over\n"
         "the ALDL line again and again, and appends every complete 38-byte reply to the log\n"
         "abs_4.dat, which dtcview replays when run in the same directory.\n"
         "\n"
         "Environment:\n"
         "  ALDL_PORT     serial device of the ALDL cable (default /dev/ttyS0, COM1)\n"
         "  ALDL_DRIVE_A  directory of the log, the program's drive A: (default: the current\n"
         "                directory). An existing log is appended to whatever the letter case\n"
         "                of its name; a missing or unusable directory gives\n"
         "                \"Diskette einlegen!\" and nothing is sent on the line.\n"
         "\n"
         "Each poll leaves a mark: the count of complete replies and '#' on green, or the\n"
         "number of bytes received on red ('0' when the controller is silent).\n"
         "\n"
         "Press any key to stop: the controller is sent back to its normal mode, and the key\n"
         "is left for the shell. Ctrl-C stops at once (exit code 255); the replies recorded so\n"
         "far stay in the log. A full disk ends the recording with \"Fehler beim Schreiben\n"
         "auf Disk: 101\"; the log then holds only whole records.\n";
}

}  // namespace logger
