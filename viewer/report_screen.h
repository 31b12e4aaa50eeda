#pragma once
// The report screen of one message-4 frame, drawn into the console model.
//
// draw_report clears the screen and draws, from the top: the five stored DTCs in frame order
// (a listed one as its code and fault text on red, then its count and the engine starts since
// its first and its last time; an empty slot as one line; an unlisted code not at all), a separator, the DTC stored last, the status panel of that DTC at rows 28-37, the
// clearing hint and the record number on row 50. It relies on the 80 x 50 screen with the
// whole screen as window, is entered in yellow on blue and leaves the same colours. Nothing is
// kept between calls, and no input makes it fail.

#include <cstdint>

#include "dtc/dtc_texts.h"
#include "dtc/stored_dtc.h"
#include "terminal/console_model.h"

namespace viewer {

// Replay leaves the clearing hint off: the codes of a recording cannot be cleared.
enum class ClearingHint : bool { kLeftOff, kShown };

// The whole report of `record` with `record_number` (0 in live diagnosis) after "Nr:".
void draw_report(terminal::ConsoleModel& console, const dtc::StoredDtcRecord& record,
                 std::int32_t record_number,
                 const dtc::DtcTextTable& texts = dtc::standard_dtc_texts(),
                 ClearingHint hint = ClearingHint::kShown);

// The status flags and the ABS reference velocity of the last stored DTC, first line at
// (column, row); every line starts at `column`. The report uses (1, 28).
void draw_status_panel(terminal::ConsoleModel& console, int column, int row,
                       const dtc::StoredDtcRecord& record);

// Clears the screen and writes "keine Verbindung !!" at (1, 1), without a line end.
void draw_no_connection(terminal::ConsoleModel& console);

// The velocity as the panel shows it: km/h rounded to the nearest whole number, halfway away
// from zero (byte 2 = 3.5 km/h shows 4).
int rounded_velocity_kmh(const dtc::StoredDtcRecord& record);

}  // namespace viewer
