// The simulated line in simulated time: every byte's time is exact.
#include "tools/ebcmsim/line_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ebcmsim {
namespace {

constexpr Nanos kByte = LineModel::kByteTime;
const std::vector<std::uint8_t> kMode8{0xF4, 0x56, 0x08, 0xAE};
const std::vector<std::uint8_t> kMode9{0xF4, 0x56, 0x09, 0xAD};
const std::vector<std::uint8_t> kRequest{0xF9, 0x57, 0x01, 0x04, 0xAB};

// A 38-byte reply whose bytes differ by position, so a shifted or swapped byte shows up in a
// comparison: byte 13 is 0x4D and byte 33 is 0x61. The first four are the header of a message 4
// reply.
std::vector<std::uint8_t> memory() {
  std::vector<std::uint8_t> f(38);
  for (std::size_t k = 0; k < f.size(); ++k) f[k] = static_cast<std::uint8_t>(0x40 + k);
  f[0] = 0xF9, f[1] = 0x78, f[2] = 0x01, f[3] = 0x04;
  return f;
}

// A byte from the line and the simulated time at which advance handed it out.
struct Out {
  Nanos at;
  std::uint8_t byte;
};

// Runs the model from wakeup to wakeup up to `until`, keeping each byte with its time.
std::vector<Out> run(LineModel& m, Nanos until) {
  std::vector<Out> got;
  std::vector<std::uint8_t> bytes;
  // Stepping to exactly the time the model asks for is what gives each byte its own time. One big
  // advance would return them all together.
  for (auto t = m.next_wakeup(); t && *t <= until; t = m.next_wakeup()) {
    bytes.clear();
    m.advance(*t, bytes);
    for (std::uint8_t b : bytes) got.push_back({*t, b});
  }
  // Brings the model's clock to `until` even when no wakeup falls there, so the next heard can
  // start from that time.
  bytes.clear();
  m.advance(until, bytes);
  for (std::uint8_t b : bytes) got.push_back({until, b});
  return got;
}

// Passing 5 as `from` skips the echo of a request and leaves the reply.
std::vector<std::uint8_t> bytes_of(const std::vector<Out>& v, std::size_t from = 0) {
  std::vector<std::uint8_t> b;
  for (std::size_t k = from; k < v.size(); ++k) b.push_back(v[k].byte);
  return b;
}

TEST(LineModel, EchoesEachBytePacedAndRepliesAfterTheEchoAndTheDelay) {
  LineModel m({}, memory(), 0);
  m.heard(kMode8, 0);
  auto echo = run(m, 15 * kMs);
  ASSERT_EQ(bytes_of(echo), kMode8);
  // A byte counts as delivered when its last bit is through, so the first is due after one byte
  // time, not at 0.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(echo[k].at, static_cast<Nanos>(k + 1) * kByte);

  m.heard(kRequest, 15 * kMs);
  auto line = run(m, 200 * kMs);
  ASSERT_EQ(line.size(), 5u + 38u);
  const std::vector<std::uint8_t> all = bytes_of(line);
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin(), all.begin() + 5), kRequest);
  EXPECT_EQ(bytes_of(line, 5), memory());
  const Nanos echo_end = 15 * kMs + 5 * kByte;
  EXPECT_EQ(line[4].at, echo_end);
  // The default delay is 2 ms and runs from the end of the echo. The first reply byte then takes
  // its own byte time on top, and the 38th ends 38 byte times after the delay.
  EXPECT_EQ(line[5].at, echo_end + 2 * kMs + kByte);
  EXPECT_EQ(line.back().at, echo_end + 2 * kMs + 38 * kByte);

  auto trace = m.take_trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].name, "mode8");
  EXPECT_EQ(trace[1].name, "message4");
  EXPECT_EQ(trace[1].bytes, kRequest);
  // A trace entry carries the time the frame was heard, not the end of its paced echo.
  EXPECT_EQ(trace[1].at, 15 * kMs);
}

TEST(LineModel, WithoutPacingEverythingIsDueAtOnceExceptTheReplyDelay) {
  SimOptions o;
  o.pace = false;
  o.reply_delay = 0;
  LineModel m(o, memory(), 0);
  // With no pacing and no delay, a single advance to the time of the request has to yield the echo
  // and the whole reply.
  m.heard(kRequest, 7 * kMs);
  std::vector<std::uint8_t> out;
  m.advance(7 * kMs, out);
  EXPECT_EQ(out.size(), 5u + 38u);
}

