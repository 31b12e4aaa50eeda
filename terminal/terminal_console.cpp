// The project's only user of curses: everything that touches ncurses stays in this file.
#include "terminal/terminal_console.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "process/exit_chain.h"
#include "terminal/cp437.h"
#include "terminal/terminal_rescue.h"

namespace terminal {
namespace {

// PC colours 0-7 in curses numbering: black, blue, green, cyan, red, magenta, brown, grey.
constexpr std::array<short, 8> kCursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                COLOR_YELLOW, COLOR_WHITE};

enum class ColourScheme { sixteen, eight, none };

// A capability's text without its padding ("$<50>"): the delays are for real terminals of
// long ago, and a signal handler could not honour them anyway. "" when the terminal lacks it.
std::string capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return "";
  std::string text;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    text += *p;
  }
  return text;
}

bool wants_resize_request() {
  // Only terminals known to take "CSI 8 ; rows ; columns t" are asked.
  const char* term = std::getenv("TERM");
  if (term == nullptr) return false;
  const std::string_view t(term);
  return t.find("xterm") != std::string_view::npos || t.find("vte") != std::string_view::npos ||
         t.find("rxvt") != std::string_view::npos;
}

// The terminal's size, as its driver reports it; false when it does not.
bool window_size(int fd, int& rows, int& columns) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  rows = ws.ws_row;
  columns = ws.ws_col;
  return true;
}

