#include "files/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace files {
namespace {

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The same file: for devices the device number, else the inode on its file system.
bool same_file(const struct stat& a, const struct stat& b) {
  if ((S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) || (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)))
    return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int lock_exclusive(int fd) {
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  return errno == EAGAIN ? EWOULDBLOCK : errno;
}

bool no_locks_here(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS;
}

std::string describe_process(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name) || name.empty()) return "pid " + std::to_string(pid);
  // Any process names itself (PR_SET_NAME), another user's too: an escape sequence in it must
  // not reach our messages, and so the terminal, as anything but text.
  for (char& c : name)
    if (c < 0x20 || c > 0x7E) c = '?';
  return name + " (pid " + std::to_string(pid) + ")";
}

namespace {

// /proc/locks as it reads now. `pieces`: how many reads brought bytes (1: one snapshot).
std::string read_proc_locks(int* pieces = nullptr) {
  std::string text;
  if (pieces) *pieces = 0;
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (pieces) ++*pieces;
  }
  ::close(fd);
  return text;
}

// The pid of the flock on the file of `st` in /proc/locks' text, or 0.
pid_t holder_in(const std::string& text, const struct stat& st) {
  // Lines read "1: FLOCK  ADVISORY  WRITE 1234 00:2a:5678 0 EOF"; waiters carry "->" and are
  // skipped. The device is the file system's (major:minor in hex), the inode in decimal.
  std::istringstream locks(text);
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string ordinal, kind, mode, access, where;
    long pid = 0;
    if (!(in >> ordinal >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> where)) continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_no, &minor_no, &inode) != 3) continue;
    if (makedev(major_no, minor_no) == st.st_dev && inode == st.st_ino && pid > 0)
      return static_cast<pid_t>(pid);
  }
  return 0;
}

// The pid in the "lock:" line of a flock in /proc/PID/fdinfo/FD's text, or 0.
pid_t flock_in_fdinfo(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("lock:")) continue;
    std::istringstream in(line.substr(5));
    std::string ordinal, kind, mode, access;
    long pid = 0;
    if (!(in >> ordinal >> kind) || kind != "FLOCK") continue;
    if (in >> mode >> access >> pid && pid > 0) return static_cast<pid_t>(pid);
  }
  return 0;
}

// Every descriptor open on the file, asked for its own locks: slower than /proc/locks, but each
// answer is the kernel's view of that one file at that moment.
pid_t holder_by_descriptors(const struct stat& target) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (const dirent* p = readdir(proc)) {
    if (!all_digits(p->d_name)) continue;
    const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;  // another user's process: not ours to see
    while (const dirent* f = readdir(fds)) {
      struct stat st {};
      if (!all_digits(f->d_name)) continue;
      if (::stat((fd_dir + "/" + f->d_name).c_str(), &st) != 0 || !same_file(st, target)) continue;
      std::ifstream info(std::string("/proc/") + p->d_name + "/fdinfo/" + f->d_name);
      std::ostringstream text;
      text << info.rdbuf();
      if ((found = flock_in_fdinfo(text.str())) > 0) break;
    }
    closedir(fds);
    if (found > 0) break;
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string lock_holder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  pid_t pid = holder_in(read_proc_locks(), st);
  // The kernel hands /proc/locks out a page per read, and a lock let go between two reads
  // moves the rest of the list up, so the next page can start past the holder (or past the
  // end): a list that lacks it proves nothing on a busy machine, the descriptors are asked.
  if (pid == 0) pid = holder_by_descriptors(st);
  return pid > 0 ? describe_process(pid) : "";
}

LockListing lock_listing(int fd) {
  LockListing l;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return l;
  int pieces = 0;
  l.held = holder_in(read_proc_locks(&pieces), st) > 0;
  l.sure = l.held || pieces <= 1;
  return l;
}

std::vector<std::string> open_holders(const std::string& path) {
  std::vector<std::string> found;
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const pid_t self = getpid();
  while (const dirent* p = readdir(proc)) {
    if (!all_digits(p->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(p->d_name));
    if (pid == self) continue;
    const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;  // another user's process: not ours to see
    bool holds = false;
    while (const dirent* f = readdir(fds)) {
      struct stat st {};
      if (!all_digits(f->d_name)) continue;
      if (::stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 && same_file(st, target)) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (holds) found.push_back(describe_process(pid));
  }
  closedir(proc);
  return found;
}

}  // namespace files