// Each case counts the bytes behind the 5-byte echo. Noise at rate 1 puts one to three extra bytes
// before the 38 of the reply, hence 39 to 41.
TEST(LineModel, FaultFlagsShapeTheReply) {
  struct Case {
    const char* name;
    SimOptions options;
    std::size_t reply_bytes_min, reply_bytes_max;
  };
  SimOptions silent, cut, drop_all, noisy;
  silent.silent = true;
  cut.cut_after = 11;
  drop_all.drop = 1.0;
  noisy.noise = 1.0;
  const Case cases[] = {{"silent", silent, 0, 0},
                        {"cut", cut, 11, 11},
                        {"drop all", drop_all, 0, 0},
                        {"noise", noisy, 39, 41}};
  for (const Case& c : cases) {
    LineModel m(c.options, memory(), 0);
    m.heard(kRequest, 0);
    auto line = run(m, 500 * kMs);
    ASSERT_GE(line.size(), 5u) << c.name;  // the echo is the wire: always there
    EXPECT_GE(line.size() - 5, c.reply_bytes_min) << c.name;
    EXPECT_LE(line.size() - 5, c.reply_bytes_max) << c.name;
    // The minimum doubles as the case's tag: 11 picks the cut reply, which must be the first 11
    // bytes of the memory, and 39 below picks the noisy one.
    if (c.reply_bytes_min == 11) {
      const std::vector<std::uint8_t> whole = memory();
      EXPECT_EQ(bytes_of(line, 5), std::vector<std::uint8_t>(whole.begin(), whole.begin() + 11));
    }
    if (c.reply_bytes_min == 39) {  // noise comes before the reply, which is whole behind it
      EXPECT_EQ(bytes_of(line, line.size() - 38), memory());
    }
  }
  SimOptions bad;
  bad.bad_checksum = true;
  LineModel m(bad, memory(), 0);
  m.heard(kRequest, 0);
  auto line = run(m, 500 * kMs);
  ASSERT_EQ(line.size(), 5u + 38u);
  // The length is unchanged and the last byte, the checksum, must differ.
  EXPECT_NE(line.back().byte, memory().back());
}