// An environment variable as it was, to be put back.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    const char* value = std::getenv(name);
    had_ = value != nullptr;
    if (had_) value_ = value;
  }
  void put_back() const {
    if (had_) {
      setenv(name_, value_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string value_;
};

}  // namespace

class TerminalConsole::Impl {
 public:
  Impl(ConsoleModel& model, process::HostLoop& loop, TerminalConsoleOptions options)
      : model_(model), loop_(loop), options_(options), keyboard_(*this), screen_source_(*this) {}
  ~Impl() {
    restore();
    model_.set_write_hook(nullptr);
  }

  bool start(std::string& error);
  void restore();
  void flush();
  bool key_waiting();
  std::uint8_t read_key();
  void discard_typed_ahead();
  bool has_colours() const { return scheme_ != ColourScheme::none; }

 private:
  // Standard input as a source: readiness is noted, the bytes stay unread until a key read.
  class Keyboard final : public process::EventSource {
   public:
    explicit Keyboard(Impl& c) : c_(c) {}
    int poll_fd() const override { return c_.input_ready_ ? -1 : c_.options_.input_fd; }
    void on_ready(short) override { c_.input_ready_ = true; }

   private:
    Impl& c_;
  };
  // The screen's refresh whenever the program waits with changes. (Window-size changes come
  // through the loop's signal pipe: see start.)
  class Screen final : public process::EventSource {
   public:
    explicit Screen(Impl& c) : c_(c) {}
    int poll_fd() const override { return -1; }
    void on_ready(short) override {}
    std::optional<process::Nanos> next_timer() const override {
      return c_.needs_flush() ? std::optional<process::Nanos>(0) : std::nullopt;  // due at once
    }
    void on_timer(process::Nanos) override { c_.flush(); }

   private:
    Impl& c_;
  };

  bool needs_flush();
  bool settle_rows();  // unmarks rows shown as they are; true when a marked row differs
  bool row_differs(int y) const;
  void check_break();
  [[noreturn]] void handle_break();
  void take_input();
  void apply_resize();
  void draw_row(int y, int columns);
  void draw_notice(int line);
  void set_attribute_of(std::uint8_t pc_attribute, attr_t& attributes, short& pair) const;
  void init_colours();
  void adjust_modes();
  void request_size(int rows, int columns);
  void follow_window_size();

  ConsoleModel& model_;
  process::HostLoop& loop_;
  TerminalConsoleOptions options_;
  Keyboard keyboard_;
  Screen screen_source_;
  KeyDecoder decoder_;
  SCREEN* screen_ = nullptr;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  termios saved_modes_{};
  struct sigaction saved_winch_ {};
  bool active_ = false;
  bool utf8_ = false;
  ColourScheme scheme_ = ColourScheme::none;
  bool input_ready_ = false;
  bool resize_pending_ = false;
  bool force_all_ = true;
  bool was_small_ = false;
  bool broke_ = false;
  int shown_cursor_x_ = 0, shown_cursor_y_ = 0;
  bool shown_cursor_visible_ = true;
  unsigned bells_seen_ = 0;
  // What each row last sent to ncurses held: a report redrawn unchanged (every live pass)
  // then costs a comparison instead of 4,000 cells put and compared again.
  std::array<std::array<CellWord, kScreenColumns>, kMaxScreenRows> shown_rows_{};
  std::bitset<kMaxScreenRows> row_known_;
  int asked_rows_ = 0;  // the size last asked of the terminal, 0 when none
  int original_rows_ = 0, original_columns_ = 0;
  int real_rows_ = 0, real_columns_ = 0;  // the window now; curses is told at most 80 x 50
  // What leaves the screen on a way out: the normal screen back, or, where the terminal has
  // no second screen (a Linux console, a vt100), the screen cleared and the cursor home.
  std::string leave_bytes_;
  std::string clear_bytes_;  // "" when the terminal has its alternate screen
  std::string full_scroll_region_;
};

namespace {
TerminalConsole::Impl* g_active = nullptr;  // the console the exit procedure restores
}  // namespace

bool TerminalConsole::Impl::start(std::string& error) {
  if (!isatty(options_.input_fd)) {
    error = "standard input is not a terminal";
    return false;
  }
  if (!isatty(options_.output_fd)) {
    error = "standard output is not a terminal";
    return false;
  }
  if (tcgetattr(options_.input_fd, &saved_modes_) != 0) {
    error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return false;
  }
  // SIGINT must be ours before curses looks: it only installs its own handlers on defaults.
  loop_.catch_signals();
  std::setlocale(LC_CTYPE, "");  // numbers keep the "C" format: only the character type
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  decoder_ = KeyDecoder(utf8_);

  const int out_fd = dup(options_.output_fd);
  const int in_fd = dup(options_.input_fd);
  out_ = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
  in_ = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
  if (out_ == nullptr || in_ == nullptr) {
    error = std::string("cannot open the terminal: ") + std::strerror(errno);
    if (out_ != nullptr)
      std::fclose(out_);
    else if (out_fd >= 0)
      close(out_fd);
    if (in_ != nullptr)
      std::fclose(in_);
    else if (in_fd >= 0)
      close(in_fd);
    out_ = in_ = nullptr;
    return false;
  }
  fcntl(out_fd, F_SETFD, FD_CLOEXEC);
  fcntl(in_fd, F_SETFD, FD_CLOEXEC);
  // curses sizes its screens by the window; a window of 40000 columns or rows would cost
  // gigabytes or overflow its counters. It is told the window's size clamped to the 80 x 50
  // cells the console ever draws (follow_window_size), never the window itself: at the start
  // through LINES and COLUMNS, which it prefers to the window's size.
  int start_rows = 0, start_columns = 0;
  const bool sized = window_size(options_.output_fd, start_rows, start_columns);
  const SavedVariable lines("LINES"), columns("COLUMNS");
  if (sized) {
    setenv("LINES", std::to_string(std::min(start_rows, kMaxScreenRows)).c_str(), 1);
    setenv("COLUMNS", std::to_string(std::min(start_columns, kScreenColumns)).c_str(), 1);
  }
  screen_ = newterm(nullptr, out_, in_);
  lines.put_back();
  columns.put_back();
  if (screen_ == nullptr) {
    const char* term = std::getenv("TERM");
    error = std::string("terminal type \"") + (term != nullptr ? term : "") +
            "\" is unknown (set TERM, e.g. TERM=xterm-256color)";
    std::fclose(out_);
    std::fclose(in_);
    out_ = in_ = nullptr;
    tcsetattr(options_.input_fd, TCSANOW, &saved_modes_);
    return false;
  }
  set_term(screen_);
  // Without cursor addressing (TERM=dumb, an editor's shell window) curses can only stream
  // blanks: refuse before drawing anything.
  const char* cup = tigetstr("cup");
  if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
    const char* term = std::getenv("TERM");
    error = std::string("terminal type \"") + (term != nullptr ? term : "") +
            "\" cannot place the cursor (run it in a terminal window, e.g. TERM=xterm-256color)";
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    std::fclose(out_);
    std::fclose(in_);
    out_ = in_ = nullptr;
    tcsetattr(options_.input_fd, TCSANOW, &saved_modes_);
    return false;
  }
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // keys are decoded here, not by curses
  init_colours();
  adjust_modes();

  // Through the signal pipe the loop already watches: one descriptor less in every sleep.
  loop_.route_signal(
      SIGWINCH,
      [this] {
        resize_pending_ = true;
        flush();
      },
      &saved_winch_);

  if (!window_size(options_.output_fd, original_rows_, original_columns_)) {
    original_rows_ = LINES;
    original_columns_ = COLS;
  }
  follow_window_size();
  const std::string rmcup = capability("rmcup");
  if (rmcup.empty()) clear_bytes_ = capability("clear");
  leave_bytes_ = capability("sgr0") + capability("cnorm") + rmcup + clear_bytes_;
  arm_terminal_rescue(options_.input_fd, options_.output_fd, saved_modes_,
                      full_scroll_region_ + leave_bytes_, false);
  active_ = true;
  g_active = this;
  process::install_exit_procedure([] {
    if (g_active != nullptr) g_active->restore();
  });
  process::hold_diagnostics(true);
  loop_.add(keyboard_);
  loop_.add(screen_source_);
  model_.set_write_hook([this] { check_break(); });
  erase();
  force_all_ = true;
  return true;
}

