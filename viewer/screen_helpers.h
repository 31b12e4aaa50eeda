#pragma once
// The viewer's screen layer beside the console: text modes, the cursor, the display query and
// framed boxes.
//
// The frame of a box goes straight into the screen's cells (put_cell: no cursor move, no
// scroll, even in the bottom-right cell); title and footer are written through the console
// with its current attribute; afterwards console output is confined to the cleared inside of
// the box until the caller sets the window back. One ScreenHelpers per program, owning
// is_monochrome; the console model stands for both video segments of the PC.

#include <cstdint>
#include <string_view>

#include "terminal/console_model.h"

namespace viewer {

inline constexpr std::uint8_t kHorizontalEdge = 196;
inline constexpr std::uint8_t kVerticalEdge = 179;
inline constexpr std::uint8_t kTopLeftCorner = 218;
inline constexpr std::uint8_t kTopRightCorner = 191;
inline constexpr std::uint8_t kBottomLeftCorner = 192;
inline constexpr std::uint8_t kBottomRightCorner = 217;
inline constexpr std::size_t kBoxTextMaxLength = 80;

class ScreenHelpers {
 public:
  explicit ScreenHelpers(terminal::ConsoleModel& console) : console_(console) {}

  // is_monochrome := (video mode 7 was active when the program started). Call once, first; the
  // terminal console reports 7 for a terminal without colours (TerminalConsole::video_mode).
  void detect_display(int current_video_mode) { is_monochrome_ = current_video_mode == 7; }
  bool is_monochrome() const { return is_monochrome_; }

  void set_text_mode_80x50() { console_.set_text_mode(terminal::kTextMode80x50); }
  void set_text_mode_80x25() { console_.set_text_mode(terminal::kTextMode80x25); }
  void hide_cursor() { console_.set_cursor_shape(15, 0); }    // start after end: no cursor
  void restore_cursor() { console_.set_cursor_shape(6, 6); }  // a one-line cursor

  // cell = attribute * 256 + character, stored at (x, y); coordinates are not tested (cells
  // off the screen are dropped).
  void put_cell(std::uint8_t x, std::uint8_t y, std::uint16_t cell) {
    console_.put_cell(x, y, cell);
  }

  // Row 49, the status row: `text` (code page 437, cut to 80) from column 1, blanks to column
  // 80, all in the report's yellow on blue. Cell by cell like a frame: the cursor, the window
  // and the current colours stay as they are.
  void draw_status_row(std::string_view text);

  // Frame in the current attribute from (x1, y1) to (x2, y2); title centred on the top edge
  // and footer on the bottom edge when len(title) + 4 < x2 - x1; then the window is the
  // box's inside, cleared. The box must lie on the screen with room inside (x1 + 2 <= x2 <= 80,
  // y1 + 2 <= y2 <= 50), and the footer must fit the bottom edge (at most x2 - x1 long).
  void draw_box(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                std::string_view title, std::string_view footer);

 private:
  terminal::ConsoleModel& console_;
  bool is_monochrome_ = false;
};

}  // namespace viewer
