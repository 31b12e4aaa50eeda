#pragma once
// datrak's side of the time index: abs_4.tim beside the log, one entry per record.
//
// open() finds the index in the log's directory without regard to letter case (or creates
// it), opened as the log is (files/own_file.h: a link of another user or anything but a
// regular file is refused), takes an exclusive lock on it as on the log (tolerated, as the
// log's, where the file system knows no flock), and brings it to the log's record count
// (see time_index.h). This run's number is above every run the log and its index have seen:
// the highest run in it plus one, or plus two when records of unknown run lie behind that run's
// last entry in an index that was there before (a power cut can lose a whole run's entries,
// whose number must not come again), and above the run the caller knows of from elsewhere (the
// link-state file: a run that stored no record left no entry). write() puts
// record k's entry at its own place, 16 (k - 1), so an entry that could not be written leaves
// a gap of zeros (unknown) instead of shifting every later entry onto the wrong record.
//
// Nothing here stops the recording: each call returns the errno of its failure, and the
// caller reports the first one and goes on.

#include <cstdint>
#include <string>

#include "drive/time_index.h"

namespace drive {

class TimeIndexFile {
 public:
  TimeIndexFile() = default;
  ~TimeIndexFile();  // close()
  TimeIndexFile(const TimeIndexFile&) = delete;
  TimeIndexFile& operator=(const TimeIndexFile&) = delete;

  // Takes the exclusive lock on `fd`: 0, EWOULDBLOCK, or an errno.
  using Lock = int (*)(int fd);

  // Opens or creates the index in `dir` for a log of `log_records` whole records and repairs
  // it. Returns 0, kRefused (refusal() says why), or the errno of the failure (EWOULDBLOCK:
  // another program holds its lock); the index is then closed.
  // `name`: the index's file name (another log's index is its name ending in .tim).
  // `runs_seen`: the highest run known from elsewhere (0: none).
  static constexpr int kRefused = -1;
  int open(const std::string& dir, std::uint64_t log_records,
           const std::string& name = kTimeIndexFileName, Lock lock = nullptr,
           std::uint32_t runs_seen = 0);
  // The same for the index at exactly `path` (files::find_companion of the log's path).
  int open_at(const std::string& path, std::uint64_t log_records, Lock lock = nullptr,
              std::uint32_t runs_seen = 0);
  // Writes the entry of record `record` (1-based). Returns 0 or an errno value (EIO for a
  // short write, EBADF when not open); a short write is cut back to whole entries.
  int write(std::uint64_t record, const TimeEntry& entry);
  void close();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The index's path once open() has looked for it (also after a failure).
  const std::string& path() const { return path_; }
  // This run's number (see above; 1 for a new index beside a new log); 0 before open().
  std::uint32_t run() const { return run_; }
  // After kRefused: why, to follow the path.
  const std::string& refusal() const { return refusal_; }
  // Entries at the end that open() set to unknown: their run left no number for this one.
  std::uint64_t cleared() const { return cleared_; }
  // open() created the index: its name still has to reach the medium with its folder's.
  bool created() const { return created_; }

 private:
  std::string path_;
  std::string refusal_;
  int fd_ = -1;
  std::uint32_t run_ = 0;
  std::uint64_t cleared_ = 0;
  bool created_ = false;
};

}  // namespace drive
