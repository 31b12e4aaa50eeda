#pragma once
// The recorder's folder as dtcmqtt follows it: the log datrak appends to and its time index,
// read with pread from where the last look ended, never written, and a watch on the folder
// (inotify) so that nothing is read while nothing changes.
//
// A record is handed on once its index entry is there (datrak writes the record, then its
// entry), or, when the index lags, once nobody records any more or it has waited kEntryWaitNs.
// Both files are opened as the recorder opens its own (files/own_file.h: no link of another
// user, regular files only, without waiting on a pipe), found in any letter case. A log that
// became shorter or was replaced by another file is followed again from its first record, and
// the caller is told (restarted()).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drive/log_scanner.h"
#include "mqtt/van_watch.h"
#include "process/clock.h"

namespace mqtt {

class FolderFollow {
 public:
  static constexpr process::Nanos kEntryWaitNs = 2'000 * process::kNanosPerMilli;

  explicit FolderFollow(std::string dir);
  ~FolderFollow();
  FolderFollow(const FolderFollow&) = delete;
  FolderFollow& operator=(const FolderFollow&) = delete;

  // The inotify descriptor to wait on; -1 while the folder cannot be watched (then retry()
  // is due every few seconds).
  int watch_fd() const { return watch_fd_; }
  // Reads the watch's events; true when any came (the folder or a file in it changed).
  bool drain_watch();
  // Since the last call, a file was closed after writing or a name changed: what a recorder
  // that stops (or starts on a new log) does. Only then is its lock worth a look.
  bool take_link_news() {
    const bool c = link_news_;
    link_news_ = false;
    return c;
  }
  // The recorder's view of the link beside the log (drive/link_state.h).
  const std::string& link_state_path() const { return link_state_path_; }
  bool take_closed() {
    const bool c = closed_;
    closed_ = false;
    return c;
  }
  // Watches the folder and finds the two files again: at start, when the folder went or a
  // name in it changed. "" or the reason the folder cannot be followed ("no such folder").
  std::string retry();

  // The next record to hand on (1-based).
  std::uint64_t next_record() const { return next_; }
  // Start at `record`; also forgets a restart.
  void seek(std::uint64_t record) { next_ = record; }
  // Hands on every whole record from next_record() that may be taken now. Returns how many.
  std::uint64_t read(process::Nanos now, const std::function<void(const VanRecord&)>& take);
  // While no recorder runs, records are taken without waiting for their entries.
  void set_recorder_running(bool running) { recorder_running_ = running; }
  // Records wait for their entries: the time at which read() takes them anyway.
  std::optional<process::Nanos> waiting_until() const;
  // The log was replaced or cut since the last look: following starts again at record 1.
  bool restarted() {
    const bool r = restarted_;
    restarted_ = false;
    return r;
  }

  // Whether a recorder holds the log's lock, as /proc/locks tells (one read, no walk of other
  // processes): asked when the folder changed, since a recorder that stops closes the log.
  bool recording() const;
  // The log's identity, for the place kept in the state folder.
  ino_t log_inode() const { return log_inode_; }
  // The entry of `record`, read from the index (all zero when it has none).
  drive::TimeEntry entry_of(std::uint64_t record) const;
  // The first record of the run that `record` belongs to (binary search over the index, whose
  // runs only grow); `record` itself without an index.
  std::uint64_t run_start(std::uint64_t record) const;
  // Whole records in the log now.
  std::uint64_t records() const;
  const std::string& log_path() const { return log_path_; }

 private:
  void close_files();
  void open_files();

  std::string dir_;
  std::string log_path_;
  std::string index_path_;
  int watch_fd_ = -1;
  int log_fd_ = -1;
  int index_fd_ = -1;
  ino_t log_inode_ = 0;
  dev_t log_dev_ = 0;
  std::uint64_t next_ = 1;
  std::uint64_t read_size_ = 0;  // the log's size at the last look
  bool restarted_ = false;
  bool recorder_running_ = true;
  bool closed_ = false;
  bool link_news_ = true;
  std::string link_state_path_;
  std::string link_state_name_;
  std::optional<process::Nanos> waiting_since_;
  std::vector<std::uint8_t> block_;
};

// Whether /proc/locks (as given) lists a lock on the file of `dev` and `ino`.
bool locks_list_file(std::string_view proc_locks, dev_t dev, ino_t ino);

}  // namespace mqtt
