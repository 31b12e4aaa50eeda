#include "web/link_view.h"

#include "drive/link_state.h"
#include "files/file_names.h"

namespace web {

std::string link_state_path(const DriveLog& log) {
  return files::find_companion(log.log_path(), drive::link_state_name(log.log_path()));
}

void append_link_json(std::string& out, const DriveLog& log) {
  const drive::LinkStateRead r = drive::read_link_state(link_state_path(log));
  out.append(r.state ? drive::link_state_json(*r.state) : std::string("null"));
}

}  // namespace web
