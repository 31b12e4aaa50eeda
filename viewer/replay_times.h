#pragma once
// The time and run of the record being replayed, from the time index datrak keeps beside the
// log (abs_4.tim, any letter case; see drive/time_index.h), for the status row.
//
// The index is only read: one entry of 16 bytes per replayed record. It is looked for again
// at the start of every pass through the log, so an index that appears or grows between two
// passes is used from the next one. A log without an index replays as before: no text.

#include <cstdint>
#include <string>

namespace viewer {

struct ReplayParticulars {
  std::string time;  // "22.12.2026 19:43:09" in local time, or "Zeit unbekannt"; "" for none
  std::string run;   // "Aufnahme 2"; "" when the index names no run
};

class ReplayTimes {
 public:
  // `index_name`: the index's file name in `directory` (time_index_name of the log's name).
  explicit ReplayTimes(std::string directory, std::string index_name = "abs_4.tim");
  ~ReplayTimes();
  ReplayTimes(const ReplayTimes&) = delete;
  ReplayTimes& operator=(const ReplayTimes&) = delete;

  // The time and run of record `record` (1-based; 0 for the end pass): "Zeit unbekannt" for a
  // record the index knows nothing of, nothing without an index or for the end pass.
  ReplayParticulars particulars(std::int64_t record);

  // From now on the index is the one that shares the name of the log at `log_path`, the file
  // actually opened (platform::find_companion), not a name looked up in any letter case.
  void follow_log(const std::string& log_path);

 private:
  std::string directory_;
  std::string index_name_;
  std::string log_path_;
  int fd_ = -1;
};

}  // namespace viewer
