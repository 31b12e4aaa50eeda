#include "testing/terminal_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace testsupport {

using Clock = std::chrono::steady_clock;

// libvterm takes plain C function pointers, so these static functions get the harness back through
// the user pointer; nesting them here gives access to its private members.
struct TerminalHarness::Callbacks {
  static const VTermScreenCallbacks kScreen;
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<TerminalHarness*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = value->boolean != 0;
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<TerminalHarness*>(user)->bells_;
    return 1;
  }
  // Answers to the program's queries (cursor position, device attributes) go back to it.
  static void output(const char* bytes, size_t length, void* user) {
    auto* self = static_cast<TerminalHarness*>(user);
    if (self->master_ >= 0) [[maybe_unused]]
      auto n = write(self->master_, bytes, length);
  }
};

// libvterm skips null entries. Damage and movement need no handling because cells are read on
// demand.
const VTermScreenCallbacks TerminalHarness::Callbacks::kScreen = {
    nullptr,  // damage
    nullptr,  // moverect
    nullptr,  // movecursor
    &TerminalHarness::Callbacks::settermprop,
    &TerminalHarness::Callbacks::bell,
    nullptr,  // resize
    nullptr,  // sb_pushline
    nullptr,  // sb_popline
};

namespace {

// Later steps override earlier ones: inherited variables, removals, fixed defaults, then the
// caller's changes. Entries split at the first '=', so "A=b=c" sets A to "b=c", while a bare
// "TERM" removes even the default set here.
std::vector<std::string> program_environment(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "COLUMNS", "LINES", "TERMINFO"}) vars.erase(name);
  vars["TERM"] = "xterm-256color";
  vars["LANG"] = "C.UTF-8";
  for (const std::string& change : changes) {
    const auto eq = change.find('=');
    if (eq == std::string::npos) {
      vars.erase(change);
    } else {
      vars[change.substr(0, eq)] = change.substr(eq + 1);
    }
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

int colour_index(const VTermColor& colour, bool foreground) {
  // Must come first: a default colour in libvterm also carries an RGB or indexed form and would
  // otherwise be reported as that.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;  // direct RGB colour: the programs never send one
}

void set_window_size(int fd, int columns, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(fd, TIOCSWINSZ, &ws);
}

}  // namespace

// The lead byte tells the sequence length and each further byte carries six bits. U+00E4 gives C3
// A4, and U+2500 gives E2 94 80.
std::string utf8_of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TerminalHarness::TerminalHarness(TerminalOptions options)
    : columns_(options.columns), rows_(options.rows) {
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &Callbacks::output, this);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_set_callbacks(screen_, &Callbacks::kScreen, this);
  // Without an alternate buffer libvterm refuses the program's switch to it, and alt_screen_ would
  // stay false.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  if (options.argv.empty()) {
    ADD_FAILURE() << "TerminalHarness: no program given";
    exit_code_ = -1;
    return;
  }
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    ADD_FAILURE() << "TerminalHarness: no pseudo-terminal: " << std::strerror(errno);
    exit_code_ = -1;
    return;
  }
  master_open_ = true;
  const std::string slave_path = ptsname(master_);
  set_window_size(master_, columns_, rows_);
  // read_master() loops until EAGAIN and send() relies on EAGAIN to switch to reading; a blocking
  // master would hang both.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Before the fork: once the child runs, the program may already have changed them.
  tcgetattr(master_, &initial_modes_);

  int err_pipe[2] = {-1, -1};
  if (options.separate_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "TerminalHarness: pipe: " << std::strerror(errno);
  }

  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::vector<std::string> env = program_environment(options.env);
  std::vector<char*> argv_ptrs, env_ptrs;
  // These arrays only point into options.argv and env, so both must stay alive and unmodified
  // until the fork.
  for (auto& a : options.argv) argv_ptrs.push_back(a.data());
  argv_ptrs.push_back(nullptr);
  for (auto& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  pid_ = fork();
  if (pid_ == 0) {
    // Blocked and ignored signals survive execve. Without this reset, a test runner that blocks
    // SIGINT would make the program deaf to Ctrl-C.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGWINCH})
      ::signal(s, SIG_DFL);
    // Only a session leader without a controlling terminal can acquire one, so this precedes
    // opening the slave.
    setsid();
    const int slave = open(slave_path.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) _exit(126);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    // dup2 clears close-on-exec on the copy, so descriptor 2 survives execve while the pipe's
    // original ends close.
    dup2(err_pipe[1] >= 0 ? err_pipe[1] : slave, 2);
    if (slave > 2) close(slave);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    // Setup failures in the child surface as ordinary exit codes: 126 for the terminal or folder,
    // 127 when execve fails.
    _exit(127);
  }
  // The parent must drop its write end, or read_stderr() would never see end of file and pump()
  // could never report that everything is finished.
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  if (pid_ < 0) {
    ADD_FAILURE() << "TerminalHarness: fork: " << std::strerror(errno);
    exit_code_ = -1;
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    return;
  }
  stderr_pipe_ = err_pipe[0];
  if (stderr_pipe_ >= 0) fcntl(stderr_pipe_, F_SETFL, fcntl(stderr_pipe_, F_GETFL) | O_NONBLOCK);
  pidfd_ = static_cast<int>(syscall(
      SYS_pidfd_open, pid_, 0));  // -1 on old kernels: then exit is noticed by periodic reaping
}

