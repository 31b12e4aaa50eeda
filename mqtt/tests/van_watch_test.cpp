#include "mqtt/van_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "drive/tests/log_fixture.h"
#include "drive/time_text.h"

namespace mqtt {
namespace {

namespace fx = drive::fixture;

constexpr std::int64_t kStart = 1'780'308'000'000'000;  // 2026-06-01 10:00 UTC

fx::Memory with(std::initializer_list<fx::Slot> slots) {
  fx::Memory m;
  std::size_t k = 0;
  for (const fx::Slot& s : slots) m.slots[k++] = s;
  return m;
}

struct Drive {
  VanWatch watch{"van", dtc::standard_dtc_texts()};
  std::vector<Outgoing> out;
  std::uint64_t number = 0;
  std::uint32_t poll = 0;

  // One record of run `run`, `seconds` into the drive.
  void take(const aldl::Message4Frame& f, double seconds, std::uint32_t run = 1,
            bool emit = true, std::uint32_t skip_polls = 0) {
    VanRecord r;
    r.number = ++number;
    r.frame = f;
    r.header_ok = f[0] == 0xF9 && f[1] == 0x78 && f[2] == 0x01 && f[3] == 0x04;
    unsigned sum = 0;
    for (auto b : f) sum += b;
    r.checksum_ok = (sum & 0xFF) == 0;
    poll += 1 + skip_polls;
    r.entry = {kStart + static_cast<std::int64_t>(seconds * 1e6), run, poll};
    watch.take(r, emit, out);
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> v;
    for (const auto& m : out) {
      const auto at = m.payload.find("\"id\":\"") + 6;
      v.push_back(m.payload.substr(at, m.payload.find('"', at) - at));
    }
    return v;
  }
};

aldl::Message4Frame bad_checksum(aldl::Message4Frame f) {
  f[20] ^= 0x01;
  return f;
}

TEST(VanWatch, CodesAppearAreCountedAgainAndGoFromSoundRecordsOnly) {
  Drive d;
  const auto none = fx::frame(with({}));
  const auto c21 = fx::frame(with({{0x21, 1, 0, 0}}));
  const auto c21twice = fx::frame(with({{0x21, 2, 1, 0}}));
  const auto c21and44 = fx::frame(with({{0x21, 2, 1, 0}, {0x44, 1, 0, 0}}));
  d.take(none, 0);           // 1: the basis
  d.take(bad_checksum(c21and44), 1);  // 2: damaged: says nothing about the codes
  d.take(c21, 2);            // 3
  d.take(c21, 3);            // 4: a repeat
  d.take(c21twice, 4);       // 5
  d.take(c21and44, 5);       // 6
  d.take(none, 6);           // 7: cleared
  // One damaged record among sound ones is no fault of the link: no link event. Every id
  // names the van, so two vans' events never share one.
  const std::vector<std::string> want = {"van:3-code_stored-21", "van:5-code_counted-21",
                                         "van:6-code_stored-44", "van:7-code_gone-21",
                                         "van:7-code_gone-44"};
  EXPECT_EQ(d.ids(), want);
  EXPECT_NE(d.out[1].payload.find("\"occurrences\":2,"), std::string::npos);
  EXPECT_NE(d.out[1].payload.find("\"occurrences_before\":1"), std::string::npos);
  EXPECT_EQ(d.out[0].payload.rfind("{\"schema\":1,\"id\":\"van:3-code_stored-21\",", 0), 0u)
      << d.out[0].payload;
}

TEST(VanWatch, ACodeSeenOnlyInDamagedRepliesIsNamedApartInTheRunSummary) {
  Drive d;
  const auto c21 = fx::frame(with({{0x21, 1, 0, 0}}));
  const auto c21and44 = fx::frame(with({{0x21, 1, 0, 0}, {0x44, 1, 0, 0}}));
  d.take(c21, 0);
  for (int k = 1; k <= 43; ++k) d.take(bad_checksum(c21and44), k * 0.07);
  d.take(c21, 4);
  d.out.clear();
  d.take(c21, 5, 2);  // run 2 begins: run 1 has ended
  ASSERT_EQ(d.out.size(), 1u);
  const std::string& run = d.out[0].payload;
  EXPECT_EQ(d.out[0].topic, "run");
  EXPECT_NE(run.find("\"records\":45,\"sound_records\":2,\"bad_headers\":0,\"bad_checksums\":43"),
            std::string::npos)
      << run;
  const auto stored = run.find("\"codes\":[");
  const auto damaged = run.find("\"codes_only_in_damaged_replies\":[");
  ASSERT_NE(damaged, std::string::npos);
  EXPECT_EQ(run.find("\"code\":44", stored), run.find("\"code\":44", damaged)) << run;
  EXPECT_NE(run.find("\"code\":44,\"text\":\"Left front ABS channel will not move\","
                     "\"first_record\":2,\"last_record\":44,\"records\":43",
                     damaged),
            std::string::npos)
      << run;
  d.out.clear();
  d.watch.end_run(d.out);
  d.watch.end_run(d.out);
  EXPECT_EQ(d.out.size(), 1u) << "a run's summary is given once";
}

std::string field(const std::string& payload, const std::string& name) {
  const auto at = payload.find("\"" + name + "\":");
  if (at == std::string::npos) return "";
  const auto from = at + name.size() + 3;
  if (payload[from] == '"') return payload.substr(from + 1, payload.find('"', from + 1) - from - 1);
  return payload.substr(from, payload.find_first_of(",}", from) - from);
}

std::string iso(double seconds) {
  std::string s;
  drive::TimeText().append_iso(s, kStart + static_cast<std::int64_t>(seconds * 1e6));
  return s;
}

// A line as records: seconds into the drive, polls lost before it, damaged or sound.
using Line = std::vector<std::tuple<double, std::uint32_t, bool>>;

Drive driven(const Line& line) {
  Drive d;
  const auto ok = fx::frame(with({}));
  for (const auto& [seconds, missing, damaged] : line)
    d.take(damaged ? bad_checksum(ok) : ok, seconds, 1, true, missing);
  return d;
}

TEST(VanWatch, ACutLineIsOneFaultFromItsFirstLostPollToTheRecordAfter) {
  // 39 polls lost between record 11 (0.70 s) and record 12 (15.70 s).
  Line cut;
  for (int k = 0; k < 11; ++k) cut.emplace_back(k * 0.07, 0, false);
  for (int k = 0; k < 300; ++k) cut.emplace_back(15.7 + k * 0.07, k == 0 ? 39 : 0, false);
  const Drive d = driven(cut);
  ASSERT_EQ(d.out.size(), 2u);
  EXPECT_EQ(field(d.out[0].payload, "fault"), "polls without a record");
  EXPECT_EQ(field(d.out[0].payload, "since_record"), "12");
  EXPECT_EQ(field(d.out[0].payload, "since"), iso(0.70));
  // Sound again at once, and told at once.
  EXPECT_EQ(field(d.out[1].payload, "fault"), "none");
  EXPECT_EQ(field(d.out[1].payload, "since"), iso(15.7));
  EXPECT_EQ(field(d.out[1].payload, "record"), "12");
}

TEST(VanWatch, ANoisyLineGivesAtMostOneLinkEventPerHoldOffAndNoneForSingleFaults) {
  Line noisy, bursts;
  // Every third record damaged, now and then a poll lost: never three in a row.
  for (int k = 0; k < 14 * 60; ++k) noisy.emplace_back(k / 14.0, k % 7 == 5 ? 1 : 0, k % 3 == 0);
  // Four damaged records in a row every 2 s for a minute.
  for (int k = 0; k < 14 * 60; ++k) bursts.emplace_back(k / 14.0, 0, k % 28 >= 24);
  EXPECT_TRUE(driven(noisy).out.empty());
  const Drive d = driven(bursts);
  // Each fault told, at most one per 10 s, is followed by its end.
  EXPECT_GE(d.out.size(), 2 * 4u);
  EXPECT_LE(d.out.size(), 2 * (60 / 10 + 1u));
  double last = -100;
  for (std::size_t k = 0; k < d.out.size(); ++k) {
    const std::string& m = d.out[k].payload;
    EXPECT_EQ(field(m, "kind"), "link");
    EXPECT_EQ(field(m, "fault"), k % 2 == 0 ? "bad checksum" : "none") << m;
    const std::uint64_t record = std::stoull(field(m, "record"));
    const std::uint64_t since = std::stoull(field(m, "since_record"));
    if (k % 2 == 0) {
      const double at = std::get<0>(bursts[record - 1]);
      EXPECT_GE(at - last, 10.0 - 1e-9) << m;
      last = at;
      EXPECT_EQ((since - 1) % 28, 24u) << m;  // from the first damaged record of its burst
    } else {
      EXPECT_EQ((since - 1) % 28, 0u) << m;  // the first sound one after it
    }
  }
}

TEST(VanWatch, TheSameRecordsGiveTheSameEventsWhetherFedLiveOrAfterARestart) {
  const auto none = fx::frame(with({}));
  const auto c21 = fx::frame(with({{0x21, 1, 0, 0}}));
  std::vector<aldl::Message4Frame> frames = {none, none, c21, c21, none, c21};
  Drive live;
  for (std::size_t k = 0; k < frames.size(); ++k) live.take(frames[k], static_cast<double>(k) * 20);
  Drive again;
  for (std::size_t k = 0; k < frames.size(); ++k)
    again.take(frames[k], static_cast<double>(k) * 20, 1, k >= 3);
  std::vector<std::string> tail;
  for (const auto& id : live.ids())
    if (std::stoul(id.substr(id.find(':') + 1)) >= 4) tail.push_back(id);
  EXPECT_EQ(again.ids(), tail);
}

TEST(VanWatch, StateIsTheLatestSoundReportWithTheLinkBeside) {
  Drive d;
  EXPECT_NE(d.watch.state_json(false, "", 0).find("\"report\":null"), std::string::npos);
  fx::Memory m = with({{0x44, 3, 41, 0}});
  m.last_code_byte = 0x44;
  m.flags = 0x41;
  m.velocity_byte = 30;
  d.take(fx::frame(m), 0);
  d.take(bad_checksum(fx::frame(with({{0x21, 1, 0, 0}}))), 1);
  const std::string s = d.watch.state_json(true, "reply cut short after 30 bytes", kStart);
  EXPECT_NE(s.find("\"recording\":true"), std::string::npos);
  EXPECT_NE(s.find("\"link\":{\"fault\":\"reply cut short after 30 bytes\",\"ok\":false"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\"record\":1,"), std::string::npos) << s;
  EXPECT_NE(s.find("{\"code\":44,\"text\":\"Left front ABS channel will not move\","
                   "\"occurrences\":3,\"first_starts_ago\":41,\"last_starts_ago\":0}"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("\"code\":21"), std::string::npos) << "no code from a damaged reply";
  EXPECT_NE(s.find("\"brake_switch_on\":true"), std::string::npos);
  EXPECT_NE(s.find("\"abs_mode\":true"), std::string::npos);
  EXPECT_NE(s.find("\"velocity_kmh\":52.5"), std::string::npos) << s;
  EXPECT_TRUE(d.watch.state_changed_since_last_look());
  EXPECT_FALSE(d.watch.state_changed_since_last_look());
}

}  // namespace
}  // namespace mqtt
