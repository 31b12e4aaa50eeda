#pragma once
// The summary of a whole log: what it holds and everything that is wrong with it.
//
// Counted as the records stream past, in constant memory: the records, the changes of the
// stored DTCs (a code stored, counted again or gone, another last code) and apart from them
// the changes of the rest of the memory alone (the velocity, the flags, the starts since), every
// distinct DTC with the first and last record it is stored in, the records with a header other than
// F9 78 01 04, those whose 38 bytes do not sum to 0 modulo 256, and the incomplete tail. Nothing is
// left out: a problem the summary cannot name record by record (more than RecordRuns::kMaxRuns runs
// of them) is still counted.
//
// Only sound records (header and checksum right) count as what the controller stored: the
// changes are told between sound records, and a DTC is stored only where a sound record holds
// it. A damaged record is counted apart, and so are the codes it shows: one that no sound
// record holds is named on its own, with its records, as seen only in damaged replies.
//
// With the time index, the summary also names the runs of datrak (start, end, length, records,
// polls that brought none) and gives each DTC the time and run of the record it first appeared
// in and of the record it was last seen in. Without an index it is exactly as before.
//
// DTCs are tracked per run of records with the same memory, so a record that only repeats the
// one before is never looked at: the runs' ends follow from the records that start them.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drive/log_scanner.h"
#include "drive/time_feed.h"
#include "drive/time_text.h"
#include "dtc/dtc_texts.h"

namespace drive {

struct RecordRun {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Record numbers, given in ascending order, kept as runs ("4, 7-9").
class RecordRuns {
 public:
  static constexpr std::size_t kMaxRuns = 16;

  void add(std::uint64_t number);
  std::uint64_t count() const { return count_; }
  std::span<const RecordRun> runs() const { return {runs_.data(), used_}; }
  // Records counted after the last run that could be kept.
  std::uint64_t unnamed() const { return unnamed_; }

 private:
  std::array<RecordRun, kMaxRuns> runs_{};
  std::size_t used_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t unnamed_ = 0;
};

// Where one DTC (or one unlisted code byte) was stored.
struct CodeSightings {
  std::uint64_t first = 0;  // 0: never seen
  std::uint64_t last = 0;
  std::uint64_t records = 0;
  TimeEntry first_entry;  // the time index's entries of `first` and `last`
  TimeEntry last_entry;
};

// Where one code showed in damaged records: the records themselves, as runs.
struct DamagedSightings {
  CodeSightings seen;
  RecordRuns records;
};

class LogSummary {
 public:
  // The time index of the log and its name; without this call the summary has none.
  void set_times(const TimeFeed* times, std::string index_name);
  // Takes the first record, every later one whose memory changed or whose header or checksum
  // is bad, and the one after each damaged record (LogScanner::feed_unusual's records); those
  // in between, sound repeats of the record before, need not be shown to it. Others may be
  // passed too, to no effect.
  void add(const LogRecord& r);
  // Ends the count: `records` is the number of whole records in the log, `tail` the scanner's
  // tail after the last input.
  void finish(std::uint64_t records, const LogTail& tail);

  // `log_name` names the log in the first line ("standard input" for stdin).
  void write_text(std::string& out, std::string_view log_name,
                  const dtc::DtcTextTable& texts) const;
  // One JSON object, "type":"summary", on one line.
  void write_json(std::string& out, std::string_view log_name,
                  const dtc::DtcTextTable& texts) const;

 private:
  void commit_run(std::uint64_t last);
  void add_damaged(const LogRecord& r);
  std::uint64_t damaged_in_run(std::uint32_t run) const;
  void write_runs_text(std::string& out, TimeText& time_text) const;
  void write_runs_json(std::string& out, TimeText& time_text) const;
  // Counts a sound record whose memory differs from the sound one before (the first is none):
  // a change of the codes, or one of the rest of the memory alone, by field.
  void count_change(MemoryFields fields);
  // The changes of the stored DTCs: those in which a code was stored, counted again or gone,
  // or the last code changed.
  std::uint64_t changes() const { return code_changes_; }

  std::uint64_t records_ = 0;
  std::uint64_t code_changes_ = 0;
  std::uint64_t other_changes_ = 0;  // the rest of the memory alone (velocity, flags, starts)
  std::array<std::uint64_t, kMemoryFieldCount> other_by_field_{};
  SoundChanges sound_;
  aldl::Message4Frame run_frame_{};  // the memory of the run of sound records now open
  std::uint64_t run_first_ = 0;
  std::array<CodeSightings, 97> listed_{};     // by DTC number 11..96, in sound records
  std::array<CodeSightings, 256> unlisted_{};  // by code byte, in sound records
  RecordRuns damaged_;
  std::vector<DamagedSightings> damaged_listed_ = std::vector<DamagedSightings>(97);
  std::vector<DamagedSightings> damaged_unlisted_ = std::vector<DamagedSightings>(256);
  // Damaged records per run of datrak, in the order the runs come (with the index only).
  std::vector<std::pair<std::uint32_t, std::uint64_t>> damaged_by_run_;
  RecordRuns bad_headers_;
  std::array<std::uint8_t, aldl::kMessage4HeaderLength> first_bad_header_{};
  RecordRuns bad_checksums_;
  LogTail tail_;
  const TimeFeed* times_ = nullptr;
  std::string index_name_;
  TimeEntry run_first_entry_;  // the entry of run_first_
};

}  // namespace drive