TerminalHarness::~TerminalHarness() {
  // Once reaped, the pid may belong to another process, so a known exit code forbids the kill here
  // and in signal().
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (pidfd_ >= 0) close(pidfd_);
  if (stderr_pipe_ >= 0) close(stderr_pipe_);
  if (master_ >= 0) close(master_);
  if (vterm_ != nullptr) vterm_free(vterm_);
}

void TerminalHarness::send(std::string_view bytes) {
  // A write may take only part of the bytes, so the rest is retried. Pumping on a full buffer also
  // frees a program that is itself stuck writing output.
  while (!bytes.empty() && master_ >= 0) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pump(milliseconds{50});  // the program is not reading yet; take its output meanwhile
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ADD_FAILURE() << "TerminalHarness: cannot send keys: " << std::strerror(errno);
      return;
    }
  }
}

void TerminalHarness::signal(int signo) {
  if (pid_ > 0 && !exit_code_) kill(pid_, signo);
}

void TerminalHarness::resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  // The emulator and the kernel must agree on the size, or the program would draw for one grid and
  // cell() would read another.
  vterm_set_size(vterm_, rows, columns);
  if (master_ >= 0) set_window_size(master_, columns, rows);  // the kernel sends SIGWINCH
}

void TerminalHarness::read_master() {
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<std::size_t>(n));
      vterm_input_write(vterm_, buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    master_open_ = false;  // EIO: every slave descriptor is closed
    return;
  }
}

void TerminalHarness::read_stderr() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(stderr_pipe_, buffer, sizeof buffer);
    if (n > 0) {
      stderr_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      // End of file: the -1 takes the pipe out of later polls and counts as finished in pump().
      close(stderr_pipe_);
      stderr_pipe_ = -1;
    }
    return;
  }
}

void TerminalHarness::reap(bool block) {
  if (pid_ <= 0 || exit_code_) return;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r != pid_) return;
  // waitpid delivers the status only once, so it is kept here. Exit 3 stays 3; death by SIGTERM
  // (15) becomes 143.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool TerminalHarness::pump(milliseconds timeout) {
  pollfd fds[3];
  nfds_t count = 0;
  if (master_open_) fds[count++] = {master_, POLLIN, 0};
  // A pidfd stays readable after the exit, so polling it once the code is known would make every
  // poll return at once.
  if (pidfd_ >= 0 && !exit_code_) fds[count++] = {pidfd_, POLLIN, 0};
  if (stderr_pipe_ >= 0) fds[count++] = {stderr_pipe_, POLLIN, 0};
  if (count == 0) {
    reap(false);
    return !exit_code_;
  }
  // Without a pidfd the child's end is noticed by reaping at least every 50 ms.
  const auto wait = (pidfd_ < 0 && !exit_code_) ? std::min(timeout, milliseconds{50}) : timeout;
  // A negative timeout would make poll wait forever, hence the floor of zero.
  const int n = poll(fds, count, static_cast<int>(std::max<long long>(0, wait.count())));
  if (n < 0 && errno != EINTR) return false;
  // The master reports EIO only once every slave descriptor is closed and all that the
  // program wrote has been read, so reading on until then loses none of its last output.
  if (master_open_) read_master();
  if (stderr_pipe_ >= 0) read_stderr();
  reap(false);
  return !(exit_code_ && !master_open_ && stderr_pipe_ < 0);
}

