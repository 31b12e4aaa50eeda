#pragma once
// What a time index written by datrak always keeps to, checked entry by entry in file order as
// a reader meets them, so that no reader trusts an index that cannot be one (another file
// named as the index, a block of garbage, two recorders writing into one index).
//
// datrak numbers each run one above the highest run in the index, counts a run's polls from 1
// up, and stamps each record with the wall clock. So, skipping unknown entries (run 0):
//  - a run number never goes down, and is never 0xFFFFFFFF (no run could follow it);
//  - within a run the poll number never goes back (poll 0 is unknown);
//  - within a run a known time never goes back by more than kLargestClockStepBackUs (a clock
//    set back by hand or by the network; forward steps, even from 1970, are normal);
//  - an index holds at most kMaxIndexRuns runs: a reader keeps a line for each.
// The first entry that breaks one is where the index is damaged; it and every entry after it
// are untrusted (readers take them as unknown and say how many they ignored). A torn entry at
// the end is no damage: it is not an entry, and readers leave it out.

#include <cstdint>
#include <string>

#include "drive/time_index.h"

namespace logger {

// More runs than any recorder makes (a run a day for 170 years); a line each in a summary.
inline constexpr std::uint64_t kMaxIndexRuns = 65'536;
// Two days: a clock corrected from the wrong day or the wrong time zone.
inline constexpr std::int64_t kLargestClockStepBackUs = 48LL * 3600 * 1'000'000;

struct IndexDamage {
  enum class Kind { none, run_goes_down, run_cannot_go_on, poll_goes_back, time_goes_back,
                    too_many_runs };
  Kind kind = Kind::none;
  std::uint64_t entry = 0;  // 1-based number of the first untrusted entry; 0 when none
  TimeEntry before;         // the trusted run before it: run, its last known poll and time
  TimeEntry at;             // the entry that broke the rule

  explicit operator bool() const { return kind != Kind::none; }
  // Why, in a few words: "run 4773 after run 4294964183".
  std::string reason() const;
};

class TimeIndexCheck {
 public:
  // Checks the next entry in file order. Returns false from the first damaged entry on (that
  // entry included); the first one is kept in damage().
  bool check(const TimeEntry& e) {
    if (damage_) return false;
    ++entries_;
    if (e.run == 0) return true;
    if (e.run == last_.run) {
      if (e.poll != 0 && e.poll < last_poll_) return fail(IndexDamage::Kind::poll_goes_back, e);
      if (e.time_us != 0 && last_time_us_ != 0 &&
          e.time_us < last_time_us_ - kLargestClockStepBackUs)
        return fail(IndexDamage::Kind::time_goes_back, e);
    } else {
      if (e.run < last_.run) return fail(IndexDamage::Kind::run_goes_down, e);
      if (e.run > kLastRun) return fail(IndexDamage::Kind::run_cannot_go_on, e);
      if (runs_ == kMaxIndexRuns) return fail(IndexDamage::Kind::too_many_runs, e);
      ++runs_;
      last_poll_ = 0;
      last_time_us_ = 0;
    }
    if (e.poll != 0) last_poll_ = e.poll;
    if (e.time_us != 0) last_time_us_ = e.time_us;
    last_ = e;
    return true;
  }

  const IndexDamage& damage() const { return damage_; }
  // Entries checked, the damaged one included.
  std::uint64_t entries() const { return entries_; }
  // Runs among the trusted entries.
  std::uint64_t runs() const { return runs_; }

 private:
  bool fail(IndexDamage::Kind kind, const TimeEntry& e) {
    damage_ = {kind, entries_, {last_time_us_, last_.run, last_poll_}, e};
    return false;
  }

  IndexDamage damage_;
  std::uint64_t entries_ = 0;
  std::uint64_t runs_ = 0;
  TimeEntry last_;  // the last entry with a known run
  std::uint32_t last_poll_ = 0;
  std::int64_t last_time_us_ = 0;
};

}  // namespace logger
