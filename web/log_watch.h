#pragma once
// Watches the log folder with inotify: one watch on the folder, which reports its files'
// writes, opens, closes, creations, renames and removals by name. No timer: the descriptor
// becomes readable when something happened, and the server sleeps in its event loop until then.

#include <string>

namespace web {

struct WatchEvents {
  bool log_written = false;    // the log or the index grew or changed
  bool opened = false;         // the log was opened (a recorder may be starting)
  bool closed = false;         // the log was closed (a recorder may have stopped)
  bool names_changed = false;  // a file appeared, went or was renamed
  bool link_changed = false;   // the recorder replaced its link-state file
  bool overflow = false;       // events were lost: look at everything
};

class LogWatch {
 public:
  LogWatch() = default;
  ~LogWatch();
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // Returns "" or the reason the folder cannot be watched.
  std::string open(const std::string& dir);
  int fd() const { return fd_; }
  // Reads every event queued (non-blocking) and sums them up.
  WatchEvents read_events();

 private:
  int fd_ = -1;
};

}  // namespace web
