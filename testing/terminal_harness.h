#pragma once
// Runs a real program on a pseudo-terminal and reads its screen back, for end-to-end tests.
//
// The harness holds the pty's master side and starts the program as a session leader with
// the slave as its controlling terminal (stdin, stdout and stderr), so Ctrl-C typed into the
// pty becomes SIGINT and the program's termios calls act on a real tty. Every byte the program
// writes is kept (output()) and fed to a libvterm screen, from which cells are read back with
// their character, colours and attributes. Nothing sleeps blindly: each wait sleeps in poll(2)
// on the master and on a pidfd of the child until output, exit or the (generous) timeout.
//
// Typical use:
//   testsupport::TerminalHarness term({.argv = {program, "--flag"}, .cwd = dir});
//   ASSERT_TRUE(term.wait_for_text("M E N U E"));
//   term.send(testsupport::keys::kPgDn);
//   EXPECT_EQ(term.cell(34, 20).fg, 11);
//   EXPECT_EQ(term.wait_exit(), 0);
//
// Failures to set up (no pty, fork failed) are reported with ADD_FAILURE and leave a harness
// whose program counts as already ended with code -1.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace testsupport {

using std::chrono::milliseconds;
inline constexpr milliseconds kDefaultTimeout{15'000};  // generous: sanitizers and -j 15

struct TerminalOptions {
  // argv[0] is the program's path (no PATH search).
  std::vector<std::string> argv{};
  // "NAME=value" sets or replaces a variable, "NAME" alone removes it. The program starts
  // from the test's own environment with TERM=xterm-256color and LANG=C.UTF-8 (LC_ALL and
  // LC_CTYPE removed, COLUMNS and LINES removed), then these apply.
  std::vector<std::string> env{};
  std::string cwd{};  // empty: the test's working directory
  int columns = 80;
  int rows = 50;
  // Standard error goes to the terminal like stdout unless this is set; then it is collected
  // apart (stderr_text()).
  bool separate_stderr = false;
};

// One cell of the emulated screen.
struct ScreenCell {
  char32_t code_point = U' ';  // an untouched cell reads as a blank
  std::string utf8 = " ";
  int fg = -1;  // palette index 0-255; -1 the terminal's default colour
  int bg = -1;
  bool bold = false;
  bool reverse = false;
  bool blink = false;
  bool underline = false;
};

class TerminalHarness {
 public:
  explicit TerminalHarness(TerminalOptions options);
  ~TerminalHarness();  // kills (SIGKILL) and reaps a program that still runs
  TerminalHarness(const TerminalHarness&) = delete;
  TerminalHarness& operator=(const TerminalHarness&) = delete;

  // --- input ------------------------------------------------------------------------------
  // Bytes as the keyboard would send them (see keys:: below); written whole.
  void send(std::string_view bytes);
  void signal(int signo);  // to the program's process
  // Changes the terminal's size, as a window manager would (the program gets SIGWINCH).
  void resize(int columns, int rows);

  // --- waiting ----------------------------------------------------------------------------
  // Reads output until `text` (UTF-8) stands somewhere on the screen; false on timeout or
  // when the program ended without showing it.
  bool wait_for_text(std::string_view text, milliseconds timeout = kDefaultTimeout);
  // Reads output until `condition` holds (tested after each chunk of output).
  bool wait_for(const std::function<bool()>& condition, milliseconds timeout = kDefaultTimeout);
  // Reads whatever arrives within `quiet` of the last output, up to `limit` in all: for
  // "nothing more is drawn" checks.
  void settle(milliseconds quiet = milliseconds{200}, milliseconds limit = kDefaultTimeout);
  // Waits for the program to end and for its last output; the exit code, or 128 + signal
  // number when a signal ended it; nullopt on timeout.
  std::optional<int> wait_exit(milliseconds timeout = kDefaultTimeout);
  bool running();

  // --- the screen (1-based column, row) ---------------------------------------------------
  ScreenCell cell(int column, int row) const;
  std::string row_text(int row) const;  // UTF-8, trailing blanks kept
  std::string screen_text() const;      // all rows joined with '\n'
  bool screen_contains(std::string_view text) const;
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int cursor_column() const;
  int cursor_row() const;
  bool cursor_visible() const { return cursor_visible_; }
  bool alternate_screen() const { return alt_screen_; }
  int bells() const { return bells_; }

  // --- raw ----------------------------------------------------------------------------------
  const std::string& output() const { return output_; }  // every byte the program wrote
  const std::string& stderr_text() const { return stderr_; }
  termios initial_modes() const { return initial_modes_; }  // the pty's modes at start
  termios current_modes() const;                            // the pty's modes now
  pid_t pid() const { return pid_; }

 private:
  // One poll round of at most `timeout`; false when nothing can arrive any more.
  bool pump(milliseconds timeout);
  void read_master();
  void read_stderr();
  void reap(bool block);
  struct Callbacks;
  friend struct Callbacks;

  int columns_, rows_;
  int master_ = -1;
  int stderr_pipe_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  bool master_open_ = false;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int bells_ = 0;
  std::string output_;
  std::string stderr_;
  termios initial_modes_{};
};

// What an xterm sends for the keys the programs know.
namespace keys {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kEsc = "\x1b";
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kEnd = "\x1b[F";
inline constexpr std::string_view kIns = "\x1b[2~";
inline constexpr std::string_view kDel = "\x1b[3~";
inline constexpr std::string_view kPgUp = "\x1b[5~";
inline constexpr std::string_view kPgDn = "\x1b[6~";
inline constexpr std::string_view kF1 = "\x1bOP";
inline constexpr std::string_view kF10 = "\x1b[21~";
inline constexpr std::string_view kF12 = "\x1b[24~";
}  // namespace keys

// UTF-8 of one code point (for comparing cells with expected glyphs).
std::string utf8_of(char32_t code_point);

}  // namespace testsupport
