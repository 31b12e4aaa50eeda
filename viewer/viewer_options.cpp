#include "viewer/viewer_options.h"

#include "platform/command_line.h"
#include "viewer/replay_factor.h"

namespace viewer {

ViewerCommandLine parse_viewer_command_line(int argc, const char* const* argv) {
  enum Id { kHelp = 'h', kVersion = 'V' };
  static constexpr platform::OptionSpec kOptions[] = {
      {"help", 'h', false, kHelp},
      {"version", 'V', false, kVersion},
  };
  ViewerCommandLine c;
  bool have_factor = false;
  platform::OptionReader reader(argc, argv, kOptions, /*numbers_are_operands=*/true);
  for (int id = reader.next(); id != platform::OptionReader::kEnd; id = reader.next()) {
    switch (id) {
      case platform::OptionReader::kError:
        c.action = ViewerCommandLine::Action::kUsageError;
        c.error = reader.error();
        return c;
      case platform::OptionReader::kOperand:
        if (!have_factor) c.factor = parse_replay_factor(reader.value());
        have_factor = true;
        break;
      case kHelp:
        c.action = ViewerCommandLine::Action::kHelp;
        return c;
      case kVersion:
        c.action = ViewerCommandLine::Action::kVersion;
        return c;
    }
  }
  return c;
}

}  // namespace viewer
