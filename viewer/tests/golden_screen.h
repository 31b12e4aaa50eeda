#pragma once
// Expected screens for cell-by-cell tests: start from a screen filled with one attribute, lay
// texts on it, and compare every cell (character and attribute) with a console model.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/console_model.h"

namespace viewer::golden {

class GoldenScreen {
 public:
  explicit GoldenScreen(std::uint8_t fill_attribute, int rows = 50)
      : rows_(rows),
        cells_(static_cast<std::size_t>(80 * rows), terminal::make_cell(' ', fill_attribute)) {}

  GoldenScreen& text(int x, int y, std::string_view text, std::uint8_t attribute) {
    for (char c : text) cell(x++, y, static_cast<std::uint8_t>(c), attribute);
    return *this;
  }
  GoldenScreen& cell(int x, int y, std::uint8_t character, std::uint8_t attribute) {
    cells_[static_cast<std::size_t>((y - 1) * 80 + (x - 1))] =
        terminal::make_cell(character, attribute);
    return *this;
  }
  terminal::CellWord at(int x, int y) const {
    return cells_[static_cast<std::size_t>((y - 1) * 80 + (x - 1))];
  }

  // Empty when every cell matches; otherwise each differing row, both ways, and the first
  // differing cells of it.
  std::string differences(const terminal::ConsoleModel& m) const {
    std::string out;
    for (int y = 1; y <= rows_; ++y) {
      std::string want, got, cells;
      int shown = 0;
      for (int x = 1; x <= 80; ++x) {
        const terminal::CellWord w = at(x, y), g = m.cell(x, y);
        want += static_cast<char>(terminal::cell_character(w));
        got += static_cast<char>(terminal::cell_character(g));
        if (w != g && shown++ < 6) {
          char buf[64];
          std::snprintf(buf, sizeof buf, " col %d want %04X got %04X;", x, unsigned(w),
                        unsigned(g));
          cells += buf;
        }
      }
      if (shown > 0) {
        out += "row " + std::to_string(y) + ":" + cells + "\n  want |" + want + "|\n  got  |" +
               got + "|\n";
      }
    }
    return out;
  }

 private:
  int rows_;
  std::vector<terminal::CellWord> cells_;
};

}  // namespace viewer::golden
