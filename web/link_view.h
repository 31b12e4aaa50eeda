#pragma once
// The recorder's view of the link, from the state file datrak keeps beside the log
// (drive/link_state.h), for /api/latest and the event stream: a recorder that runs but gets no
// sound reply says so on the phone.

#include <string>

#include "web/drive_log.h"

namespace web {

// The state file beside the log `log` serves.
std::string link_state_path(const DriveLog& log);

// drive::link_state_json of that file, or null when there is none (or it is no state file).
void append_link_json(std::string& out, const DriveLog& log);

}  // namespace web
