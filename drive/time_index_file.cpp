#include "drive/time_index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "files/file_lock.h"
#include "files/file_names.h"
#include "files/own_file.h"

namespace drive {

TimeIndexFile::~TimeIndexFile() {
  close();
}

int TimeIndexFile::open(const std::string& dir, std::uint64_t log_records, const std::string& name,
                        Lock lock, std::uint32_t runs_seen) {
  return open_at(files::find_case_insensitive(dir, name), log_records, lock, runs_seen);
}

int TimeIndexFile::open_at(const std::string& path, std::uint64_t log_records, Lock lock,
                           std::uint32_t runs_seen) {
  close();
  refusal_.clear();
  created_ = false;
  path_ = path;
  // Records beside no index at all come from a program that kept none; beside one that lost
  // entries, they may be a run of ours.
  struct stat st {};
  const bool existed = ::lstat(path_.c_str(), &st) == 0;
  const files::OwnFile f = files::open_own_file(path_, O_RDWR | O_CREAT, 0666);
  if (f.refusal != files::OwnFile::Refusal::kNone) {
    refusal_ = files::refusal_text(f);
    return kRefused;
  }
  if (f.fd < 0) return f.error;
  created_ = f.created;
  const int fd = f.fd;
  int err = (lock ? lock : files::lock_exclusive)(fd);  // the log's lock, taken the same way
  if (files::no_locks_here(err)) err = 0;               // and as the log's, tolerated
  if (err == 0) {
    const TimeIndexRepaired r = repair_time_index(fd, log_records);
    err = r.error;
    if (err == 0) {
      const std::uint64_t skip = existed && r.unknown_behind > 0 ? 2 : 1;
      const std::uint64_t next = std::max<std::uint64_t>(
          {r.highest_run + skip, std::uint64_t{runs_seen} + 1, std::uint64_t{1}});
      // Runs stop at kLastRun: readers take anything above it as damage.
      run_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, kLastRun));
    }
    cleared_ = r.cleared;
  }
  if (err != 0) {
    ::close(fd);
    return err;
  }
  fd_ = fd;
  return 0;
}

int TimeIndexFile::write(std::uint64_t record, const TimeEntry& entry) {
  if (fd_ < 0 || record == 0) return EBADF;
  std::array<std::uint8_t, kTimeEntrySize> bytes{};
  encode_time_entry(entry, bytes);
  // Record 3 goes to byte 32; record 0, refused above, would wrap around.
  const auto at = static_cast<off_t>((record - 1) * kTimeEntrySize);
  ssize_t n;
  do {
    n = ::pwrite(fd_, bytes.data(), bytes.size(), at);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(bytes.size())) return 0;
  const int err = n < 0 ? errno : EIO;
  // Cuts at this entry's start, dropping all behind it, so records must come in rising order.
  if (n > 0) (void)::ftruncate(fd_, at);  // no torn entry; the next start fills the gap
  return err;
}

void TimeIndexFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace drive
