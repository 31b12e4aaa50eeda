#include "mqtt/folder_follow.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "drive/link_state.h"
#include "drive/log_file.h"
#include "drive/time_index.h"
#include "files/file_names.h"
#include "files/io_result.h"
#include "files/own_file.h"

namespace mqtt {
namespace {

constexpr std::size_t kRecord = aldl::kMessage4Length;
constexpr std::size_t kEntry = drive::kTimeEntrySize;
constexpr std::uint64_t kBlockRecords = 4096;

std::uint64_t size_of(int fd) {
  struct stat st{};
  return fd >= 0 && fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool pread_all(int fd, std::uint8_t* to, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t got = pread(fd, to, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

int open_regular(const std::string& path) {
  const files::OwnFile f = files::open_own_file(path, O_RDONLY | O_NONBLOCK);
  if (f.fd < 0) return -1;
  // Reads never wait on a regular file; the flag only kept the open from waiting on a pipe.
  fcntl(f.fd, F_SETFL, fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  return f.fd;
}

}  // namespace

bool locks_list_file(std::string_view proc_locks, dev_t dev, ino_t ino) {
  // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234567 0 EOF"; the device in hex, the inode decimal.
  char want[64];
  const int n = std::snprintf(want, sizeof want, " %02x:%02x:%llu ", major(dev), minor(dev),
                              static_cast<unsigned long long>(ino));
  if (n <= 0) return false;
  return proc_locks.find(std::string_view(want, static_cast<std::size_t>(n))) !=
         std::string_view::npos;
}

FolderFollow::FolderFollow(std::string dir) : dir_(std::move(dir)) {
  block_.resize(kBlockRecords * kRecord);
}

FolderFollow::~FolderFollow() {
  close_files();
  if (watch_fd_ >= 0) close(watch_fd_);
}

void FolderFollow::close_files() {
  if (log_fd_ >= 0) close(log_fd_);
  if (index_fd_ >= 0) close(index_fd_);
  log_fd_ = index_fd_ = -1;
}

std::string FolderFollow::retry() {
  if (watch_fd_ < 0) {
    watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd_ < 0) return files::os_reason(errno);
  }
  // IN_CLOSE_WRITE: a recorder that stops (or is killed) closes the log.
  const int wd = inotify_add_watch(watch_fd_, dir_.c_str(),
                                   IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                       IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                       IN_MOVE_SELF | IN_ONLYDIR);
  if (wd < 0) {
    const int err = errno;
    close(watch_fd_);
    watch_fd_ = -1;
    close_files();
    return files::os_reason(err);
  }
  open_files();
  return "";
}

void FolderFollow::open_files() {
  const std::string log = files::find_case_insensitive(dir_, drive::kLogFileName);
  const std::string index = files::find_companion(log, drive::kTimeIndexFileName);
  struct stat st{};
  const bool same_log = log_fd_ >= 0 && log == log_path_ && stat(log.c_str(), &st) == 0 &&
                        st.st_ino == log_inode_ && st.st_dev == log_dev_;
  if (!same_log) {
    if (log_fd_ >= 0) close(log_fd_);
    log_fd_ = open_regular(log);
    log_path_ = log;
    struct stat now{};
    const ino_t before = log_inode_;
    if (log_fd_ >= 0 && fstat(log_fd_, &now) == 0) {
      log_inode_ = now.st_ino;
      log_dev_ = now.st_dev;
    } else {
      log_inode_ = 0;
    }
    if (before != 0 && log_inode_ != before) {
      next_ = 1;
      restarted_ = true;
    }
    read_size_ = 0;
  }
  if (index_fd_ >= 0) close(index_fd_);
  index_fd_ = open_regular(index);
  index_path_ = index;
  link_state_name_ = drive::link_state_name(log.substr(log.rfind('/') + 1));
  link_state_path_ = files::find_companion(log, link_state_name_);
}

bool FolderFollow::drain_watch() {
  if (watch_fd_ < 0) return false;
  alignas(inotify_event) char buf[4096];
  bool any = false;
  bool gone = false;
  bool names = false;  // a name came, went or changed: look for the two files again
  for (;;) {
    const ssize_t n = ::read(watch_fd_, buf, sizeof buf);
    if (n <= 0) break;
    any = true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) gone = true;
      if (e->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB)) names = true;
      if (e->mask & IN_CLOSE_WRITE) closed_ = true;
      if (e->len > 0 && strcasecmp(e->name, link_state_name_.c_str()) == 0) link_news_ = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  if (names) closed_ = link_news_ = true;
  if (gone) {
    // The folder went (a stick pulled): watch it anew when it is back.
    close(watch_fd_);
    watch_fd_ = -1;
    close_files();
  } else if (names || log_fd_ < 0) {
    open_files();
  }
  return any;
}

std::uint64_t FolderFollow::records() const { return size_of(log_fd_) / kRecord; }

drive::TimeEntry FolderFollow::entry_of(std::uint64_t record) const {
  std::uint8_t bytes[kEntry];
  if (index_fd_ < 0 || record == 0 || !pread_all(index_fd_, bytes, kEntry, (record - 1) * kEntry))
    return {};
  return drive::decode_time_entry(std::span<const std::uint8_t, kEntry>(bytes, kEntry));
}

std::uint64_t FolderFollow::run_start(std::uint64_t record) const {
  const drive::TimeEntry at = entry_of(record);
  if (at.run == 0) return record;
  std::uint64_t lo = 1, hi = record;  // the first record of the run lies in [lo, hi]
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const std::uint32_t run = entry_of(mid).run;
    // Unknown entries (0) are taken as an earlier run: the repair fills only a lost tail.
    if (run != 0 && run >= at.run) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

bool FolderFollow::recording() const {
  if (log_fd_ < 0) return false;
  const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return locks_list_file(text, log_dev_, log_inode_);
}

std::optional<process::Nanos> FolderFollow::waiting_until() const {
  if (!waiting_since_) return std::nullopt;
  return *waiting_since_ + kEntryWaitNs;
}

std::uint64_t FolderFollow::read(process::Nanos now,
                                 const std::function<void(const VanRecord&)>& take) {
  if (log_fd_ < 0) return 0;
  const std::uint64_t size = size_of(log_fd_);
  if (size < read_size_ || size < (next_ - 1) * kRecord) {
    // Cut (datrak's start-up repair) or rewritten: follow it again from the start.
    next_ = 1;
    restarted_ = true;
  }
  read_size_ = size;
  const std::uint64_t whole = size / kRecord;
  const std::uint64_t entries = index_fd_ >= 0 ? size_of(index_fd_) / kEntry : 0;
  std::uint64_t last = whole;
  if (index_fd_ >= 0 && entries < whole) {
    // Records whose entry has not come wait for it, a while.
    if (!waiting_since_) waiting_since_ = now;
    if (now < *waiting_since_ + kEntryWaitNs && recorder_running_) last = entries;
  }
  if (last >= whole || entries >= whole) waiting_since_.reset();
  std::uint64_t taken = 0;
  std::vector<std::uint8_t> index_block;
  while (next_ <= last) {
    const std::uint64_t n = std::min<std::uint64_t>(kBlockRecords, last - next_ + 1);
    if (!pread_all(log_fd_, block_.data(), n * kRecord, (next_ - 1) * kRecord)) break;
    const std::uint64_t with_entries =
        next_ <= entries ? std::min<std::uint64_t>(n, entries - next_ + 1) : 0;
    index_block.resize(n * kEntry);
    std::fill(index_block.begin(), index_block.end(), 0);
    if (with_entries > 0 &&
        !pread_all(index_fd_, index_block.data(), with_entries * kEntry, (next_ - 1) * kEntry))
      std::fill(index_block.begin(), index_block.end(), 0);
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint8_t* p = block_.data() + k * kRecord;
      VanRecord r;
      r.number = next_ + k;
      std::memcpy(r.frame.data(), p, kRecord);
      r.header_ok = drive::header_ok(p);
      unsigned sum = 0;
      for (std::size_t b = 0; b < kRecord; ++b) sum += p[b];
      r.checksum_ok = (sum & 0xFFu) == 0;
      if (k < with_entries)
        r.entry = drive::decode_time_entry(
            std::span<const std::uint8_t, kEntry>(index_block.data() + k * kEntry, kEntry));
      take(r);
    }
    next_ += n;
    taken += n;
  }
  return taken;
}

}  // namespace mqtt
