// ReplyEnd: when a poll first looks at the line, learnt from how its replies came.
#include "aldl/reply_end.h"

#include <gtest/gtest.h>

#include <vector>

namespace aldl {
namespace {

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kByte = ReplyEnd::kByteNanos;

// One poll's outcome: its reply whole at the first look, or its last byte read `late` after the
// earliest end.
struct Poll {
  bool at_first_look;
  Nanos late = 0;
};

TEST(ReplyEnd, LearnsTheDelayFollowsItDownAndShrugsOffOneLateReply) {
  struct Case {
    const char* name;
    std::vector<Poll> polls;
    Nanos min_delay, max_delay;  // after the polls
  } cases[] = {
      {"nothing learnt: look at the earliest end", {}, 0, 0},
      {"a reply late by 2 ms: look then, with the margin", {{false, 2 * kMs}},
       2 * kMs + ReplyEnd::kMargin, 2 * kMs + ReplyEnd::kMargin},
      {"a slow adapter's 200 ms", {{false, 200 * kMs}}, 200 * kMs, 201 * kMs},
      {"the pace learnt twice, then whole at the first look: a slow creep down, not a jump",
       {{false, 2 * kMs}, {false, 2 * kMs}, {true}, {true}, {true}}, 2 * kMs,
       2 * kMs + ReplyEnd::kMargin - 1},
      {"the first reply alone is no pace: late by 8 ms, followed down fast",
       {{false, 8 * kMs}, {true}, {true}, {true}, {true}, {true}, {true}, {true}, {true}}, 0,
       1 * kMs},
      {"one reply held up by 8 ms is forgotten within some polls",
       {{false, 2 * kMs}, {false, 2 * kMs}, {false, 10 * kMs}, {true}, {true}, {true}, {true},
        {true}, {true}, {true}, {true}, {true}, {true}, {true}, {true}},
       2 * kMs, 3 * kMs},
      {"late twice in a row: the line's new pace",
       {{false, 2 * kMs}, {false, 10 * kMs}, {true}, {true}, {true}, {true}, {true}, {true},
        {false, 10 * kMs}, {true}, {true}, {true}, {true}, {true}, {true}},
       9 * kMs, 10 * kMs + ReplyEnd::kMargin},
      {"never below the earliest end", std::vector<Poll>(500, Poll{true}), 0, 0},
      {"no more than a second", {{false, 5'000 * kMs}}, ReplyEnd::kMaxDelay,
       ReplyEnd::kMaxDelay},
  };
  for (const Case& c : cases) {
    ReplyEnd r;
    Nanos earliest = 1'000 * kMs;
    for (const Poll& p : c.polls) {
      r.learn(earliest, p.at_first_look, earliest + p.late);
      earliest += 70 * kMs;
    }
    EXPECT_GE(r.delay(), c.min_delay) << c.name;
    EXPECT_LE(r.delay(), c.max_delay) << c.name;
    EXPECT_EQ(r.look_at(earliest), earliest + r.delay()) << c.name;
  }
}

TEST(ReplyEnd, ALineOpenedAnewStartsFromNothing) {
  ReplyEnd r;
  r.learn(0, false, 150 * kMs);
  r.forget();
  EXPECT_EQ(r.delay(), 0);
  r.learn(0, false, kByte);  // and learns the new adapter's pace at once
  EXPECT_EQ(r.delay(), kByte + ReplyEnd::kMargin);
}

}  // namespace
}  // namespace aldl