void TerminalConsole::Impl::init_colours() {
  const char* no_color = std::getenv("NO_COLOR");  // the user's wish for a plain screen
  if (!has_colors() || (no_color != nullptr && *no_color != '\0') || start_color() == ERR) {
    scheme_ = ColourScheme::none;
    return;
  }
  // Pair numbers are chosen so light grey on black, the PC's start colours, is pair 0: the
  // terminal's own colours.
  if (COLORS >= 16 && COLOR_PAIRS >= 128) {
    scheme_ = ColourScheme::sixteen;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        const int pair = bg * 16 + (fg ^ 7);
        if (pair == 0) continue;
        init_pair(static_cast<short>(pair), static_cast<short>(kCursesColour[fg & 7] + (fg & 8)),
                  kCursesColour[static_cast<std::size_t>(bg)]);
      }
    }
  } else {
    scheme_ = ColourScheme::eight;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 8; ++fg) {
        const int pair = bg * 8 + (fg ^ 7);
        if (pair == 0 || pair >= COLOR_PAIRS) continue;
        init_pair(static_cast<short>(pair), kCursesColour[static_cast<std::size_t>(fg)],
                  kCursesColour[static_cast<std::size_t>(bg)]);
      }
    }
  }
}

void TerminalConsole::Impl::adjust_modes() {
  // Beyond cbreak: Ctrl-S, Ctrl-Q, Ctrl-V and Ctrl-\ become keys as on the PC instead of flow
  // control, literal-next and a core-dumping quit that would leave the terminal unusable.
  termios t{};
  if (tcgetattr(options_.input_fd, &t) != 0) return;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP);
  t.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  tcsetattr(options_.input_fd, TCSANOW, &t);
  def_prog_mode();  // curses re-applies these after a stop and continue
}

