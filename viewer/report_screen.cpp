#include "viewer/report_screen.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "dtc/report_words.h"
#include "dtc/status_flags.h"
#include "process/language.h"

namespace viewer {
namespace {

using process::tr;

constexpr int kBlue = 1;
constexpr int kGreen = 2;
constexpr int kRed = 4;
constexpr int kMagenta = 5;
constexpr int kLightGrey = 7;
constexpr int kYellow = 14;

constexpr int kPanelColumn = 1;
constexpr int kPanelRow = 28;
constexpr int kBottomRow = 50;
constexpr int kRecordNumberColumn = 70;
constexpr int kLabelWidth = 33;
constexpr int kValueWidth = 7;
constexpr int kVelocityWidth = 4;
// 79 dashes, one short of the screen's width, so the line end does not make an empty row.
constexpr std::string_view kSeparator =
    "-------------------------------------------------------------------------------";
static_assert(kSeparator.size() == 79);

// Background of each flag's value, set and clear, in the order of dtc::kStatusFlags.
struct FlagColours {
  int set_background;
  int clear_background;
};
// Paired by index with dtc::kStatusFlags, so reordering one means reordering the other. A flag
// added there without a row here still compiles and gets background 0 in both states.
constexpr std::array<FlagColours, dtc::kStatusFlags.size()> kFlagColours = {{
    {kGreen, kLightGrey},  // brake switch state
    {kMagenta, kGreen},    // brake switch circuit
    {kMagenta, kGreen},    // red warning lamp
    {kGreen, kLightGrey},  // brake switch on this ignition
    {kMagenta, kGreen},    // red lamp circuit
    {kGreen, kLightGrey},  // ABS mode
    {kGreen, kLightGrey},  // 44 km/h reached
}};

void line(terminal::ConsoleModel& c, std::string_view text) {
  c.write_text(text);
  c.line_end();
}

void draw_slot(terminal::ConsoleModel& c, const dtc::DtcSlot& slot,
               const dtc::DtcTextTable& texts) {
  switch (dtc::dtc_slot_state(slot.code_byte)) {
    case dtc::DtcSlotState::empty:
      line(c, tr("keine weiteren ABS-DTCs gespeichert !"));
      return;
    case dtc::DtcSlotState::unlisted:
      return;  // no trace, not even an empty line
    case dtc::DtcSlotState::listed:
      break;
  }
  c.set_background(kRed);
  c.set_text_colour(kYellow);
  c.write_int(slot.code);
  c.write_text("=");
  c.write_text(texts.dtc_text(slot.code));
  line(c, ": ");
  c.set_background(kBlue);
  c.set_text_colour(kYellow);
  std::string text = "  ";
  dtc::append_times_occurred(text, slot.occurrences);
  line(c, text);
  text = "  ";
  dtc::append_first_occurred(text, slot.first_starts_ago);
  text += "  ";
  dtc::append_last_occurred(text, slot.last_starts_ago);
  line(c, text);
  c.line_end();
}

}  // namespace

int rounded_velocity_kmh(const dtc::StoredDtcRecord& record) {
  return static_cast<int>(std::lround(record.reference_velocity_kmh));  // halves away from zero
}

void draw_report(terminal::ConsoleModel& c, const dtc::StoredDtcRecord& record,
                 std::int32_t record_number, const dtc::DtcTextTable& texts, ClearingHint hint) {
  c.clear_window();
  for (const dtc::DtcSlot& slot : record.slots) draw_slot(c, slot, texts);
  c.line_end();
  line(c, kSeparator);
  line(c, tr("letzter gespeicherter ABS-DTC:"));
  switch (dtc::dtc_slot_state(record.last_code_byte)) {
    case dtc::DtcSlotState::empty:
      c.goto_xy(1, 30);
      c.write_text(tr("kein ABS-DTC gespeichert !"));
      break;
    case dtc::DtcSlotState::unlisted:
      break;  // neither the panel nor the clearing hint
    case dtc::DtcSlotState::listed:
      c.set_background(kRed);
      c.set_text_colour(kYellow);
      c.write_int(record.last_code);
      c.write_text("=");
      line(c, texts.dtc_text(record.last_code));
      c.set_background(kBlue);
      c.set_text_colour(kYellow);
      std::string text = "  ";
      dtc::append_last_occurred(text, record.last_dtc_starts_ago);
      c.write_text(text);
      draw_status_panel(c, kPanelColumn, kPanelRow, record);
      if (hint == ClearingHint::kShown) {
        c.goto_xy(1, kBottomRow);
        c.write_text(tr("Loeschen aller gespeicherten DTCs mit <ENTF>"));
      }
      break;
  }
  c.goto_xy(kRecordNumberColumn, kBottomRow);
  c.write_text(tr("Nr:"));
  c.write_int(record_number);
}

void draw_status_panel(terminal::ConsoleModel& c, int column, int row,
                       const dtc::StoredDtcRecord& record) {
  c.set_background(kBlue);
  c.goto_xy(column, row);
  c.write_text(tr("Status bei zuletzt gespeichertem DTC:"));
  for (std::size_t k = 0; k < dtc::kStatusFlags.size(); ++k) {
    const dtc::StatusFlag& f = dtc::kStatusFlags[k];
    const bool set = record.flag(f.mask);
    c.goto_xy(column, row + 1 + static_cast<int>(k));
    c.write_text(f.label, kLabelWidth);
    c.set_background(set ? kFlagColours[k].set_background : kFlagColours[k].clear_background);
    c.write_text(set ? f.set_word : f.clear_word, kValueWidth);
    c.set_background(kBlue);
  }
  // Row r+8 stays untouched.
  c.goto_xy(column, row + 9);
  c.set_background(kBlue);
  c.write_text("ABS REFERENCE VELOCITY", kLabelWidth);
  c.write_int(rounded_velocity_kmh(record), kVelocityWidth);
  c.write_text(" KMH");
}

void draw_no_connection(terminal::ConsoleModel& c) {
  c.clear_window();
  c.goto_xy(1, 1);
  c.write_text(tr("keine Verbindung !!"));
}

}  // namespace viewer
