#pragma once
// What the last drawn report left on the screen, so that a pass whose report would come out
// the same costs a comparison instead of a redraw.
//
// remember() is called right after draw_report with the report's inputs; shows() is true when
// drawing those inputs again now would leave every cell, the window, the cursor and the
// attribute as they already are, apart from the status row, which the viewer rewrites whole
// after every report. The report is a function of its inputs (frame, record number, texts,
// hint) and of the window, mode and attribute it starts in; it overwrites every cell, so the
// screen matching the remembered picture outside row 49 is all that is left to check.

#include <array>
#include <cstdint>

#include "aldl/frames.h"
#include "dtc/dtc_texts.h"
#include "terminal/console_model.h"
#include "viewer/report_screen.h"

namespace viewer {

struct ReportInputs {
  aldl::Message4Frame frame{};
  std::int32_t record_number = 0;
  const dtc::DtcTextTable* texts = nullptr;
  ClearingHint hint = ClearingHint::kShown;
  bool operator==(const ReportInputs&) const = default;
};

class ShownReport {
 public:
  // Call with the window, mode and attribute the report was drawn in, and its inputs.
  void remember(const terminal::ConsoleModel& console, const ReportInputs& inputs,
                const terminal::ConsoleWindow& window, std::uint8_t attribute);
  bool shows(const terminal::ConsoleModel& console, const ReportInputs& inputs) const;
  void forget() { known_ = false; }

 private:
  using Cells = std::array<terminal::CellWord, terminal::kScreenColumns * terminal::kMaxScreenRows>;
  bool known_ = false;
  ReportInputs inputs_;
  // The state the report started in and the state it left.
  terminal::ConsoleWindow start_window_;
  std::uint8_t start_attribute_ = 0;
  int mode_ = 0;
  terminal::ConsoleWindow window_;
  std::uint8_t attribute_ = 0;
  int cursor_x_ = 0, cursor_y_ = 0;
  Cells cells_{};
};

// draw_report, unless `shown` says the screen already holds what it would draw.
void draw_report_once(terminal::ConsoleModel& console, ShownReport& shown,
                      const ReportInputs& inputs);

}  // namespace viewer