// The deadline is fixed at entry, so steady output cannot extend it. The condition is tested
// before any reading, and once more after the last pump, whose output may have fulfilled it.
bool TerminalHarness::wait_for(const std::function<bool()>& condition, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return condition();
    if (!pump(left)) return condition();
  }
}

bool TerminalHarness::wait_for_text(std::string_view text, milliseconds timeout) {
  return wait_for([&] { return screen_contains(text); }, timeout);
}

void TerminalHarness::settle(milliseconds quiet, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // pump() returns true for silence as well as for output, so growth of output_ tells them
    // apart. With quiet at 200 ms, output after 150 ms starts a new 200 ms wait.
    const std::size_t before = output_.size();
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    if (!pump(std::min(quiet, left))) return;
    if (output_.size() == before) return;
  }
}

std::optional<int> TerminalHarness::wait_exit(milliseconds timeout) {
  // Waiting for the master to close as well ensures the final output is on the screen before the
  // code is returned.
  wait_for([&] { return exit_code_.has_value() && !master_open_; }, timeout);
  return exit_code_;
}

bool TerminalHarness::running() {
  reap(false);
  return !exit_code_;
}

ScreenCell TerminalHarness::cell(int column, int row) const {
  ScreenCell result;
  VTermScreenCell c{};
  // Positions off the screen give a default blank cell. Valid ones shift to libvterm's zero-based
  // row and column: cell(34, 20) reads row 19, column 33.
  if (column < 1 || column > columns_ || row < 1 || row > rows_) return result;
  if (vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c) == 0) return result;
  result.code_point = c.chars[0] == 0 ? U' ' : c.chars[0];
  result.utf8.clear();
  // A cell may hold a base character plus combining marks; utf8 gets them all, code_point just the
  // first.
  for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k] != 0; ++k)
    result.utf8 += utf8_of(c.chars[k]);
  if (result.utf8.empty()) result.utf8 = " ";
  result.fg = colour_index(c.fg, true);
  result.bg = colour_index(c.bg, false);
  result.bold = c.attrs.bold != 0;
  result.reverse = c.attrs.reverse != 0;
  result.blink = c.attrs.blink != 0;
  result.underline = c.attrs.underline != 0;
  return result;
}

// Offsets in the result are bytes, not columns, once a row holds non-ASCII glyphs.
std::string TerminalHarness::row_text(int row) const {
  std::string text;
  for (int x = 1; x <= columns_; ++x) text += cell(x, row).utf8;
  return text;
}

std::string TerminalHarness::screen_text() const {
  std::string text;
  for (int y = 1; y <= rows_; ++y) {
    if (y > 1) text += '\n';
    text += row_text(y);
  }
  return text;
}

// Rows are searched one by one, so text that wraps onto the next row is not found.
bool TerminalHarness::screen_contains(std::string_view text) const {
  for (int y = 1; y <= rows_; ++y) {
    if (row_text(y).find(text) != std::string::npos) return true;
  }
  return false;
}

int TerminalHarness::cursor_column() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.col + 1;
}

int TerminalHarness::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.row + 1;
}

termios TerminalHarness::current_modes() const {
  termios t{};
  // On Linux the master reports the slave's modes, so the program's own termios changes show here;
  // without a pty the result is all zeros.
  if (master_ >= 0) tcgetattr(master_, &t);
  return t;
}

}  // namespace testsupport
