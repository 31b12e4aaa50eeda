#pragma once
// File names that match without regard to letter case, as the log's name always has: the
// logger writes abs_4.dat and the viewer opens abs_4.DAT, and both must find the same file.

#include <string>

namespace platform {

// The path of the entry in `dir` whose name equals `name` ignoring ASCII case; the exact
// name is preferred when several match. Without a match: dir + "/" + name, as given.
std::string find_case_insensitive(const std::string& dir, const std::string& name);

}  // namespace platform
