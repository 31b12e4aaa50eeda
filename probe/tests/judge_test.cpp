// The judge and the summary: one table of lines heard, each with the verdict it must get.
#include <gtest/gtest.h>

#include <vector>

#include "aldl/frames.h"
#include "aldl/link_judge.h"
#include "probe/probe_summary.h"

namespace probe {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr aldl::Nanos kMs = 1'000'000;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes frame_bytes(const aldl::CommandFrame& f) {
  return {f.view().begin(), f.view().end()};
}

const Bytes kSent = concat({frame_bytes(aldl::kMode8Frame), frame_bytes(aldl::kMessage4Request)});

// A reply with a right checksum: the header and 33 data bytes 0x10, 0x11, ...
Bytes good_reply() {
  Bytes r = {0xF9, 0x78, 0x01, 0x04};
  for (std::uint8_t k = 0; k < 33; ++k) r.push_back(static_cast<std::uint8_t>(0x10 + k));
  unsigned sum = 0;
  for (auto b : r) sum += b;
  r.push_back(static_cast<std::uint8_t>(-sum & 0xFFu));
  return r;
}

Bytes cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

Bytes with(Bytes b, std::size_t at, std::uint8_t value) {
  b[at] = value;
  return b;
}

Bytes without(Bytes b, std::size_t at) {
  b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

const Bytes kChatter = {0xF4, 0x57, 0x00, 0x00, 0xB5};

// The request is handed over at 20 ms; heard bytes are 1 ms apart from 1 ms on.
aldl::ProbeRecord record(const Bytes& heard, bool line_open = true) {
  aldl::ProbeRecord r;
  r.sent = kSent;
  r.request_sent_at = 20 * kMs;
  r.line_open = line_open;
  for (std::size_t k = 0; k < heard.size(); ++k)
    r.heard.push_back({heard[k], static_cast<aldl::Nanos>(k + 1) * kMs});
  return r;
}

struct Case {
  const char* name;
  Bytes heard;
  bool adapter_silent;
  std::string text;
  bool echo_heard;
  std::string detail;
};

TEST(Judge, NamesEachFaultFromTheBytesHeard) {
  const Bytes reply = good_reply();
  const Case cases[] = {
      {"ok", concat({kSent, reply}), false, "ok", true, ""},
      {"ok after idle chatter", concat({kChatter, kChatter, kSent, reply}), false, "ok", true, ""},
      {"ok after the tail of an idle frame the poll began in",
       concat({{0x00, 0xB5}, kSent, reply}), false, "ok", true, ""},
      {"a tail of chatter and then a line held low", concat({{0x00, 0xB5}, Bytes(9, 0x00)}),
       false, "echo differs", false, "byte 1: sent F4, heard 00"},
      {"nothing", {}, false, "no echo", false, ""},
      {"only chatter", kChatter, false, "no echo", false, ""},
      {"line held low", Bytes(9, 0x00), false, "echo differs", false, "byte 1: sent F4, heard 00"},
      {"collision in the request", with(kSent, 6, 0x13), false, "echo differs", true,
       "byte 7: sent 01, heard 13"},
      {"echo stops early", cut(kSent, 6), false, "echo differs", true,
       "byte 7: sent 01, heard nothing more"},
      {"module silent", kSent, false, "echo, no reply", true, ""},
      {"reply cut after 20", concat({kSent, cut(reply, 20)}), false,
       "reply cut short after 20 bytes", true, ""},
      {"reply cut after 1", concat({kSent, cut(reply, 1)}), false, "reply cut short after 1 byte",
       true, ""},
      {"a data byte lost", concat({kSent, without(reply, 20)}), false,
       "reply cut short after 37 bytes", true, ""},
      {"a header byte lost", concat({kSent, without(reply, 1)}), false, "bad header", true,
       "reply byte 2: heard 01, expected 78"},
      {"noise before the reply", concat({kSent, {0x3C, 0x99}, reply}), false, "bad header", true,
       "reply byte 1: heard 3C, expected F9"},
      {"wrong message number", concat({kSent, with(reply, 3, 0x05)}), false, "bad header", true,
       "reply byte 4: heard 05, expected 04"},
      {"bad checksum", concat({kSent, with(reply, 37, static_cast<std::uint8_t>(reply[37] + 1))}),
       false, "bad checksum", true, "the 38 bytes sum to 01, not 00"},
      {"adapter without echo: ok", reply, false, "ok", false, ""},
      {"adapter without echo: cut", cut(reply, 3), false, "reply cut short after 3 bytes", false,
       ""},
      {"known silent adapter: noise first", concat({{0x3C}, reply}), true, "bad header", false,
       "reply byte 1: heard 3C, expected F9"},
      {"known silent adapter: nothing", {}, true, "echo, no reply", false, ""},
      {"known silent adapter that echoes after all", concat({kSent, reply}), true, "ok", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const aldl::Judgement j = aldl::judge_probe(record(c.heard), c.adapter_silent);
    EXPECT_EQ(aldl::verdict_text(j), c.text);
    EXPECT_EQ(j.echo_heard, c.echo_heard);
    EXPECT_EQ(aldl::verdict_detail(j), c.detail);
  }
}

TEST(Judge, ReplyTimeRunsFromTheRequestToTheReplysLastByte) {
  const Bytes heard = concat({kChatter, kSent, good_reply()});
  const aldl::Judgement j = aldl::judge_probe(record(heard), false);
  ASSERT_EQ(j.verdict, aldl::Verdict::kOk);
  EXPECT_EQ(j.other_traffic, kChatter.size());
  // The last byte is number heard.size(), heard at that many ms; the request went at 20 ms.
  EXPECT_EQ(j.reply_time, static_cast<aldl::Nanos>(heard.size()) * kMs - 20 * kMs);
  EXPECT_EQ(j.reply_bytes, 38u);
}

TEST(Judge, AGoneDeviceIsNoEchoEvenForAKnownSilentAdapter) {
  aldl::ProbeRecord r = record({}, false);
  r.sent.clear();
  const aldl::Judgement j = aldl::judge_probe(r, true);
  EXPECT_EQ(j.verdict, aldl::Verdict::kNoEcho);
  EXPECT_FALSE(j.line_open);
}

TEST(Summary, CountsMedianWorstAndWhatItLearnsOfTheAdapter) {
  ProbeSummary s;
  EXPECT_FALSE(s.all_ok());
  EXPECT_FALSE(s.median_reply_time());
  auto ok = [](aldl::Nanos ms, bool echo) {
    aldl::Judgement j;
    j.verdict = aldl::Verdict::kOk;
    j.echo_heard = echo;
    j.reply_bytes = 38;
    j.reply_time = ms * kMs;
    return j;
  };
  s.add(ok(60, true));
  s.add(ok(50, true));
  EXPECT_TRUE(s.all_ok());
  EXPECT_EQ(s.median_reply_time(), 55 * kMs);
  s.add(ok(90, true));
  EXPECT_EQ(s.median_reply_time(), 60 * kMs);
  EXPECT_EQ(s.worst_reply_time(), 90 * kMs);

  aldl::Judgement cut;
  cut.verdict = aldl::Verdict::kReplyCutShort;
  cut.echo_heard = true;
  cut.reply_bytes = 20;
  s.add(cut);
  cut.reply_bytes = 37;
  s.add(cut);
  EXPECT_FALSE(s.all_ok());
  EXPECT_EQ(s.count(aldl::Verdict::kOk), 3u);
  EXPECT_EQ(s.count(aldl::Verdict::kReplyCutShort), 2u);
  EXPECT_EQ(s.shortest_cut(), 20u);
  EXPECT_EQ(s.longest_cut(), 37u);
  EXPECT_EQ(s.probes(), 5u);
  EXPECT_FALSE(s.adapter_silent());

  ProbeSummary silent;
  silent.add(ok(50, false));
  EXPECT_TRUE(silent.adapter_silent());
  silent.add(ok(50, true));  // it echoed after all: judge the next probes normally
  EXPECT_FALSE(silent.adapter_silent());
}

}  // namespace
}  // namespace probe
