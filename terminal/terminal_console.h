#pragma once
// The text console on the user's terminal: shows a ConsoleModel through ncurses and reads the
// keyboard as PC key codes.
//
// How it works:
// - Screen: the model is drawn onto the terminal whenever the program waits (the console is a
//   timer source of the HostLoop that is due while the model has changes), before a key read,
//   and on flush(). ncurses compares with what the terminal already shows, so an unchanged
//   report sends next to nothing. PC colours map to the terminal's 16 colours (bright ones by
//   bold where it has only 8); a terminal without colours shows bright as bold and every
//   background but black and blue as reverse. Code page 437 glyphs go out as Unicode in a
//   UTF-8 locale, as ASCII stand-ins otherwise.
// - Small terminal: the console asks an xterm-like terminal to grow to 80 x rows once; until
//   the terminal is big enough it shows the top-left part of the screen and, on its last line,
//   the size needed. Every resize redraws the whole screen.
// - Big terminal: curses is told the window's size clamped to 80 x 50, the most the console
//   ever draws, so a window of 40000 columns costs no more than one of 80 (curses would
//   allocate every cell, and overflows at 32768). The screen stands in its top-left corner.
// - Keyboard: standard input is another source of the same HostLoop, so the serial link keeps
//   delivering bytes while a key read blocks. key_waiting() never takes a key: it only learns
//   that bytes are there, which stay in the terminal until read_key() (so a key the program
//   never reads is left for the shell). A lone Esc is told from an escape sequence by a wait
//   of kEscapeWait for the sequence's rest.
// - Ctrl-C (the PC's Ctrl-Break): the terminal runs in cbreak mode, so it raises SIGINT, which
//   the HostLoop marks; at the next console write or key read the console empties the keyboard
//   buffer, writes "^C" and a line end and ends the program with exit code 255.
// - Restore: open() installs the restore as an exit procedure and holds diagnostics back while
//   the screen is live. Open the console before anything else installs exit work, so its
//   restore runs last: on every way out (normal end, end_program, runtime_error, Ctrl-C,
//   SIGTERM and SIGHUP) the terminal gets its modes, colours, cursor and normal screen back
//   before the run-time error report or held diagnostics are written. A terminal without a
//   second screen (TERM=linux, vt100) is cleared and the cursor put home instead, so the
//   shell does not write over the report. Even a crash or any other signal that ends the
//   program without exit work (SIGQUIT, SIGUSR1, SIGALRM, ...) leaves the full screen and
//   gets the line modes back (terminal_rescue.h). Ctrl-Z is curses' own: the shell gets its
//   terminal, and "fg" draws the screen again.
//
// One TerminalConsole per program; it must outlive its use of the model and the loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "process/clock.h"
#include "process/host_loop.h"
#include "terminal/console_model.h"
#include "terminal/key_decoder.h"
#include "terminal/keyboard.h"

namespace terminal {

inline constexpr process::Nanos kEscapeWait = 25 * process::kNanosPerMilli;

struct TerminalConsoleOptions {
  int input_fd = 0;   // the keyboard: a terminal
  int output_fd = 1;  // the screen: the same terminal
  // Ask an xterm-like terminal to resize itself when it is smaller than the screen.
  bool request_resize = true;
};

class TerminalConsole final : public Keyboard {
 public:
  // Takes over the terminal for `model` and registers the keyboard with `loop` (and makes
  // the loop catch SIGINT, SIGTERM and SIGHUP). On failure (not a terminal, unknown TERM)
  // returns nullptr and puts a one-line reason into `error`; the terminal is left untouched.
  static std::unique_ptr<TerminalConsole> open(ConsoleModel& model, process::HostLoop& loop,
                                               std::string& error,
                                               TerminalConsoleOptions options = {});
  ~TerminalConsole() override;  // restores the terminal
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // A key code (or Ctrl-C) is waiting. Never takes the key and never blocks.
  bool key_waiting() override;
  // The next key code; blocks (in the HostLoop) until a key comes. Ctrl-C ends the program.
  // After restore() there is no keyboard: gives Esc (27) at once.
  std::uint8_t read_key() override;
  // Drops the keys the terminal and the decoder hold unread (a Ctrl-C is still acted on).
  void discard_typed_ahead() override;

  // Shows the model now (otherwise it is shown when the program next waits).
  void flush();
  // The video mode a PC would report at start: 7 (monochrome) for a terminal without
  // colours, otherwise 3.
  int video_mode() const;
  bool has_colours() const;
  // Gives the terminal back; further drawing is not shown. Safe to call more than once.
  void restore();

  class Impl;  // the curses side, private to terminal_console.cpp

 private:
  explicit TerminalConsole(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace terminal
