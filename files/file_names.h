#pragma once
// File names that match without regard to letter case, as the log's name always has: the
// logger writes abs_4.dat and the viewer opens abs_4.DAT, and both must find the same file.
//
// One rule picks the file when a folder holds several spellings of one name (datrak's abs_4.dat
// beside an older ABS_4.DAT): the spelling in lower case if it is there, else the first in
// byte order. It does not depend on the spelling asked for, so every program picks the same
// file, and case_choice_note() gives the line that says which. A companion file (the time
// index) belongs to the log whose name it shares: in any letter case while the log's name is
// the only one of its kind, exactly (the same stem, the ending in the log's case) as soon as
// another spelling of the log stands beside it.

#include <string>
#include <vector>

namespace files {

// The path of the entry in `dir` whose name equals `name` ignoring ASCII case, by the rule
// above. Without a match: dir + "/" + name, as given.
std::string find_case_insensitive(const std::string& dir, const std::string& name);

// Every entry of `dir` whose name equals `name` ignoring ASCII case, in byte order.
std::vector<std::string> case_variants(const std::string& dir, const std::string& name);

// With several spellings of `name` in `dir`: "several files in DIR differ only in letter case
// (ABS_4.DAT, abs_4.dat); abs_4.dat is used". Otherwise "".
std::string case_choice_note(const std::string& dir, const std::string& name);

// The companion `companion_name` (e.g. "abs_4.tim", made from the log's name) of the log at
// `log_path`, as the rule above finds it. Without a match: the companion's path, as it would
// be created.
std::string find_companion(const std::string& log_path, const std::string& companion_name);

}  // namespace files
