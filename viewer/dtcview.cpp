#include "viewer/dtcview.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "aldl/frame_receiver.h"
#include "dtc/dtc_texts.h"
#include "dtcview_version.h"
#include "process/command_line.h"
#include "process/exit_chain.h"
#include "process/host_loop.h"
#include "process/language.h"
#include "serial/serial_link.h"
#include "terminal/console_model.h"
#include "terminal/terminal_console.h"
#include "clearing/clear_log.h"
#include "viewer/replay_source.h"
#include "viewer/screen_helpers.h"
#include "viewer/viewer_app.h"
#include "viewer/viewer_options.h"

namespace viewer {
namespace {

constexpr const char* kUsage =
    "Usage: dtcview [--log FILE] [--lang de|en] [FACTOR]\n"
    "       dtcview [--lang de|en] FILE [FACTOR]\n"
    "Reads the stored trouble codes of the ABS controller (EBCM) of the 1992-95 U-vans over\n"
    "the ALDL line, or replays them from the log abs_4.DAT in the current directory (any\n"
    "letter case), on an 80 x 50 screen, and can clear them.\n"
    "\n"
    "  FACTOR         replay pacing: the pause after each replayed record is scaled by it\n"
    "                 (default 1, about 30 ms; 0.5 is twice as fast; not a number: 0)\n"
    "  -l, --log FILE replay FILE instead (PgUp at the menu), with its time index beside it\n"
    "                 when there is one (its name ending in .tim); a file, not '-'\n"
    "  FILE           a file in the place of FACTOR (a word with a '.' or a '/' in it)\n"
    "                 is replayed as with --log; a missing one gets the error box\n"
    "      --lang en  English labels, messages, menu and questions (<Y><N>, Y confirms);\n"
    "                 German is the default (also DTCVIEW_LANG=en)\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n"
    "\n"
    "Keys at the menu:  PgUp replay the log   PgDn live diagnosis   Esc quit\n"
    "Keys while running: PgUp replay from the start   PgDn live   Del clear all stored\n"
    "  codes (asks J/N)   Esc quit   any other key pauses until the next key\n"
    "\n"
    "Before a clear, the report is appended to the log of clears,\n"
    "$XDG_STATE_HOME/dtcview/loeschprotokoll.dat (default ~/.local/state/dtcview/), readable\n"
    "with dtcdump; if it cannot be stored, a second J clears without a record. The status row\n"
    "then says whether the codes are gone.\n"
    "\n"
    "Environment:\n"
    "  ALDL_PORT    the serial device of the ALDL cable (default /dev/ttyS0), e.g.\n"
    "               ALDL_PORT=/dev/ttyUSB0 for a USB cable\n"
    "  DTCVIEW_LANG en for English, as --lang en (the option wins)\n";

// The folder as the user knows it: a relative one joined to the working directory.
std::string absolute_folder(const std::string& dir) {
  // With /home/u as the working directory, "." gives "/home/u", "./logs" and "logs" both give
  // "/home/u/logs". If the working directory cannot be read, the relative name is returned as it
  // came, since the result is only shown on screen.
  if (dir.starts_with('/')) return dir;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return dir;
  std::string out(cwd);
  if (dir != ".") out += (out == "/" ? "" : "/") + (dir.starts_with("./") ? dir.substr(2) : dir);
  return out;
}

}  // namespace

int run_dtcview(int argc, char** argv) {
  const ViewerCommandLine command_line = parse_viewer_command_line(argc, argv);
  switch (command_line.action) {
    case ViewerCommandLine::Action::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case ViewerCommandLine::Action::kVersion:
      std::printf("dtcview %s\n", DTCVIEW_VERSION);
      return 0;
    case ViewerCommandLine::Action::kUsageError:
      std::fputs(process::usage_error_text("dtcview", command_line.error).c_str(), stderr);
      return process::kExitUsage;
    case ViewerCommandLine::Action::kRun:
      break;
  }
  process::use_language_asked(command_line.lang);

  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  terminal::ConsoleModel console;
  std::string error;
  // The console first: its restore is the last exit work, after the serial link's.
  auto terminal = terminal::TerminalConsole::open(console, loop, error);
  if (!terminal) {
    std::fprintf(stderr, "dtcview: %s\n", error.c_str());
    return 1;
  }
  ScreenHelpers screen(console);
  screen.detect_display(terminal->video_mode());
  const double factor = command_line.factor;

  aldl::FrameReceiver receiver = aldl::FrameReceiver::viewer();
  ReplaySource* replay_at_exit = nullptr;
  const serial::SerialLink* link_for_label = nullptr;
  serial::SerialLinkOptions options;
  options.program_name = "dtcview";
  // Row 8: the port and the device it stands for, "COM1 = /dev/ttyUSB0", kept on its row.
  options.write_label_line = [&console, &link_for_label](std::string_view label) {
    std::string text(label);
    if (link_for_label) text += " = " + link_for_label->device_path();
    text.resize(std::min<std::size_t>(text.size(), terminal::kScreenColumns - 1));
    console.write_text(text);
    console.line_end();
  };
  // Exit work must not end the program: skip the line end while a Ctrl-C waits to be acted on.
  options.write_line_end = [&console, &loop] {
    if (!loop.interrupt_pending()) console.line_end();
  };
  options.last_exit_step = [&replay_at_exit] {
    if (replay_at_exit) replay_at_exit->close_replay();
  };
  serial::SerialLink link(loop, receiver, *terminal, options);
  link_for_label = &link;
  // A key or Ctrl-C ends the pause after a record at once; the main loop then acts on it.
  // The log: --log FILE, or abs_4.DAT of the current directory (any letter case).
  std::string log_dir = ".", log_name = kLogFileName;
  if (!command_line.log.empty()) {
    const auto slash = command_line.log.rfind('/');
    log_name = command_line.log.substr(slash == std::string::npos ? 0 : slash + 1);
    if (slash != std::string::npos) log_dir = slash == 0 ? "/" : command_line.log.substr(0, slash);
  }
  ReplaySource replay(
      log_dir, factor, [&link](std::int32_t n) { link.busy_pause_or_key(n); },
      command_line.log.empty() ? ReplaySource::kMaxNameLength : std::string::npos);
  replay_at_exit = &replay;
  dtc::DtcTextTable texts;

  const char* home = std::getenv("HOME");
  ViewerApp app({console, screen, *terminal, link, receiver, replay, texts, clock,
                 clearing::clear_log_directory(std::getenv("XDG_STATE_HOME"), home), {}, home, log_name,
                 clearing::home_shortened(absolute_folder(log_dir), home)});
  process::end_program(app.run());
}

}  // namespace viewer
