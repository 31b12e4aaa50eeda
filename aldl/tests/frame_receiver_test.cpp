#include "aldl/frame_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace aldl {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes reply(std::uint8_t message = 0x04, std::uint8_t fill = 0x11) {
  Bytes b{0xF9, 0x78, 0x01, message};
  for (int k = 4; k < 38; ++k) b.push_back(static_cast<std::uint8_t>(fill + k));
  return b;
}

Bytes reply_prefix(std::size_t n) {
  Bytes r = reply();
  r.resize(n);
  return r;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void feed(FrameReceiver& rx, const Bytes& bytes) {
  for (auto b : bytes) rx.receive_byte(b);
}

struct StreamCase {
  const char* name;
  Bytes stream;
  int viewer_index;
  int logger_index;
};

// Each stream as the line carries it, with the index each program's variant ends on.
const StreamCase kStreams[] = {
    {"complete reply", reply(), 38, 38},
    {"request as echoed", {0xF9, 0x57, 0x01, 0x04, 0xAB}, 0, 0},
    {"mode 8 as echoed", {0xF4, 0x56, 0x08, 0xAE}, 0, 0},
    {"request echo then reply",
     cat({{0xF4, 0x56, 0x08, 0xAE, 0xF9, 0x57, 0x01, 0x04, 0xAB}, reply()}), 38, 38},
    // The second F9 breaks the header and is lost, so 78 at index 0 is dropped too.
    {"doubled F9", cat({{0xF9}, reply(0x04, 0x20)}), 0, 0},
    {"message 5 reply", reply(0x05), 0, 38},
    {"complete then one byte", cat({reply(), {0x42}}), 0, 0},
    {"complete then F9", cat({reply(), {0xF9}}), 0, 0},
    {"complete then F9 F9", cat({reply(), {0xF9, 0xF9}}), 1, 1},
    // A second reply straight behind the first loses its F9 to the reset.
    {"two replies back to back", cat({reply(), reply()}), 0, 0},
    {"37 bytes then silence", reply_prefix(37), 37, 37},
    {"header broken at byte 3", {0xF9, 0x78, 0x02}, 0, 0},
    {"noise before reply", cat({{0x00, 0xFF, 0x78, 0x01}, reply()}), 38, 38},
};

class ReceiverStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(ReceiverStreams, EndOnExpectedIndex) {
  const auto& c = GetParam();
  auto viewer = FrameReceiver::viewer();
  auto logger = FrameReceiver::logger();
  feed(viewer, c.stream);
  feed(logger, c.stream);
  EXPECT_EQ(viewer.write_index(), c.viewer_index);
  EXPECT_EQ(logger.write_index(), c.logger_index);
}

INSTANTIATE_TEST_SUITE_P(Table, ReceiverStreams, testing::ValuesIn(kStreams),
                         [](const auto& param_info) {
                           std::string n = param_info.param.name;
                           std::replace_if(
                               n.begin(), n.end(), [](char ch) { return !isalnum(ch); }, '_');
                           return n;
                         });

TEST(FrameReceiver, CompleteFrameHoldsTheBytesInOrderWrongChecksumIncluded) {
  auto rx = FrameReceiver::viewer();
  Bytes r = reply();
  r[37] = 0x00;  // not the checksum the frame rule wants
  feed(rx, r);
  ASSERT_EQ(rx.write_index(), 38);
  EXPECT_TRUE(std::equal(r.begin(), r.end(), rx.capture_buffer().begin()));
  EXPECT_EQ(rx.frame_copy()[37], 0x00);
}

TEST(FrameReceiver, LoggerStoresAnyMessageNumber) {
  auto rx = FrameReceiver::logger();
  feed(rx, reply(0x05));
  ASSERT_EQ(rx.write_index(), 38);
  EXPECT_EQ(rx.capture_buffer()[3], 0x05);
  EXPECT_EQ(rx.capture_buffer().size(), 38u);
}

TEST(FrameReceiver, ResetAndMarkLeaveBufferAlone) {
  auto rx = FrameReceiver::viewer();
  EXPECT_EQ(rx.capture_buffer().size(), 46u);
  feed(rx, reply());
  rx.reset();
  EXPECT_EQ(rx.write_index(), 0);
  EXPECT_EQ(rx.capture_buffer()[5], reply()[5]);
  rx.mark_frame_present();
  EXPECT_EQ(rx.write_index(), 38);
  // A lone F9 while the mark stands only resets the index.
  rx.receive_byte(0xF9);
  EXPECT_EQ(rx.write_index(), 0);
}

TEST(FrameReceiver, FillSurvivesAPartialCapture) {
  auto rx = FrameReceiver::viewer();
  auto buf = rx.capture_buffer();
  std::fill(buf.begin(), buf.end(), 0xFF);
  const Bytes part = reply_prefix(20);
  feed(rx, part);
  ASSERT_EQ(rx.write_index(), 20);
  for (std::size_t k = 20; k < 46; ++k) EXPECT_EQ(rx.capture_buffer()[k], 0xFF) << k;
}

// Over long random streams the index never passes 38, nothing lands beyond position 37, and
// the accepted prefix always starts with the header bytes the variant tests.
TEST(FrameReceiver, RandomStreamsKeepTheInvariant) {
  std::mt19937 rng(20261222);
  // Bias towards header bytes so frames really start and break.
  const std::uint8_t likely[] = {0xF9, 0x78, 0x01, 0x04, 0x05};
  for (auto make : {&FrameReceiver::viewer, &FrameReceiver::logger}) {
    FrameReceiver rx = make();
    auto buf = rx.capture_buffer();
    std::fill(buf.begin(), buf.end(), 0xEE);
    Bytes accepted;
    for (int n = 0; n < 200000; ++n) {
      const auto b = (rng() % 3 == 0) ? likely[rng() % 5] : static_cast<std::uint8_t>(rng());
      rx.receive_byte(b);
      const std::size_t k = rx.write_index();
      ASSERT_LE(k, 38u);
      if (k == 0)
        accepted.clear();
      else if (k == accepted.size() + 1)
        accepted.push_back(b);
      ASSERT_EQ(accepted.size(), k);
      for (std::size_t h = 0; h < std::min(k, rx.tested_header_length()); ++h)
        ASSERT_EQ(rx.capture_buffer()[h], kMessage4Header[h]);
      ASSERT_TRUE(std::equal(accepted.begin(), accepted.end(), rx.capture_buffer().begin()));
      if (rx.capture_buffer().size() == 46) {
        for (std::size_t p = 38; p < 46; ++p) ASSERT_EQ(rx.capture_buffer()[p], 0xEE);
      }
    }
  }
}

}  // namespace
}  // namespace aldl
