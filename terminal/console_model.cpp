#include "terminal/console_model.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace terminal {
namespace {

constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kBlank = ' ';

int rows_of_mode(int mode) {
  return (mode & 0x100) != 0 ? 50 : 25;
}

}  // namespace

ConsoleModel::ConsoleModel(int start_mode)
    : start_mode_(start_mode),
      mode_(start_mode),
      rows_(rows_of_mode(start_mode)),
      cells_(static_cast<std::size_t>(kScreenColumns * kMaxScreenRows),
             make_cell(kBlank, kStartAttribute)),
      window_{1, 1, kScreenColumns, rows_} {
  changed_.set();
}

void ConsoleModel::set_text_mode(int mode) {
  mode_ = mode;
  rows_ = rows_of_mode(mode);
  std::fill(cells_.begin(), cells_.end(), make_cell(kBlank, kStartAttribute));
  window_ = {1, 1, kScreenColumns, rows_};
  cursor_x_ = cursor_y_ = 1;
  attribute_ = kStartAttribute;
  cursor_start_ = 6;
  cursor_end_ = 7;
  changed_.set();
  mode_changed_ = true;
}

void ConsoleModel::set_window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || x1 > x2 || x2 > kScreenColumns || y1 < 1 || y1 > y2 || y2 > rows_) return;
  window_ = {x1, y1, x2, y2};
  cursor_x_ = cursor_y_ = 1;
}

void ConsoleModel::clear_window() {
  const CellWord blank = make_cell(kBlank, attribute_);
  for (int y = window_.y1; y <= window_.y2; ++y) fill_row(y, blank);
  cursor_x_ = cursor_y_ = 1;
}

void ConsoleModel::goto_xy(int x, int y) {
  if (x < 1 || x > window_.width() || y < 1 || y > window_.height()) return;
  cursor_x_ = x;
  cursor_y_ = y;
}

void ConsoleModel::set_text_colour(int colour) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x8F));
}

void ConsoleModel::set_background(int colour) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | (colour & 0x07) << 4);
}

void ConsoleModel::before_write() {
  if (write_hook_) write_hook_();
}

void ConsoleModel::pad(std::size_t length, int width) {
  for (int n = width - static_cast<int>(length); n > 0; --n) emit(kBlank);
}

void ConsoleModel::write_text(std::string_view text, int width) {
  before_write();
  pad(text.size(), width);
  for (char c : text) emit(static_cast<std::uint8_t>(c));
}

void ConsoleModel::write_char(char character, int width) {
  write_text(std::string_view(&character, 1), width);
}

void ConsoleModel::write_int(std::int64_t value, int width) {
  char digits[24];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  write_text(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)), width);
}

void ConsoleModel::write_real(double value, int width, int decimals) {
  char digits[352];  // the longest double in fixed notation, with room for decimals
  const int n = std::snprintf(digits, sizeof digits, "%.*f", std::clamp(decimals, 0, 20), value);
  const auto length = static_cast<std::size_t>(std::clamp(n, 0, int(sizeof digits) - 1));
  write_text(std::string_view(digits, length), width);
}

void ConsoleModel::line_end() {
  before_write();
  emit(kCarriageReturn);
  emit(kLineFeed);
}

void ConsoleModel::emit(std::uint8_t code) {
  switch (code) {
    case kCarriageReturn:
      cursor_x_ = 1;
      return;
    case kLineFeed:
      next_row();
      return;
    case kBackspace:
      if (cursor_x_ > 1) --cursor_x_;
      return;
    case kBell:
      ++bells_;
      return;
    default:
      put_glyph(code);
  }
}

void ConsoleModel::put_glyph(std::uint8_t code) {
  store(cursor_column(), cursor_row(), make_cell(code, attribute_));
  if (++cursor_x_ > window_.width()) {
    cursor_x_ = 1;
    next_row();
  }
}

void ConsoleModel::next_row() {
  if (cursor_y_ < window_.height()) {
    ++cursor_y_;
  } else {
    scroll_window_up();
  }
}

void ConsoleModel::scroll_window_up() {
  const auto width = static_cast<std::size_t>(window_.width());
  for (int y = window_.y1; y < window_.y2; ++y) {
    CellWord* const row = &at(window_.x1, y);
    const CellWord* const below = &at(window_.x1, y + 1);
    if (std::equal(row, row + width, below)) continue;
    std::copy(below, below + width, row);
    changed_.set(static_cast<std::size_t>(y - 1));
  }
  fill_row(window_.y2, make_cell(kBlank, attribute_));
}

void ConsoleModel::put_cell(int x, int y, CellWord cell) {
  if (x < 1 || x > kScreenColumns || y < 1 || y > rows_) return;
  store(x, y, cell);
}

void ConsoleModel::fill_row(int y, CellWord blank) {
  CellWord* const row = &at(window_.x1, y);
  CellWord* const end = row + window_.width();
  if (std::all_of(row, end, [blank](CellWord c) { return c == blank; })) return;
  std::fill(row, end, blank);
  changed_.set(static_cast<std::size_t>(y - 1));
}

CellWord ConsoleModel::cell(int x, int y) const {
  if (x < 1 || x > kScreenColumns || y < 1 || y > rows_) return make_cell(kBlank, kStartAttribute);
  return cells_[static_cast<std::size_t>((y - 1) * kScreenColumns + (x - 1))];
}

std::string ConsoleModel::row_text(int y) const {
  std::string text;
  text.reserve(kScreenColumns);
  for (int x = 1; x <= kScreenColumns; ++x) text += static_cast<char>(cell_character(cell(x, y)));
  return text;
}

void ConsoleModel::set_cursor_shape(int start_line, int end_line) {
  cursor_start_ = start_line;
  cursor_end_ = end_line;
}

void ConsoleModel::clear_row_change(int y) {
  if (y >= 1 && y <= kMaxScreenRows) changed_.reset(static_cast<std::size_t>(y - 1));
}

void ConsoleModel::clear_changes() {
  changed_.reset();
  mode_changed_ = false;
}

}  // namespace terminal
