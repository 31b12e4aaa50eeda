#include "viewer/screen_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "viewer/tests/golden_screen.h"

namespace viewer {
namespace {

using golden::GoldenScreen;
using terminal::ConsoleModel;

// A screen in 80 x 50 filled with dots in grey on black, so every cell a box touches shows.
ConsoleModel dotted_screen() {
  ConsoleModel m(terminal::kTextMode80x50);
  for (int y = 1; y <= 50; ++y) {
    for (int x = 1; x <= 80; ++x) m.put_cell(x, y, terminal::make_cell('.', 0x07));
  }
  return m;
}

GoldenScreen dotted_golden() {
  GoldenScreen g(0x07);
  for (int y = 1; y <= 50; ++y) g.text(1, y, std::string(80, '.'), 0x07);
  return g;
}

// Frame, inside and optional title/footer of a box in the golden screen.
void golden_box(GoldenScreen& g, int x1, int y1, int x2, int y2, std::uint8_t a) {
  for (int x = x1; x <= x2; ++x) g.cell(x, y1, 196, a).cell(x, y2, 196, a);
  for (int y = y1; y <= y2; ++y) g.cell(x1, y, 179, a).cell(x2, y, 179, a);
  // Both loops above run over the corners too, so the corner characters must be written last.
  g.cell(x1, y1, 218, a).cell(x1, y2, 192, a).cell(x2, y1, 191, a).cell(x2, y2, 217, a);
  for (int y = y1 + 1; y < y2; ++y)
    g.text(x1 + 1, y, std::string(static_cast<std::size_t>(x2 - x1 - 1), ' '), a);
}

TEST(ScreenHelpers, MenuBoxCentresTheTitleAndLeavesTheClearedInsideAsWindow) {
  ConsoleModel m = dotted_screen();
  ScreenHelpers s(m);
  m.set_text_colour(14);
  m.set_background(1);
  s.draw_box(25, 20, 55, 28, " M E N U E ", "");
  GoldenScreen g = dotted_golden();
  golden_box(g, 25, 20, 55, 28, 0x1E);
  g.text(34, 20, " M E N U E ", 0x1E);
  EXPECT_EQ(g.differences(m), "");
  EXPECT_EQ(m.window(), (terminal::ConsoleWindow{26, 21, 54, 27}));
  EXPECT_EQ(m.cursor_column(), 26);
  EXPECT_EQ(m.cursor_row(), 21);
}

TEST(ScreenHelpers, ErrorBoxWritesTitleAndFooterInItsColours) {
  ConsoleModel m = dotted_screen();
  ScreenHelpers s(m);
  m.set_text_colour(14);
  m.set_background(4);
  s.draw_box(20, 20, 60, 30, " E R R O R ", " weiter mit Taste ");
  GoldenScreen g = dotted_golden();
  golden_box(g, 20, 20, 60, 30, 0x4E);
  g.text(34, 20, " E R R O R ", 0x4E).text(31, 30, " weiter mit Taste ", 0x4E);
  EXPECT_EQ(g.differences(m), "");
  EXPECT_EQ(m.window(), (terminal::ConsoleWindow{21, 21, 59, 29}));
  m.goto_xy(7, 5);
  EXPECT_EQ(m.cursor_column(), 27);
  EXPECT_EQ(m.cursor_row(), 25);
}

TEST(ScreenHelpers, TitleIsWrittenOnlyWhenItFitsWithRoomToSpare) {
  struct Case {
    const char* name;
    int x2;  // box from column 10; title "TITLE" (5 characters)
    std::string title;
    bool written;
  };
  const Case cases[] = {
      {"len + 5 = x2 - x1", 20, "TITLE", true},
      {"len + 4 = x2 - x1", 19, "TITLE", false},
      {"title far too long", 19, std::string(30, 'T'), false},
      {"title over 80 characters is cut, still too long", 80, std::string(100, 'T'), false},
  };
  for (const Case& c : cases) {
    ConsoleModel m = dotted_screen();
    ScreenHelpers s(m);
    m.set_text_colour(14);
    m.set_background(1);
    s.draw_box(10, 5, static_cast<std::uint8_t>(c.x2), 9, c.title, "FOOT");
    GoldenScreen g = dotted_golden();
    golden_box(g, 10, 5, c.x2, 9, 0x1E);
    if (c.written) {
      g.text(10 + (c.x2 - 10 - 5) / 2, 5, c.title, 0x1E)
          .text(10 + (c.x2 - 10 - 4) / 2, 9, "FOOT", 0x1E);
    }
    EXPECT_EQ(g.differences(m), "") << c.name;
    EXPECT_EQ(m.window(), (terminal::ConsoleWindow{11, 6, c.x2 - 1, 8})) << c.name;
  }
}

TEST(ScreenHelpers, FrameInTheBottomRightCornerNeitherScrollsNorMovesTheCursor) {
  ConsoleModel m = dotted_screen();
  ScreenHelpers s(m);
  m.set_text_colour(14);
  m.set_background(1);
  // The frame includes cell (80, 50), where ordinary text output could scroll the screen and shift
  // all the dots.
  s.draw_box(70, 45, 80, 50, "", "");
  GoldenScreen g = dotted_golden();
  golden_box(g, 70, 45, 80, 50, 0x1E);
  EXPECT_EQ(g.differences(m), "");
  // put_cell takes screen coordinates although a window is set; the value holds attribute 0x4E
  // above character 0x41.
  s.put_cell(1, 1, 0x4E41);
  EXPECT_EQ(m.cell(1, 1), 0x4E41);
  EXPECT_EQ(m.cursor_column(), 71) << "put_cell leaves the cursor in the box";
}

TEST(ScreenHelpers, ModesCursorAndDisplay) {
  ConsoleModel m;
  ScreenHelpers s(m);
  s.detect_display(terminal::kMonochromeTextMode);
  EXPECT_TRUE(s.is_monochrome());
  s.detect_display(terminal::kTextMode80x25);
  EXPECT_FALSE(s.is_monochrome());
  s.set_text_mode_80x50();
  EXPECT_EQ(m.rows(), 50);
  s.hide_cursor();
  EXPECT_FALSE(m.cursor_visible());
  s.set_text_mode_80x25();
  EXPECT_EQ(m.rows(), 25);
  s.hide_cursor();
  s.restore_cursor();
  EXPECT_TRUE(m.cursor_visible());
}

}  // namespace
}  // namespace viewer
