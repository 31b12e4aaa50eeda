#pragma once
// The text console as pure state: a PC text screen of 80 columns and 25 or 50 rows, a window,
// a cursor relative to that window and a current attribute.
//
// Every cell is one 16-bit word, attribute * 256 + character, the character a code page 437
// code and the attribute foreground (bits 0-3), background (bits 4-6) and blink (bit 7).
// Positions are 1-based (column, row). Writes go to the cursor in the current attribute, move
// it right, wrap at the window's right edge and scroll the window up at its bottom. A row's
// worth of text on a window as wide as the screen therefore leaves the cursor in column 1 of
// the row below (scrolling when it filled the bottom row). CR, LF, BS and BEL act as controls; every other code shows its
// glyph. put_cell stores one word anywhere on the screen without moving the cursor.
//
// Nothing here touches a terminal: a backend shows the model (it learns which rows changed
// through the dirty marks) and a program owns exactly one model; tests make fresh ones.

#include <bitset>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

inline constexpr int kTextMode80x25 = 3;
inline constexpr int kTextMode80x50 = 0x103;  // mode 3 with the 8 x 8 font flag
inline constexpr int kMonochromeTextMode = 7;
inline constexpr int kScreenColumns = 80;
inline constexpr int kMaxScreenRows = 50;
inline constexpr std::uint8_t kStartAttribute = 0x07;  // light grey on black

using CellWord = std::uint16_t;

constexpr CellWord make_cell(std::uint8_t character, std::uint8_t attribute) {
  return static_cast<CellWord>(attribute << 8 | character);
}
constexpr std::uint8_t cell_character(CellWord cell) {
  return static_cast<std::uint8_t>(cell);
}
constexpr std::uint8_t cell_attribute(CellWord cell) {
  return static_cast<std::uint8_t>(cell >> 8);
}
constexpr std::uint8_t make_attribute(int foreground, int background, bool blink = false) {
  return static_cast<std::uint8_t>((foreground & 0x0F) | (background & 0x07) << 4 |
                                   (blink ? 0x80 : 0));
}

// Window in screen coordinates, inclusive.
struct ConsoleWindow {
  int x1 = 1, y1 = 1, x2 = kScreenColumns, y2 = 25;
  int width() const { return x2 - x1 + 1; }
  int height() const { return y2 - y1 + 1; }
  bool operator==(const ConsoleWindow&) const = default;
};

class ConsoleModel {
 public:
  // `start_mode` is the video mode found at program start (7 on a monochrome display); the
  // screen starts blank in light grey on black with the whole screen as window.
  explicit ConsoleModel(int start_mode = kTextMode80x25);

  // --- video mode -------------------------------------------------------------------------
  // 0x103 gives 50 rows, every other mode 25. A mode change blanks the screen in the start
  // colours, makes the whole screen the window, restores the start attribute and shows the
  // cursor again, as the video BIOS does.
  void set_text_mode(int mode);
  int text_mode() const { return mode_; }
  int start_mode() const { return start_mode_; }
  int rows() const { return rows_; }
  int columns() const { return kScreenColumns; }

  // --- window and cursor ------------------------------------------------------------------
  // Ignored unless 1 <= x1 <= x2 <= 80 and 1 <= y1 <= y2 <= rows; moves the cursor to the
  // window's top-left cell.
  void set_window(int x1, int y1, int x2, int y2);
  const ConsoleWindow& window() const { return window_; }
  // Blanks the window in the current attribute; cursor to its top-left cell.
  void clear_window();
  // Window-relative; ignored when (x, y) lies outside the window.
  void goto_xy(int x, int y);
  int where_x() const { return cursor_x_; }
  int where_y() const { return cursor_y_; }
  // Cursor in screen coordinates.
  int cursor_column() const { return window_.x1 + cursor_x_ - 1; }
  int cursor_row() const { return window_.y1 + cursor_y_ - 1; }

