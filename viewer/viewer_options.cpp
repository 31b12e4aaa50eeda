#include "viewer/viewer_options.h"

#include "process/command_line.h"
#include "process/language.h"
#include "viewer/replay_factor.h"

namespace viewer {

ViewerCommandLine parse_viewer_command_line(int argc, const char* const* argv) {
  enum Id { kHelp = 'h', kVersion = 'V', kLog = 'l', kLang = 256 };
  static constexpr process::OptionSpec kOptions[] = {
      {"help", 'h', false, kHelp},
      {"version", 'V', false, kVersion},
      {"log", 'l', true, kLog},
      {"lang", 0, true, kLang},
  };
  ViewerCommandLine c;
  bool have_factor = false;
  process::OptionReader reader(argc, argv, kOptions, /*numbers_are_operands=*/true);
  for (int id = reader.next(); id != process::OptionReader::kEnd; id = reader.next()) {
    switch (id) {
      case process::OptionReader::kError:
        c.action = ViewerCommandLine::Action::kUsageError;
        c.error = reader.error();
        return c;
      case process::OptionReader::kOperand:
        if (!have_factor) c.factor = parse_replay_factor(reader.value());
        have_factor = true;
        break;
      case kHelp:
        c.action = ViewerCommandLine::Action::kHelp;
        return c;
      case kVersion:
        c.action = ViewerCommandLine::Action::kVersion;
        return c;
      case kLang:
        if (!process::language_named(reader.value())) {
          c.action = ViewerCommandLine::Action::kUsageError;
          c.error = process::unknown_language(reader.value());
          return c;
        }
        c.lang = std::string(reader.value());
        break;
      case kLog:
        c.log = std::string(reader.value());
        if (c.log == "-" || c.log.empty()) {
          c.action = ViewerCommandLine::Action::kUsageError;
          c.error = c.log.empty()
                        ? "--log needs the log's file name"
                        : "--log cannot read standard input: replay reads the log again from "
                          "its start, so it must be a file (save the pipe to one first)";
          return c;
        }
        break;
    }
  }
  return c;
}

}  // namespace viewer
