/*
 * Cuts a stream of bytes into fixed-size time entries, however the chunks fall, and gathers
 * statistics for each run. Whole entries collect in data_, while a partial one waits in split_ for
 * its rest. Advancing tallies entries in record order, then discards those before the given record
 * and moves base_ on by as many.
 */
#include "tools/dtcdump/time_feed.h"

#include <algorithm>

namespace dtcdump {

void TimeFeed::add(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  if (split_held_ > 0) {
    const std::size_t take = std::min(logger::kTimeEntrySize - split_held_, bytes.size());
    std::copy_n(bytes.data(), take, split_ + split_held_);
    split_held_ += take;
    at = take;
    // Still short of an entry, so this chunk is used up.
    if (split_held_ < logger::kTimeEntrySize) return;
    data_.insert(data_.end(), split_, split_ + logger::kTimeEntrySize);
    split_held_ = 0;
  }
  const std::size_t whole = (bytes.size() - at) / logger::kTimeEntrySize * logger::kTimeEntrySize;
  data_.insert(data_.end(), bytes.data() + at, bytes.data() + at + whole);
  split_held_ = bytes.size() - at - whole;
  std::copy_n(bytes.data() + at + whole, split_held_, split_);
}

void TimeFeed::tally(std::uint64_t record, const TimeEntry& e) {
  if (e.run == 0) {
    ++unknown_;
    return;
  }
  // Only the last run is compared, so a run number that returns later opens a new element.
  if (runs_.empty() || runs_.back().run != e.run) runs_.push_back({e.run});
  RunStats& r = runs_.back();
  if (r.records == 0) r.first_record = record;
  r.last_record = record;
  ++r.records;
  if (e.time_us != 0) {
    // Zero means no time, so it never becomes a bound.
    if (r.first_time_us == 0) r.first_time_us = e.time_us;
    r.last_time_us = e.time_us;
  }
  r.last_poll = std::max(r.last_poll, e.poll);
}

void TimeFeed::advance_to(std::uint64_t record) {
  for (; tallied_ < record; ++tallied_) tally(tallied_ + 1, at(tallied_ + 1));
  if (record <= base_ + 1) return;
  // With base_ 0 and ten entries held, advancing to 10 drops nine and keeps record 10 itself.
  const std::uint64_t drop = std::min<std::uint64_t>(record - 1 - base_, held_entries());
  if (drop == 0) return;
  data_.erase(data_.begin(),
              data_.begin() + static_cast<std::ptrdiff_t>(drop * logger::kTimeEntrySize));
  base_ += drop;
}

}  // namespace dtcdump