  // --- colours ----------------------------------------------------------------------------
  // Text colour 0-15, plus 128 for blinking; background 0-7 (higher bits dropped).
  void set_text_colour(int colour);
  void set_background(int colour);
  std::uint8_t text_attribute() const { return attribute_; }
  void set_text_attribute(std::uint8_t attribute) { attribute_ = attribute; }

  // --- output at the cursor ---------------------------------------------------------------
  // Each value is right-justified in a field of `width` (leading blanks in the current
  // attribute); a longer value is written whole; width 0 or less adds nothing.
  void write_text(std::string_view text, int width = 0);
  void write_char(char character, int width = 0);
  void write_int(std::int64_t value, int width = 0);
  // Fixed-point with `decimals` digits after the point (0 or less: no point), rounded as
  // printf does.
  void write_real(double value, int width, int decimals);
  // CR LF: column 1, then the next row, scrolling the window at its bottom.
  void line_end();

  // --- direct cell store ------------------------------------------------------------------
  // Stores `cell` at screen position (x, y) without moving the cursor or scrolling; positions
  // off the screen are ignored.
  void put_cell(int x, int y, CellWord cell);
  CellWord cell(int x, int y) const;  // blank 0x0720 off the screen
  // The characters of screen row y, as code page 437 bytes (80 of them).
  std::string row_text(int y) const;

  // --- cursor shape (scan lines of the 8-line cell) ---------------------------------------
  // A start line after the end line hides the cursor, as on the PC.
  void set_cursor_shape(int start_line, int end_line);
  bool cursor_visible() const { return cursor_start_ <= cursor_end_; }

  // --- for a backend ----------------------------------------------------------------------
  // Called before every write (text, character, number, line end), so a live console can act
  // on a pending Ctrl-Break first. May end the program.
  void set_write_hook(std::function<void()> hook) { write_hook_ = std::move(hook); }
  // Rows where a cell changed since the last clear_changes (bit y-1 for row y); a row written
  // over with what it held stays unmarked, so an unchanged report costs its backend nothing.
  // And the mode's own mark.
  const std::bitset<kMaxScreenRows>& changed_rows() const { return changed_; }
  bool mode_changed() const { return mode_changed_; }
  void clear_changes();
  // Drops row y's mark: for a backend that found the row as it already shows it.
  void clear_row_change(int y);
  // The 80 cells of screen row y (1 <= y <= rows()).
  std::span<const CellWord> row(int y) const {
    return {cells_.data() + static_cast<std::size_t>((y - 1) * kScreenColumns), kScreenColumns};
  }
  // Counts BEL characters written; a backend rings the terminal's bell when it grows.
  unsigned bell_count() const { return bells_; }

 private:
  void before_write();
  void emit(std::uint8_t code);  // one code at the cursor, controls included
  void put_glyph(std::uint8_t code);
  void next_row();
  void scroll_window_up();
  // Mark a row only when a cell of it changes.
  void store(int x, int y, CellWord cell) {
    CellWord& now = at(x, y);
    if (now == cell) return;
    now = cell;
    changed_.set(static_cast<std::size_t>(y - 1));
  }
  void fill_row(int y, CellWord blank);  // the window's part of row y
  void pad(std::size_t length, int width);
  CellWord& at(int x, int y) {
    return cells_[static_cast<std::size_t>((y - 1) * kScreenColumns + (x - 1))];
  }

  int start_mode_;
  int mode_;
  int rows_;
  std::vector<CellWord> cells_;
  ConsoleWindow window_;
  int cursor_x_ = 1, cursor_y_ = 1;
  std::uint8_t attribute_ = kStartAttribute;
  int cursor_start_ = 6, cursor_end_ = 7;
  std::function<void()> write_hook_;
  std::bitset<kMaxScreenRows> changed_;
  bool mode_changed_ = true;
  unsigned bells_ = 0;
};

}  // namespace terminal