void TerminalConsole::Impl::restore() {
  if (!active_) return;
  active_ = false;
  if (g_active == this) g_active = nullptr;
  loop_.remove(keyboard_);
  loop_.remove(screen_source_);
  disarm_terminal_rescue();
  loop_.unroute_signal(SIGWINCH, saved_winch_);
  curs_set(1);
  attrset(A_NORMAL);
  // A window taller than the rows curses was told of gets its whole height back for scrolling.
  if (!full_scroll_region_.empty()) {
    std::fputs(full_scroll_region_.c_str(), out_);
    std::fflush(out_);
  }
  endwin();  // shell modes, normal screen, default colours
  // Without a second screen the report would stay, and the shell would write over it.
  std::fputs(clear_bytes_.c_str(), out_);
  std::fflush(out_);
  delscreen(screen_);
  screen_ = nullptr;
  // TCSANOW, not TCSAFLUSH: keys typed ahead stay for the shell.
  tcsetattr(options_.input_fd, TCSANOW, &saved_modes_);
  if (asked_rows_ != 0) {
    std::fprintf(out_, "\033[8;%d;%dt", original_rows_, original_columns_);
  }
  if (broke_) std::fputs("^C\r\n", out_);
  std::fclose(out_);
  std::fclose(in_);
  out_ = in_ = nullptr;
  process::hold_diagnostics(false);
}

bool TerminalConsole::Impl::needs_flush() {
  if (!active_) return false;
  return force_all_ || resize_pending_ || model_.mode_changed() || settle_rows() ||
         model_.bell_count() != bells_seen_ || model_.cursor_visible() != shown_cursor_visible_ ||
         (model_.cursor_visible() &&
          (model_.cursor_column() != shown_cursor_x_ || model_.cursor_row() != shown_cursor_y_));
}

bool TerminalConsole::Impl::row_differs(int y) const {
  const auto row = static_cast<std::size_t>(y - 1);
  if (!row_known_.test(row)) return true;
  const auto cells = model_.row(y);
  return !std::equal(cells.begin(), cells.end(), shown_rows_[row].begin());
}

bool TerminalConsole::Impl::settle_rows() {
  // A report drawn again over itself marks its rows (cleared, then written back): a row that
  // ends up as the terminal shows it loses its mark, and only the others are worth an update.
  if (model_.changed_rows().none()) return false;
  bool differ = false;
  for (int y = 1; y <= model_.rows(); ++y) {
    if (!model_.changed_rows().test(static_cast<std::size_t>(y - 1))) continue;
    if (row_differs(y)) {
      differ = true;
    } else {
      model_.clear_row_change(y);
    }
  }
  return differ;
}

void TerminalConsole::Impl::follow_window_size() {
  int rows = LINES, columns = COLS;
  if (!window_size(options_.output_fd, rows, columns)) return;
  real_rows_ = rows;
  real_columns_ = columns;
  const int curses_rows = std::min(rows, kMaxScreenRows);
  const int curses_columns = std::min(columns, kScreenColumns);
  if (curses_rows != LINES || curses_columns != COLS) resizeterm(curses_rows, curses_columns);
  full_scroll_region_.clear();
  if (rows > curses_rows) {
    const char* csr = tigetstr("csr");
    if (csr != nullptr && csr != reinterpret_cast<char*>(-1)) {
      if (const char* text = tiparm(csr, 0, rows - 1)) full_scroll_region_ = text;
    }
  }
}

void TerminalConsole::Impl::apply_resize() {
  resize_pending_ = false;
  follow_window_size();
  set_terminal_rescue_bytes(full_scroll_region_ + leave_bytes_);
  clearok(curscr, TRUE);  // the terminal may have shuffled its contents: paint everything
  force_all_ = true;
}

void TerminalConsole::Impl::set_attribute_of(std::uint8_t pc, attr_t& attributes,
                                             short& pair) const {
  const int fg = pc & 0x0F;
  const int bg = (pc >> 4) & 0x07;
  attributes = (pc & 0x80) != 0 ? A_BLINK : A_NORMAL;
  switch (scheme_) {
    case ColourScheme::sixteen:
      pair = static_cast<short>(bg * 16 + (fg ^ 7));
      break;
    case ColourScheme::eight:
      pair = static_cast<short>(bg * 8 + ((fg & 7) ^ 7));
      if (fg & 8) attributes |= A_BOLD;
      break;
    case ColourScheme::none:
      pair = 0;
      if (fg & 8) attributes |= A_BOLD;
      if (bg > 1) attributes |= A_REVERSE;  // black and blue read as the plain background
      break;
  }
}

