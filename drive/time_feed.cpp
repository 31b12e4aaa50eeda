#include "drive/time_feed.h"

#include <algorithm>

namespace drive {

std::span<std::uint8_t> TimeFeed::space(std::size_t n) {
  // The forgotten entries go now, once per piece, rather than at every advance.
  const std::size_t gone = static_cast<std::size_t>(start_) * drive::kTimeEntrySize;
  std::copy(data_.begin() + static_cast<std::ptrdiff_t>(gone),
            data_.begin() + static_cast<std::ptrdiff_t>(used_), data_.begin());
  used_ -= gone;
  start_ = 0;
  if (data_.size() < used_ + n) data_.resize(used_ + n);
  return {data_.data() + used_, n};
}

void TimeFeed::commit(std::size_t n) {
  used_ += n;
  held_ =
      (used_ - static_cast<std::size_t>(start_) * drive::kTimeEntrySize) / drive::kTimeEntrySize;
}

void TimeFeed::check_to(std::uint64_t record) const {
  const std::uint64_t end = std::min(record, entries());
  if (end <= checked_) return;
  if (untrusted_ == UINT64_MAX) {
    const std::uint64_t count = end - checked_;
    const std::uint8_t* p =
        data_.data() + (start_ + (checked_ + 1 - first_)) * drive::kTimeEntrySize;
    if (const std::uint64_t trusted = check_.check_entries(p, count); trusted < count)
      untrusted_ = checked_ + 1 + trusted;
  }
  checked_ = end;
}

void TimeFeed::add(std::span<const std::uint8_t> bytes) {
  const std::span<std::uint8_t> room = space(bytes.size());
  std::copy(bytes.begin(), bytes.end(), room.begin());
  commit(bytes.size());
}

// The inner loop of a summary with an index: the entries of a run lie together, so each
// stretch of one run costs a comparison per entry; its first and last entries give the times
// and the poll count (datrak writes the polls of a run in rising order).
void TimeFeed::tally(std::uint64_t first_record, const std::uint8_t* entries, std::uint64_t count) {
  using drive::detail::load_le;
  constexpr std::size_t kEntry = drive::kTimeEntrySize;
  std::uint64_t k = 0;
  while (k < count) {
    const std::uint8_t* const first = entries + k * kEntry;
    const auto run = load_le<std::uint32_t>(first + 8);
    std::uint64_t end = k + 1;
    while (end < count && load_le<std::uint32_t>(entries + end * kEntry + 8) == run) ++end;
    const std::uint8_t* const last = entries + (end - 1) * kEntry;
    const std::uint64_t n = end - k;
    if (run == 0) {
      unknown_ += n;
    } else {
      if (runs_.empty() || runs_.back().run != run) {
        runs_.push_back({run});
        runs_.back().first_record = first_record + k;
      }
      RunStats& r = runs_.back();
      r.last_record = first_record + end - 1;
      r.records += n;
      using drive::known_time_or_unknown;
      if (const auto t = known_time_or_unknown(load_le<std::int64_t>(first)); r.first_time_us == 0)
        r.first_time_us = t;
      if (const auto t = known_time_or_unknown(load_le<std::int64_t>(last)); t != 0)
        r.last_time_us = t;
      r.last_poll = std::max(r.last_poll, load_le<std::uint32_t>(last + 12));
    }
    k = end;
  }
}

void TimeFeed::advance_to(std::uint64_t record) {
  check_to(record);
  if (count_runs_ && record > tallied_) {
    // Records the index has entries for, then those it has none for (unknown).
    const std::uint64_t from = tallied_ + 1;
    const std::uint64_t held_end = first_ + held_;  // first record without an entry held
    const std::uint64_t known_end = std::min(record + 1, held_end);
    const std::uint64_t trusted_end = std::min(known_end, untrusted_);
    if (from >= first_ && from < trusted_end) {
      tally(from, data_.data() + (start_ + (from - first_)) * drive::kTimeEntrySize,
            trusted_end - from);
      tallied_ = trusted_end - 1;
    }
    if (untrusted_ < known_end && tallied_ + 1 < known_end) {  // entries past the damage
      const std::uint64_t begin = std::max(tallied_ + 1, untrusted_);
      unknown_ += begin - (tallied_ + 1);
      ignored_ += known_end - begin;
      tallied_ = known_end - 1;
    }
    unknown_ += record - tallied_;
    tallied_ = record;
  }
  // Keep the entry of record - 1 on: the summary still asks for it.
  if (record <= first_ + 1) return;
  const std::uint64_t drop = std::min<std::uint64_t>(record - 1 - first_, held_);
  start_ += drop;
  held_ -= drop;
  first_ += drop;
}

}  // namespace drive
