#include "terminal/line_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "files/io_result.h"
#include "process/exit_chain.h"
#include "terminal/terminal_rescue.h"

namespace terminal {
namespace {

// SGR background for a PC colour: 0..7 are black, blue, green, cyan, red, magenta, brown, grey.
// Black is the PC screen's normal background and maps to the terminal's own.
std::string_view background_sgr(int pc_colour) {
  static constexpr std::string_view kSgr[8] = {"\x1b[49m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
                                               "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};
  return kSgr[pc_colour & 7];
}

// The keyboard modes to set again on SIGCONT. A shell takes the terminal back with its own
// modes while the program is stopped (Ctrl-Z); after "fg" a key would then wait for Enter and
// be echoed into the marks. There is one console per program, so one slot suffices.
volatile sig_atomic_t g_continue_fd = -1;
termios g_continue_modes{};

extern "C" void on_continue(int /*signo*/) {
  const int saved = errno;
  const int fd = g_continue_fd;
  // Only in the foreground: a background process that touches the modes is stopped again.
  if (fd >= 0 && tcgetpgrp(fd) == getpgrp()) tcsetattr(fd, TCSANOW, &g_continue_modes);
  errno = saved;
}

}  // namespace

LineConsole::LineConsole(process::HostLoop& loop, int in_fd, int out_fd)
    : loop_(loop), in_fd_(in_fd), out_fd_(out_fd), terminal_(std::make_shared<Terminal>()) {
  out_tty_ = isatty(out_fd_) == 1;
  in_tty_ = isatty(in_fd_) == 1;
  const char* no_color = std::getenv("NO_COLOR");  // the user's wish for plain output
  colours_ = out_tty_ && (no_color == nullptr || *no_color == '\0');
  terminal_->in_fd = in_fd_;
  terminal_->out_fd = out_fd_;
  terminal_->out_tty = out_tty_;
}

LineConsole::~LineConsole() {
  if (!started_) return;
  loop_.remove(*this);
  terminal_->restore();
}

void LineConsole::start() {
  if (started_) return;
  started_ = true;
  Terminal& t = *terminal_;
  if (in_tty_ && tcgetattr(in_fd_, &t.saved_modes) == 0) {
    termios raw = t.saved_modes;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_lflag |= ISIG;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in_fd_, TCSANOW, &raw) == 0) {
      t.modes_changed = true;
      g_continue_modes = raw;
      g_continue_fd = in_fd_;
      struct sigaction sa {};
      sa.sa_handler = on_continue;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGCONT, &sa, nullptr);
    }
  }
  // A signal that ends the program without exit work, or Ctrl-Z, still leaves the shell its
  // line modes and colours.
  if (t.modes_changed || out_tty_) {
    arm_terminal_rescue(t.modes_changed ? in_fd_ : -1, out_fd_, t.saved_modes,
                        out_tty_ ? std::string_view("\x1b[0m") : std::string_view(), true);
  }
  process::install_exit_procedure([terminal = terminal_] { terminal->restore(); });
  loop_.add(*this);
}

void LineConsole::Terminal::restore() {
  disarm_terminal_rescue();
  if (out_tty && emitted_background != 0) {
    static constexpr std::string_view kReset = "\x1b[0m";
    [[maybe_unused]] auto n = ::write(out_fd, kReset.data(), kReset.size());
    emitted_background = 0;
  }
  // TCSANOW, not TCSAFLUSH: the key that ended the program stays for the shell.
  if (modes_changed) {
    if (g_continue_fd == in_fd) g_continue_fd = -1;
    tcsetattr(in_fd, TCSANOW, &saved_modes);
  }
  modes_changed = false;
}

void LineConsole::check_interrupt() {
  if (!loop_.interrupt_pending()) return;
  loop_.clear_interrupt();
  if (in_tty_) tcflush(in_fd_, TCIFLUSH);
  key_known_ = false;
  background_ = 0;
  emit_background();
  emit("^C");
  raw_line_end();
  process::end_program(255);
}

