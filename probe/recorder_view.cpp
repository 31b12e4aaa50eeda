#include "probe/recorder_view.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "drive/link_state.h"
#include "drive/log_file.h"
#include "drive/time_text.h"
#include "files/file_names.h"

namespace probe {
namespace {

bool same_device(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISCHR(sa.st_mode) &&
         S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

std::string state_path(const std::string& folder) {
  const std::string log = files::find_case_insensitive(folder, drive::kLogFileName);
  return files::find_companion(log, drive::link_state_name(log));
}

std::string seen(const drive::LinkState& s) {
  drive::TimeText time;
  std::string out = drive::link_text(s);
  if (s.since_us != 0) {
    out += " since ";
    time.append_text(out, s.since_us);
  }
  if (s.link != drive::LinkCondition::kSound) {
    if (s.last_sound_us != 0) {
      out += "; the last sound reply came ";
      time.append_text(out, s.last_sound_us);
    } else {
      out += "; no sound reply in this run";
    }
  }
  return out;
}

bool service_device(const std::string& device) {
  return device.starts_with("/dev/") && device.find('/', 5) == std::string::npos;
}

}  // namespace

RecorderLookup find_recorder_view(const std::string& device, const std::string& drive_a_folder,
                                  const std::string& service_folder) {
  std::vector<std::string> folders{drive_a_folder};
  if (service_device(device)) folders.push_back(service_folder + "/" + device.substr(5));
  RecorderLookup found;
  for (const std::string& folder : folders) {
    const std::string path = state_path(folder);
    drive::LinkStateRead r = drive::read_link_state(path);
    if (r.state && r.state->recorder == drive::RecorderState::kRecording &&
        same_device(r.state->device, device)) {
      found.state = std::move(r.state);
      found.path = path;
      found.unreadable.clear();
      return found;
    }
    if (found.unreadable.empty() && (r.error == EACCES || r.error == EPERM))
      found.unreadable = path;
  }
  return found;
}

std::string recorder_view_line(const std::string& device, const std::string& holder,
                               const std::string& drive_a_folder,
                               const std::string& service_folder) {
  const std::string who = holder.empty() ? std::string("another program") : holder;
  const bool named = service_device(device);
  const RecorderLookup found = find_recorder_view(device, drive_a_folder, service_folder);
  if (found.state) {
    return who + " records from " + device + " and sees: " + seen(*found.state) + " (from " +
           found.path + ", which dtcweb shows too)";
  }
  if (!found.unreadable.empty()) {
    return who + " holds " + device + "; if it is datrak, its view of the link is in " +
           found.unreadable + " (readable by its user and root) and on dtcweb's page";
  }
  const std::string state = drive::link_state_name(drive::kLogFileName);
  return who + " holds " + device + "; if it is datrak, its view of the link is in " + state +
         " beside its log (" +
         (named ? "the service's: " + service_folder + "/" + device.substr(5) + "/" + state
                : "ALDL_DRIVE_A names the folder") +
         ") and on dtcweb's page";
}

}  // namespace probe
