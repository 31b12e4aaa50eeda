#include "files/state_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/io_result.h"

namespace files {
namespace {

bool trusted_owner(uid_t owner) {
  return owner == ::geteuid() || owner == 0;
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the folder of `st` cannot be passed on the way (`last`: it is the state folder itself).
std::string folder_problem(const struct stat& st, bool last) {
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (!trusted_owner(st.st_uid))
    return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (others_write && (last || (st.st_mode & S_ISVTX) == 0))
    return "may be written by other users (mode " + mode_text(st.st_mode) + ")";
  return "";
}

StateFolder failure(const std::string& at, int err, std::string reason = "") {
  StateFolder r;
  r.error = err;
  r.failed = at;
  r.reason = reason.empty() ? os_reason(err) : std::move(reason);
  return r;
}

}  // namespace

std::string state_file_problem(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (!trusted_owner(st.st_uid))
    return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "may be written by other users (mode " + mode_text(st.st_mode) + ")";
  return "";
}

StateFolder make_state_folder(const std::string& path) {
  int held = -1;
  StateFolder r = make_state_folder(path, held);
  if (held >= 0) ::close(held);
  return r;
}

StateFolder make_state_folder(const std::string& path, int& held) {
  held = -1;
  if (path.empty()) return failure(path, ENOENT);
  const bool absolute = path.front() == '/';
  int at = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return failure(absolute ? "/" : ".", errno);
  std::string walked = absolute ? "" : ".";
  StateFolder result;
  std::size_t from = 0;
  while (result.failed.empty()) {
    while (from < path.size() && path[from] == '/') ++from;
    if (from >= path.size()) break;
    const std::size_t end = std::min(path.find('/', from), path.size());
    const std::string name = path.substr(from, end - from);
    std::size_t next = end;
    while (next < path.size() && path[next] == '/') ++next;
    const bool last = next >= path.size();
    from = end;
    walked += "/" + name;

    struct stat link {};
    if (::fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        result = failure(walked, errno);
        break;
      }
      if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
        result = failure(walked, errno);
        break;
      }
      if (::fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
        result = failure(walked, errno);
        break;
      }
    }
    if (!S_ISDIR(link.st_mode) && !S_ISLNK(link.st_mode)) {
      // A file in the way: the folder below it is the one that cannot be made.
      const std::size_t below = std::min(path.find('/', next), path.size());
      result = failure(last ? walked : walked + "/" + path.substr(next, below - next), ENOTDIR);
      break;
    }
    int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (S_ISLNK(link.st_mode)) {
      if (!trusted_owner(link.st_uid)) {
        result = failure(walked, ELOOP,
                         "is a symbolic link of another user (uid " + std::to_string(link.st_uid) +
                             "), not followed");
        break;
      }
    } else {
      flags |= O_NOFOLLOW;
    }
    const int fd = ::openat(at, name.c_str(), flags);
    if (fd < 0) {
      result = failure(walked, errno);
      break;
    }
    ::close(at);
    at = fd;
    struct stat st {};
    if (::fstat(at, &st) != 0) {
      result = failure(walked, errno);
      break;
    }
    if (std::string why = folder_problem(st, last); !why.empty())
      result = failure(walked, EPERM, std::move(why));
  }
  if (result.failed.empty()) {
    held = at;
  } else {
    ::close(at);
  }
  return result;
}

}  // namespace files
