#include "drive/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "drive/log_repair.h"
#include "drive/time_index.h"
#include "files/file_lock.h"
#include "files/file_names.h"
#include "files/io_result.h"
#include "files/own_file.h"
#include "files/read_at.h"
#include "process/exit_chain.h"

namespace drive {

namespace {
constexpr auto kSyncInterval = std::chrono::seconds(1);
constexpr std::int64_t kRecord = static_cast<std::int64_t>(aldl::kMessage4Length);

// Record `record`'s entry in the index at `path`, as the repair reads it. An index that cannot
// be read says nothing.
EntryRead index_entry(const std::string& path, std::uint64_t record) {
  EntryRead read;
  if (path.empty() || record == 0) return read;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return read;
  struct stat st {};
  std::array<std::uint8_t, kTimeEntrySize> e{};
  const auto at = static_cast<std::int64_t>((record - 1) * kTimeEntrySize);
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size < at + static_cast<std::int64_t>(kTimeEntrySize)) {
      read.state = EntryState::kMissing;
    } else if (files::read_at(fd, e.data(), e.size(), static_cast<std::uint64_t>(at))) {
      const bool zeros = std::all_of(e.begin(), e.end(), [](std::uint8_t b) { return b == 0; });
      read.state = zeros ? EntryState::kUnknown : EntryState::kWritten;
      read.run = decode_time_entry(e).run;
    }
  }
  ::close(fd);
  return read;
}
}  // namespace

std::string drive_a_directory() {
  const char* dir = std::getenv(kDriveEnvVar);
  return dir && *dir ? std::string(dir) : std::string(".");
}

// State the background sync and the exit work share with the log; it outlives the LogFile
// when the exit chain still holds it. Every sync runs under `mutex`: the background thread's,
// sync_now()'s and the last one, so no two sync, or close a descriptor, at once.
struct LogFile::Shared {
  Sync sync_fn;
  int fd = -1;
  int companion_fd = -1;  // changed only under `mutex`
  // The folder of a log or companion this run created, synced once with the next sync: a new
  // file's name is the folder's data (vfat even keeps the file's own place there), which no sync
  // of the file itself writes.
  int directory_fd = -1;  // changed only under `mutex`
  std::string folder;     // the log's folder, for a companion created later
  std::atomic<bool> dirty{false};
  std::atomic<int> error{0};
  std::atomic<int> companion_error{0};
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread syncer;  // declared last: joined before the rest is destroyed

  // The companion first: its journal commit may store the log's new size, and the log's own
  // sync right after it writes the data behind that size at once. Call with `mutex` held.
  int sync() {
    dirty = false;
    if (companion_fd >= 0) {
      if (const int err = sync_fn(companion_fd, SyncOf::kData); err != 0) {
        int none = 0;
        companion_error.compare_exchange_strong(none, err);
      }
    }
    const int err = sync_fn(fd, SyncOf::kData);
    if (err != 0) {
      int none = 0;
      error.compare_exchange_strong(none, err);
    }
    if (directory_fd >= 0) {
      // Best effort: a file system that cannot sync a folder loses nothing more than before.
      (void)sync_fn(directory_fd, SyncOf::kFolder);
      ::close(directory_fd);
      directory_fd = -1;
    }
    return err;
  }

  // The folder is synced with the next sync (a file in it is new). Call with `mutex` held.
  void sync_folder_next() {
    if (directory_fd < 0 && !folder.empty())
      directory_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }

  void start_syncer() {
    if (syncer.joinable()) return;
    syncer = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mutex);
      // The run's first record at once, then each second: a new log's name and first records
      // reach the medium within a poll (vfat keeps a new file's entry apart from its data).
      for (bool first = true; !stop.stop_requested(); first = false) {
        if (!first) wake.wait_for(lock, stop, kSyncInterval, [] { return false; });
        if (!stop.stop_requested() && dirty) sync();
      }
    });
  }

  // Stops the background sync and syncs what it has not yet synced.
  void finish() {
    if (syncer.joinable()) {
      syncer.request_stop();
      syncer.join();
    }
    std::lock_guard lock(mutex);
    if (fd >= 0 && dirty) sync();
  }
};

LogFile::LogFile(Sync sync, Lock lock)
    : lock_(lock ? lock : files::lock_exclusive), shared_(std::make_shared<Shared>()) {
  shared_->sync_fn = sync ? std::move(sync) : [](int fd, SyncOf what) {
    // A folder's entries are its data, but fdatasync promises only a file's.
    const int r = what == SyncOf::kFolder ? fsync(fd) : fdatasync(fd);
    return r == 0 ? 0 : errno;
  };
}

LogFile::~LogFile() {
  close();
}

bool LogFile::is_open() const {
  return shared_->fd >= 0;
}
int LogFile::sync_error() const {
  return shared_->error;
}

