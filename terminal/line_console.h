#pragma once
// The logger's plain console: text line after line on standard output, and a keyboard that is
// only ever asked whether a key is waiting.
//
// There is no full-screen mode. The console behaves as an 80-column window that never moves its
// cursor back: a write that reaches column 80 ends the line there, as the PC screen wraps, so the
// output looks the same on a wide terminal and in a file. Background colours 2 (green) and 4
// (red) become terminal SGR background colours; 0 (black, the PC screen's normal background)
// is the terminal's own background, and the foreground is never touched; with NO_COLOR set (not
// empty) no colour is written at all, as in the viewer. When standard output is not a terminal
// no escape sequence is written and a line end is a plain "\n"; on a terminal it is CR LF.
//
// Standard output that cannot be written (a pipe whose reader has gone, a journal that stopped
// taking lines) never ends the program: the first failure is one line on standard error, and
// from then on the console writes nothing, so a recorder records on.
//
// Keyboard: when standard input is a terminal it is switched to non-canonical input without
// echo, with signals kept, so Ctrl-C still raises SIGINT. HostLoop::catch_signals() turns that
// into interrupt_pending(); the next write or line end then empties the keyboard buffer, writes
// "^C" and a line end, and ends the program with exit code 255. key_waiting() polls standard
// input without reading it (within kFreshAnswer of a HostLoop dispatch that watched it, the
// loop's own poll has answered, so asking costs no system call of its own); once a key is
// known to be waiting, the console stops watching standard input in the HostLoop (poll_fd()
// -1), so a waiting key never makes the loop spin and stays for the shell. End of input (a closed
// pipe) means no key will ever come.
//
// Ctrl-Z gives the shell its line modes and colours back before the program stops, and after
// "fg" (SIGCONT) the keyboard modes are set again. A signal that ends the program without exit
// work (SIGQUIT, SIGUSR1, a crash, ...) restores them too (terminal_rescue.h). The terminal's
// modes are restored with TCSANOW (so a waiting key is not flushed) and the colours reset by an
// exit procedure that start() installs; start() is called before anything else installs exit
// work, so the restore runs last, on every way out.

#include <termios.h>

#include <memory>
#include <string_view>

#include "aldl/key_probe.h"
#include "process/host_loop.h"

namespace terminal {

class LineConsole final : public aldl::KeyProbe, public process::EventSource {
 public:
  static constexpr int kColumns = 80;

  LineConsole(process::HostLoop& loop, int in_fd, int out_fd);
  // Restores the terminal (if start() changed it) and leaves the loop.
  ~LineConsole() override;
  LineConsole(const LineConsole&) = delete;
  LineConsole& operator=(const LineConsole&) = delete;

  // Sets the keyboard modes, installs the restore as exit work and adds the keyboard to the loop.
  void start();

  // PC background colour 0..7, used from the next character written.
  void set_background(int pc_colour);
  // The PC "clear screen": on a terminal, the whole screen is cleared to the current background
  // and the cursor goes home; in a file, a fresh line is started if the current one holds text.
  int clear();
  // Writes `text`, ending the line after every 80th column. Returns an I/O result code; since
  // standard output that cannot be written is only said once (see output_lost()), it is 0 today,
  // and callers that test it stay right should that change.
  int write(std::string_view text);
  // Writes `value` right-justified in `width` characters (written whole when longer).
  int write_number(long value, int width = 0);
  int line_end();
  // One whole line, never broken at column 80, for a reader of lines (a journal): a line that
  // already holds text is ended first. Returns an I/O result code.
  int write_line(std::string_view text);
  // The same line for a message from inside a wait (the serial port's news): it never acts on
  // a pending Ctrl-C, which the program's next write does.
  int message_line(std::string_view text);
  // Acts on a pending Ctrl-C now, as the next write would: for a program whose writes are
  // rare (whole lines to a journal), so that Ctrl-C still ends it at once.
  void act_on_interrupt() { check_interrupt(); }
  // A line end for exit work: it never acts on a pending Ctrl-C (the program is ending anyway).
  int exit_line_end() { return raw_line_end(); }
  // Before a message on standard error: on a terminal, a line that holds text is ended (and
  // its colour switched off), so the message stands on its own line and the columns counted
  // here stay those of the terminal. A file gets nothing. Never acts on a pending Ctrl-C.
  void before_message();

  bool output_is_terminal() const { return out_tty_; }
  // A write to standard output failed (a reader that went away, a full disk under a file): it
  // was said once on standard error, and nothing is written to it any more.
  bool output_lost() const { return output_lost_; }
  int column() const { return column_; }

  // aldl::KeyProbe: never reads the key.
  bool key_waiting() override;

  // EventSource: the keyboard, watched only until a key is known to be waiting.
  int poll_fd() const override;
  void on_ready(short revents) override;

 private:
  void check_interrupt();
  int emit(std::string_view bytes);
  void lose_output(int err);
  int emit_background();
  int raw_line_end();
  void note_input_state();

  // What the restore needs; shared with the exit procedure, so the restore stays valid when
  // the console is gone first (tests), and runs only once.
  struct Terminal {
    int in_fd = -1;
    int out_fd = -1;
    bool out_tty = false;
    bool modes_changed = false;
    termios saved_modes{};
    int emitted_background = 0;  // what the terminal now paints with (0 = its own)
    void restore();
  };

  process::HostLoop& loop_;
  int in_fd_;
  int out_fd_;
  bool out_tty_ = false;
  bool colours_ = false;  // a terminal, and NO_COLOR not set
  bool output_lost_ = false;
  bool in_tty_ = false;
  bool started_ = false;
  std::shared_ptr<Terminal> terminal_;
  bool key_known_ = false;
  bool input_closed_ = false;
  int background_ = 0;
  int column_ = 0;
};

}  // namespace terminal
