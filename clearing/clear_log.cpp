#include "clearing/clear_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drive/log_file.h"
#include "drive/time_index_file.h"
#include "files/file_names.h"
#include "files/io_result.h"
#include "files/state_dir.h"

namespace clearing {
namespace {

std::string io_reason(int code) {
  return code == files::io::kDiskWriteError ? "disk full or short write"
                                            : "I/O error " + std::to_string(code);
}

}  // namespace

std::string clear_log_directory(const char* xdg_state_home, const char* home) {
  if (xdg_state_home && xdg_state_home[0] == '/') return std::string(xdg_state_home) + "/dtcview";
  if (home && home[0] == '/') {
    std::string h(home);
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return (h == "/" ? "" : h) + "/.local/state/dtcview";
  }
  return "";
}

std::string home_shortened(const std::string& path, const char* home) {
  if (!home || home[0] != '/') return path;
  std::string h(home);
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (h == "/" || !path.starts_with(h)) return path;
  if (path.size() != h.size() && path[h.size()] != '/') return path;
  return "~" + path.substr(h.size());
}

ClearRecord record_before_clear(const std::string& dir, const aldl::Message4Frame& frame,
                                std::int64_t time_us, std::uint32_t poll) {
  ClearRecord r;
  if (dir.empty()) {
    r.path = "$HOME";
    r.reason = "no home folder to keep it in";
    return r;
  }
  // The folder and those above it: the running user's or root's, and nobody else's to write.
  if (const files::StateFolder f = files::make_state_folder(dir); !f.failed.empty()) {
    r.path = f.failed;
    r.reason = f.reason;
    return r;
  }
  // The log and its index are opened as datrak opens its own (no link of another user, nothing
  // but a regular file).
  drive::LogFile log;
  const drive::OpenResult opened = log.open(dir, kClearLogName);
  if (opened.outcome != drive::OpenOutcome::kOpened &&
      opened.outcome != drive::OpenOutcome::kCreated) {
    r.path = log.path().empty() ? dir : log.path();
    r.reason = opened.outcome == drive::OpenOutcome::kRefused ? log.refusal()
                                                              : files::os_reason(opened.os_error);
    if (opened.outcome == drive::OpenOutcome::kLocked && !log.lock_holder().empty())
      r.reason += " (" + log.lock_holder() + ")";
    return r;
  }
  r.path = log.path();
  int code = log.seek_end();
  if (code == files::io::kOk && log.no_log()) {
    // Not ours to cut or append to: it stays as it is.
    r.reason = "it is no log (its last bytes are neither replies nor what a power cut leaves)";
    log.close();
    return r;
  }
  if (code == files::io::kOk) code = log.append(frame);
  if (code == files::io::kOk) code = log.sync_now();
  if (code != files::io::kOk) {
    r.reason = io_reason(code);
    log.close();
    return r;
  }
  r.stored = true;
  const auto records = static_cast<std::uint64_t>(log.end_offset()) / aldl::kMessage4Length;
  drive::TimeIndexFile index;
  int err = index.open(dir, records - 1, kClearIndexName);
  if (err == 0) err = index.write(records, {time_us, index.run(), poll});
  if (err == 0) {
    // Synced as datrak's index is, with the folder when the index is new.
    log.attach_companion(index.fd(), index.created());
    (void)log.sync_now();  // the record itself is synced already
    err = log.companion_sync_error();
    log.attach_companion(-1);
  }
  r.timed = err == 0;
  if (err == drive::TimeIndexFile::kRefused) {
    r.reason = index.path() + " " + index.refusal();
  } else if (err != 0) {
    r.reason = index.path() + ": " + files::os_reason(err);
  }
  index.close();
  log.close();
  return r;
}

}  // namespace clearing
