#pragma once
// Whole-file locks between our own programs, and who holds a file or device.
//
// The lock is flock(2): it belongs to the open file description, so it dies with the process
// that holds it (a kill -9 included) and never outlives a crash. It is advisory: it keeps our
// programs apart and stops nobody else.
//
// The holders are looked up in /proc: a flock through /proc/locks, any open descriptor through
// /proc/*/fd. Both see only what this user may read (everything as root, one's own processes
// otherwise), so an empty answer means "none found", not "none".

#include <sys/types.h>

#include <string>
#include <vector>

namespace files {

// Takes an exclusive lock on `fd` without waiting. Returns 0, EWOULDBLOCK when another open
// of the file holds it, or the errno of another failure.
int lock_exclusive(int fd);

// The failure of lock_exclusive says only that this file system knows no flock (ENOLCK,
// EOPNOTSUPP, ENOSYS): the file can be used, just not locked.
bool no_locks_here(int err);

// "datrak (pid 1234)": the process holding a flock on `path`, or "" when none is found.
std::string lock_holder(const std::string& path);

// Whether /proc/locks lists a flock on the file open as `fd`, without naming the holder: one read
// of a small file, no walk of any process. `sure` is false when the list lacks it but came in more
// than one page (locks let go between pages move the rest up, so a line can be missed); asking
// again then is cheap. Use lock_holder() for the message that names who holds it.
struct LockListing {
  bool held = false;
  bool sure = true;
};
LockListing lock_listing(int fd);

// "minicom (pid 77)" for every other process that has `path` open, as far as /proc shows.
std::vector<std::string> open_holders(const std::string& path);

// "name (pid N)", from /proc/N/comm ("pid N" alone when the name cannot be read); every byte
// of the name that is not printable ASCII (an escape, a control, a byte of UTF-8) shows as '?'.
std::string describe_process(pid_t pid);

}  // namespace files
