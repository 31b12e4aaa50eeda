#pragma once
// When the module's reply is over: the guess that lets a poll look at the line once.
//
// The reply cannot be complete before its earliest end (the request's echo and 38 bytes after
// the request), but the module takes a few milliseconds before it answers, and a slow adapter
// (USB) can add tens or hundreds. Looked at from the earliest end on, the line wakes the
// program for the last bytes one by one. So the poll learns how long after the earliest end
// its replies are over and first looks then: a reply that is there is read in one go.
//
// After each reply that came whole, the poll says whether its first look found it so. If not,
// the read that brought its last byte sets the delay anew, with a margin for the jitter of the
// wakeups; if so, the delay creeps back down, so that a reply that has become quicker is
// followed. A delay that has crept too low costs one wait for the last bytes, which learns it
// again. One reply held up (noise before it, a busy machine) must not slow the polls for long:
// above the smaller of the last two delays learnt the delay comes down fast, and a reply that
// is late twice in a row is the line's new pace. Polls without a whole reply teach nothing; a
// line opened anew starts from nothing.
//
// Pure: clock readings in, a reading out; nothing here reads a clock.

#include <algorithm>
#include <cstdint>

#include "aldl/tick_counter.h"

namespace aldl {

class ReplyEnd {
 public:
  // One byte on the line at 8192 baud; the margin and the creep are counted in it.
  static constexpr Nanos kByteNanos = 10 * 1'000'000'000LL / 8192;
  static constexpr Nanos kMargin = kByteNanos / 4;
  static constexpr Nanos kMaxDelay = 1'000'000'000;

  // The delay learnt so far, from the earliest end of a reply to its end.
  Nanos delay() const { return delay_; }
  // When to look first at the line, given the reply's earliest end.
  Nanos look_at(Nanos earliest) const { return earliest + delay_; }

  // A reply came whole. `at_first_look`: the first look found it so; else `last_read_at` is the
  // reading at the read that brought its last byte.
  void learn(Nanos earliest, bool at_first_look, Nanos last_read_at) {
    if (at_first_look) {
      // Near the pace: through the margin in some 14 polls at a module's few milliseconds.
      // Above it: a quarter of the excess each poll.
      const Nanos excess = delay_ > floor_ ? delay_ - floor_ : 0;
      delay_ -= std::min(delay_, kByteNanos / 256 + delay_ / 128 + excess / 4);
      return;
    }
    const Nanos learnt = std::clamp<Nanos>(last_read_at - earliest + kMargin, 0, kMaxDelay);
    floor_ = std::min(learnt, last_learnt_);
    last_learnt_ = learnt;
    delay_ = learnt;
  }
  void forget() { *this = ReplyEnd(); }

 private:
  Nanos delay_ = 0;
  Nanos last_learnt_ = 0;
  Nanos floor_ = 0;  // the smaller of the last two delays learnt
};

}  // namespace aldl
