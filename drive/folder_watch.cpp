#include "drive/folder_watch.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "drive/link_state.h"
#include "drive/log_file.h"
#include "drive/time_index.h"
#include "files/io_result.h"

namespace drive {
namespace {

bool is_log(const char* name) { return strcasecmp(name, kLogFileName) == 0; }
bool is_index(const char* name) { return strcasecmp(name, kTimeIndexFileName) == 0; }
bool is_link_state(const char* name) {
  static const std::string state = link_state_name(kLogFileName);
  return strcasecmp(name, state.c_str()) == 0;
}

constexpr std::uint32_t kFolderMask = IN_MODIFY | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE |
                                      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;

}  // namespace

std::uint64_t mount_of(int fd, const std::string& path) {
  struct statx st {};
  const int dir = path.empty() ? fd : AT_FDCWD;
  const int flags = path.empty() ? AT_EMPTY_PATH : 0;
  if (::statx(dir, path.c_str(), flags, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID))
    return 0;
  return st.stx_mnt_id;
}

FolderWatch::~FolderWatch() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (mounts_fd_ >= 0) ::close(mounts_fd_);
}

bool FolderWatch::watch_folder() {
  const int wd = ::inotify_add_watch(inotify_fd_, dir_.c_str(), kFolderMask);
  folder_error_ = wd < 0 ? errno : 0;
  // A folder moved away keeps its old watch: it no longer is the folder at our path.
  if (folder_ >= 0 && wd != folder_) ::inotify_rm_watch(inotify_fd_, folder_);
  folder_ = wd;
  folder_mount_ = wd >= 0 ? mount_of(-1, dir_) : 0;
  return wd >= 0;
}

void FolderWatch::watch_parent() {
  // Without it the folder is still watched; only its coming back would go unseen.
  if (parent_ < 0)
    parent_ = ::inotify_add_watch(inotify_fd_, parent_dir_.c_str(),
                                  IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD);
}

std::string FolderWatch::open(const std::string& dir) {
  dir_ = dir;
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
  const auto slash = dir_.rfind('/');
  parent_dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : dir_.substr(0, slash);
  name_ = slash == std::string::npos ? dir_ : dir_.substr(slash + 1);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (epoll_fd_ < 0 || inotify_fd_ < 0) return files::os_reason(errno);
  epoll_event in{};
  in.events = EPOLLIN;
  in.data.fd = inotify_fd_;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, inotify_fd_, &in) != 0) return files::os_reason(errno);
  // The mount table tells a change as an exceptional condition (POLLPRI), never as data.
  mounts_fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (mounts_fd_ >= 0) {
    epoll_event pri{};
    pri.events = EPOLLPRI;
    pri.data.fd = mounts_fd_;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, mounts_fd_, &pri) != 0) {
      ::close(mounts_fd_);
      mounts_fd_ = -1;
    }
  }
  watch_folder();
  watch_parent();
  return "";
}

std::string FolderWatch::retry() {
  if (inotify_fd_ < 0) return files::os_reason(EBADF);
  watch_parent();
  if (folder_ < 0 && !watch_folder()) return files::os_reason(folder_error_);
  return "";
}

FolderNews FolderWatch::read_events() {
  FolderNews w;
  if (epoll_fd_ < 0) return w;
  // Which of the two woke the set does not matter: both are looked at. (A change of the mount
  // table is told once, to the first look, which may have been the caller's poll of the set.)
  epoll_event ready[2];
  (void)::epoll_wait(epoll_fd_, ready, 2, 0);
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      inotify_event e;
      std::memcpy(&e, p, sizeof e);
      const char* name = p + sizeof(inotify_event);
      p += sizeof(inotify_event) + e.len;
      if (e.mask & IN_Q_OVERFLOW) {
        w.overflow = true;
        continue;
      }
      if (e.wd == parent_ && e.wd != folder_) {
        if (e.mask & IN_IGNORED) parent_ = -1;
        // The folder's name made again (or a folder moved there): watch what stands there now.
        if (e.len != 0 && name == name_ && (e.mask & (IN_CREATE | IN_MOVED_TO))) {
          watch_folder();
          w.names_changed = true;
        }
        continue;
      }
      if (e.wd != folder_) continue;  // a watch given up before
      if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) w.names_changed = true;
      if (e.mask & IN_IGNORED) {
        // Removed, or unmounted: what stands at the path now (if anything) is watched instead.
        folder_ = -1;
        watch_folder();
        w.names_changed = true;
        continue;
      }
      if (e.len == 0) continue;
      const bool log = is_log(name);
      if (is_link_state(name)) {
        if (e.mask & (IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM))
          w.link_changed = true;
        continue;
      }
      if (!log && !is_index(name)) continue;
      if (e.mask & (IN_MODIFY | IN_ATTRIB)) w.log_written = true;
      if (e.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) w.names_changed = true;
      if (log && (e.mask & IN_OPEN)) w.opened = true;
      if (log && (e.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))) w.closed = true;
    }
  }
  if (w.overflow) {
    // Whatever was lost, the folder at the path is the one to watch.
    watch_folder();
    w.names_changed = true;
  } else if (folder_ < 0) {
    if (watch_folder()) w.names_changed = true;
  } else if (mounts_fd_ >= 0 && mount_of(-1, dir_) != folder_mount_) {
    // Mounted again at the same place (or the folder's mount went): the folder at the path now.
    watch_folder();
    w.names_changed = true;
  }
  if (parent_ < 0) watch_parent();
  w.folder_gone = folder_ < 0;
  return w;
}

}  // namespace drive
