// The poll cycle's decisions, driven by a host whose clock and line are simulated: the
// clock moves only when the link waits, so every timing below is exact.
#include "aldl/link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "aldl/busy_pause.h"

namespace aldl {
namespace {

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kPeriod = 54'925'439;

struct Event {
  std::string what;  // frame bytes in hex, or "wait"
  Nanos at;          // clock when it happened (a wait: when it ended)
};

class FakeHost : public LinkHost {
 public:
  explicit FakeHost(FrameReceiver& rx) : rx_(rx) {}
  Nanos now() const override { return now_; }
  void send_bytes(std::span<const std::uint8_t> bytes) override {
    std::string s;
    char h[4];
    for (std::uint8_t b : bytes) {
      std::snprintf(h, sizeof h, "%s%02X", s.empty() ? "" : " ", b);
      s += h;
    }
    events.push_back({s, now_});
  }
  bool wait_until(const Done& done, Nanos deadline) override {
    bool result = false;
    for (;;) {
      if ((result = done(now_))) break;
      Nanos next = deadline;
      if (!line.empty()) next = std::min(next, line.front().first);
      if (key_at && *key_at > now_) next = std::min(next, *key_at);
      if (next > deadline || (next == deadline && now_ >= deadline)) {
        now_ = std::max(now_, deadline);
        result = done(now_);
        break;
      }
      now_ = std::max(now_, next);
      while (!line.empty() && line.front().first <= now_) {
        rx_.receive_byte(line.front().second);
        line.erase(line.begin());
      }
      if (now_ >= deadline) {
        result = done(now_);
        break;
      }
    }
    events.push_back({"wait", now_});
    return result;
  }
  bool wait_watching(const Done& done, Nanos deadline, const LineWatch& watch) override {
    watches.push_back(watch);
    return wait_until(done, deadline);
  }
  bool line_echoes() const override { return echoes; }
  // Queues a reply of `bytes` starting `after` ns from now, one byte every 1.22 ms.
  void reply(const std::vector<std::uint8_t>& bytes, Nanos after) {
    Nanos t = now_ + after;
    for (std::uint8_t b : bytes) line.emplace_back(t += 1'220'703, b);
  }

  Nanos now_ = 0;
  std::vector<std::pair<Nanos, std::uint8_t>> line;
  std::optional<Nanos> key_at;
  std::vector<Event> events;
  std::vector<LineWatch> watches;
  bool echoes = true;

 private:
  FrameReceiver& rx_;
};

class FakeKeys : public KeyProbe {
 public:
  explicit FakeKeys(const FakeHost& host) : host_(host) {}
  bool key_waiting() override {
    ++probes;
    return host_.key_at && host_.now() >= *host_.key_at;
  }
  int probes = 0;

