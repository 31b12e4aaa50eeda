#pragma once
// The time index as the dump reads it: entries streamed in beside the log, looked up by
// record number, and tallied into the runs of datrak they belong to.
//
// The caller adds the index's bytes ahead of the log (at least up to the last record of each
// log chunk it feeds); entries are kept only for a window around the records being formatted,
// so memory stays bounded whatever the log's size. A record the index holds no entry for (a
// shorter index, or none at all) gets the unknown entry, all zeros. Entries are counted into
// runs only up to the log's last record: entries of an index longer than its log are ignored.
//
// Every entry is checked before it is used (drive/time_index_check.h), in file order, a stretch
// at a time just ahead of the records asked for, while its bytes are still in the cache: from
// the first one that an index written by datrak cannot hold on, the entries are untrusted and
// read as unknown, so a damaged index costs no more than its runs up to there (at most
// kMaxIndexRuns of them).

#include <cstdint>
#include <span>
#include <vector>

#include "drive/time_index.h"
#include "drive/time_index_check.h"

namespace drive {

using drive::TimeEntry;

// One run of datrak as its records' entries tell it.
struct RunStats {
  std::uint32_t run = 0;
  std::int64_t first_time_us = 0;  // 0 when no record of the run has a known time
  std::int64_t last_time_us = 0;
  std::uint64_t first_record = 0;
  std::uint64_t last_record = 0;
  std::uint64_t records = 0;
  std::uint32_t last_poll = 0;  // the highest poll number among its records
  // Polls up to the run's last record that brought no record (later ones leave no trace).
  std::uint64_t polls_without_record() const {
    return last_poll > records ? last_poll - records : 0;
  }
};

class TimeFeed {
 public:
  // Raw index bytes, in file order, in pieces of any size.
  void add(std::span<const std::uint8_t> bytes);
  // The same without a copy: room for `n` more bytes to read into, then commit() what came.
  std::span<std::uint8_t> space(std::size_t n);
  void commit(std::size_t n);
  // For a part of a log: the first entry added is that of record `record` (1-based), and the
  // runs are counted from it. Only before the first add().
  void start_at(std::uint64_t record) {
    first_ = record;
    tallied_ = record - 1;
    checked_ = record - 1;  // the part is checked from its first entry on
  }
  // Whole entries added so far.
  std::uint64_t entries() const { return first_ - 1 + held_; }

  // The entry of record `record` (1-based); valid from the record before the last
  // advance_to() on.
  TimeEntry at(std::uint64_t record) const {
    const std::uint64_t k = record - first_;  // wraps for a record before the window
    if (record > checked_) [[unlikely]]
      check_to(record + kCheckAhead);
    if (k >= held_ || record >= untrusted_) return {};
    return drive::decode_time_entry(std::span<const std::uint8_t, drive::kTimeEntrySize>(
        data_.data() + (start_ + k) * drive::kTimeEntrySize, drive::kTimeEntrySize));
  }

  // Whether advance_to() counts runs (the summary and the plot need them, the formats not).
  void count_runs(bool on) { count_runs_ = on; }
  // Counts the entries of records up to `record` into the runs, then forgets those before
  // record - 1.
  void advance_to(std::uint64_t record);

  const std::vector<RunStats>& runs() const { return runs_; }
  std::uint64_t unknown_records() const { return unknown_; }

  // Where the index is damaged (drive::IndexDamage), among the entries of the records up to
  // the last advance_to() (or further).
  const drive::IndexDamage& damage() const { return check_.damage(); }
  // Records up to the last advance_to() whose entries were ignored as untrusted (counted by
  // advance_to() when it counts runs; neither in runs() nor in unknown_records()).
  std::uint64_t ignored_records() const { return ignored_; }

 private:
  void tally(std::uint64_t first_record, const std::uint8_t* entries, std::uint64_t count);

  // Whole entries; those of records first_.. lie from entry start_ on (the ones before start_
  // are forgotten and go at the next add()).
  std::vector<std::uint8_t> data_;  // used_ bytes of it: whole entries and a part of the next
  std::size_t used_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t held_ = 0;
  std::uint64_t first_ = 1;
  std::uint64_t tallied_ = 0;  // records counted into runs_
  std::vector<RunStats> runs_;
  std::uint64_t unknown_ = 0;
  std::uint64_t ignored_ = 0;
  bool count_runs_ = false;
  // Checks the entries held up to that of `record`; const for at(), which checks on demand.
  void check_to(std::uint64_t record) const;
  static constexpr std::uint64_t kCheckAhead = 255;
  mutable drive::TimeIndexCheck check_;
  mutable std::uint64_t checked_ = 0;             // entries checked
  mutable std::uint64_t untrusted_ = UINT64_MAX;  // the first record whose entry is not trusted
};

}  // namespace drive
