#pragma once
// Follows the log a recorder appends to, and its time index, for a program that reads them as
// they grow (dtcweb, dtcmqtt): both held open, read with pread from where the last look ended,
// never written, and handed on record by record through a Reader.
//
// A record is handed on with its index entry once the entry is there (datrak writes the record,
// then its entry); records whose entry has not come wait, until they have waited
// kEntryWaitNs or the caller takes them all. The index's entries are handed on as well, in file
// order and never ahead of the log's whole records, entries that come late included.
//
// What was handed on is checked at every look, before anything new is handed on: a log that is
// shorter than what was read (datrak's start-up repair cuts a power cut's zero records), whose
// last bytes read were written over (a copy over it in place, datrak's repair of a damaged index),
// or that is another log (another file at the name whose first record and entry differ) is a
// restart, told to the Reader first, with the first record that may differ: reading then goes
// on from there, or from where the Reader seeks. The same log found again at its name (a stick
// mounted again, where vfat gives its files new inode numbers) is no restart.
//
// What datrak's next start cuts (a power cut's zero records, a torn last reply:
// drive/log_repair.h) is not handed on: the controller never sent it. (A recorder that has
// started but not yet appended has not cut it yet.)
//
// Both files are opened as the recorder opens its own (files/own_file.h: no link of another
// user, regular files only, a named pipe never waited on), found in any letter case.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drive/log_scanner.h"
#include "drive/time_index.h"
#include "process/clock.h"

namespace drive {

enum class RestartKind : std::uint8_t {
  kReplaced,   // another log: its first record or first entry is not the one read before
  kCut,        // shorter than what was read
  kRewritten,  // bytes already read (of the log or the index) were written over
};

struct LogRestart {
  RestartKind kind = RestartKind::kReplaced;
  std::uint64_t first_changed = 1;  // records from this one on may differ from those handed on
};

// What tells one log from another across a remount or a copy: its first record and the first
// entry of its index (which holds the time the recording began), as two digests; 0 for a part
// that is not there (yet).
struct LogIdentity {
  std::uint64_t record = 0;
  std::uint64_t entry = 0;
  bool known() const { return record != 0; }
  // The same log: the same first record, and the same first entry where both have one.
  bool same_log(const LogIdentity& o) const {
    return record == o.record && (entry == 0 || o.entry == 0 || entry == o.entry);
  }
  bool operator==(const LogIdentity&) const = default;
};

// What read() hands on, in this order within a look: a restart, then entries and records.
class LogReader {
 public:
  virtual ~LogReader() = default;
  // Before any record of the new contents. Reading goes on at r.first_changed unless this
  // calls LogFollow::seek() (to an earlier record, to build up its state again).
  virtual void restarted(const LogRestart& r) = 0;
  // Whole index entries of records `first`.. (raw, in file order).
  virtual void entries(std::uint64_t /*first*/, std::span<const std::uint8_t> /*bytes*/) {}
  // The next record, with its entry (all zeros when it has none yet, or there is no index).
  virtual void record(const LogRecord& r, const TimeEntry& entry) = 0;
};

class LogFollow {
 public:
  static constexpr process::Nanos kEntryWaitNs = 2'000 * process::kNanosPerMilli;

  explicit LogFollow(std::string dir);
  ~LogFollow();
  LogFollow(const LogFollow&) = delete;
  LogFollow& operator=(const LogFollow&) = delete;

  // Looks for the two files again and opens the ones that stand at their names now, if other
  // than those open: at the start, and whenever the folder's names changed or it was mounted
  // again. Nothing is handed on or reset here; the next read() checks what it found.
  void find_files();

  // Hands on what may be handed on now (`take_all`: records without their entries too).
  // Returns the number of records handed on.
  std::uint64_t read(LogReader& reader, process::Nanos now, bool take_all = false);
  // Records wait for their entries, and when read() takes them anyway (nullopt: none wait).
  bool waiting() const;
  std::optional<process::Nanos> waiting_until() const;

  // The next record to hand on (1-based), and where to go on from (entries too).
  std::uint64_t next_record() const { return next_; }
  void seek(std::uint64_t record);

  // Whether a recorder holds the log's lock, as /proc/locks tells it (files::lock_listing).
  bool lock_held() const;
  // Looks the lock up and keeps the answer; true when it changed.
  bool recheck_recorder();
  bool recording() const { return recording_; }
  // The caller's own view (one that waits out a lock let go for a moment).
  void set_recorder_running(bool running) { recording_ = running; }

  const LogIdentity& identity() const { return identity_; }
  // Whole records that may be handed on now (the log's, less what a start-up repair would cut),
  // and how many of them have their index entry.
  std::uint64_t records();
  std::uint64_t entries();
  // The entry of `record` (the unknown entry when the index has none).
  TimeEntry entry_of(std::uint64_t record) const;
  // The first record of the run `record` belongs to (a binary search over the index, whose runs
  // only grow); `record` itself without an index or a known run.
  std::uint64_t run_start(std::uint64_t record) const;

  const std::string& dir() const { return dir_; }
  const std::string& log_path() const { return log_path_; }
  const std::string& index_path() const { return index_path_; }
  // The recorder's view of the link beside the log (drive/link_state.h).
  const std::string& link_state_path() const { return link_state_path_; }
  int log_fd() const { return log_.fd; }
  int index_fd() const { return index_.fd; }
  bool has_index() const { return index_.fd >= 0; }

 private:
  struct Opened {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t mount = 0;
  };
  bool reopen(const std::string& path, Opened& f);
  std::optional<LogRestart> check(std::uint64_t log_size, std::uint64_t index_size);
  std::uint64_t usable_size(std::uint64_t log_size, std::uint64_t index_size);
  void keep_tail(int fd, std::uint64_t end, std::vector<std::uint8_t>& tail);
  void advance_tail(int fd, std::uint64_t end, std::vector<std::uint8_t>& tail,
                    std::uint64_t& tail_end, const std::uint8_t* fresh, std::size_t n);
  LogIdentity identity_now() const;

  std::string dir_;
  std::string log_path_;
  std::string index_path_;
  std::string link_state_path_;
  Opened log_;
  Opened index_;
  bool reopened_ = false;  // another file stands at a name since the last read()
  LogIdentity identity_;
  std::uint64_t next_ = 1;
  std::uint64_t entries_ = 0;  // entries handed on: those of records 1..entries_
  LogScanner scanner_;
  std::vector<std::uint8_t> log_tail_;    // the last bytes of the records handed on
  std::vector<std::uint8_t> index_tail_;  // the last bytes of the entries handed on
  std::uint64_t tail_end_ = 0;            // where log_tail_ ends
  std::uint64_t index_tail_end_ = 0;
  bool recording_ = true;
  std::optional<process::Nanos> waiting_since_;
  std::uint64_t waiting_records_ = 0;  // records beyond the entries at the last look
  // The last start-up repair worked out (for these sizes).
  std::uint64_t repair_for_log_ = UINT64_MAX;
  std::uint64_t repair_for_index_ = UINT64_MAX;
  std::uint64_t repair_usable_ = 0;
  bool repair_last_sound_ = false;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> entry_block_;
};

}  // namespace drive
