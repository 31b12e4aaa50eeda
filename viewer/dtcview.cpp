#include "viewer/dtcview.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "aldl/frame_receiver.h"
#include "dtc/dtc_texts.h"
#include "dtcview_version.h"
#include "platform/console_model.h"
#include "platform/exit_chain.h"
#include "platform/host_loop.h"
#include "platform/serial_link.h"
#include "platform/terminal_console.h"
#include "viewer/replay_factor.h"
#include "viewer/replay_source.h"
#include "viewer/screen_helpers.h"
#include "viewer/viewer_app.h"

namespace viewer {
namespace {

constexpr const char* kUsage =
    "Usage: dtcview [FACTOR]\n"
    "Reads the stored trouble codes of the ABS controller (EBCM) of the 1992-95 U-vans over\n"
    "the ALDL line, or replays them from the log abs_4.DAT in the current directory (any\n"
    "letter case), on an 80 x 50 screen, and can clear them.\n"
    "\n"
    "  FACTOR       replay pacing: the pause after each replayed record is scaled by it\n"
    "               (default 1, about 30 ms; 0.5 is twice as fast; not a number: 0)\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Keys at the menu:  PgUp replay the log   PgDn live diagnosis   Esc quit\n"
    "Keys while running: PgUp replay from the start   PgDn live   Del clear all stored\n"
    "  codes (asks J/N)   Esc quit   any other key pauses until the next key\n"
    "\n"
    "Environment:\n"
    "  ALDL_PORT    the serial device of the ALDL cable (default /dev/ttyS0), e.g.\n"
    "               ALDL_PORT=/dev/ttyUSB0 for a USB cable\n";

}  // namespace

int run_dtcview(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view first = argv[1];
    if (first == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (first == "--version") {
      std::printf("dtcview %s\n", DTCVIEW_VERSION);
      return 0;
    }
  }

  platform::MonotonicClock clock;
  platform::HostLoop loop(clock);
  platform::ConsoleModel console;
  std::string error;
  // The console first: its restore is the last exit work, after the serial link's.
  auto terminal = platform::TerminalConsole::open(console, loop, error);
  if (!terminal) {
    std::fprintf(stderr, "dtcview: %s\n", error.c_str());
    return 1;
  }
  ScreenHelpers screen(console);
  screen.detect_display(terminal->video_mode());
  const double factor = argc > 1 ? parse_replay_factor(argv[1]) : 1.0;

  aldl::FrameReceiver receiver = aldl::FrameReceiver::viewer();
  ReplaySource* replay_at_exit = nullptr;
  platform::SerialLinkOptions options;
  options.program_name = "dtcview";
  options.write_label_line = [&console](std::string_view label) {
    console.write_text(label);
    console.line_end();
  };
  // Exit work must not end the program: skip the line end while a Ctrl-C waits to be acted on.
  options.write_line_end = [&console, &loop] {
    if (!loop.interrupt_pending()) console.line_end();
  };
  options.last_exit_step = [&replay_at_exit] {
    if (replay_at_exit) replay_at_exit->close_replay();
  };
  platform::SerialLink link(loop, receiver, *terminal, options);
  // A key or Ctrl-C ends the pause after a record at once; the main loop then acts on it.
  ReplaySource replay(".", factor, [&link](std::int32_t n) { link.busy_pause_or_key(n); });
  replay_at_exit = &replay;
  dtc::DtcTextTable texts;

  ViewerApp app({console, screen, *terminal, link, receiver, replay, texts});
  platform::end_program(app.run());
}

}  // namespace viewer
