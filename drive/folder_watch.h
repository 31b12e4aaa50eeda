#pragma once
// Watches the recorder's folder: one inotify watch on the folder, which reports its files'
// writes, opens, closes, creations, renames and removals by name; one on the folder above, which
// sees the folder itself made again (removed and made anew, a folder renamed there); and a watch
// on the mount table (/proc/self/mountinfo), since a stick unmounted and mounted again at the
// same place gives no event in the folder above, and a watch kept open over a lazy unmount sees
// nothing at all. On every change of the mount table the folder's mount is compared with the one
// watched, and a new one is watched instead.
//
// One descriptor to wait on (an epoll set of the two), readable when something may have
// happened; no timer. Lost events (the queue overflowed) are said, so that the caller looks at
// everything again.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace drive {

struct FolderNews {
  bool log_written = false;    // the log or the index grew or changed
  bool opened = false;         // the log was opened (a recorder may be starting)
  bool closed = false;         // the log was closed (a recorder may have stopped)
  bool names_changed = false;  // a file came, went or was renamed; the folder itself; a remount
  bool link_changed = false;   // the recorder replaced its link-state file
  bool overflow = false;       // events were lost: look at everything
  bool folder_gone = false;    // the folder is no longer there to watch (watched again once back)
  bool any() const {
    return log_written || opened || closed || names_changed || link_changed || overflow ||
           folder_gone;
  }
};

class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts watching `dir`. "" or the reason nothing can be watched (no inotify); a folder that
  // is not there yet is no failure: watching() is false until it comes.
  std::string open(const std::string& dir);
  int fd() const { return epoll_fd_; }
  // Whether the folder itself is watched now.
  bool watching() const { return folder_ >= 0; }
  // Tries again to watch the folder (and the folder above): for a caller's timer while it is
  // not watched and the folder above may be missing too. "" or the reason.
  std::string retry();
  // Reads every event queued (without waiting) and sums them up.
  FolderNews read_events();

 private:
  // Watches the folder at its path anew (whatever stands there now); false when it is not there.
  bool watch_folder();
  void watch_parent();

  int epoll_fd_ = -1;
  int inotify_fd_ = -1;
  int mounts_fd_ = -1;  // /proc/self/mountinfo, -1 where there is none
  int folder_ = -1;     // the folder's watch, -1 while it is gone
  int parent_ = -1;     // the watch on the folder above it
  std::uint64_t folder_mount_ = 0;  // the mount the watched folder lies on (0: unknown)
  int folder_error_ = 0;            // errno of the last failed watch of the folder
  std::string dir_;
  std::string parent_dir_;
  std::string name_;  // the folder's own name in the folder above
};

// The mount that `path` (or, with an empty path, the open `fd`) lies on, as statx names it: a
// number no other mount had since boot. 0 when the kernel does not say.
std::uint64_t mount_of(int fd, const std::string& path);

}  // namespace drive
