#include "viewer/replay_times.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "drive/time_index.h"
#include "platform/file_names.h"
#include "platform/language.h"

namespace viewer {

ReplayTimes::ReplayTimes(std::string directory, std::string index_name)
    : directory_(std::move(directory)), index_name_(std::move(index_name)) {}

ReplayTimes::~ReplayTimes() {
  if (fd_ >= 0) ::close(fd_);
}

void ReplayTimes::follow_log(const std::string& log_path) {
  if (log_path == log_path_) return;
  log_path_ = log_path;
  index_name_ = logger::time_index_name(log_path);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ReplayParticulars ReplayTimes::particulars(std::int64_t record) {
  if (record <= 0) return {};
  if (record == 1 || fd_ < 0) {
    if (fd_ >= 0) ::close(fd_);
    const std::string path = log_path_.empty()
                                 ? platform::find_case_insensitive(directory_, index_name_)
                                 : platform::find_companion(log_path_, index_name_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return {};
  }
  std::array<std::uint8_t, logger::kTimeEntrySize> raw{};
  const auto at = static_cast<off_t>(record - 1) * static_cast<off_t>(raw.size());
  ssize_t n;
  do {
    n = ::pread(fd_, raw.data(), raw.size(), at);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(raw.size())) return {platform::tr("Zeit unbekannt"), ""};
  const logger::TimeEntry e = logger::decode_time_entry(raw);
  std::string out;
  if (e.time_us != 0) {
    const std::time_t t = static_cast<std::time_t>(e.time_us / 1'000'000 - (e.time_us < 0 ? 1 : 0));
    std::tm tm{};
    char buf[32];
    if (localtime_r(&t, &tm) != nullptr &&
        std::strftime(buf, sizeof buf, platform::tr("%d.%m.%Y %H:%M:%S"), &tm) > 0)
      out = buf;
  }
  if (out.empty()) out = platform::tr("Zeit unbekannt");
  return {std::move(out), e.run != 0 ? platform::tr("Aufnahme ") + std::to_string(e.run) : ""};
}

}  // namespace viewer