int LineConsole::emit(std::string_view bytes) {
  if (output_lost_) return files::io::kOk;
  while (!bytes.empty()) {
    const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lose_output(n < 0 ? errno : EIO);
      return files::io::kOk;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return files::io::kOk;
}

void LineConsole::lose_output(int err) {
  // The recording matters more than its marks: a reader that went away (a closed pipe, a journal
  // that stopped) is said once on standard error, and the program records on without output.
  output_lost_ = true;
  process::diagnostic(std::string(program_invocation_short_name) +
                      ": cannot write to standard output (" + files::os_reason(err) +
                      "); the recording goes on without marks or lines");
}

int LineConsole::emit_background() {
  if (!colours_ || terminal_->emitted_background == background_) return files::io::kOk;
  terminal_->emitted_background = background_;
  return emit(background_sgr(background_));
}

int LineConsole::raw_line_end() {
  // The colour is switched off across the line end, so a scrolling terminal does not paint the
  // new line with it; the next character switches it back on.
  if (out_tty_ && terminal_->emitted_background != 0) {
    terminal_->emitted_background = 0;
    if (int rc = emit(background_sgr(0)); rc != files::io::kOk) return rc;
  }
  column_ = 0;
  return emit(out_tty_ ? std::string_view("\r\n") : std::string_view("\n"));
}

void LineConsole::before_message() {
  if (out_tty_ && column_ != 0) raw_line_end();
}

void LineConsole::set_background(int pc_colour) {
  background_ = pc_colour & 7;
}

int LineConsole::clear() {
  check_interrupt();
  if (!out_tty_) return column_ == 0 ? files::io::kOk : raw_line_end();
  // The whole terminal in the current background, cursor home: the header then stands on
  // rows 1 to 7 as on the PC screen.
  if (int rc = emit_background(); rc != files::io::kOk) return rc;
  column_ = 0;
  return emit("\x1b[H\x1b[2J");
}

int LineConsole::write(std::string_view text) {
  check_interrupt();
  while (!text.empty()) {
    if (int rc = emit_background(); rc != files::io::kOk) return rc;
    const std::size_t room = static_cast<std::size_t>(kColumns - column_);
    const std::string_view piece = text.substr(0, room);
    if (int rc = emit(piece); rc != files::io::kOk) return rc;
    column_ += static_cast<int>(piece.size());
    text.remove_prefix(piece.size());
    if (column_ >= kColumns) {
      if (int rc = raw_line_end(); rc != files::io::kOk) return rc;
    }
  }
  return files::io::kOk;
}

int LineConsole::write_number(long value, int width) {
  std::string digits = std::to_string(value);
  if (width > 0 && digits.size() < static_cast<std::size_t>(width))
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  return write(digits);
}

int LineConsole::line_end() {
  check_interrupt();
  return raw_line_end();
}

int LineConsole::write_line(std::string_view text) {
  check_interrupt();
  return message_line(text);
}

int LineConsole::message_line(std::string_view text) {
  if (column_ != 0) {
    if (int rc = raw_line_end(); rc != files::io::kOk) return rc;
  }
  if (int rc = emit(text); rc != files::io::kOk) return rc;
  return raw_line_end();
}

void LineConsole::note_input_state() {
  if (key_known_ || input_closed_) return;
  pollfd p{in_fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || p.revents == 0) return;
  int available = 0;
  if (ioctl(in_fd_, FIONREAD, &available) == 0 && available > 0) {
    key_known_ = true;
  } else {
    // End of input, a hang-up, or an input that is no keyboard (/dev/null): no key will come.
    input_closed_ = true;
  }
}

bool LineConsole::key_waiting() {
  // Right after a round of the loop that watched standard input, on_ready has already told of
  // any key; otherwise (between waits, or before the first one) ask the descriptor itself.
  if (!loop_.answered_recently(*this)) note_input_state();
  return key_known_;
}

int LineConsole::poll_fd() const {
  if (key_known_ || input_closed_) return -1;
  return in_fd_;
}

void LineConsole::on_ready(short /*revents*/) {
  note_input_state();
}

}  // namespace terminal
