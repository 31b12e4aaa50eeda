#pragma once
// The time and run of the record being replayed, from the time index datrak keeps beside the
// log (abs_4.tim, any letter case; see drive/time_index.h), for the status row.
//
// The index is only read, a block of entries at a time as the replay comes to them, and each
// entry is checked in file order as dtcdump checks it (drive/time_feed.h): from the first entry
// that an index written by datrak cannot hold on (another file given as the index, a run that
// cannot go on), the entries read as unknown and the index is said to be damaged. Memory stays
// that of one block, whatever the index's size. The index is looked for again at the start of
// every pass through the log, so an index that appears or grows between two passes is used from
// the next one. A log without an index replays as before: no text.

#include <cstdint>
#include <string>

#include "drive/time_feed.h"

namespace viewer {

struct ReplayParticulars {
  std::string time;  // "22.12.2026 19:43:09" in local time, or "Zeit unbekannt"; "" for none
  std::string run;   // "Aufnahme 2"; "" when the index names no run
  bool index_damaged = false;  // the record's entry lies at or after the index's damage
};

class ReplayTimes {
 public:
  // `index_name`: the index's file name in `directory` (time_index_name of the log's name).
  explicit ReplayTimes(std::string directory, std::string index_name = "abs_4.tim");
  ~ReplayTimes();
  ReplayTimes(const ReplayTimes&) = delete;
  ReplayTimes& operator=(const ReplayTimes&) = delete;

  // The time and run of record `record` (1-based; 0 for the end pass) into `out`, whose
  // strings' storage is used again: "Zeit unbekannt" for a record the index knows nothing of
  // or no longer trusts, nothing without an index or for the end pass. Records come in order;
  // one before the last asked for starts the index over from its first entry.
  void particulars(std::int64_t record, ReplayParticulars& out);
  ReplayParticulars particulars(std::int64_t record) {
    ReplayParticulars out;
    particulars(record, out);
    return out;
  }

  // From now on the index is the one that shares the name of the log at `log_path`, the file
  // actually opened (files::find_companion), not a name looked up in any letter case.
  void follow_log(const std::string& log_path);

 private:
  void open_index();
  // Reads on until the feed holds the entry of `record`, or the index ends.
  void read_to(std::uint64_t record);

  std::string directory_;
  std::string index_name_;
  std::string log_path_;
  int fd_ = -1;
  bool looked_ = false;  // for the index, in this pass
  drive::TimeFeed feed_;
  std::uint64_t read_ = 0;  // bytes of the index fed
  std::uint64_t last_record_ = 0;
};

}  // namespace viewer
