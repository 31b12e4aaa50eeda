#include "viewer/screen_helpers.h"

namespace viewer {

void ScreenHelpers::draw_status_row(std::string_view text) {
  constexpr std::uint8_t kRow = 49;
  const std::uint8_t attribute = terminal::make_attribute(14, 1);  // yellow on blue
  for (int x = 1; x <= terminal::kScreenColumns; ++x) {
    const auto k = static_cast<std::size_t>(x - 1);
    const auto character = static_cast<std::uint8_t>(k < text.size() ? text[k] : ' ');
    put_cell(static_cast<std::uint8_t>(x), kRow, terminal::make_cell(character, attribute));
  }
}

void ScreenHelpers::draw_box(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                             std::string_view title, std::string_view footer) {
  title = title.substr(0, kBoxTextMaxLength);
  footer = footer.substr(0, kBoxTextMaxLength);
  const std::uint8_t a = console_.text_attribute();
  const auto cell = [a](std::uint8_t character) { return terminal::make_cell(character, a); };
  for (int x = x1; x <= x2; ++x) {
    put_cell(static_cast<std::uint8_t>(x), y1, cell(kHorizontalEdge));
    put_cell(static_cast<std::uint8_t>(x), y2, cell(kHorizontalEdge));
  }
  // The corner cells get vertical edges first; the corners below overwrite them.
  for (int y = y1; y <= y2; ++y) {
    put_cell(x1, static_cast<std::uint8_t>(y), cell(kVerticalEdge));
    put_cell(x2, static_cast<std::uint8_t>(y), cell(kVerticalEdge));
  }
  put_cell(x1, y1, cell(kTopLeftCorner));
  put_cell(x1, y2, cell(kBottomLeftCorner));
  put_cell(x2, y1, cell(kTopRightCorner));
  put_cell(x2, y2, cell(kBottomRightCorner));

  console_.set_window(1, 1, terminal::kScreenColumns, terminal::kMaxScreenRows);
  const int width = x2 - x1;
  const int title_length = static_cast<int>(title.size());
  const int footer_length = static_cast<int>(footer.size());
  if (title_length + 4 < width) {  // the footer's length plays no part
    console_.goto_xy(x1 + (width - title_length) / 2, y1);
    console_.write_text(title);
    console_.goto_xy(x1 + (width - footer_length) / 2, y2);
    console_.write_text(footer);
  }
  console_.set_window(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
  console_.clear_window();
}

}  // namespace viewer
