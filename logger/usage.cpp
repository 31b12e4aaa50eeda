#include "logger/usage.h"

#include <string>

#include "process/command_line.h"
#include "process/language.h"

namespace logger {

CommandLine parse_command_line(int argc, const char* const* argv) {
  enum Id { kHelp = 'h', kVersion = 'V', kLang = 256, kNoClear };
  static constexpr process::OptionSpec kOptions[] = {
      {"help", 'h', false, kHelp},
      {"version", 'V', false, kVersion},
      {"lang", 0, true, kLang},
      {"no-clear", 0, false, kNoClear},
  };
  CommandLine c;
  process::OptionReader reader(argc, argv, kOptions);
  for (int id = reader.next(); id != process::OptionReader::kEnd; id = reader.next()) {
    switch (id) {
      case process::OptionReader::kError:
        c.action = CommandLine::Action::kUsageError;
        c.error = reader.error();
        return c;
      case process::OptionReader::kOperand:
        c.action = CommandLine::Action::kUsageError;
        c.error = "unexpected argument '" + std::string(reader.value()) + "'";
        return c;
      case kHelp:
        c.action = CommandLine::Action::kHelp;
        return c;
      case kVersion:
        c.action = CommandLine::Action::kVersion;
        return c;
      case kLang:
        if (!process::language_named(reader.value())) {
          c.action = CommandLine::Action::kUsageError;
          c.error = process::unknown_language(reader.value());
          return c;
        }
        c.lang = std::string(reader.value());
        break;
      case kNoClear:
        c.clear_requests = false;
        break;
    }
  }
  return c;
}

std::string_view usage_text() {
  return "Usage: datrak [--lang de|en] [--no-clear] [-h | --help | -V | --version]\n"
         "\n"
         "Records a drive: polls the ABS controller (EBCM) for its stored trouble codes over\n"
         "the ALDL line again and again, and appends every complete 38-byte reply to the log\n"
         "abs_4.dat, which dtcview replays when run in the same directory.\n"
         "\n"
         "  --lang en     the header and the screen's messages in English (German is the\n"
         "                default; also DTCVIEW_LANG=en, as for the service)\n"
         "  --no-clear    take no clear requests: no socket is made, and dtcweb cannot\n"
         "                clear the controller's codes through this recorder\n"
         "\n"
         "Environment:\n"
         "  ALDL_PORT     serial device of the ALDL cable (default /dev/ttyS0, COM1)\n"
         "  ALDL_DRIVE_A  directory of the log, the program's drive A: (default: the current\n"
         "                directory). An existing log is appended to whatever the letter case\n"
         "                of its name; a missing or unusable directory gives\n"
         "                \"Diskette einlegen!\" and nothing is sent on the line.\n"
         "\n"
         "Each poll leaves a mark: the count of complete replies and '#' on green, or the\n"
         "number of bytes received on red ('0' when the controller is silent). When standard\n"
         "output is not a terminal (a service's journal) it writes lines instead: the start,\n"
         "every change of the link (device lost or back, sound replies stopped with the\n"
         "fault named as aldlprobe names it, or back), a summary every minute that counts\n"
         "each fault, and the end. abs_4.sta beside the log says what datrak sees now.\n"
         "\n"
         "Clear requests: dtcweb asks datrak to clear the stored codes over the socket\n"
         "clear.sock in $RUNTIME_DIRECTORY (the unit's), else $XDG_RUNTIME_DIR/datrak. Only\n"
         "datrak's own user, root or its group may ask; the request names the report it was\n"
         "asked about. The clear goes out between two polls, only while the last sound reply\n"
         "is under 2 s old and that report is still the latest, after the report is kept in\n"
         "dtcview's clear record (loeschprotokoll.dat); the next replies tell whether the\n"
         "codes are gone. Each request, its sender and the outcome make a line.\n"
         "\n"
         "Press any key to stop: the controller is sent back to its normal mode, and the key\n"
         "is left for the shell. SIGTERM (and SIGHUP without a terminal) stops the same way.\n"
         "Ctrl-C stops at once (exit code 255); the replies recorded so far stay in the log.\n"
         "A full disk ends the recording with \"Fehler beim Schreiben auf Disk: 101\"; the\n"
         "log then holds only whole records.\n"
         "\n"
         "Only regular files are written: a link of another user, a device or a pipe in the\n"
         "place of abs_4.dat or abs_4.tim is refused. When standard output cannot be written\n"
         "(a reader that went away), one line on standard error says so and the recording\n"
         "goes on.\n"
         "\n"
         "Exit status: 0 stopped by a key or a signal, 1 a failure (no usable directory, a\n"
         "refused file, a file that is no log, a failed write), 2 a bad command line, 3\n"
         "another datrak is recording to the log, 103 a log that cannot be created (its\n"
         "directory cannot be written: check its owner and mode).\n";
}

}  // namespace logger
