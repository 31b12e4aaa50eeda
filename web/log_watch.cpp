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

std::string LogWatch::open(const std::string& dir) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return "cannot watch '" + dir + "': " + files::os_reason(errno);
  constexpr std::uint32_t kMask = IN_MODIFY | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE |
                                  IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
  if (::inotify_add_watch(fd_, dir.c_str(), kMask) < 0)
    return "cannot watch '" + dir + "': " + files::os_reason(errno);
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
        continue;
      }
      if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) w.names_changed = true;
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
