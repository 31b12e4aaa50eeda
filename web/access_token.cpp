#include "web/access_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/io_result.h"
#include "files/state_dir.h"

namespace web {
namespace {

// A change here makes existing token files fail the length check in valid_token().
constexpr std::size_t kTokenBytes = 32;

// Lower case only, as kHex writes it.
bool valid_token(const std::string& t) {
  if (t.size() != 2 * kTokenBytes) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string failure(const std::string& what, const std::string& path, int err) {
  return "cannot " + what + " '" + path + "': " + files::os_reason(err);
}

}  // namespace

std::string state_folder() {
  if (const char* s = std::getenv("STATE_DIRECTORY"); s != nullptr && *s != '\0') {
    const std::string all(s);
    // A list "/a:/b" gives "/a"; without a colon find() returns npos and the whole value is kept.
    return all.substr(0, all.find(':'));
  }
  // A relative path is passed over, since it would depend on the current directory.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && *x == '/')
    return std::string(x) + "/dtcweb";
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/')
    return std::string(h) + "/.local/state/dtcweb";
  return "";
}

TokenResult load_or_make_token(const std::string& folder) {
  TokenResult r;
  if (folder.empty()) {
    r.error = "no state folder for the access token (set HOME or XDG_STATE_HOME)";
    return r;
  }
  if (const files::StateFolder f = files::make_state_folder(folder); !f.failed.empty()) {
    r.error = "cannot use the state folder '" + f.failed + "': " + f.reason;
    return r;
  }
  const std::string path = folder + "/token";
  // Non-blocking: a named pipe in its place must not hold the start up.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      r.error = failure("read the access token", path, errno);
      ::close(fd);
      return r;
    }
    // A token file of ours that others may read is made private again; one of anybody else
    // was planted, and is never used.
    if (S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
        (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) == 0)
      st.st_mode &= ~static_cast<mode_t>(077);
    if (const std::string why = files::state_file_problem(st); !why.empty()) {
      ::close(fd);
      r.error = "the access token '" + path + "' " + why + "; it is not used";
      return r;
    }
    char buf[2 * kTokenBytes + 2];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    std::string t(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if (valid_token(t)) {
      r.token = t;
      return r;
    }
    r.error = "the access token in '" + path + "' is damaged; remove the file to make a new one";
    return r;
  }
  if (errno != ENOENT) {
    r.error = failure("read the access token", path, errno);
    return r;
  }
  unsigned char raw[kTokenBytes];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.error = "cannot get random bytes for the access token: " + files::os_reason(errno);
      return r;
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : raw) {
    t.push_back(kHex[b >> 4]);
    t.push_back(kHex[b & 15]);
  }
  // Written whole under another name and linked into place, so a crash never leaves half a
  // token, and two starts at once agree on one.
  const std::string partial = path + ".new";
  fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    r.error = failure("write the access token", partial, errno);
    return r;
  }
  const std::string line = t + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(partial.c_str());
    r.error = failure("write the access token", partial, err);
    return r;
  }
  if (::link(partial.c_str(), path.c_str()) != 0) {
    const int link_err = errno;
    ::unlink(partial.c_str());
    if (link_err == EEXIST) return load_or_make_token(folder);
    r.error = failure("write the access token", path, link_err);
    return r;
  }
  ::unlink(partial.c_str());
  r.token = t;
  return r;
}

}  // namespace web