void TerminalConsole::Impl::draw_row(int y, int columns) {
  std::array<cchar_t, kScreenColumns> cells{};
  for (int x = 1; x <= columns; ++x) {
    const CellWord cell = model_.cell(x, y);
    const std::uint8_t code = cell_character(cell);
    const wchar_t glyph[2] = {utf8_ ? static_cast<wchar_t>(cp437_to_unicode(code))
                                    : static_cast<wchar_t>(cp437_to_ascii(code)),
                              L'\0'};
    attr_t attributes = A_NORMAL;
    short pair = 0;
    set_attribute_of(cell_attribute(cell), attributes, pair);
    setcchar(&cells[static_cast<std::size_t>(x - 1)], glyph, attributes, pair, nullptr);
  }
  mvwadd_wchnstr(stdscr, y - 1, 0, cells.data(), columns);
}

void TerminalConsole::Impl::draw_notice(int line) {
  char text[96];
  std::snprintf(text, sizeof text, " Fenster zu klein: %d x %d Zeichen noetig, jetzt %d x %d ",
                kScreenColumns, model_.rows(), real_columns_ > 0 ? real_columns_ : COLS,
                real_rows_ > 0 ? real_rows_ : LINES);
  wmove(stdscr, line, 0);
  wclrtoeol(stdscr);
  wattr_set(stdscr, A_REVERSE, 0, nullptr);
  waddnstr(stdscr, text, COLS);
  wattr_set(stdscr, A_NORMAL, 0, nullptr);
}

void TerminalConsole::Impl::request_size(int rows, int columns) {
  if (!options_.request_resize || asked_rows_ == rows || !wants_resize_request()) return;
  asked_rows_ = rows;
  std::fprintf(out_, "\033[8;%d;%dt", rows, columns);
  std::fflush(out_);
}

void TerminalConsole::Impl::flush() {
  if (!active_) return;
  if (resize_pending_) apply_resize();
  const int rows = model_.rows();
  const bool small = LINES < rows || COLS < kScreenColumns;
  const int shown_rows = small ? std::min(rows, LINES - 1) : rows;
  const int shown_columns = std::min(kScreenColumns, COLS);
  const bool all = force_all_ || model_.mode_changed() || small != was_small_;
  if (all) werase(stdscr);
  if (all) row_known_.reset();
  bool drew = false;
  for (int y = 1; y <= shown_rows; ++y) {
    const auto row = static_cast<std::size_t>(y - 1);
    if (!all && (!model_.changed_rows().test(row) || !row_differs(y))) continue;
    std::array<CellWord, kScreenColumns> now{};
    for (int x = 1; x <= kScreenColumns; ++x)
      now[static_cast<std::size_t>(x - 1)] = model_.cell(x, y);
    draw_row(y, shown_columns);
    drew = true;
    shown_rows_[row] = now;
    row_known_.set(row);
  }
  if (small && LINES > 0) draw_notice(LINES - 1);

  const bool visible = model_.cursor_visible() && model_.cursor_row() <= shown_rows &&
                       model_.cursor_column() <= shown_columns;
  const bool cursor_moved = model_.cursor_visible() != shown_cursor_visible_ ||
                            (visible && (model_.cursor_column() != shown_cursor_x_ ||
                                         model_.cursor_row() != shown_cursor_y_));
  // Nothing the terminal would show differently: no curses update at all.
  if (all || drew || small || cursor_moved || model_.bell_count() != bells_seen_) {
    leaveok(stdscr, visible ? FALSE : TRUE);
    curs_set(visible ? 1 : 0);
    if (visible) wmove(stdscr, model_.cursor_row() - 1, model_.cursor_column() - 1);
    if (model_.bell_count() != bells_seen_) beep();
    wnoutrefresh(stdscr);
    doupdate();
  }

  bells_seen_ = model_.bell_count();
  shown_cursor_visible_ = model_.cursor_visible();
  shown_cursor_x_ = model_.cursor_column();
  shown_cursor_y_ = model_.cursor_row();
  model_.clear_changes();
  force_all_ = false;
  was_small_ = small;
  if (small) request_size(rows, kScreenColumns);
}

