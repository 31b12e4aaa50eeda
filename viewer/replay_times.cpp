#include "viewer/replay_times.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "drive/time_index.h"
#include "files/file_names.h"
#include "process/language.h"

namespace viewer {
namespace {

// One read brings the entries of this many records: a pread every 256 replay steps.
constexpr std::size_t kBlockBytes = 256 * drive::kTimeEntrySize;

}  // namespace

ReplayTimes::ReplayTimes(std::string directory, std::string index_name)
    : directory_(std::move(directory)), index_name_(std::move(index_name)) {}

ReplayTimes::~ReplayTimes() {
  if (fd_ >= 0) ::close(fd_);
}

void ReplayTimes::follow_log(const std::string& log_path) {
  if (log_path == log_path_) return;
  log_path_ = log_path;
  index_name_ = drive::time_index_name(log_path);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  looked_ = false;
}

void ReplayTimes::open_index() {
  if (fd_ >= 0) ::close(fd_);
  const std::string path = log_path_.empty() ? files::find_case_insensitive(directory_, index_name_)
                                             : files::find_companion(log_path_, index_name_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  looked_ = true;
  feed_ = drive::TimeFeed();  // checked again from the first entry
  read_ = 0;
}

void ReplayTimes::read_to(std::uint64_t record) {
  while (feed_.entries() < record) {
    const std::span<std::uint8_t> room = feed_.space(kBlockBytes);
    ssize_t n;
    do {
      n = ::pread(fd_, room.data(), room.size(), static_cast<off_t>(read_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // End of index or read error: the room taken is handed back unused, and read_ stays, so a
      // later record tries again from the same offset.
      feed_.commit(0);
      return;
    }
    feed_.commit(static_cast<std::size_t>(n));
    read_ += static_cast<std::uint64_t>(n);
    // A long way to go (a step back to a late record): the entries passed are forgotten.
    feed_.advance_to(std::min(record, feed_.entries()));
  }
}

void ReplayTimes::particulars(std::int64_t record, ReplayParticulars& out) {
  out.time.clear();
  out.run.clear();
  out.index_damaged = false;
  if (record <= 0) return;
  const auto n = static_cast<std::uint64_t>(record);
  if (n == 1 || !looked_ || n < last_record_) open_index();
  last_record_ = n;
  if (fd_ < 0) return;
  read_to(n);
  feed_.advance_to(n);
  const drive::TimeEntry e = feed_.at(n);
  out.index_damaged = feed_.damage() && n >= feed_.damage().entry;
  if (e.time_us != 0) {
    const std::time_t t = static_cast<std::time_t>(e.time_us / 1'000'000 - (e.time_us < 0 ? 1 : 0));
    std::tm tm{};
    char buf[32];
    if (localtime_r(&t, &tm) != nullptr &&
        std::strftime(buf, sizeof buf, process::tr("%d.%m.%Y %H:%M:%S"), &tm) > 0)
      out.time = buf;
  }
  if (out.time.empty()) out.time = process::tr("Zeit unbekannt");
  if (e.run != 0) {
    char run[16];
    std::snprintf(run, sizeof run, "%u", static_cast<unsigned>(e.run));
    (out.run = process::tr("Aufnahme ")) += run;
  }
}

}  // namespace viewer
