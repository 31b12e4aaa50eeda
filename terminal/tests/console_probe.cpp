// A small full-screen program for the terminal console's end-to-end tests: draws a frame,
// arrows and colours, then shows the code of every key it reads (each preceded by "W" once
// key_waiting() has seen it). 'q' ends normally, 'x' with end_program(3), 'e' with the
// run-time error report (code 2), 'a' by abort() (a crash); Ctrl-C ends with 255.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "process/clock.h"
#include "process/exit_chain.h"
#include "process/host_loop.h"
#include "terminal/console_model.h"
#include "terminal/terminal_console.h"

using namespace terminal;

int main() {
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  ConsoleModel model;
  std::string error;
  auto console = TerminalConsole::open(model, loop, error);
  if (!console) {
    std::fprintf(stderr, "console_probe: %s\n", error.c_str());
    return 1;
  }
  model.set_text_mode(kTextMode80x50);
  model.set_cursor_shape(15, 0);
  model.set_text_colour(14);
  model.set_background(1);
  model.clear_window();
  const std::uint8_t a = model.text_attribute();
  for (int x = 2; x <= 20; ++x) {
    model.put_cell(x, 2, make_cell(196, a));
    model.put_cell(x, 6, make_cell(196, a));
  }
  for (int y = 2; y <= 6; ++y) {
    model.put_cell(2, y, make_cell(179, a));
    model.put_cell(20, y, make_cell(179, a));
  }
  model.put_cell(2, 2, make_cell(218, a));
  model.put_cell(2, 6, make_cell(192, a));
  model.put_cell(20, 2, make_cell(191, a));
  model.put_cell(20, 6, make_cell(217, a));
  model.put_cell(80, 50, make_cell('#', a));  // the bottom-right cell, without scrolling
  model.goto_xy(4, 4);
  model.write_text("PROBE ");
  model.write_char(24);
  model.write_char(25);
  model.set_background(4);
  model.write_text(" rot ");
  model.set_background(1);
  model.goto_xy(1, 10);
  model.write_text("Tasten:");
  process::diagnostic("console_probe: a line held back while the screen is live");

  for (;;) {
    loop.wait_until([&] { return console->key_waiting(); }, std::nullopt);
    model.write_text(" W");
    const std::uint8_t code = console->read_key();
    model.write_int(code);
    if (code == 'q') break;
    if (code == 'x') process::end_program(3);
    if (code == 'e') process::runtime_error(2);
    if (code == 'a') std::abort();
  }
  model.set_text_mode(kTextMode80x25);
  model.set_cursor_shape(6, 6);
  return 0;  // the exit chain runs from atexit and gives the terminal back
}