void TerminalConsole::Impl::check_break() {
  if (active_ && loop_.interrupt_pending()) handle_break();
}

void TerminalConsole::Impl::handle_break() {
  loop_.clear_interrupt();  // first: the writes below come through this hook again
  decoder_.clear();
  tcflush(options_.input_fd, TCIFLUSH);
  input_ready_ = false;
  model_.write_text("^C");
  model_.line_end();
  flush();
  broke_ = true;
  process::end_program(255);
}

void TerminalConsole::Impl::take_input() {
  if (!input_ready_) return;
  input_ready_ = false;
  pollfd p{options_.input_fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;  // not waiting: only asks whether a read would block
  // One byte per read: what the program never asks for stays in the terminal for whatever
  // reads it next (the shell). A sequence's further bytes are read as the decoder asks.
  char buffer[1];
  const ssize_t n = read(options_.input_fd, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    process::end_program(128 + SIGHUP);  // the terminal has gone away
  }
}

bool TerminalConsole::Impl::key_waiting() {
  if (!active_) return false;
  if (loop_.interrupt_pending() || decoder_.has_code() || decoder_.pending() || input_ready_)
    return true;
  // A dispatch that watched the keyboard a moment ago has answered already; otherwise look
  // for input that arrived since the loop last did.
  if (!loop_.answered_recently(keyboard_)) loop_.pump();
  return input_ready_ || loop_.interrupt_pending();
}

std::uint8_t TerminalConsole::Impl::read_key() {
  for (;;) {
    check_break();
    if (decoder_.has_code()) return decoder_.take_code();
    if (!active_) return kEscKey;  // the terminal is given back: never block for ever
    take_input();
    if (decoder_.has_code()) continue;
    flush();
    std::optional<process::Nanos> deadline;
    if (decoder_.pending()) deadline = loop_.clock().now() + kEscapeWait;
    const bool woke =
        loop_.wait_until([this] { return input_ready_ || loop_.interrupt_pending(); }, deadline);
    if (!woke && decoder_.pending()) decoder_.expire();
  }
}

void TerminalConsole::Impl::discard_typed_ahead() {
  if (!active_) return;
  decoder_.clear();
  tcflush(options_.input_fd, TCIFLUSH);
  input_ready_ = false;
}

// --- TerminalConsole ---------------------------------------------------------------------

TerminalConsole::TerminalConsole(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TerminalConsole::~TerminalConsole() = default;

std::unique_ptr<TerminalConsole> TerminalConsole::open(ConsoleModel& model, process::HostLoop& loop,
                                                       std::string& error,
                                                       TerminalConsoleOptions options) {
  auto impl = std::make_unique<Impl>(model, loop, options);
  if (!impl->start(error)) return nullptr;
  return std::unique_ptr<TerminalConsole>(new TerminalConsole(std::move(impl)));
}

bool TerminalConsole::key_waiting() {
  return impl_->key_waiting();
}
std::uint8_t TerminalConsole::read_key() {
  return impl_->read_key();
}
void TerminalConsole::discard_typed_ahead() {
  impl_->discard_typed_ahead();
}
void TerminalConsole::flush() {
  impl_->flush();
}
int TerminalConsole::video_mode() const {
  return impl_->has_colours() ? kTextMode80x25 : kMonochromeTextMode;
}
bool TerminalConsole::has_colours() const {
  return impl_->has_colours();
}
void TerminalConsole::restore() {
  impl_->restore();
}

}  // namespace terminal
