#include "mqtt/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/io_result.h"

namespace mqtt {
namespace {

// Opens without following a link and checks what was opened (fstat of the open file: no name
// is looked up twice).
int open_checked(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Each error reads on from the file's name: "password file F cannot be opened: ...".
    error = errno == ELOOP ? "is a symbolic link, not followed for a secret"
                           : "cannot be opened: " + files::os_reason(errno);
    return -1;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "is not a regular file";
  } else if (st.st_uid != geteuid() && st.st_uid != 0) {
    error = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = std::string("may be read by others (mode ") + mode + "; chmod 600 it)";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

int open_secret_file(const std::string& path, std::string& error) {
  return open_checked(path, error);
}

std::string check_secret_file(const std::string& path) {
  std::string error;
  const int fd = open_checked(path, error);
  if (fd >= 0) close(fd);
  return error;
}

Secret read_secret_file(const std::string& path) {
  Secret s;
  const int fd = open_checked(path, s.error);
  if (fd < 0) return s;
  char buf[4096];
  std::string text;
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0 && text.size() < 65536;)
    text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  const auto end = text.find_first_of("\r\n");
  s.value = text.substr(0, end);
  if (s.value.empty()) {
    s.error = "is empty";
  } else if (s.value.find('\0') != std::string::npos) {
    // A file of zeros (a pre-allocated or damaged file) is no password, nor one that holds one.
    s.error = "holds a NUL byte: no password";
    s.value.clear();
  }
  return s;
}

}  // namespace mqtt
