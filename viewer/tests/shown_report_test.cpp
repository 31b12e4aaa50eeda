#include "viewer/shown_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "viewer/screen_helpers.h"
#include "viewer/status_row.h"

namespace viewer {
namespace {

using terminal::ConsoleModel;

ConsoleModel report_console() {
  ConsoleModel m(terminal::kTextMode80x50);
  m.set_text_colour(14);
  m.set_background(1);
  m.clear_window();
  return m;
}

// code21_record of report_screen_test.cpp, as the report's inputs.
ReportInputs code21_record() {
  ReportInputs in;
  in.frame.fill(0xFF);
  in.frame[13] = 0x21;
  in.frame[18] = 0xFC;
  in.frame[23] = 0xF0;
  in.frame[28] = 0xFE;
  in.frame[33] = 0x21;
  in.frame[34] = 0x41;
  in.frame[35] = 0x10;
  in.frame[36] = 0xFE;
  in.texts = &dtc::standard_dtc_texts();
  return in;
}

bool same_screen(const ConsoleModel& a, const ConsoleModel& b) {
  for (int y = 1; y <= 50; ++y) {
    const auto ra = a.row(y), rb = b.row(y);
    if (!std::equal(ra.begin(), ra.end(), rb.begin())) return false;
  }
  // Window, cursor and colours count too, because later writes depend on them.
  return a.window() == b.window() && a.where_x() == b.where_x() && a.where_y() == b.where_y() &&
         a.text_attribute() == b.text_attribute();
}

// A pass of the viewer: the report, then the status row over it.
void pass(ConsoleModel& m, ShownReport& shown, const ReportInputs& in, const std::string& row) {
  // The status row goes on second, in a row the report leaves blank, and is written even when the
  // report is skipped.
  draw_report_once(m, shown, in);
  ScreenHelpers(m).draw_status_row(row);
}

TEST(ShownReport, AReportAlreadyOnTheScreenIsNotDrawnAgainAndTheScreenIsTheSame) {
  ConsoleModel skipped = report_console();
  ShownReport shown;
  pass(skipped, shown, code21_record(), "letzte gueltige Antwort vor 0,0 s");
  skipped.clear_changes();
  EXPECT_TRUE(shown.shows(skipped, code21_record()));
  pass(skipped, shown, code21_record(), "letzte gueltige Antwort vor 0,1 s");
  // Nothing but the status row's new text was written.
  EXPECT_EQ(skipped.changed_rows().count(), 1u);
  EXPECT_TRUE(skipped.changed_rows().test(kStatusRow - 1));

  ConsoleModel redrawn = report_console();
  ShownReport never;
  pass(redrawn, never, code21_record(), "letzte gueltige Antwort vor 0,0 s");
  never.forget();
  pass(redrawn, never, code21_record(), "letzte gueltige Antwort vor 0,1 s");
  EXPECT_TRUE(same_screen(skipped, redrawn));
}

TEST(ShownReport, AnythingTheReportDependsOnOrAnyOtherDrawingMeansADrawAgain) {
  struct Case {
    const char* what;
    std::function<void(ConsoleModel&, ReportInputs&)> change;
  };
  const Case cases[] = {
      {"a frame byte", [](ConsoleModel&, ReportInputs& in) { in.frame[35] = 0x11; }},
      {"the record number", [](ConsoleModel&, ReportInputs& in) { in.record_number = 7; }},
      {"the clearing hint",
       [](ConsoleModel&, ReportInputs& in) { in.hint = ClearingHint::kLeftOff; }},
      {"another screen drawn", [](ConsoleModel& m, ReportInputs&) { draw_no_connection(m); }},
      {"one cell outside the status row",
       [](ConsoleModel& m, ReportInputs&) { m.put_cell(80, 50, terminal::make_cell('x', 0x1E)); }},
      {"the cursor moved", [](ConsoleModel& m, ReportInputs&) { m.goto_xy(1, 1); }},
      {"the colours", [](ConsoleModel& m, ReportInputs&) { m.set_background(4); }},
      {"the window", [](ConsoleModel& m, ReportInputs&) { m.set_window(20, 20, 60, 30); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleModel m = report_console();
    ShownReport shown;
    pass(m, shown, code21_record(), "");
    ReportInputs in = code21_record();
    c.change(m, in);
    EXPECT_FALSE(shown.shows(m, in));
  }
}

}  // namespace
}  // namespace viewer
