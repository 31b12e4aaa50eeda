/*
 * Checks the fault-text table with samples of exact wording and a sweep over 11..96 that pins down
 * which numbers have no text.
 */
#include "dtc/dtc_texts.h"

#include <gtest/gtest.h>

#include <set>

namespace dtc {
namespace {

TEST(DtcTextTable, ListedTextsLetterForLetter) {
  DtcTextTable t;
  t.init_dtc_texts();
  EXPECT_EQ(t.dtc_text(11), "ABS warning or low trac lamp circuit malfunction");
  EXPECT_EQ(t.dtc_text(96), "Brake lamps circuit open");
  EXPECT_EQ(t.dtc_text(93), "DTC91 or DTC92 set in current or previous ignition cycle");
  EXPECT_EQ(t.dtc_text(66), "Rear front ABS motor circuit shorted to battery");
  EXPECT_EQ(t.dtc_text(32), "Left front wheel speed sensor circuit open or short to grd/batt");
  EXPECT_EQ(t.dtc_text(38), "Left front expansion string brake will not hold motor");
}

TEST(DtcTextTable, ExactlyTheThirtyGapsAreEmpty) {
  // Giving one of these numbers a text means removing it here and raising the 56 below, which is
  // 86 numbers less 30 gaps.
  const std::set<int> gaps = {12, 13, 19, 20, 29, 30, 31, 39, 40, 43, 49, 50, 59, 60, 67,
                              68, 69, 70, 71, 72, 73, 74, 75, 79, 80, 83, 84, 85, 89, 90};
  const DtcTextTable& t = standard_dtc_texts();
  int with_text = 0;
  for (int n = 11; n <= 96; ++n) {
    const auto text = t.dtc_text(static_cast<std::uint8_t>(n));
    // Comparing the two truth values catches both a missing text and an unexpected one.
    EXPECT_EQ(text.empty(), gaps.count(n) == 1) << n;
    EXPECT_LE(text.size(), kDtcTextMaxLength);
    with_text += !text.empty();
  }
  EXPECT_EQ(with_text, 56);
}

}  // namespace
}  // namespace dtc
