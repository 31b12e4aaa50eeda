#include "viewer/replay_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "aldl/frames.h"
#include "files/file_names.h"
#include "files/io_result.h"
#include "process/exit_chain.h"
#include "viewer/replay_factor.h"

namespace viewer {

ReplaySource::ReplaySource(std::string directory, double factor, PauseFn pause,
                           std::size_t max_name_length)
    : directory_(std::move(directory)),
      factor_(factor),
      pause_(std::move(pause)),
      max_name_length_(max_name_length) {}

ReplaySource::~ReplaySource() {
  close_replay();
}

int ReplaySource::reopen() {
  close_replay();
  const std::string path = files::find_case_insensitive(directory_, name_);
  // Non-blocking only for the open itself: a named pipe without a writer (or a serial device)
  // would otherwise block here for good, deaf to Ctrl-C. It is refused just below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return files::io_code_from_errno(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A directory or a device under the log's name is no log.
    const int code = S_ISDIR(st.st_mode) ? files::io::kAccessDenied : files::io::kGeneralFailure;
    ::close(fd);
    return code;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  opened_path_ = path;
  return files::io::kOk;
}

std::string ReplaySource::opened_file_name() const {
  return opened_path_.substr(opened_path_.rfind('/') + 1);
}

int ReplaySource::open_replay(std::string_view name) {
  name_ = std::string(name.substr(0, max_name_length_));
  named_ = true;
  const int code = reopen();
  if (code == files::io::kOk) {
    replay_active_ = true;
    record_number_ = 0;
  }
  return code;
}

void ReplaySource::replay_step(std::span<std::uint8_t> buffer) {
  // The pause count is checked first so a factor out of range fails on the first pass.
  const auto count = replay_pause_count(factor_);
  if (!count) process::runtime_error(files::io::kInvalidRealOperation);

  struct stat st {};
  if (fstat(fd_, &st) != 0) process::runtime_error(files::io_code_from_errno(errno));
  const off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position < 0) process::runtime_error(files::io_code_from_errno(errno));

  constexpr auto kRecord = static_cast<off_t>(aldl::kMessage4Length);
  records_in_file_ = st.st_size / kRecord;
  record_in_file_ = 0;
  bool at_end = st.st_size - position < kRecord;
  if (!at_end) {
    aldl::Message4Frame record{};
    ssize_t got;
    do {
      got = ::read(fd_, record.data(), record.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) process::runtime_error(files::io_code_from_errno(errno));
    if (static_cast<std::size_t>(got) == record.size()) {
      record_number_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(record_number_) + 1u);
      for (std::size_t k = 0; k < record.size(); ++k) buffer[k] = record[k];
      record_in_file_ = position / kRecord + 1;
    } else {
      at_end = true;  // the file shrank under us: what is left is a tail, not a record
    }
  }
  if (at_end) {
    files::or_fail(reopen());
    record_number_ = 0;
  }
  pause_(*count);
}

int ReplaySource::rewind_replay() {
  const int code = named_ ? reopen() : files::io::kFileNotAssigned;
  if (code != files::io::kOk) {
    stop_replay();
    return code;
  }
  replay_active_ = true;
  return code;
}

void ReplaySource::stop_replay() {
  replay_active_ = false;
  record_number_ = 0;
}

void ReplaySource::close_replay() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace viewer
