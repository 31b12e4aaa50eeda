#pragma once
// datrak's side of the link-state file beside the log (drive/link_state.h): written whole when
// recording starts, when the link's condition changes and when recording ends, never between.
// A fault that follows the last write sooner than kLinkStateSpacing is written once the spacing
// has passed, with the state the link has by then; sound replies again are written at once. So
// a flapping line costs the medium no more than two small files a second, and a recovery is
// never held back.

#include <string>

#include "drive/link_state.h"
#include "process/clock.h"

namespace logger {

inline constexpr process::Nanos kLinkStateSpacing = 1'000 * process::kNanosPerMilli;

class LinkStateFile {
 public:
  // Each call returns 0 or the errno of a write that failed (the caller names the first one);
  // a failed write is tried again at the next change.
  int start(std::string path, const drive::LinkState& state, process::Nanos now);
  int update(const drive::LinkState& state, process::Nanos now);
  // Writes a state held back by the spacing, once its time has come.
  int tick(process::Nanos now);
  // The last state, written at once whatever the spacing.
  int finish(const drive::LinkState& state);

  const std::string& path() const { return path_; }
  const drive::LinkState& state() const { return state_; }

 private:
  // Every replacement syncs the folder too. On vfat the old file's clusters are free once it is
  // renamed over, and the log's next append may take them: were the folder's entry for the old
  // file still on the disk at a power cut, the log and it would share clusters, and fsck could
  // cut the log to mend them.
  int write(process::Nanos now);

  std::string path_;
  drive::LinkState state_;
  bool pending_ = false;
  bool written_once_ = false;
  process::Nanos last_write_ = 0;
};

}  // namespace logger
