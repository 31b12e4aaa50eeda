/*
 * Pins the command frames to literal bytes, and checks that follows_frame_rule refuses a frame
 * with one wrong byte.
 */
#include "aldl/frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace aldl {
namespace {

std::vector<int> bytes_of(const CommandFrame& f) {
  return {f.view().begin(), f.view().end()};
}

TEST(CommandFrames, AreTheBytesTheControllerExpects) {
  EXPECT_EQ(bytes_of(kMode8Frame), (std::vector<int>{0xF4, 0x56, 0x08, 0xAE}));
  EXPECT_EQ(bytes_of(kMode9Frame), (std::vector<int>{0xF4, 0x56, 0x09, 0xAD}));
  EXPECT_EQ(bytes_of(kMessage4Request), (std::vector<int>{0xF9, 0x57, 0x01, 0x04, 0xAB}));
  EXPECT_EQ(bytes_of(kClearCodesFrame), (std::vector<int>{0xF9, 0x56, 0x0A, 0xA7}));
}

TEST(CommandFrames, FrameRuleRejectsWrongLengthOrChecksum) {
  const std::uint8_t bad_sum[] = {0xF4, 0x56, 0x08, 0xAF};
  // The four bytes still add up to 0x200, low byte zero as in the good frames, so only the length
  // byte 57, which belongs to five bytes, can cause the refusal.
  const std::uint8_t bad_length[] = {0xF4, 0x57, 0x08, 0xAD};
  EXPECT_FALSE(follows_frame_rule(bad_sum));
  EXPECT_FALSE(follows_frame_rule(bad_length));
}

}  // namespace
}  // namespace aldl
