#pragma once
// Where a recording datrak's view of the link can be read, for a program that finds the port
// taken: datrak judges every poll as aldlprobe would and keeps the outcome in the state file
// beside its log (drive/link_state.h), so nobody need stop a recording to learn why the line
// fails.
//
// The file is looked for beside the log this environment names ($ALDL_DRIVE_A, or the current
// directory) and in the service's folder for the device (/var/lib/datrak/NAME for /dev/NAME);
// it counts only when it names the same device and a recorder that runs.

#include <optional>
#include <string>

#include "drive/link_state.h"

namespace probe {

// The service's folder for its logs, one folder per device's name.
inline constexpr const char* kServiceLogFolder = "/var/lib/datrak";

// What the state files say about a recorder on `device`.
struct RecorderLookup {
  std::optional<drive::LinkState> state;  // a recording datrak's view of that device
  std::string path;                       // the file it came from
  std::string unreadable;  // else: a state file this user may not read ("" when none)
};
// Looks beside the log that `drive_a_folder` holds and in the service's folder for the device,
// in that order; the first file that names a recording on the same device counts.
RecorderLookup find_recorder_view(const std::string& device, const std::string& drive_a_folder,
                                  const std::string& service_folder = kServiceLogFolder);

// One line for the refusal, without the program's name: what the recorder sees and since when
// ("datrak (pid 1234) records from /dev/ttyUSB0 and sees: reply cut short after 30 bytes since
// 2026-12-30 14:02:11.250; the last sound reply came ... (from .../abs_4.sta, which dtcweb
// shows too)"), or where to read it when the file cannot be read here. `holder`: who holds
// the device ("datrak (pid 1234)", "" when not known); `drive_a_folder`: the log folder this
// environment names.
std::string recorder_view_line(const std::string& device, const std::string& holder,
                               const std::string& drive_a_folder,
                               const std::string& service_folder = kServiceLogFolder);

}  // namespace probe