 private:
  const FakeHost& host_;
};

std::vector<std::uint8_t> message4() {
  std::vector<std::uint8_t> f(38, 0xFF);
  f[0] = 0xF9, f[1] = 0x78, f[2] = 0x01, f[3] = 0x04;
  for (std::size_t k = 4; k < 38; ++k) f[k] = static_cast<std::uint8_t>(k);
  return f;
}

struct Fixture {
  FrameReceiver rx = FrameReceiver::viewer();
  FakeHost host{rx};
  FakeKeys keys{host};
  Link link{host, rx, keys};
};

TEST(PollMessage4, SendsBothFramesAroundThePauseThenCapturesTheReply) {
  struct Case {
    const char* name;
    PollSettings settings;
    Nanos pause;
  };
  const Case cases[] = {{"viewer", kViewerPollSettings, 15 * kMs},
                        {"logger", kLoggerPollSettings, 15 * kMs}};
  for (const Case& c : cases) {
    Fixture f;
    f.host.now_ = 123 * kMs;
    f.rx.mark_frame_present();  // reset comes first: a standing frame must not end the wait
    f.host.reply(message4(), 15 * kMs + 2 * kMs);
    f.link.poll_message4(c.settings);
    ASSERT_EQ(f.host.events.size(), 4u) << c.name;
    EXPECT_EQ(f.host.events[0].what, "F4 56 08 AE");
    EXPECT_EQ(f.host.events[1].what, "wait");
    EXPECT_EQ(f.host.events[2].what, "F9 57 01 04 AB");
    EXPECT_EQ(f.host.events[2].at - f.host.events[0].at, c.pause) << c.name;
    EXPECT_EQ(f.rx.write_index(), 38);
    EXPECT_EQ(f.rx.frame_copy()[37], 37);
    // The wait ended at the 38th byte (2 ms + 38 byte times), not at the timeout.
    EXPECT_TRUE(f.host.line.empty());
    EXPECT_EQ(f.host.events[3].at - f.host.events[2].at, 2 * kMs + 38 * 1'220'703);
  }
}

TEST(PollMessage4, SilentLineTimesOutAfterTheTickLimitFromTheEndOfTheRequest) {
  struct Case {
    PollSettings settings;
    Nanos min;
    Nanos max;
  };
  const Case cases[] = {{kViewerPollSettings, 9 * kPeriod, 10 * kPeriod},
                        {kLoggerPollSettings, 6 * kPeriod, 7 * kPeriod}};
  for (const Case& c : cases) {
    // Every phase of the tick against the request.
    for (Nanos start = 0; start < kPeriod; start += 5 * kMs) {
      Fixture f;
      f.host.now_ = start;
      f.link.poll_message4(c.settings);
      const Nanos took = f.host.events.back().at - f.host.events[2].at;
      EXPECT_GT(took, c.min - 10) << "start " << start;
      EXPECT_LE(took, c.max) << "start " << start;
      EXPECT_EQ(f.rx.write_index(), 0);
      EXPECT_EQ(f.link.tick_count(), c.settings.tick_limit);
    }
  }
}

TEST(PollMessage4, CutReplyLeavesThePartialCount) {
  Fixture f;
  auto reply = message4();
  reply.resize(21);
  f.host.reply(reply, 20 * kMs);
  f.link.poll_message4(kLoggerPollSettings);
  EXPECT_EQ(f.rx.write_index(), 21);
}

TEST(PollMessage4, KeyWaitingEndsTheWaitAtItsFirstTestAfterBothFrames) {
  Fixture f;
  f.host.key_at = 0;  // waiting before the poll starts
  f.host.reply(message4(), 17 * kMs);
  f.link.poll_message4(kViewerPollSettings);
  ASSERT_EQ(f.host.events.size(), 4u);
  EXPECT_EQ(f.host.events[0].what, "F4 56 08 AE");
  EXPECT_EQ(f.host.events[2].what, "F9 57 01 04 AB");
  EXPECT_EQ(f.host.events[2].at - f.host.events[0].at, 15 * kMs);  // the pause still ran
  EXPECT_EQ(f.host.events[3].at, f.host.events[2].at);             // no time passed
  EXPECT_EQ(f.rx.write_index(), 0);
  EXPECT_EQ(f.keys.probes, 1);  // probed, never taken
}

TEST(PollMessage4, KeyDuringTheWaitEndsItWithTheBytesSoFar) {
  Fixture f;
  f.host.reply(message4(), 17 * kMs);
  f.host.key_at = 17 * kMs + 10 * 1'220'703;  // the reply's times count from 0
  f.link.poll_message4(kLoggerPollSettings);
  EXPECT_EQ(f.rx.write_index(), 10);
}

TEST(PollMessage4, CompleteFrameWinsOverTheTimeoutAndTheKeyIsTestedFirst) {
  // Frame complete and key waiting at the same moment: the key test comes first, and both end
  // the wait; the frame stays captured.
  Fixture f;
  f.host.reply(message4(), 17 * kMs);
  f.host.key_at = 17 * kMs + 38 * 1'220'703;
  f.link.poll_message4(kViewerPollSettings);
  EXPECT_EQ(f.rx.write_index(), 38);
}

TEST(PollMessage4, LineIsLeftAloneInThePauseAndUntilTheReplyCanBeComplete) {
  struct Case {
    bool echoes;
    std::int64_t byte_times;  // from the request to the earliest end of the reply
  };
  for (const Case& c : {Case{true, 43}, Case{false, 38}}) {
    Fixture f;
    f.host.echoes = c.echoes;
    f.host.reply(message4(), 17 * kMs);
    f.link.poll_message4(kLoggerPollSettings);
    ASSERT_EQ(f.host.watches.size(), 2u);
    EXPECT_EQ(f.host.watches[0].from, kNever);
    EXPECT_EQ(f.host.watches[0].reply, nullptr);
    EXPECT_EQ(f.host.watches[1].from - f.host.events[2].at, c.byte_times * kLineByteNanos);
    EXPECT_EQ(f.host.watches[1].reply, &f.rx);  // 38 - write_index bytes still to come
    EXPECT_EQ(f.rx.write_index(), 38);
  }
  // Pauses of their own (clearing, replay) watch the line throughout.
  Fixture f;
  f.link.busy_pause(10);
  f.link.console_delay(5);
  ASSERT_EQ(f.host.watches.size(), 2u);
  EXPECT_EQ(f.host.watches[0].from, 0);
  EXPECT_EQ(f.host.watches[1].from, 0);
}

TEST(Link, BusyPauseAndConsoleDelayWaitTheirLengthAndDeliverBytes) {
  struct Case {
    bool busy;
    std::int32_t amount;
    Nanos length;
  };
  const Case cases[] = {{true, 10, 15 * kMs},  {true, -1, 0}, {true, 0, 245'901},
                        {false, 15, 15 * kMs}, {false, 0, 0}, {false, -3, 0}};
  for (const Case& c : cases) {
    Fixture f;
    f.host.reply({0xF9}, 0);
    c.busy ? f.link.busy_pause(c.amount) : f.link.console_delay(c.amount);
    EXPECT_EQ(f.host.now_, c.length);
    EXPECT_EQ(f.rx.write_index(), c.length > 2 * kMs ? 1 : 0);
  }
}

TEST(Link, TheReplayPauseEndsAtAKeyAndLeavesItUnread) {
  struct Case {
    std::optional<Nanos> key_at;
    Nanos ends_at;
  };
  // busy_pause(20 x 1000): the pause of `dtcview 1000`, about 30 s.
  const Nanos full = busy_pause_nanos(20'000);
  const Case cases[] = {{std::nullopt, full}, {0, 0}, {40 * kMs, 40 * kMs}, {full + kMs, full}};
  for (const Case& c : cases) {
    Fixture f;
    f.host.key_at = c.key_at;
    f.host.reply({0xF9}, 0);
    f.link.busy_pause_or_key(20'000);
    EXPECT_EQ(f.host.now_, c.ends_at);
    EXPECT_EQ(f.rx.write_index(), c.ends_at > 2 * kMs ? 1 : 0);  // bytes still come meanwhile
  }
}

}  // namespace
}  // namespace aldl
