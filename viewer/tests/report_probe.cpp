// Draws the report of one frame (bytes 13 to 36 given as hex on the command line, the rest
// 0xFF) on the real terminal and waits for a key, for the report's end-to-end test.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "aldl/frames.h"
#include "dtc/stored_dtc.h"
#include "process/clock.h"
#include "process/host_loop.h"
#include "terminal/console_model.h"
#include "terminal/terminal_console.h"
#include "viewer/report_screen.h"
#include "viewer/screen_helpers.h"

int main(int argc, char** argv) {
  aldl::Message4Frame frame;
  frame.fill(0xFF);
  for (int k = 1; k < argc && k <= 24; ++k) {
    frame[static_cast<std::size_t>(12 + k)] =
        static_cast<std::uint8_t>(std::strtoul(argv[k], nullptr, 16));
  }
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  terminal::ConsoleModel model;
  std::string error;
  auto console = terminal::TerminalConsole::open(model, loop, error);
  if (!console) {
    std::fprintf(stderr, "report_probe: %s\n", error.c_str());
    return 1;
  }
  viewer::ScreenHelpers screen(model);
  screen.detect_display(console->video_mode());
  screen.set_text_mode_80x50();
  screen.hide_cursor();
  model.set_text_colour(14);
  model.set_background(1);
  viewer::draw_report(model, dtc::decode_stored_dtcs(frame), 0);
  console->read_key();
  screen.set_text_mode_80x25();
  screen.restore_cursor();
  return 0;
}