OpenResult LogFile::open(const std::string& dir, const std::string& name) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return {OpenOutcome::kNoDiskette, errno};
  if (!S_ISDIR(st.st_mode)) return {OpenOutcome::kNoDiskette, ENOTDIR};
  if (access(dir.c_str(), X_OK) != 0) return {OpenOutcome::kNoDiskette, errno};

  path_ = files::find_case_insensitive(dir, name);
  OpenOutcome outcome = OpenOutcome::kOpened;
  constexpr int kFlags = O_RDWR | O_APPEND;
  files::OwnFile f = files::open_own_file(path_, kFlags);
  if (f.fd < 0 && f.refusal == files::OwnFile::Refusal::kNone && f.error == ENOENT) {
    // Never O_TRUNC: a log that appeared meanwhile is appended to, not emptied.
    f = files::open_own_file(path_, kFlags | O_CREAT, 0666);
    if (f.fd < 0 && f.refusal == files::OwnFile::Refusal::kNone)
      return {OpenOutcome::kCreateFailed, f.error};
    if (f.created) outcome = OpenOutcome::kCreated;
  }
  if (f.refusal != files::OwnFile::Refusal::kNone) {
    refusal_ = files::refusal_text(f);
    return {OpenOutcome::kRefused, 0};
  }
  if (f.fd < 0) return {OpenOutcome::kNoDiskette, f.error};
  const int fd = f.fd;
  if (const int err = lock_(fd); err == EWOULDBLOCK) {
    // Another recorder: name it while its lock is still there to be seen.
    lock_holder_ = files::lock_holder(path_);
    ::close(fd);
    return {OpenOutcome::kLocked, err};
  } else if (files::no_locks_here(err)) {
    unlocked_ = true;  // a file system that knows no flock (some network mounts)
  } else if (err != 0) {
    ::close(fd);
    return {OpenOutcome::kNoDiskette, err};
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->fd = fd;
    shared_->folder = dir;
    if (outcome == OpenOutcome::kCreated) shared_->sync_folder_next();
  }
  process::install_exit_procedure([shared = shared_] { shared->finish(); });
  return {outcome, 0};
}

int LogFile::seek_end(const std::string& index_path, const LastRun& last_run) {
  const int fd = shared_->fd;
  if (fd < 0) return files::io::kFileNotOpen;
  struct stat st {};
  if (fstat(fd, &st) != 0) return files::io_code_from_errno(errno);
  tail_ = 0;
  non_replies_ = 0;
  torn_ = false;
  no_log_ = false;
  displaced_.reset();
  end_ = st.st_size;
  // What a power cut can have left, in one read of the end: the records of the last 64 KiB and
  // the incomplete tail behind them.
  const std::int64_t whole = st.st_size - st.st_size % kRecord;
  const std::int64_t from = whole - std::min(whole, kRepairReach);
  std::vector<std::uint8_t> end(static_cast<std::size_t>(st.st_size - from));
  // An end that cannot be read is left as it is: the drive is still worth recording.
  if (!files::read_at(fd, end.data(), end.size(), static_cast<std::uint64_t>(from)))
    return files::io::kOk;
  const EndRepair plan = plan_end_repair(end, from, [&](std::uint64_t record) {
    return written_when_cut(index_entry(index_path, record), record, last_run);
  });
  if (plan.no_log) {
    no_log_ = true;
    // Only then the whole file: an older recorder's log that lines up again is told apart.
    std::vector<std::uint8_t> whole_file;
    if (std::optional<LinedUp> lined = line_up_file(fd, whole_file);
        lined && lined->lines_up && !lined->stray.empty())
      displaced_ = std::move(lined);
    return files::io::kOk;
  }
  non_replies_ = plan.zero_records;
  torn_ = plan.torn;
  end_ = st.st_size - static_cast<std::int64_t>(plan.cut_bytes);
  tail_ = static_cast<std::int64_t>(plan.cut_bytes);
  return files::io::kOk;
}

int LogFile::append(std::span<const std::uint8_t, aldl::kMessage4Length> record) {
  const int fd = shared_->fd;
  if (fd < 0) return files::io::kFileNotOpen;
  if (no_log_) return files::io::kDataError;  // refused by seek_end: never appended to
  // A failed sync may have lost records that were written: stop as for a failed write.
  if (const int err = shared_->error) return files::io_code_from_errno(err);
  if (tail_ > 0) {
    if (ftruncate(fd, end_) != 0) return files::io_code_from_errno(errno);
    tail_ = 0;
  }
  ssize_t n;
  do {
    n = ::write(fd, record.data(), record.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(record.size())) {
    end_ += kRecord;
    shared_->dirty = true;
    shared_->start_syncer();
    return files::io::kOk;
  }
  const int code = n < 0 ? files::io_code_from_errno(errno) : files::io::kDiskWriteError;
  // Back to the last whole record; if even that fails, there is nothing better to do.
  [[maybe_unused]] const int cut = ftruncate(fd, end_);
  return code;
}

int LogFile::sync_now() {
  if (shared_->fd < 0) return files::io::kFileNotOpen;
  std::lock_guard lock(shared_->mutex);
  return files::io_code_from_errno(shared_->sync());
}

void LogFile::attach_companion(int fd, bool created) {
  std::lock_guard lock(shared_->mutex);
  shared_->companion_fd = fd;
  if (fd >= 0 && created) shared_->sync_folder_next();
}

void LogFile::companion_written() {
  shared_->dirty = true;
  shared_->start_syncer();
}

int LogFile::companion_sync_error() const {
  return shared_->companion_error;
}

void LogFile::close() {
  shared_->finish();
  std::lock_guard lock(shared_->mutex);
  if (shared_->directory_fd >= 0) ::close(shared_->directory_fd);
  shared_->directory_fd = -1;
  if (shared_->fd >= 0) ::close(shared_->fd);
  shared_->fd = -1;
  shared_->companion_fd = -1;
}

}  // namespace drive
