#pragma once
// Watches the log folder with inotify: one watch on the folder, which reports its files'
// writes, opens, closes, creations, renames and removals by name, and one on the folder above,
// which sees the folder itself made again (a stick pulled and plugged back, a folder removed
// and made anew): the folder's watch is then renewed. No timer: the descriptor becomes readable
// when something happened, and the server sleeps in its event loop until then.

#include <string>

namespace web {

struct WatchEvents {
  bool log_written = false;    // the log or the index grew or changed
  bool opened = false;         // the log was opened (a recorder may be starting)
  bool closed = false;         // the log was closed (a recorder may have stopped)
  bool names_changed = false;  // a file appeared, went or was renamed, or the folder itself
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
  // Watches the folder at its path anew (whatever now stands there); false when it is not there.
  bool watch_folder();

  int fd_ = -1;
  int folder_ = -1;  // the folder's watch, -1 while it is gone
  int parent_ = -1;  // the watch on the folder above it
  std::string dir_;
  std::string name_;  // the folder's own name in the folder above
};

}  // namespace web
