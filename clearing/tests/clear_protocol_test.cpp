// The clear socket's words: requests and answers, each way, and the lines that are none.
#include "clearing/clear_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace clearing {
namespace {

aldl::Message4Frame sample_frame() {
  aldl::Message4Frame f{};
  for (std::size_t k = 0; k < f.size(); ++k) f[k] = static_cast<std::uint8_t>(k * 7 + 0xA0);
  return f;
}

TEST(ClearProtocol, RequestLinesAreReadBack) {
  ClearRequest r{57, sample_frame(), false};
  const std::string line = request_line(r);
  ASSERT_EQ(line.back(), '\n');
  const auto back = parse_request(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->record, 57u);
  EXPECT_EQ(back->frame, r.frame);
  EXPECT_FALSE(back->unrecorded_ok);
  r.unrecorded_ok = true;
  const std::string second = request_line(r);
  EXPECT_LE(second.size(), kRequestMost);
  EXPECT_TRUE(parse_request(std::string_view(second).substr(0, second.size() - 1))->unrecorded_ok);
}

TEST(ClearProtocol, LinesThatAreNoRequest) {
  const std::string hex = frame_hex(sample_frame());
  const std::string cases[] = {
      "",
      "clear",
      "clear 57",
      "CLEAR 57 " + hex,
      "clear 0 " + hex,                      // records count from 1
      "clear -5 " + hex,
      "clear +5 " + hex,
      "clear 5x " + hex,
      "clear 99999999999999999999 " + hex,   // beyond 64 bits
      "clear 57 " + hex.substr(2),           // a byte short
      "clear 57 " + hex + "00",              // a byte too many
      "clear 57 " + hex.substr(0, 74) + "G0",
      "clear  57 " + hex,                    // two blanks
      " clear 57 " + hex,
      "clear 57 " + hex + " ",
      "clear 57 " + hex + " anyway",
      "clear 57 " + hex + " unrecorded more",
      "clear 57\t" + hex,
  };
  for (const std::string& c : cases) EXPECT_FALSE(parse_request(c)) << c;
}

TEST(ClearProtocol, AnswersAreReadBack) {
  auto answer = [](Outcome o, std::int64_t t = 0, int codes = 0) {
    ClearAnswer a;
    a.outcome = o;
    a.time_us = t;
    a.codes = codes;
    return a;
  };
  ClearAnswer newer = answer(Outcome::kNewer);
  newer.record = 80;
  newer.frame = sample_frame();
  ClearAnswer unrecorded = answer(Outcome::kUnrecorded);
  unrecorded.why = "/st/dtcview: belongs to another user (uid 1000)";
  ClearAnswer other = answer(Outcome::kAnotherUser);
  other.uid = 65534;
  const ClearAnswer cases[] = {
      answer(Outcome::kCleared, 1'700'000'000'123'456, 3),
      answer(Outcome::kCleared, 1'700'000'000'123'456, -1),
      answer(Outcome::kStillStored, 1'700'000'000'000'000, 2),
      answer(Outcome::kUnchecked, 1'700'000'000'000'000),
      answer(Outcome::kNoReply, 0),
      answer(Outcome::kNoReply, 1'700'000'000'000'000),
      newer,
      unrecorded,
      answer(Outcome::kBusy),
      other,
      answer(Outcome::kMalformed),
      answer(Outcome::kTooLong),
      answer(Outcome::kTooSlow),
      answer(Outcome::kEnded),
  };
  for (const ClearAnswer& a : cases) {
    const std::string line = answer_line(a);
    ASSERT_EQ(line.back(), '\n') << line;
    const auto back = parse_answer(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->outcome, a.outcome) << line;
    EXPECT_EQ(back->time_us, a.time_us) << line;
    EXPECT_EQ(back->codes, a.codes) << line;
    EXPECT_EQ(back->record, a.record) << line;
    EXPECT_EQ(back->frame, a.frame) << line;
    EXPECT_EQ(back->why, a.why) << line;
    EXPECT_EQ(back->uid, a.uid) << line;
  }
  // A reason never breaks the line.
  unrecorded.why = "a\nb";
  EXPECT_EQ(answer_line(unrecorded), "unrecorded a b\n");
  for (const char* bad : {"", "cleared", "cleared 12", "cleared x 1", "busy now", "newer 5 00",
                          "another_user", "gone 1"})
    EXPECT_FALSE(parse_answer(bad)) << bad;
}

TEST(ClearProtocol, TheSocketFolder) {
  EXPECT_EQ(socket_directory("/run/datrak/ttyUSB0", "/run/user/1000"), "/run/datrak/ttyUSB0");
  EXPECT_EQ(socket_directory("/run/a:/run/b", nullptr), "/run/a");
  EXPECT_EQ(socket_directory("relative", "/run/user/1000"), "/run/user/1000/datrak");
  EXPECT_EQ(socket_directory(nullptr, "/run/user/1000"), "/run/user/1000/datrak");
  EXPECT_EQ(socket_directory(nullptr, nullptr), "");
  EXPECT_EQ(socket_directory("", "x"), "");
}

}  // namespace
}  // namespace clearing
