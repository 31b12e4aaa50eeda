#include "web/log_watch.h"

#include <strings.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "drive/link_state.h"
#include "drive/log_file.h"
#include "drive/time_index.h"
#include "files/io_result.h"

namespace web {
namespace {

bool is_log(const char* name) {
  return strcasecmp(name, drive::kLogFileName) == 0;
}
bool is_index(const char* name) {
  return strcasecmp(name, drive::kTimeIndexFileName) == 0;
}
bool is_link_state(const char* name) {
  static const std::string state = drive::link_state_name(drive::kLogFileName);
  return strcasecmp(name, state.c_str()) == 0;
}

}  // namespace

LogWatch::~LogWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogWatch::watch_folder() {
  constexpr std::uint32_t kMask = IN_MODIFY | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE |
                                  IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;
  const int wd = ::inotify_add_watch(fd_, dir_.c_str(), kMask);
  // A folder moved away keeps its old watch: it no longer is the folder at our path.
  if (folder_ >= 0 && wd != folder_) ::inotify_rm_watch(fd_, folder_);
  folder_ = wd;
  return wd >= 0;
}

std::string LogWatch::open(const std::string& dir) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return "cannot watch '" + dir + "': " + files::os_reason(errno);
  dir_ = dir;
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
  if (!watch_folder()) return "cannot watch '" + dir + "': " + files::os_reason(errno);
  const auto slash = dir_.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : dir_.substr(0, slash);
  name_ = slash == std::string::npos ? dir_ : dir_.substr(slash + 1);
  // Without it the folder is still watched; only its coming back would go unseen.
  parent_ =
      ::inotify_add_watch(fd_, parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD);
  return "";
}

WatchEvents LogWatch::read_events() {
  WatchEvents w;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      inotify_event e;
      std::memcpy(&e, p, sizeof e);
      const char* name = p + sizeof(inotify_event);
      p += sizeof(inotify_event) + e.len;
      if (e.mask & IN_Q_OVERFLOW) {
        w.overflow = true;
        if (folder_ < 0) watch_folder();
        continue;
      }
      if (e.wd == parent_ && e.wd != folder_) {
        // The folder's name made again (or a folder moved there): watch what stands there now.
        if (e.len != 0 && name == name_ && (e.mask & (IN_CREATE | IN_MOVED_TO))) {
          watch_folder();
          w.names_changed = true;
        }
        continue;
      }
      if (e.wd != folder_) continue;  // a watch given up before
      if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) w.names_changed = true;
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
  return w;
}

}  // namespace web
