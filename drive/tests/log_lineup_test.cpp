// Lining a log up again at its reply headers: an ordinary log lines up as it is, a log that an
// older recorder appended to behind a full disk's tail lines up behind its stray bytes, and a
// file that is no log does not line up at all.
#include "drive/log_lineup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drive {
namespace {

std::string reply(char fill) {
  std::string r(38, fill);
  r[0] = '\xF9';
  r[1] = '\x78';
  r[2] = '\x01';
  r[3] = '\x04';
  return r;
}

std::string replies(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += reply(static_cast<char>(0x11 + k));
  return s;
}

TEST(LineUp, StrayBytesAreFoundWhereTheRecordsStopLiningUp) {
  const std::string zeros(38, '\0');
  std::string other = reply('\x22');
  other[3] = '\x05';  // the logger's receiver stores it too
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<StrayBytes> stray;
    std::uint64_t records;
    std::uint64_t displaced;
    bool lines_up;
  } cases[] = {
      {"an ordinary log", replies(5), {}, 5, 0, true},
      {"with a tail, zeros inside and another message",
       replies(2) + zeros + other + "\xF9\x78",
       {},
       4,
       0,
       true},
      {"a power cut's zeros at the end", replies(3) + zeros + zeros, {}, 5, 0, true},
      // head -c 114; head -c 20; head -c 190: 3 records, a 20-byte tail, 5 records behind it.
      {"appended behind a full disk's tail",
       replies(3) + replies(1).substr(0, 20) + replies(5),
       {{114, 20}},
       8,
       5,
       true},
      {"... with a tail of its own at the end",
       replies(3) + replies(1).substr(0, 20) + replies(5) + "\xF9\x78\x01",
       {{114, 20}},
       8,
       5,
       true},
      {"twice",
       replies(1) + replies(1).substr(0, 7) + replies(2) + replies(1).substr(0, 30) + replies(1),
       {{38, 7}, {121, 30}},
       4,
       3,
       true},
      {"a tail of one byte at the start", std::string("\xF9") + replies(2), {{0, 1}}, 2, 2, true},
      {"a text file", std::string(400, 'x'), {}, 10, 0, false},
      // The reply before them is followed by no reply either: the stretch begins with it.
      {"more than a record between replies",
       replies(2) + std::string(50, 'x') + replies(2),
       {{38, 12}},
       5,
       4,
       false},
      {"nothing", "", {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    const LinedUp l = line_up(bytes);
    ASSERT_EQ(l.stray.size(), c.stray.size());
    for (std::size_t i = 0; i < c.stray.size(); ++i) {
      EXPECT_EQ(l.stray[i].offset, c.stray[i].offset) << i;
      EXPECT_EQ(l.stray[i].length, c.stray[i].length) << i;
    }
    EXPECT_EQ(l.records, c.records);
    EXPECT_EQ(l.displaced, c.displaced);
    EXPECT_EQ(l.lines_up, c.lines_up);
    if (!c.lines_up) continue;
    // What is kept is whole records from offset 0, the file's own end behind them.
    std::string kept;
    for_each_kept(bytes, l, [&](std::span<const std::uint8_t> piece) {
      kept.append(piece.begin(), piece.end());
    });
    std::uint64_t stray = 0;
    for (const StrayBytes& s : l.stray) stray += s.length;
    EXPECT_EQ(kept.size(), c.bytes.size() - stray);
    EXPECT_EQ(kept.size() / 38, c.records);
    for (std::size_t at = 0; at + 38 <= kept.size(); at += 38) {
      const std::string record = kept.substr(at, 38);
      EXPECT_TRUE(record == zeros || record.starts_with("\xF9\x78\x01")) << at;
    }
  }
}

}  // namespace
}  // namespace drive
