#include "viewer/report_screen.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "aldl/frames.h"
#include "viewer/tests/golden_screen.h"

namespace viewer {
namespace {

using golden::GoldenScreen;
using terminal::ConsoleModel;

// The high nibble of an attribute is the background and the low one the text colour, so text 14 on
// background 1 gives 0x1E. All five share the yellow text.
constexpr std::uint8_t kNormal = 0x1E;    // yellow on blue
constexpr std::uint8_t kCodeLine = 0x4E;  // yellow on red
constexpr std::uint8_t kOnGreen = 0x2E;
constexpr std::uint8_t kOnGrey = 0x7E;
constexpr std::uint8_t kOnMagenta = 0x5E;

// An all-0xFF frame with the given bytes set.
dtc::StoredDtcRecord record_of(std::initializer_list<std::pair<int, std::uint8_t>> bytes) {
  aldl::Message4Frame frame;
  // 0xFF is the neutral fill: as a code byte it is an empty slot, as a counter it reads as zero.
  frame.fill(0xFF);
  for (auto [offset, value] : bytes) frame[static_cast<std::size_t>(offset)] = value;
  return dtc::decode_stored_dtcs(frame);
}

// code21_record: slot 1 holds code 21 (3 times, first 15 and last 1 starts ago), and the last
// DTC is 21 with flags 0x41 and velocity byte 0x10. The other tests' records of code 21 copy it.
dtc::StoredDtcRecord code21_record(std::uint8_t last_code = 0x21, std::uint8_t flags = 0x41) {
  return record_of({{13, 0x21},
                    {18, 0xFC},
                    {23, 0xF0},
                    {28, 0xFE},
                    {33, last_code},
                    {34, flags},
                    {35, 0x10},
                    {36, 0xFE}});
}

// The screen as draw_report starts it: the viewer's colours, cleared, 80 x 50.
ConsoleModel report_console() {
  ConsoleModel m(terminal::kTextMode80x50);
  m.set_text_colour(14);
  m.set_background(1);
  m.clear_window();
  return m;
}

ConsoleModel drawn(const dtc::StoredDtcRecord& record, std::int32_t number = 0) {
  ConsoleModel m = report_console();
  draw_report(m, record, number);
  return m;
}

std::string cut(const ConsoleModel& m, int x, int y, int length) {
  // Columns count from 1 and string positions from 0, hence x - 1.
  return m.row_text(y).substr(static_cast<std::size_t>(x - 1), static_cast<std::size_t>(length));
}

// Rows 28-37 of code21_record's panel (flags 0x41, velocity 28).
void expect_code21_panel(GoldenScreen& g) {
  g.text(1, 28, "Status bei zuletzt gespeichertem DTC:", kNormal)
      .text(1, 29, "               BRAKE SWITCH STATE", kNormal)
      .text(34, 29, "     ON", kOnGreen)
      .text(1, 30, "             BRAKE SWITCH CIRCUIT", kNormal)
      .text(34, 30, "     OK", kOnGreen)
      .text(1, 31, "                 RED WARNING LAMP", kNormal)
      .text(34, 31, "    OFF", kOnGreen)
      .text(1, 32, "BREAK SWITCH YET ON IN THIS IGNIT", kNormal)
      .text(34, 32, "     NO", kOnGrey)
      .text(1, 33, "   RED WARNING LAMP CIRCUIT STATE", kNormal)
      .text(34, 33, " CLOSED", kOnGreen)
      .text(1, 34, "                         ABS MODE", kNormal)
      .text(34, 34, "    YES", kOnGreen)
      .text(1, 35, "  44 KMH REACHED IN THIS IGNITION", kNormal)
      .text(34, 35, "     NO", kOnGrey)
      .text(1, 37, "           ABS REFERENCE VELOCITY  28 KMH", kNormal);
}

TEST(ReportScreen, Code21RecordCellByCell) {
  const ConsoleModel m = drawn(code21_record());
  GoldenScreen g(kNormal);
  g.text(1, 1, "21=Left front wheel speed = 0: ", kCodeLine)
      .text(1, 2, "  3 mal aufgetreten", kNormal)
      .text(1, 3, "  zuerst  aufgetreten vor 15 Starts,  zuletzt aufgetreten vor 1 Starts",
            kNormal);
  for (int y = 5; y <= 8; ++y) g.text(1, y, "keine weiteren ABS-DTCs gespeichert !", kNormal);
  g.text(1, 10, std::string(79, '-'), kNormal)
      .text(1, 11, "letzter gespeicherter ABS-DTC:", kNormal)
      .text(1, 12, "21=Left front wheel speed = 0", kCodeLine)
      .text(1, 13, "  zuletzt aufgetreten vor 1 Starts", kNormal);
  expect_code21_panel(g);
  g.text(1, 50, "Loeschen aller gespeicherten DTCs mit <ENTF>", kNormal)
      .text(70, 50, "Nr:0", kNormal);
  EXPECT_EQ(g.differences(m), "");
  EXPECT_EQ(m.text_attribute(), kNormal) << "leaves the colours it was entered with";
  EXPECT_EQ(m.cursor_column(), 74);
  EXPECT_EQ(m.cursor_row(), 50);
}

TEST(ReportScreen, AllFfFrameShowsNoStoredDtcs) {
  // Five empty slots take rows 1 to 5, so the separator moves up to row 7. Without a last code the
  // panel and the clearing hint of row 50 are left out.
  const ConsoleModel m = drawn(record_of({}));
  GoldenScreen g(kNormal);
  for (int y = 1; y <= 5; ++y) g.text(1, y, "keine weiteren ABS-DTCs gespeichert !", kNormal);
  g.text(1, 7, std::string(79, '-'), kNormal)
      .text(1, 8, "letzter gespeicherter ABS-DTC:", kNormal)
      .text(1, 30, "kein ABS-DTC gespeichert !", kNormal)
      .text(70, 50, "Nr:0", kNormal);
  EXPECT_EQ(g.differences(m), "");
}

TEST(ReportScreen, UnlistedLastDtcDrawsNothingButTheRecordNumber) {
  const ConsoleModel m = drawn(code21_record(0x00), 7);
  GoldenScreen g(kNormal);
  g.text(1, 1, "21=Left front wheel speed = 0: ", kCodeLine)
      .text(1, 2, "  3 mal aufgetreten", kNormal)
      .text(1, 3, "  zuerst  aufgetreten vor 15 Starts,  zuletzt aufgetreten vor 1 Starts",
            kNormal);
  for (int y = 5; y <= 8; ++y) g.text(1, y, "keine weiteren ABS-DTCs gespeichert !", kNormal);
  g.text(1, 10, std::string(79, '-'), kNormal)
      .text(1, 11, "letzter gespeicherter ABS-DTC:", kNormal)
      .text(70, 50, "Nr:7", kNormal);
  EXPECT_EQ(g.differences(m), "");
}

TEST(ReportScreen, UnlistedSlotsLeaveNoTraceAndTextlessCodesShowNumberAndSigns) {
  struct Case {
    std::uint8_t first_code_byte;
    std::uint8_t second_code_byte;
    std::string row1;
    int separator_row;
  };
  // The first four code bytes decode to codes outside the list, so slot 1 takes no row and slot 2
  // moves up to row 1; with three empty slots behind it the separator lands in row 9. Code 20 is
  // listed without text and keeps its rows, so with four empty slots the separator is in row 10.
  const Case cases[] = {
      {0x05, 0x21, "21=Left front wheel speed = 0: ", 9},
      {0x0A, 0x21, "21=Left front wheel speed = 0: ", 9},
      {0x97, 0x21, "21=Left front wheel speed = 0: ", 9},
      {0xFE, 0x21, "21=Left front wheel speed = 0: ", 9},
      {0x20, 0xFF, "20=: ", 10},
      {0x1A, 0xFF, "20=: ", 10},  // nibble A counts ten: decodes to 20 as well
  };
  for (const Case& c : cases) {
    const ConsoleModel m =
        drawn(record_of({{13, c.first_code_byte}, {14, c.second_code_byte}, {33, 0x1A}}));
    EXPECT_EQ(cut(m, 1, 1, static_cast<int>(c.row1.size()) + 1), c.row1 + " ")
        << int(c.first_code_byte);
    EXPECT_EQ(m.cell(1, 1) >> 8, kCodeLine);
    EXPECT_EQ(m.cell(static_cast<int>(c.row1.size()), 1) >> 8, kCodeLine)
        << "the trailing blank too";
    EXPECT_EQ(m.cell(static_cast<int>(c.row1.size()) + 1, 1) >> 8, kNormal);
    EXPECT_EQ(cut(m, 1, c.separator_row, 3), "---") << int(c.first_code_byte);
    EXPECT_EQ(cut(m, 1, c.separator_row + 2, 4), "20= ") << "last DTC without text";
    EXPECT_EQ(m.cell(3, c.separator_row + 2) >> 8, kCodeLine);
    EXPECT_EQ(m.cell(4, c.separator_row + 2) >> 8, kNormal);
  }
}

TEST(ReportScreen, CountersAreShownInverted) {
  // A shown value is 255 minus the byte, so 0x00 and 0xFF are the two ends of the range. The
  // second record also shows that a slot with all its counters at 0xFF is still drawn, because its
  // code byte is set.
  const ConsoleModel zero_bytes =
      drawn(record_of({{13, 0x21}, {18, 0x00}, {23, 0x00}, {28, 0x00}}));
  EXPECT_EQ(cut(zero_bytes, 1, 2, 19), "  255 mal aufgetret");
  EXPECT_EQ(cut(zero_bytes, 1, 3, 80),
            "  zuerst  aufgetreten vor 255 Starts,  zuletzt aufgetreten vor 255 Starts       ");
  const ConsoleModel ff_bytes = drawn(record_of({{13, 0x21}, {33, 0x21}}));
  EXPECT_EQ(cut(ff_bytes, 1, 2, 20), "  0 mal aufgetreten ");
  EXPECT_EQ(cut(ff_bytes, 1, 13, 35), "  zuletzt aufgetreten vor 0 Starts ");
}

TEST(ReportScreen, StatusFlagsShowTheirValuesInTheirColours) {
  struct Value {
    const char* text;
    std::uint8_t attribute;
  };
  struct Case {
    std::uint8_t flags;
    Value rows[7];
  };
  const Case cases[] = {
      {0x00,
       {{"    OFF", kOnGrey},
        {"     OK", kOnGreen},
        {"    OFF", kOnGreen},
        {"     NO", kOnGrey},
        {" CLOSED", kOnGreen},
        {"     NO", kOnGrey},
        {"     NO", kOnGrey}}},
      {0xFF,
       {{"     ON", kOnGreen},
        {"   OPEN", kOnMagenta},
        {"     ON", kOnMagenta},
        {"    YES", kOnGreen},
        {"   OPEN", kOnMagenta},
        {"    YES", kOnGreen},
        {"    YES", kOnGreen}}},
      {0x08,  // bit 3 is not shown: like 0x00
       {{"    OFF", kOnGrey},
        {"     OK", kOnGreen},
        {"    OFF", kOnGreen},
        {"     NO", kOnGrey},
        {" CLOSED", kOnGreen},
        {"     NO", kOnGrey},
        {"     NO", kOnGrey}}},
  };
  for (const Case& c : cases) {
    const ConsoleModel m = drawn(code21_record(0x21, c.flags));
    for (int k = 0; k < 7; ++k) {
      const int y = 29 + k;
      EXPECT_EQ(cut(m, 34, y, 7), c.rows[k].text) << "flags " << int(c.flags) << " row " << y;
      for (int x = 34; x <= 40; ++x) {
        EXPECT_EQ(m.cell(x, y) >> 8, c.rows[k].attribute)
            << "flags " << int(c.flags) << " row " << y;
      }
      EXPECT_EQ(m.cell(33, y) >> 8, kNormal);
      EXPECT_EQ(m.cell(41, y) >> 8, kNormal);
    }
    EXPECT_EQ(cut(m, 1, 36, 80), std::string(80, ' ')) << "row r+8 stays untouched";
  }
}

TEST(ReportScreen, VelocityIsRoundedIntoAFieldOfFour) {
  struct Case {
    std::uint8_t byte;
    const char* shown;
  };
  // The values fit a factor of 1.75 with rounding: 16 gives 28, 2 gives 3.5 and so 4, 255 gives
  // 446.25 and so 446. Byte 33 must hold a listed code, or the panel would not be drawn.
  for (const Case& c : {Case{0, "   0 KMH"}, Case{1, "   2 KMH"}, Case{2, "   4 KMH"},
                        Case{16, "  28 KMH"}, Case{255, " 446 KMH"}}) {
    const ConsoleModel m = drawn(record_of({{33, 0x21}, {35, c.byte}}));
    EXPECT_EQ(cut(m, 34, 37, 9), std::string(c.shown) + " ") << int(c.byte);
  }
}

TEST(ReportScreen, RecordNumberStandsWholeBehindNrFromColumnSeventy) {
  // The number grows to the right from column 73, so 123 ends in column 75 and the cursor stands
  // in 76.
  const ConsoleModel m = drawn(record_of({}), 123);
  EXPECT_EQ(cut(m, 69, 50, 8), " Nr:123 ");
  EXPECT_EQ(m.cursor_column(), 76);
  const ConsoleModel negative = drawn(record_of({}), -5);
  EXPECT_EQ(cut(negative, 70, 50, 5), "Nr:-5");
}

TEST(ReportScreen, StatusPanelStartsEveryRowAtItsColumn) {
  ConsoleModel m = report_console();
  m.set_background(4);  // the panel sets blue itself
  draw_status_panel(m, 5, 2, code21_record());
  EXPECT_EQ(cut(m, 5, 2, 37), "Status bei zuletzt gespeichertem DTC:");
  EXPECT_EQ(cut(m, 5, 3, 40), "               BRAKE SWITCH STATE     ON");
  EXPECT_EQ(cut(m, 5, 11, 41), "           ABS REFERENCE VELOCITY  28 KMH");
  EXPECT_EQ(cut(m, 1, 3, 4), "    ");
  EXPECT_EQ(m.cell(5, 2) >> 8, kNormal);
}

TEST(ReportScreen, NoConnectionClearsAndWritesItsMessage) {
  ConsoleModel m = drawn(code21_record());
  draw_no_connection(m);
  GoldenScreen g(kNormal);
  g.text(1, 1, "keine Verbindung !!", kNormal);
  EXPECT_EQ(g.differences(m), "");
  EXPECT_EQ(m.cursor_column(), 20);
  EXPECT_EQ(m.cursor_row(), 1);
}

}  // namespace
}  // namespace viewer
