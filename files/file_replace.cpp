#include "files/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string_view>

#include "files/io_result.h"

namespace files {
namespace {

constexpr std::size_t kSuffixLength = 7;  // ".XXXXXX"

// The suffix's letters and digits.
constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::size_t longest_name(int folder, const std::string& dir) {
  const long n = folder == AT_FDCWD ? ::pathconf(dir.c_str(), _PC_NAME_MAX)
                                    : ::fpathconf(folder, _PC_NAME_MAX);
  return n > static_cast<long>(kSuffixLength) ? static_cast<std::size_t>(n) : NAME_MAX;
}

struct TemporaryName {
  std::string dir;     // the target's folder, "." for a bare name
  std::string prefix;  // the folder as the path gives it, with its '/', or ""
  std::string base;    // the target's name, shortened to leave room for the suffix
};

TemporaryName temporary_name(int folder, const std::string& path) {
  TemporaryName t;
  const auto slash = path.rfind('/');
  t.dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  t.prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  t.base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (const std::size_t room = longest_name(folder, t.dir) - kSuffixLength; t.base.size() > room)
    t.base.resize(room);
  return t;
}

// `name` is one of the temporary names of a target whose shortened name is `base`.
bool is_temporary_name(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + kSuffixLength || !name.starts_with(base)) return false;
  const std::string_view suffix = name.substr(base.size());
  const std::string_view chars(kChars, sizeof kChars - 1);
  return suffix[0] == '.' && suffix.find_first_not_of(chars, 1) == std::string_view::npos;
}

}  // namespace

FileReplacement::FileReplacement(std::string path) : FileReplacement(AT_FDCWD, std::move(path)) {}

FileReplacement::FileReplacement(int folder, std::string name)
    : folder_(folder), path_(std::move(name)) {
  mode_t mode = 0666;  // less the umask, by open() itself
  bool keep_mode = false;
  struct stat st {};
  if (::fstatat(folder_, path_.c_str(), &st, 0) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error_ = ENOTSUP;
      return;
    }
    mode = st.st_mode & 0777;
    keep_mode = true;
  }
  const TemporaryName temporary = temporary_name(folder_, path_);
  // A suffix of six letters and digits from the clock and the process, tried until one is free.
  auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<unsigned long long>(::getpid()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = ".";
    for (std::size_t i = 1; i < kSuffixLength; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      suffix.push_back(kChars[(seed >> 33) % (sizeof kChars - 1)]);
    }
    partial_ = temporary.prefix + temporary.base + suffix;
    fd_ = ::openat(folder_, partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                   mode);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error_ = errno;
    partial_.clear();
    return;
  }
  // open() took the umask off; a replaced file's own bits are kept exactly.
  if (keep_mode && ::fchmod(fd_, mode) != 0) error_ = errno;
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!partial_.empty()) ::unlinkat(folder_, partial_.c_str(), 0);
}

int FileReplacement::commit(bool durable) {
  if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
  int err = error_;
  if (durable && err == 0 && ::fsync(fd_) != 0 && errno != EINVAL) err = errno;
  const bool renamed =
      err == 0 && ::renameat(folder_, partial_.c_str(), folder_, path_.c_str()) == 0;
  if (err == 0 && !renamed) err = errno;
  // vfat frees the old file's clusters at the rename but writes the new name's directory entry
  // only when the inode is written back, and the temporary name's removal with the folder; a
  // log growing beside it may take those clusters, and a power cut in between leaves a name on
  // them. Syncing the renamed file writes its entry, syncing the folder the removal.
  if (durable && renamed && ::fsync(fd_) != 0 && errno != EINVAL) err = errno;
  if (durable && renamed) {
    const auto slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    // A folder this process may write in but not read cannot be synced: the entry is, above.
    // A file system that cannot sync a folder at all says EINVAL, as for a file.
    const int dir_fd = ::openat(folder_, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0 && errno != EACCES && err == 0) err = errno;
    if (dir_fd >= 0) {
      if (::fsync(dir_fd) != 0 && errno != EINVAL && err == 0) err = errno;
      ::close(dir_fd);
    }
  }
  if (::close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
  fd_ = -1;
  if (!renamed) ::unlinkat(folder_, partial_.c_str(), 0);
  partial_.clear();  // the target now, or gone
  error_ = err;
  return err;
}

int remove_stale_replacements(const std::string& path) {
  const TemporaryName name = temporary_name(AT_FDCWD, path);
  const int dir_fd = ::open(name.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return 0;
  }
  int removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (!is_temporary_name(e->d_name, name.base)) continue;
    // Never followed: a link, a folder or another user's file at such a name stays.
    struct stat st {};
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    if (::unlinkat(dir_fd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::string replacement_reason(int error) {
  return error == ENOTSUP ? "not a regular file" : os_reason(error);
}

}  // namespace files
