#include "files/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace files {
namespace {

int open_retrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path.c_str(), flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

const char* type_name(mode_t type) {
  switch (type) {
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFIFO:
      return "a named pipe";
    case S_IFSOCK:
      return "a socket";
    case S_IFDIR:
      return "a folder";
    case S_IFLNK:
      return "a symbolic link";
    default:
      return "not a plain file";
  }
}

bool trusted_owner(uid_t owner) {
  return owner == geteuid() || owner == 0;
}

}  // namespace

OwnFile open_own_file(const std::string& path, int flags, mode_t mode) {
  OwnFile r;
  // Non-blocking for the open only: a named pipe must not hold us up before it is refused.
  const int base = (flags & ~O_TRUNC) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open_retrying(path, base | O_NOFOLLOW, mode);
  if (fd < 0 && errno == ELOOP) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
      r.error = errno;
      return r;
    }
    if (!S_ISLNK(link.st_mode)) {
      r.error = ELOOP;
      return r;
    }
    if (!trusted_owner(link.st_uid)) {
      r.refusal = OwnFile::Refusal::kForeignLink;
      r.link_owner = link.st_uid;
      return r;
    }
    fd = open_retrying(path, base, mode);
    // The link that was judged must be the one that was followed: a swap in between is refused.
    struct stat again {};
    if (fd >= 0 && (::lstat(path.c_str(), &again) != 0 || !S_ISLNK(again.st_mode) ||
                    again.st_ino != link.st_ino || !trusted_owner(again.st_uid))) {
      ::close(fd);
      r.refusal = OwnFile::Refusal::kForeignLink;
      r.link_owner = again.st_uid;
      return r;
    }
  }
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
    ::close(fd);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    r.refusal = OwnFile::Refusal::kNotRegular;
    r.file_type = st.st_mode & S_IFMT;
    return r;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  r.fd = fd;
  return r;
}

std::string refusal_text(const OwnFile& f) {
  switch (f.refusal) {
    case OwnFile::Refusal::kForeignLink:
      return "is a symbolic link of another user (uid " + std::to_string(f.link_owner) +
             "), not followed";
    case OwnFile::Refusal::kNotRegular:
      return std::string("is not a regular file (") + type_name(f.file_type) + ")";
    case OwnFile::Refusal::kNone:
      break;
  }
  return "";
}

}  // namespace files
