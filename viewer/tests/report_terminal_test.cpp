// The report of code21_record (report_screen_test.cpp) on a real pseudo-terminal, read back
// through libvterm.
#include <gtest/gtest.h>

#include <string>

#include "testing/terminal_harness.h"

namespace {

// The terminal's numbers swap the red and blue bits of the PC attribute: background 1 (blue)
// arrives as 4, background 4 (red) as 1, and text colour 14 as 11.
constexpr int kCursesRed = 1, kCursesGreen = 2, kCursesBlue = 4, kCursesWhite = 7,
              kBrightYellow = 11;

// Only the background is given per span; the text colour is bright yellow in all of them.
struct Span {
  int x, y;
  std::string text;
  int bg;
};

TEST(ReportOnTerminal, Code21RecordLooksRight) {
  // Bytes 13-36: slot 1 code 21, slots 2-5 empty, counters, last code 21, flags 0x41,
  // velocity 0x10, last-seen 0xFE.
  testsupport::TerminalHarness term(
      {.argv = {REPORT_PROBE, "21", "FF", "FF", "FF", "FF", "FC", "FF", "FF",
                "FF",         "FF", "F0", "FF", "FF", "FF", "FF", "FE", "FF",
                "FF",         "FF", "FF", "21", "41", "10", "FE"}});
  ASSERT_TRUE(term.wait_for_text("Nr:0")) << term.screen_text();
  const Span spans[] = {
      {1, 1, "21=Left front wheel speed = 0: ", kCursesRed},
      {32, 1, " ", kCursesBlue},
      {1, 3, "  zuerst  aufgetreten vor 15 Starts,  zuletzt aufgetreten vor 1 Starts", kCursesBlue},
      {1, 10, std::string(79, '-'), kCursesBlue},
      {1, 12, "21=Left front wheel speed = 0", kCursesRed},
      {1, 29, "               BRAKE SWITCH STATE", kCursesBlue},
      {34, 29, "     ON", kCursesGreen},
      {34, 32, "     NO", kCursesWhite},
      {34, 33, " CLOSED", kCursesGreen},
      {1, 37, "           ABS REFERENCE VELOCITY  28 KMH", kCursesBlue},
      {1, 50, "Loeschen aller gespeicherten DTCs mit <ENTF>", kCursesBlue},
      {70, 50, "Nr:0", kCursesBlue},
  };
  for (const Span& s : spans) {
    for (std::size_t k = 0; k < s.text.size(); ++k) {
      const auto cell = term.cell(s.x + static_cast<int>(k), s.y);
      ASSERT_EQ(cell.utf8, std::string(1, s.text[k])) << "row " << s.y << " col " << s.x + k;
      ASSERT_EQ(cell.bg, s.bg) << "row " << s.y << " col " << s.x + k;
      ASSERT_EQ(cell.fg, kBrightYellow) << "row " << s.y << " col " << s.x + k;
    }
  }
  EXPECT_EQ(term.cell(80, 50).bg, kCursesBlue);
  EXPECT_FALSE(term.cursor_visible());
  term.send("q");
  EXPECT_EQ(term.wait_exit(), 0);
}

}  // namespace
