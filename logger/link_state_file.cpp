#include "logger/link_state_file.h"

#include <utility>

namespace logger {

int LinkStateFile::write(process::Nanos now) {
  pending_ = false;
  written_once_ = true;
  last_write_ = now;
  return drive::write_link_state(path_, state_);
}

int LinkStateFile::start(std::string path, const drive::LinkState& state, process::Nanos now) {
  path_ = std::move(path);
  state_ = state;
  // This run's number must outlast a power cut, even when the run stores no record.
  return write(now);
}

int LinkStateFile::update(const drive::LinkState& state, process::Nanos now) {
  if (path_.empty()) return 0;
  state_ = state;
  pending_ = true;
  // Sound replies again is the news a reader waits for: told at once. A flapping line still
  // costs at most two files a second, since it cannot become sound without a fault first.
  if (state.link == drive::LinkCondition::kSound) return write(now);
  return tick(now);
}

int LinkStateFile::tick(process::Nanos now) {
  if (!pending_ || (written_once_ && now - last_write_ < kLinkStateSpacing)) return 0;
  return write(now);
}

int LinkStateFile::finish(const drive::LinkState& state) {
  if (path_.empty()) return 0;
  state_ = state;
  return write(last_write_);
}

}  // namespace logger
