#pragma once
// English fault texts of the controller's DTC numbers 11..96, used letter for letter on the
// report (the odd spellings are the controller documentation's own). 56 numbers have a text;
// the other 30 have an empty one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dtc {

inline constexpr std::size_t kDtcTextMaxLength = 70;
inline constexpr std::size_t kDtcTextCount = 86;  // numbers 11..96

class DtcTextTable {
 public:
  // Empties every entry, then assigns the listed texts (each cut to kDtcTextMaxLength).
  void init_dtc_texts();
  // Text of a number 11..96; empty where the table has none or for a number outside the range.
  std::string_view dtc_text(std::uint8_t number) const;

 private:
  std::array<std::string_view, kDtcTextCount> entries_{};
};

// The table as the viewer fills it at start-up, for code that just needs the texts.
const DtcTextTable& standard_dtc_texts();

}  // namespace dtc
