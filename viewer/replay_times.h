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

class ReplayTimes {
 public:
  explicit ReplayTimes(std::string directory);
  ~ReplayTimes();
  ReplayTimes(const ReplayTimes&) = delete;
  ReplayTimes& operator=(const ReplayTimes&) = delete;

  // The text for record `record` (1-based; 0 for the end pass): "22.12.2026 19:43:09
  // Aufnahme 2" in local time, "Zeit unbekannt" for a record the index knows nothing of, ""
  // without an index or for the end pass.
  std::string text(std::int64_t record);

 private:
  std::string directory_;
  int fd_ = -1;
};

}  // namespace viewer
