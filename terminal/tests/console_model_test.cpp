#include "terminal/console_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace terminal {
namespace {

std::string text_at(const ConsoleModel& m, int x, int y, int length) {
  return m.row_text(y).substr(static_cast<std::size_t>(x - 1), static_cast<std::size_t>(length));
}

TEST(ConsoleModel, StartsBlankLightGreyOnBlackWithTheWholeScreenAsWindow) {
  ConsoleModel m;
  EXPECT_EQ(m.rows(), 25);
  EXPECT_EQ(m.window(), (ConsoleWindow{1, 1, 80, 25}));
  EXPECT_EQ(m.text_attribute(), 0x07);
  EXPECT_EQ(m.cell(80, 25), 0x0720);
  EXPECT_TRUE(m.cursor_visible());
}

TEST(ConsoleModel, ModeChangeGivesFiftyRowsAndRestoresWindowColoursAndScreen) {
  ConsoleModel m;
  m.set_text_colour(14);
  m.set_background(1);
  m.set_window(10, 10, 20, 20);
  m.write_text("x");
  m.set_cursor_shape(15, 0);
  m.set_text_mode(kTextMode80x50);
  EXPECT_EQ(m.rows(), 50);
  EXPECT_EQ(m.window(), (ConsoleWindow{1, 1, 80, 50}));
  EXPECT_EQ(m.text_attribute(), 0x07);
  EXPECT_EQ(m.cell(10, 10), 0x0720);
  EXPECT_EQ(m.cursor_column(), 1);
  EXPECT_EQ(m.cursor_row(), 1);
  EXPECT_TRUE(m.cursor_visible());
  m.set_text_mode(kTextMode80x25);
  EXPECT_EQ(m.rows(), 25);
}

TEST(ConsoleModel, ColoursBuildTheAttributeByte) {
  struct Case {
    int text, background;
    std::uint8_t attribute;
  };
  for (const Case& c : {Case{14, 1, 0x1E}, Case{14, 4, 0x4E}, Case{15, 0, 0x0F},
                        Case{14 + 128, 1, 0x9E}, Case{7, 9, 0x17}}) {
    ConsoleModel m;
    m.set_text_colour(c.text);
    m.set_background(c.background);
    EXPECT_EQ(m.text_attribute(), c.attribute) << c.text << " on " << c.background;
  }
}

TEST(ConsoleModel, FieldsAreRightJustifiedAndLongerValuesWrittenWhole) {
  struct Case {
    std::function<void(ConsoleModel&)> write;
    std::string shown;
  };
  const Case cases[] = {
      {[](ConsoleModel& m) { m.write_int(5, 3); }, "  5|"},
      {[](ConsoleModel& m) { m.write_int(-12, 2); }, "-12|"},
      {[](ConsoleModel& m) { m.write_int(446, 4); }, " 446|"},
      {[](ConsoleModel& m) { m.write_int(123, 0); }, "123|"},
      {[](ConsoleModel& m) { m.write_text("OK", 7); }, "     OK|"},
      {[](ConsoleModel& m) { m.write_text("CLOSED", 3); }, "CLOSED|"},
      {[](ConsoleModel& m) { m.write_text("", 2); }, "  |"},
      {[](ConsoleModel& m) { m.write_char('=', 3); }, "  =|"},
      {[](ConsoleModel& m) { m.write_real(3.14159, 7, 2); }, "   3.14|"},
      {[](ConsoleModel& m) { m.write_real(-0.5, 0, 1); }, "-0.5|"},
      {[](ConsoleModel& m) { m.write_real(2.5, 3, 0); }, "  2|"},
  };
  for (const Case& c : cases) {
    ConsoleModel m;
    m.set_background(4);
    c.write(m);
    m.write_char('|');
    EXPECT_EQ(text_at(m, 1, 1, static_cast<int>(c.shown.size())), c.shown);
    EXPECT_EQ(m.cell(1, 1) >> 8, 0x47) << "padding takes the current colours: " << c.shown;
  }
}

TEST(ConsoleModel, AnEightyCharacterWriteEndsAtTheStartOfTheNextRow) {
  ConsoleModel m;
  m.write_text(std::string(80, '='));
  EXPECT_EQ(m.where_x(), 1);
  EXPECT_EQ(m.where_y(), 2);
  m.write_text("next");
  EXPECT_EQ(text_at(m, 1, 2, 4), "next");
}

TEST(ConsoleModel, WritesWrapAtTheWindowEdgeAndScrollOnlyTheWindow) {
  ConsoleModel m(kTextMode80x50);
  for (int y = 1; y <= 50; ++y) m.put_cell(30, y, make_cell('#', 0x07));
  m.set_background(1);
  m.set_window(21, 21, 29, 23);                 // 9 columns, 3 rows
  m.write_text("AAAAAAAAABBBBBBBBBCCCCCCCCC");  // fills the window, the last cell scrolls
  EXPECT_EQ(text_at(m, 21, 21, 9), "BBBBBBBBB");
  EXPECT_EQ(text_at(m, 21, 22, 9), "CCCCCCCCC");
  EXPECT_EQ(text_at(m, 21, 23, 9), "         ");
  EXPECT_EQ(m.cell(25, 23), 0x1720) << "the row scrolled in takes the current attribute";
  EXPECT_EQ(m.where_x(), 1);
  EXPECT_EQ(m.where_y(), 3);
  EXPECT_EQ(m.cell(30, 22), make_cell('#', 0x07)) << "outside the window nothing moves";
  EXPECT_EQ(m.cell(20, 21), 0x0720);
}

TEST(ConsoleModel, LineEndIsCarriageReturnAndLineFeedScrollingAtTheBottom) {
  ConsoleModel m;
  m.write_text("first");
  m.line_end();
  EXPECT_EQ(m.where_x(), 1);
  EXPECT_EQ(m.where_y(), 2);
  m.goto_xy(10, 25);
  m.write_text("last");
  m.line_end();
  EXPECT_EQ(m.where_y(), 25);
  EXPECT_EQ(text_at(m, 10, 24, 4), "last");
  m.write_text("ab\bc\rd");
  EXPECT_EQ(text_at(m, 1, 25, 2), "dc") << "BS steps back, CR returns to column 1";
}

TEST(ConsoleModel, CursorIsWindowRelativeAndBadPositionsAreIgnored) {
  ConsoleModel m(kTextMode80x50);
  m.set_window(21, 21, 59, 29);
  EXPECT_EQ(m.cursor_column(), 21);
  m.goto_xy(7, 5);
  EXPECT_EQ(m.cursor_column(), 27);
  EXPECT_EQ(m.cursor_row(), 25);
  m.goto_xy(40, 1);  // outside the 39-column window
  m.goto_xy(1, 0);
  EXPECT_EQ(m.where_x(), 7);
  EXPECT_EQ(m.where_y(), 5);
  m.set_window(5, 5, 4, 10);   // x1 > x2
  m.set_window(1, 1, 81, 50);  // too wide
  m.set_window(1, 1, 80, 51);  // too tall
  EXPECT_EQ(m.window(), (ConsoleWindow{21, 21, 59, 29}));
}

TEST(ConsoleModel, ClearWindowBlanksOnlyTheWindowInTheCurrentAttribute) {
  ConsoleModel m(kTextMode80x50);
  m.write_text(std::string(80 * 3, 'x'));
  m.set_background(4);
  m.set_text_colour(14);
  m.set_window(2, 2, 4, 2);
  m.goto_xy(2, 1);
  m.clear_window();
  EXPECT_EQ(m.row_text(2).substr(0, 5), "x   x");
  EXPECT_EQ(m.cell(3, 2), 0x4E20);
  EXPECT_EQ(m.cursor_column(), 2);
  EXPECT_EQ(m.cursor_row(), 2);
}

TEST(ConsoleModel, PutCellNeitherMovesTheCursorNorScrolls) {
  ConsoleModel m(kTextMode80x50);
  m.goto_xy(5, 5);
  m.put_cell(80, 50, make_cell(217, 0x1E));
  m.put_cell(81, 1, make_cell('x', 0x1E));  // off the screen: ignored
  m.put_cell(1, 51, make_cell('x', 0x1E));
  EXPECT_EQ(m.cell(80, 50), 0x1ED9);
  EXPECT_EQ(m.cell(80, 49), 0x0720);
  EXPECT_EQ(m.where_x(), 5);
  EXPECT_EQ(m.where_y(), 5);
}

TEST(ConsoleModel, ChangesMarkRowsAndTheWriteHookRunsBeforeEveryWrite) {
  ConsoleModel m(kTextMode80x50);
  m.clear_changes();
  int hooks = 0;
  m.set_write_hook([&] { ++hooks; });
  m.goto_xy(1, 7);
  m.write_text("abc", 5);
  m.write_int(1);
  m.line_end();
  m.put_cell(3, 40, 0x1E41);
  EXPECT_EQ(hooks, 3);
  EXPECT_TRUE(m.changed_rows().test(6));
  EXPECT_TRUE(m.changed_rows().test(39));
  EXPECT_EQ(m.changed_rows().count(), 2u);
  EXPECT_FALSE(m.mode_changed());
  m.write_char('\a');
  EXPECT_EQ(m.bell_count(), 1u);
}

TEST(ConsoleModel, OnlyCellsThatChangeMarkTheirRow) {
  ConsoleModel m(kTextMode80x50);
  m.goto_xy(1, 3);
  m.write_text("Nr: 12");
  m.put_cell(5, 20, make_cell('x', 0x1E));
  m.clear_changes();
  // The same text again, a blank window cleared again, a cell stored again: nothing to show.
  m.goto_xy(1, 3);
  m.write_text("Nr: 12");
  m.put_cell(5, 20, make_cell('x', 0x1E));
  m.set_window(1, 30, 80, 40);
  m.clear_window();
  EXPECT_TRUE(m.changed_rows().none());
  m.set_window(1, 1, 80, 50);
  m.goto_xy(5, 3);
  m.write_text("13");
  m.put_cell(5, 20, make_cell('x', 0x1F));  // the attribute alone
  EXPECT_TRUE(m.changed_rows().test(2));
  EXPECT_TRUE(m.changed_rows().test(19));
  EXPECT_EQ(m.changed_rows().count(), 2u);
  m.clear_row_change(3);
  EXPECT_FALSE(m.changed_rows().test(2));
}

}  // namespace
}  // namespace terminal
