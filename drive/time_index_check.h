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

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "drive/time_index.h"

namespace drive {

// More runs than any recorder makes (a run a day for 170 years); a line each in a summary.
inline constexpr std::uint64_t kMaxIndexRuns = 65'536;
// Two days: a clock corrected from the wrong day or the wrong time zone.
inline constexpr std::int64_t kLargestClockStepBackUs = 48LL * 3600 * 1'000'000;

struct IndexDamage {
  enum class Kind {
    none,
    run_goes_down,
    run_cannot_go_on,
    poll_goes_back,
    time_goes_back,
    too_many_runs
  };
  Kind kind = Kind::none;
  std::uint64_t entry = 0;  // 1-based number of the first untrusted entry; 0 when none
  TimeEntry before;         // the trusted run before it: run, its last known poll and time
  TimeEntry at;             // the entry that broke the rule

  explicit operator bool() const { return kind != Kind::none; }
  // Why, in a few words: "run 4773 after run 4294964183" (English, for JSON and messages).
  std::string reason() const;
  // The same in the run's language (process/language.h), for the summary and the picture.
  std::string said() const;
};

class TimeIndexCheck {
 public:
  // Checks the next entry in file order. Returns false from the first damaged entry on (that
  // entry included); the first one is kept in damage().
  bool check(const TimeEntry& e) {
    if (damage_) return false;
    ++entries_;
    if (e.run == 0) return true;
    if (e.run == last_run_) {
      if (e.poll != 0 && e.poll < last_poll_) return fail(IndexDamage::Kind::poll_goes_back, e);
      if (e.time_us != 0 && last_time_us_ != 0 &&
          e.time_us < last_time_us_ - kLargestClockStepBackUs)
        return fail(IndexDamage::Kind::time_goes_back, e);
    } else {
      if (e.run < last_run_) return fail(IndexDamage::Kind::run_goes_down, e);
      if (e.run > kLastRun) return fail(IndexDamage::Kind::run_cannot_go_on, e);
      if (runs_ == kMaxIndexRuns) return fail(IndexDamage::Kind::too_many_runs, e);
      ++runs_;
      last_run_ = e.run;
      last_poll_ = 0;
      last_time_us_ = 0;
    }
    if (e.poll != 0) last_poll_ = e.poll;
    if (e.time_us != 0) last_time_us_ = e.time_us;
    return true;
  }

  // The same for `count` whole entries as they lie in the file, from `bytes`. Returns how
  // many of them are trusted: all, or those before the damaged one. The next entry of the same
  // run, the usual case, costs a few comparisons.
  std::uint64_t check_entries(const std::uint8_t* bytes, std::uint64_t count) {
    std::uint64_t k = 0;
    while (k < count && !damage_) {
      k += same_run_stretch(bytes + k * kTimeEntrySize, count - k);
      if (k == count) break;
      // Another run, an unknown entry or field, or a broken rule: one at a time.
      if (!check(decode_time_entry(std::span<const std::uint8_t, kTimeEntrySize>(
              bytes + k * kTimeEntrySize, kTimeEntrySize))))
        return k;
      ++k;
    }
    return damage_ ? std::min(k, count) : count;
  }

  const IndexDamage& damage() const { return damage_; }
  // Entries checked, the damaged one included.
  std::uint64_t entries() const { return entries_; }
  // Runs among the trusted entries.
  std::uint64_t runs() const { return runs_; }

 private:
  // How many entries from `bytes` on go on the run now open as datrak writes them: the same
  // run, a poll not below the last, a known time not set back by more than a clock step. Their
  // test is one branch; anything else is left to check().
  std::uint64_t same_run_stretch(const std::uint8_t* bytes, std::uint64_t count) {
    if (last_run_ == 0) return 0;
    // Kept in locals: a store through `this` could alias the bytes, and would be reloaded.
    const std::uint32_t run = last_run_;
    std::uint32_t poll_now = last_poll_;
    std::int64_t floor =
        last_time_us_ != 0 ? last_time_us_ - kLargestClockStepBackUs : kEarliestTimeUs;
    constexpr auto kSpan = static_cast<std::uint64_t>(kLatestTimeUs - kEarliestTimeUs);
    std::uint64_t k = 0;
    for (; k < count; ++k, bytes += kTimeEntrySize) {
      const auto r = detail::load_le<std::uint32_t>(bytes + 8);
      const auto poll = detail::load_le<std::uint32_t>(bytes + 12);
      const auto time = detail::load_le<std::int64_t>(bytes);
      const bool known =
          static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(kEarliestTimeUs) <= kSpan;
      if (!((r == run) & (poll != 0) & (poll >= poll_now) & known & (time >= floor))) break;
      poll_now = poll;
      floor = time - kLargestClockStepBackUs;
    }
    if (k > 0) {
      entries_ += k;
      last_poll_ = poll_now;
      last_time_us_ = floor + kLargestClockStepBackUs;
    }
    return k;
  }

  bool fail(IndexDamage::Kind kind, const TimeEntry& e) {
    damage_ = {kind, entries_, {last_time_us_, last_run_, last_poll_}, e};
    return false;
  }

  IndexDamage damage_;
  std::uint64_t entries_ = 0;
  std::uint64_t runs_ = 0;
  std::uint32_t last_run_ = 0;  // of the last entry with a known run
  std::uint32_t last_poll_ = 0;
  std::int64_t last_time_us_ = 0;
};

}  // namespace drive