// Five requests at 100 ms spacing give the random drop and noise several draws each, so two seeds
// have room to differ. Every request is run to its end before the next.
TEST(LineModel, SeedMakesRandomFaultsRepeatable) {
  auto reply_with_seed = [](std::uint64_t seed) {
    SimOptions o;
    o.drop = 0.3;
    o.noise = 0.5;
    o.seed = seed;
    LineModel m(o, memory(), 0);
    std::vector<std::uint8_t> all;
    for (int k = 0; k < 5; ++k) {
      m.heard(kRequest, k * 100 * kMs);
      auto b = bytes_of(run(m, (k + 1) * 100 * kMs));
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  };
  EXPECT_EQ(reply_with_seed(7), reply_with_seed(7));
  EXPECT_NE(reply_with_seed(7), reply_with_seed(8));
}

TEST(LineModel, ChatterStopsAtModeEightAndComesBackAfterModeNineOrQuiet) {
  SimOptions o;
  o.chatter = true;
  auto chatter_frames = [](const std::vector<Out>& v) {
    int n = 0;
    // The mode 8 and mode 9 frames start with F4 as well, so their echoes are counted along with
    // the chatter.
    for (const Out& x : v) n += x.byte == LineModel::kChatterFrame[0];  // one F4 per frame
    return n;
  };
  {
    LineModel m(o, memory(), 0);
    EXPECT_GE(chatter_frames(run(m, 250 * kMs)), 2);  // idle traffic from the start
    m.heard(kMode8, 250 * kMs);
    // 1,250 ms after mode 8, still short of the 2 s of quiet that would bring the chatter back by
    // itself.
    auto after8 = run(m, 1'500 * kMs);
    // Only the echo of mode 8 (one F4), plus at most a frame already under way.
    EXPECT_LE(chatter_frames(after8), 2);
    EXPECT_FALSE(m.chatter_active());
    m.heard(kMode9, 1'500 * kMs);
    EXPECT_TRUE(m.chatter_active());
    // One of the three may be the echo of mode 9, so at least two chatter frames must have
    // followed within 300 ms.
    EXPECT_GE(chatter_frames(run(m, 1'800 * kMs)), 3);
  }
  {
    LineModel m(o, memory(), 0);
    m.heard(kMode8, 0);
    // The two checks stand 100 ms on either side of the 2 s limit.
    run(m, 1'900 * kMs);
    EXPECT_FALSE(m.chatter_active());
    run(m, 2'100 * kMs);
    EXPECT_TRUE(m.chatter_active());  // quiet for 2 s
  }
}

// Both allowed replies arrive whole, and the hang-up comes after them. From then on even the echo
// is missing, unlike with --silent or --drop. A replug starts the count again, or the last request
// would get nothing.
TEST(LineModel, HangsUpAfterTheLastAllowedReplyAndReplugsFresh) {
  SimOptions o;
  o.hangup_after = 2;
  LineModel m(o, memory(), 0);
  for (int k = 0; k < 2; ++k) {
    m.heard(kRequest, k * 100 * kMs);
    EXPECT_EQ(run(m, (k + 1) * 100 * kMs).size(), 5u + 38u);
  }
  run(m, 400 * kMs);
  EXPECT_TRUE(m.hung_up());
  m.heard(kRequest, 400 * kMs);
  EXPECT_TRUE(run(m, 500 * kMs).empty());
  m.replug(500 * kMs);
  EXPECT_FALSE(m.hung_up());
  m.heard(kRequest, 500 * kMs);
  EXPECT_EQ(run(m, 600 * kMs).size(), 5u + 38u);
}

TEST(LineModel, ClearFrameEmptiesTheMemoryUnlessTheModuleIgnoresIt) {
  const std::vector<std::uint8_t> f = memory();
  const std::vector<std::uint8_t> clear{0xF9, 0x56, 0x0A, 0xA7};
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    SimOptions o;
    o.ignore_clear = ignore;
    LineModel m(o, f, 0);
    m.heard(clear, 0);
    // Bytes 13 and 33 hold the first slot's code and the last code, and 0xFF marks them empty. The
    // memory changes within heard itself; no advance is needed before reply shows it.
    EXPECT_EQ(m.reply()[13], ignore ? f[13] : 0xFF);
    EXPECT_EQ(m.reply()[33], ignore ? f[33] : 0xFF);
    EXPECT_EQ(m.take_trace().at(0).name, "clear");
  }
}

TEST(LineModel, AClearIgnoredOnceKeepsTheCodesOnlyThatOnce) {
  const std::vector<std::uint8_t> f = memory();
  const std::vector<std::uint8_t> clear{0xF9, 0x56, 0x0A, 0xA7};
  const std::vector<std::uint8_t> request{0xF9, 0x57, 0x01, 0x04, 0xAB};
  LineModel m({}, f, 0);
  m.ignore_next_clear();
  // A clear as the tools send it, nine frames in a row: all of it is ignored.
  for (int k = 0; k < 9; ++k) m.heard(clear, k * 20 * kMs);
  EXPECT_EQ(m.reply(), f);
  // The next clear, after a poll, takes.
  m.heard(request, 200 * kMs);
  m.heard(clear, 400 * kMs);
  EXPECT_EQ(m.reply()[13], 0xFF);
  const std::vector<TraceEntry> t = m.take_trace();
  ASSERT_EQ(t.size(), 11u);  // every one heard and traced
  EXPECT_EQ(t[0].name, "clear");
  EXPECT_EQ(t[9].name, "message4");
}

TEST(LineModel, TraceSplitsFramesAndKeepsUnrecognisedBytes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> names;
  };
  // In these frames the second byte is the total length plus 0x52: 0x56 for 4 bytes, 0x57 for 5.
  // So 0x34 cannot be a length, and F9 57 01 is two bytes short. A frame that adds up but has no
  // name of its own is traced as "frame".
  const Case cases[] = {
      {"two frames in one write",
       {0xF4, 0x56, 0x08, 0xAE, 0xF9, 0x57, 0x01, 0x04, 0xAB},
       {"mode8", "message4"}},
      {"another valid frame", {0xF9, 0x57, 0x01, 0x05, 0xAA}, {"frame"}},
      {"wrong checksum", {0xF4, 0x56, 0x08, 0xAF}, {"unknown"}},
      {"impossible length", {0x12, 0x34}, {"unknown"}},
      {"cut frame, given up after the gap", {0xF9, 0x57, 0x01}, {"unknown"}},
      {"garbage then a frame", {0x00, 0xF4, 0x56, 0x09, 0xAD}, {"unknown", "mode9"}},
  };
  for (const Case& c : cases) {
    LineModel m({}, memory(), 0);
    // "garbage then a frame": the garbage byte arrives on its own, and the gap ends it.
    if (c.bytes[0] == 0x00) {
      // Handing over the garbage alone and running through the gap closes it as its own entry.
      // Sent in one piece, the 0x00 would be taken together with the frame behind it.
      m.heard({c.bytes.data(), 1}, 0);
      run(m, LineModel::kSplitGap);
      m.heard({c.bytes.data() + 1, c.bytes.size() - 1}, LineModel::kSplitGap + kMs);
    } else {
      m.heard(c.bytes, 0);
    }
    // Long enough for the gap to run out, so that an unfinished frame is given up and reaches the
    // trace.
    run(m, 1'000 * kMs);
    std::vector<std::string> got;
    for (const auto& e : m.take_trace()) got.push_back(e.name);
    EXPECT_EQ(got, c.names) << c.name;
  }
}

}  // namespace
}  // namespace ebcmsim
