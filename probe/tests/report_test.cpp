// Golden output: probe lines, the summary, and the JSON objects scripts read.
#include <gtest/gtest.h>

#include "probe/probe_report.h"

namespace probe {
namespace {

constexpr aldl::Nanos kMs = 1'000'000;

aldl::Judgement ok(aldl::Nanos t, bool echo = true) {
  aldl::Judgement j;
  j.verdict = aldl::Verdict::kOk;
  j.echo_heard = echo;
  j.reply_bytes = 38;
  j.reply_time = t;
  return j;
}

aldl::Judgement failed(aldl::Verdict v, std::size_t reply_bytes = 0) {
  aldl::Judgement j;
  j.verdict = v;
  j.echo_heard = v != aldl::Verdict::kNoEcho;
  j.reply_bytes = reply_bytes;
  return j;
}

TEST(Report, ProbeLines) {
  aldl::Judgement differs = failed(aldl::Verdict::kEchoDiffers);
  differs.at = 2;
  differs.expected = 0xAE;
  differs.got = 0x00;
  aldl::Judgement gone = failed(aldl::Verdict::kNoEcho);
  gone.line_open = false;
  const struct {
    aldl::Judgement j;
    bool adapter_silent;
    const char* text;
  } cases[] = {
      {ok(56'400'000), false, "probe 1: ok, 56 ms\n"},
      {ok(56'500'000, false), false, "probe 1: ok, 57 ms (the adapter does not echo)\n"},
      {failed(aldl::Verdict::kReplyCutShort, 20), false,
       "probe 1: reply cut short after 20 bytes\n"},
      {differs, false, "probe 1: echo differs (byte 3: sent AE, heard 00)\n"},
      {failed(aldl::Verdict::kEchoNoReply), false, "probe 1: echo, no reply\n"},
      {[] {
         aldl::Judgement j = failed(aldl::Verdict::kEchoNoReply);
         j.echo_heard = false;
         return j;
       }(),
       true, "probe 1: echo, no reply (the adapter does not echo)\n"},
      {gone, true, "probe 1: no echo (the device is gone)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_probe(1, c.j, c.adapter_silent), c.text);
}

TEST(Report, SummaryText) {
  const RunInfo run{"/dev/ttyUSB0", 8192, 5};
  ProbeSummary s;
  s.add(ok(50 * kMs));
  s.add(ok(61 * kMs));
  s.add(ok(58 * kMs));
  s.add(failed(aldl::Verdict::kReplyCutShort, 20));
  s.add(failed(aldl::Verdict::kReplyCutShort, 37));
  EXPECT_EQ(text_start(run), "aldlprobe: 5 probes on /dev/ttyUSB0 at 8192 baud\n");
  EXPECT_EQ(text_summary(run, s),
            "summary of 5 probes:\n"
            "    3  ok\n"
            "    2  reply cut short after 20 to 37 bytes: a loose contact, or an adapter that "
            "drops bytes\n"
            "reply time: median 58 ms, worst 61 ms\n"
            "rate in use: 8192 baud\n");

  ProbeSummary none;
  none.add(failed(aldl::Verdict::kNoEcho));
  EXPECT_EQ(text_summary({"/dev/ttyS0", 9600, 1}, none),
            "summary of 1 probe:\n"
            "    1  no echo: the cable is not on the line, or the adapter's receive side is dead\n"
            "reply time: none (no probe was ok)\n"
            "rate in use: 9600 baud (not 8192: this adapter cannot do the ALDL rate)\n");
}

TEST(Report, Json) {
  aldl::Judgement checksum = failed(aldl::Verdict::kBadChecksum, 38);
  checksum.sum = 0x01;
  checksum.other_traffic = 5;
  EXPECT_EQ(json_probe(2, checksum, false),
            "{\"probe\":2,\"verdict\":\"bad checksum\",\"key\":\"bad_checksum\",\"reply_ms\":null,"
            "\"echo\":true,\"reply_bytes\":38,\"other_traffic\":5,"
            "\"detail\":\"the 38 bytes sum to 01, not 00\"}\n");
  EXPECT_EQ(json_probe(1, ok(56'440'000, false), false),
            "{\"probe\":1,\"verdict\":\"ok\",\"key\":\"ok\",\"reply_ms\":56.4,\"echo\":false,"
            "\"reply_bytes\":38,\"note\":\"the adapter does not echo\"}\n");

  ProbeSummary s;
  s.add(ok(56'440'000, false));
  s.add(checksum);
  EXPECT_EQ(json_summary({"/dev/odd\"name", 8192, 2}, s),
            "{\"summary\":{\"device\":\"/dev/odd\\\"name\",\"baud\":8192,\"probes\":2,"
            "\"counts\":{\"ok\":1,\"no_echo\":0,\"echo_differs\":0,\"echo_no_reply\":0,"
            "\"reply_cut_short\":0,\"bad_header\":0,\"bad_checksum\":1},"
            "\"median_ms\":56.4,\"worst_ms\":56.4,\"adapter_echoes\":true,\"all_ok\":false}}\n");
  EXPECT_EQ(json_string("a\tb\\"), "\"a\\u0009b\\\\\"");
}

}  // namespace
}  // namespace probe
