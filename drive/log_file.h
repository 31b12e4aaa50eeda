#pragma once
// The log store: abs_4.dat on "drive A:", 38-byte records back to back, no header.
//
// Drive A: is a directory: $ALDL_DRIVE_A, or the current directory without it. The log's name
// matches a file already there without regard to letter case, so the viewer's abs_4.DAT and
// the logger's abs_4.dat are the same file.
//
// The end is found from the file's size, so start-up costs the same for every log. What a
// full disk or a power cut leaves at the end (an incomplete record, records of zeros, the last
// reply torn: drive/log_repair.h) is cut before the first append, so new records always start
// at a multiple of 38; every reply datrak really received stays, a bad checksum and all. The
// repair looks only at the last 64 KiB, for every file alike: a file whose end is neither
// replies nor that damage within them is no log (no_log()), is never appended to and is left
// untouched. Each record is one write(2) straight to the file, with no buffer
// of our own; a write that fails or stores fewer than 38 bytes is cut back to the last whole
// record, so what was written before stays readable and no partial record is left.
//
// Only our own file: the name is opened as files/own_file.h says (no link of another user
// followed, nothing but a regular file written), so nothing planted beside the log is cut or
// appended to; a refusal is kRefused.
//
// One recorder per log: the log is opened for appending (every write lands at the end, whatever
// happened to the file meanwhile) and held under an exclusive flock from the open to the close,
// so a second datrak on the same log is refused before it touches the line. On a file system
// that knows no flock (some network mounts) the log is recorded unlocked and unlocked() says so,
// for the recorder to warn once. Readers (dtcview, dtcdump) take no lock.
//
// Durability: a background thread calls fdatasync at once after a run's first record and then
// at most a second after a record was written, so a slow medium never holds up the poll loop;
// when this run created the log or its companion, their folder is synced with the next sync
// (the names are the folder's data: on vfat a cut lost the whole first run); close() syncs once
// more. Every sync, the background thread's, sync_now()'s and the last, runs under one lock, so
// no two run at once. A failed sync means records may be lost: the next append reports it. The
// final sync also runs as exit work, on every way out (Ctrl-C included). A companion file (the time
// index) can be synced together with the log, right before it; its sync failures are kept apart and
// never stop the recording. That order matters after a power cut: ext4 stores an append's new size
// with any journal commit (the companion's sync forces one), and the log's sync right after it
// writes the data behind that size; the other order left such a size without its data until the
// next sync, a second later, and a cut then left the last records as zeros. No order closes the gap
// for good (the file system also commits on its own), so the cut of non-replies at start-up is
// what keeps a power cut's zeros out of the log. A file-size limit shows up as a failed write once
// the program ignores SIGXFSZ, which each program that writes files does at start-up.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "aldl/frames.h"
#include "drive/log_lineup.h"
#include "drive/log_repair.h"

namespace drive {

inline constexpr const char* kLogFileName = "abs_4.dat";
inline constexpr const char* kDriveEnvVar = "ALDL_DRIVE_A";

// The directory that stands for drive A: ($ALDL_DRIVE_A, "." when unset or empty).
std::string drive_a_directory();

enum class OpenOutcome {
  kOpened,        // an existing log, open for reading and writing
  kCreated,       // there was none; an empty one was created
  kNoDiskette,    // the directory is missing or unusable, or the log cannot be opened
  kCreateFailed,  // there was none and it cannot be created
  kLocked,        // another recorder holds the log; nothing was changed
  kRefused,       // a link of another user, or not a regular file: refusal() says which
};

struct OpenResult {
  OpenOutcome outcome;
  int os_error = 0;  // errno of the failure, 0 on success
};

class LogFile {
 public:
  // What a sync is for: a file's data (the log, its companion), or a folder's entries.
  enum class SyncOf { kData, kFolder };
  // Syncs `fd` to the medium (fdatasync for data, fsync for a folder); returns 0 or an errno
  // value. Every sync of the log store goes through it; tests replace it to count or fail them.
  using Sync = std::function<int(int fd, SyncOf what)>;
  // Takes the exclusive lock on `fd`: 0, EWOULDBLOCK, or an errno. Tests replace it.
  using Lock = int (*)(int fd);

  explicit LogFile(Sync sync = {}, Lock lock = {});
  ~LogFile();  // close()
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens or creates the log `name` in `dir` and locks it; never truncates an existing one.
  OpenResult open(const std::string& dir, const std::string& name = kLogFileName);
  // Finds the end from the file's size, before what a power cut left there (cut before the
  // first append; an end that cannot be read is left as it is). `index_path`: the time index
  // beside the log, and `last_run`: how the last run beside it ended; together they tell a torn
  // reply ("": no index, no reply is taken as torn). Returns an I/O result code: 0, 103 when
  // not open, or the code of a failed fstat.
  int seek_end(const std::string& index_path = "", const LastRun& last_run = {});
  // After seek_end(): the whole records of zeros at the end, to be cut.
  std::uint64_t non_replies_cut() const { return non_replies_; }
  // After seek_end(): the last reply was torn by a power cut, and is cut too.
  bool torn_cut() const { return torn_; }
  // After seek_end(): the file is no log; append() refuses it (154) and nothing was changed.
  bool no_log() const { return no_log_; }
  // With no_log(): the records line up again at the reply headers behind a few stray bytes (an
  // older recorder appended behind a full disk's tail, displacing every record after it);
  // nullopt when they do not. The file is still never appended to.
  const std::optional<LinedUp>& displaced() const { return displaced_; }
  // Appends one record at the end. Returns 0, or the I/O result code of the failure (101 for a
  // short write, 103 when not open); after a failure the file holds whole records only.
  int append(std::span<const std::uint8_t, aldl::kMessage4Length> record);
  // Syncs now, as the background sync does (waiting for one that runs); returns 0 or the I/O
  // result code of the failed sync of the log.
  int sync_now();
  // Stops the background sync, syncs and closes; a closed log stays closed. Never reports.
  void close();

  // Syncs `fd` just before the log each time the log is synced (-1: no companion). The descriptor
  // must stay open until close() or the next call. `created`: this run created the companion,
  // whose name is then synced with the folder at the next sync.
  void attach_companion(int fd, bool created = false);
  // The companion was written: it is synced within a second, as a record is.
  void companion_written();
  // The first failed sync of the companion as an errno value, 0 if none.
  int companion_sync_error() const;

  bool is_open() const;
  const std::string& path() const { return path_; }
  // After kLocked: the recorder holding the log ("datrak (pid 1234)"), "" when not known.
  const std::string& lock_holder() const { return lock_holder_; }
  // After kRefused: why, to follow the path ("is not a regular file (a named pipe)").
  const std::string& refusal() const { return refusal_; }
  // Open without a lock, because the file system knows none.
  bool unlocked() const { return unlocked_; }
  // How the lock is taken, for a companion file to be locked alike.
  Lock lock_function() const { return lock_; }
  // Byte offset at which the next record lands.
  std::int64_t end_offset() const { return end_; }
  // The first sync failure of the run as an errno value, 0 if none.
  int sync_error() const;

 private:
  struct Shared;

  std::string path_;
  std::string lock_holder_;
  std::string refusal_;
  Lock lock_;
  bool unlocked_ = false;
  std::int64_t end_ = 0;
  std::int64_t tail_ = 0;  // bytes still to be cut behind end_ (an incomplete record, non-replies)
  std::uint64_t non_replies_ = 0;
  bool torn_ = false;
  bool no_log_ = false;
  std::optional<LinedUp> displaced_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace drive
