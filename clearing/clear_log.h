#pragma once
// The log of clears: before dtcview clears the controller's stored codes, it appends the report
// it is about to clear, so the codes stay on record once the controller has forgotten them.
//
// One log for all clears, loeschprotokoll.dat in dtcview's state folder ($XDG_STATE_HOME/dtcview,
// or ~/.local/state/dtcview), written the way datrak writes a drive: the frame as one 38-byte
// record, and its entry in the time index loeschprotokoll.tim beside it (the frame's capture
// time, the clear's number in the place of the run, the viewer's poll number). So dtcdump and
// dtcview --log read it like any recorded drive.
//
// The state folder, and those above it that are missing, are created private (0700), and each
// folder on its way is trusted only as files/state_dir.h says (the running user's or root's,
// not writable by others, no link of another user). The log and the index are trusted as datrak
// trusts its own files (files/own_file.h): a symbolic link of another user is refused, not
// followed, and only a regular file is written.
// The record is synced before record_before_clear returns, so a clear sent after it cannot
// outrun it.

#include <cstdint>
#include <string>

#include "aldl/frames.h"

namespace clearing {

inline constexpr const char* kClearLogName = "loeschprotokoll.dat";
inline constexpr const char* kClearIndexName = "loeschprotokoll.tim";

// $XDG_STATE_HOME/dtcview when it is an absolute path, else $HOME/.local/state/dtcview; ""
// when neither is known. Pure.
std::string clear_log_directory(const char* xdg_state_home, const char* home);

// `path` for a short row: the home folder's part as "~". Pure.
std::string home_shortened(const std::string& path, const char* home);

struct ClearRecord {
  bool stored = false;  // the record is in the log (its entry may still be missing)
  bool timed = false;   // and its entry in the time index
  std::string path;     // stored: the log's path; otherwise the folder or file that failed
  std::string reason;   // why it failed, or why the entry is missing (with the index's path)
};

// Appends `frame` with its entry {time_us, this clear's number, poll}. Never throws; every
// failure is in the result, and the log then holds whole records only.
ClearRecord record_before_clear(const std::string& dir, const aldl::Message4Frame& frame,
                                std::int64_t time_us, std::uint32_t poll);

}  // namespace clearing
