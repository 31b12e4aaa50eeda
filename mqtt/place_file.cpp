#include "mqtt/place_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "files/file_replace.h"
#include "files/io_result.h"
#include "files/own_file.h"

namespace mqtt {
namespace {

constexpr const char* kPlaceName = "/place";
constexpr std::string_view kMagic = "dtcmqtt-place 1 ";

template <class T>
bool take_number(std::string_view& text, T& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

}  // namespace

std::string place_text(const Place& p) {
  return std::string(kMagic) + std::to_string(p.log_inode) + " " + std::to_string(p.record) +
         " " + std::to_string(p.delivered) + " " + std::to_string(p.run_summarized) + "\n";
}

std::optional<Place> parse_place(std::string_view text) {
  if (!text.starts_with(kMagic)) return std::nullopt;
  text.remove_prefix(kMagic.size());
  Place p;
  unsigned long long inode = 0;
  if (!take_number(text, inode) || !take_number(text, p.record) ||
      !take_number(text, p.delivered) || !take_number(text, p.run_summarized) ||
      text != "\n" || p.record == 0)
    return std::nullopt;
  p.log_inode = static_cast<ino_t>(inode);
  return p;
}

std::optional<Place> load_place(const std::string& dir, std::string& error) {
  error.clear();
  const files::OwnFile f = files::open_own_file(dir + kPlaceName, O_RDONLY | O_NONBLOCK);
  if (f.fd < 0) {
    if (f.error != ENOENT) error = f.refusal == files::OwnFile::Refusal::kNone
                                       ? files::os_reason(f.error)
                                       : files::refusal_text(f);
    return std::nullopt;
  }
  char buf[256];
  const ssize_t n = read(f.fd, buf, sizeof buf);
  close(f.fd);
  const auto p = n > 0 ? parse_place(std::string_view(buf, static_cast<std::size_t>(n)))
                       : std::nullopt;
  if (!p) error = "is damaged; starting from the last run";
  return p;
}

int save_place(const std::string& dir, const Place& p, bool durable) {
  files::FileReplacement out(dir + kPlaceName);
  if (out.error() != 0) return out.error();
  const std::string text = place_text(p);
  if (write(out.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return errno != 0 ? errno : EIO;
  if (const int err = out.commit(durable); err != 0 || !durable) return err;
  // The rename is durable only once the folder is.
  const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return errno;
  const int err = fsync(d) == 0 ? 0 : errno;
  close(d);
  return err;
}

std::string prepare_state_dir(const std::string& dir) {
  if (dir.empty()) return "no state folder";
  // Make the missing folders on the way, each private.
  for (std::size_t at = 1; at != std::string::npos;) {
    at = dir.find('/', at + 1);
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return files::os_reason(errno);
  }
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return files::os_reason(errno);
  if (S_ISLNK(st.st_mode)) {
    // systemd gives a dynamic user its folder as root's link into /var/lib/private: a link of
    // root's or our own is followed, one of anybody else is not.
    if (st.st_uid != 0 && st.st_uid != geteuid())
      return "is a link of another user (uid " + std::to_string(st.st_uid) + "), not followed";
    if (stat(dir.c_str(), &st) != 0) return files::os_reason(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 022) != 0) return "may be written by others";
  return "";
}

}  // namespace mqtt
