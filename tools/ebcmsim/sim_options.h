#pragma once
// ebcmsim's command line, parsed without touching anything: a pure function of the words.
// Files named by it (--scenario, --trace) are only named here; main opens them.

#include <optional>
#include <string>

#include "tools/ebcmsim/line_model.h"

namespace ebcmsim {

struct SimArgs {
  SimOptions sim;
  std::string link;
  std::string scenario;
  std::string frame_hex;
  bool have_frame = false;
  std::string trace;
  std::string drive;  // a timed drive script (drive_script.h)
  std::optional<Nanos> replug_after;
  bool exit_with_parent = false;
  // --cut-after's cut only while SIGUSR1 has turned it on (SIGUSR2 turns it off again).
  bool cut_on_signal = false;
};

struct SimCommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  SimArgs args;
  std::string error;  // kUsageError: the problem, in a line
};

SimCommandLine parse_sim_command_line(int argc, const char* const* argv);

}  // namespace ebcmsim
