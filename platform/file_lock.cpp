#include "platform/file_lock.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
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
  if (comm && std::getline(comm, name) && !name.empty())
    return name + " (pid " + std::to_string(pid) + ")";
  return "pid " + std::to_string(pid);
}

std::string lock_holder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  // Lines read "1: FLOCK  ADVISORY  WRITE 1234 00:2a:5678 0 EOF"; waiters carry "->" and are
  // skipped. The device is the file system's (major:minor in hex), the inode in decimal.
  std::ifstream locks("/proc/locks");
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
      return describe_process(static_cast<pid_t>(pid));
  }
  return "";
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

}  // namespace platform
