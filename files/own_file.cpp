#include "files/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace files {
namespace {

// The kernel's own bound on the links of one resolution (MAXSYMLINKS).
constexpr int kMaxHops = 40;

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

int openat_retrying(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do fd = ::openat(dir, name, flags, mode);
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

// The names still to be walked, first to last ("" and "." dropped, ".." kept: it is never a link).
class Steps {
 public:
  explicit Steps(std::string_view path) { push_front(path); }
  // Puts a link's target before what is left.
  void push_front(std::string_view path) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
      const std::size_t end = std::min(path.find('/', at), path.size());
      const std::string_view name = path.substr(at, end - at);
      if (!name.empty() && name != ".") names.emplace_back(name);
      at = end + 1;
    }
    left_.insert(left_.end(), names.rbegin(), names.rend());
  }
  bool empty() const { return left_.empty(); }
  bool last() const { return left_.size() == 1; }
  const std::string& next() const { return left_.back(); }
  void pop() { left_.pop_back(); }

 private:
  std::vector<std::string> left_;  // in reverse: the next name at the back
};

// The walk from one folder to the file, one name at a time, never following a link on its own:
// each link met is judged on the descriptor that reads it, so the link judged is the link
// followed whatever happens to its name meanwhile.
class Walk {
 public:
  Walk(OwnFile& result, std::string_view name) : r_(result), steps_(name) {}

  // The link `link` (open with O_PATH | O_NOFOLLOW): refused unless trusted, else its target
  // goes before the names left, from the root when it is absolute. False when the walk ends.
  bool follow(int link, const struct stat& st) {
    if (!trusted_owner(st.st_uid)) {
      r_.refusal = OwnFile::Refusal::kForeignLink;
      r_.link_owner = st.st_uid;
      return false;
    }
    if (++hops_ > kMaxHops) return fail(ELOOP);
    // A link's text cannot change; its size bounds it, unless it is a file system's own kind.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
    if (n < 0) return fail(errno);
    if (n == 0 || static_cast<std::size_t>(n) == target.size())
      return fail(n == 0 ? ENOENT : ELOOP);
    target.resize(static_cast<std::size_t>(n));
    if (target.front() == '/') {
      Fd root(openat_retrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
      if (root.get() < 0) return fail(errno);
      at_ = std::move(root);
    }
    steps_.push_front(target);
    return true;
  }

  // One name that is not the last: a folder to step into, or a link to follow.
  bool step_through() {
    Fd next(openat_retrying(at_.get(), steps_.next().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    if (next.get() < 0) return fail(errno);
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return fail(errno);
    steps_.pop();
    if (S_ISLNK(st.st_mode)) return follow(next.get(), st);
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    at_ = std::move(next);
    return true;
  }

  // The last name: opened with `flags` if it is no link (created when asked for and missing),
  // else its link followed. Sets `fd` when the file is open; false when the walk ends.
  bool step_onto(int flags, mode_t mode, bool create, bool exclusive, Fd& fd) {
    const char* name = steps_.next().c_str();
    if (!exclusive) fd = Fd(openat_retrying(at_.get(), name, flags, 0));
    if (fd.get() < 0 && create && (exclusive || errno == ENOENT)) {
      fd = Fd(openat_retrying(at_.get(), name, flags | O_CREAT | O_EXCL, mode));
      if (fd.get() >= 0) r_.created = true;
      // Something (a link among them) took the name meanwhile: it is looked at again.
      if (fd.get() < 0 && errno == EEXIST && !exclusive) return another_look();
    }
    if (fd.get() >= 0) return true;
    if (errno != ELOOP) return fail(errno);
    // O_NOFOLLOW met a link: judged and read through a descriptor of its own.
    Fd link(openat_retrying(at_.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    if (link.get() < 0) return errno == ENOENT ? another_look() : fail(errno);
    struct stat st {};
    if (::fstat(link.get(), &st) != 0) return fail(errno);
    if (!S_ISLNK(st.st_mode)) return another_look();  // replaced since: looked at again
    steps_.pop();
    return follow(link.get(), st);
  }

  // Opens what the names lead to from the folder `start`.
  void run(Fd start, int flags, mode_t mode, bool create, bool exclusive, Fd& fd) {
    at_ = std::move(start);
    while (!steps_.empty()) {
      if (!(steps_.last() ? step_onto(flags, mode, create, exclusive, fd) : step_through())) return;
      if (fd.get() >= 0) return;
    }
    // The names end on a folder (a link to "." or to "/"): nothing that can be written.
    r_.refusal = OwnFile::Refusal::kNotRegular;
    r_.file_type = S_IFDIR;
  }

 private:
  bool fail(int err) {
    r_.error = err;
    return false;
  }
  // A name that changed under the walk is taken again, as many times as a chain may be long.
  bool another_look() { return ++hops_ > kMaxHops ? fail(ELOOP) : true; }

  OwnFile& r_;
  Steps steps_;
  Fd at_;
  int hops_ = 0;
};

}  // namespace

OwnFile open_own_file(const std::string& path, int flags, mode_t mode) {
  OwnFile r;
  const bool create = (flags & O_CREAT) != 0;
  const bool exclusive = create && (flags & O_EXCL) != 0;
  // Non-blocking for the open only: a named pipe must not hold us up before it is refused.
  const int base =
      (flags & ~(O_TRUNC | O_CREAT | O_EXCL)) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  // The folder is taken as the caller names it; the rule starts at the file's own name.
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Fd start(openat_retrying(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (start.get() < 0) {
    r.error = errno;
    return r;
  }
  Fd fd;
  Walk(r, name).run(std::move(start), base, mode, create, exclusive, fd);
  if (fd.get() < 0) return r;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    r.error = errno;
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.refusal = OwnFile::Refusal::kNotRegular;
    r.file_type = st.st_mode & S_IFMT;
    return r;
  }
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  r.fd = fd.release();
  return r;
}

std::string refusal_text(const OwnFile& f) {
  switch (f.refusal) {
    case OwnFile::Refusal::kNone:
      break;
    case OwnFile::Refusal::kForeignLink:
      return "is a symbolic link of another user (uid " + std::to_string(f.link_owner) +
             "), not followed";
    case OwnFile::Refusal::kNotRegular:
      return std::string("is not a regular file (") + type_name(f.file_type) + ")";
  }
  return "";
}

}  // namespace files
