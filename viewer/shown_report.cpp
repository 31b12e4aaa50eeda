#include "viewer/shown_report.h"

#include <algorithm>

#include "dtc/stored_dtc.h"
#include "viewer/status_row.h"

namespace viewer {
namespace {

// Rows 1..kStatusRow-1 and kStatusRow+1..rows: everything but the status row.
template <typename Cells>
bool same_outside_status_row(const terminal::ConsoleModel& console, const Cells& cells) {
  for (int y = 1; y <= console.rows(); ++y) {
    if (y == kStatusRow) continue;
    const auto row = console.row(y);
    const auto from = static_cast<std::ptrdiff_t>((y - 1) * terminal::kScreenColumns);
    if (!std::equal(row.begin(), row.end(), cells.begin() + from)) return false;
  }
  return true;
}

}  // namespace

void ShownReport::remember(const terminal::ConsoleModel& console, const ReportInputs& inputs,
                           const terminal::ConsoleWindow& window, std::uint8_t attribute) {
  known_ = true;
  inputs_ = inputs;
  start_window_ = window;
  start_attribute_ = attribute;
  mode_ = console.text_mode();
  window_ = console.window();
  attribute_ = console.text_attribute();
  cursor_x_ = console.where_x();
  cursor_y_ = console.where_y();
  for (int y = 1; y <= console.rows(); ++y) {
    const auto row = console.row(y);
    std::copy(row.begin(), row.end(),
              cells_.begin() + static_cast<std::ptrdiff_t>((y - 1) * terminal::kScreenColumns));
  }
}

bool ShownReport::shows(const terminal::ConsoleModel& console, const ReportInputs& inputs) const {
  // Drawn again, the report would start from the window and attribute it started from, so
  // they must be the same as then; it would end where it ended, which must be where we are.
  return known_ && inputs == inputs_ && console.text_mode() == mode_ &&
         console.window() == start_window_ && start_window_ == window_ &&
         console.text_attribute() == start_attribute_ && start_attribute_ == attribute_ &&
         console.where_x() == cursor_x_ && console.where_y() == cursor_y_ &&
         same_outside_status_row(console, cells_);
}

void draw_report_once(terminal::ConsoleModel& console, ShownReport& shown,
                      const ReportInputs& inputs) {
  if (shown.shows(console, inputs)) return;
  const terminal::ConsoleWindow window = console.window();
  const std::uint8_t attribute = console.text_attribute();
  draw_report(console, dtc::decode_stored_dtcs(inputs.frame), inputs.record_number, *inputs.texts,
              inputs.hint);
  shown.remember(console, inputs, window, attribute);
}

}  // namespace viewer
