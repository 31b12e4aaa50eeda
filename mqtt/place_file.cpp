#include "mqtt/place_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "files/file_replace.h"
#include "files/io_result.h"
#include "files/state_dir.h"

namespace mqtt {
namespace {

constexpr const char* kPlaceName = "place";
constexpr std::string_view kMagic = "dtcmqtt-place 2 ";
constexpr std::string_view kOldMagic = "dtcmqtt-place 1 ";  // the log named by its inode

template <class T>
bool take_number(std::string_view& text, T& out, int base = 10) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  if (ec != std::errc{} || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

}  // namespace

bool place_names_log(const Place& p, const drive::LogFollow& follow) {
  if (p.log.known()) return p.log.same_log(follow.identity());
  struct stat st {};
  return p.old_inode != 0 && follow.log_fd() >= 0 && fstat(follow.log_fd(), &st) == 0 &&
         st.st_ino == p.old_inode;
}

std::string place_text(const Place& p) {
  char ids[40];
  std::snprintf(ids, sizeof ids, "%016llx %016llx", static_cast<unsigned long long>(p.log.record),
                static_cast<unsigned long long>(p.log.entry));
  return std::string(kMagic) + ids + " " + std::to_string(p.record) + " " +
         std::to_string(p.delivered) + " " + std::to_string(p.run_summarized) + "\n";
}

std::optional<Place> parse_place(std::string_view text) {
  Place p;
  bool ok = false;
  if (text.starts_with(kMagic)) {
    text.remove_prefix(kMagic.size());
    ok = take_number(text, p.log.record, 16) && take_number(text, p.log.entry, 16);
  } else if (text.starts_with(kOldMagic)) {
    text.remove_prefix(kOldMagic.size());
    unsigned long long inode = 0;
    ok = take_number(text, inode);
    p.old_inode = static_cast<ino_t>(inode);
  }
  if (!ok || !take_number(text, p.record) || !take_number(text, p.delivered) ||
      !take_number(text, p.run_summarized) || text != "\n" || p.record == 0)
    return std::nullopt;
  return p;
}

std::optional<Place> load_place(int folder, std::string& error) {
  error.clear();
  const int fd = openat(folder, kPlaceName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) error = files::os_reason(errno);
    return std::nullopt;
  }
  // Only a file nobody else could have written tells where to go on (another user could make
  // us skip records with one).
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = files::os_reason(errno);
    close(fd);
    return std::nullopt;
  }
  if (const std::string why = files::state_file_problem(st); !why.empty()) {
    error = why + "; not trusted, starting from the last run";
    close(fd);
    return std::nullopt;
  }
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  const auto p = n > 0 ? parse_place(std::string_view(buf, static_cast<std::size_t>(n)))
                       : std::nullopt;
  if (!p) error = "is damaged; starting from the last run";
  return p;
}

int save_place(int folder, const Place& p, bool durable) {
  // Written whole beside it and renamed over it; durable, the file and the folder are synced.
  files::FileReplacement out(folder, kPlaceName);
  if (out.error() != 0) return out.error();
  const std::string text = place_text(p);
  if (write(out.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return errno != 0 ? errno : EIO;
  return out.commit(durable);
}

}  // namespace mqtt
