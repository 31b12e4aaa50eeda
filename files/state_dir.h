#pragma once
// The folders a program keeps its own state in (dtcweb's access token, dtcview's log of clears)
// and the files in them, under one rule: what it trusts there belongs to the running user or to
// root, and nobody else may write it.
//
// The path is walked from its start one name at a time, each opened without following a link:
// - a symbolic link is followed only when it belongs to the running user or to root (the
//   kernel's protected_symlinks rule);
// - every folder on the way belongs to the running user or to root, and others may not write
//   it unless it is sticky (/tmp): so nobody else can rename or replace what lies below;
// - the state folder itself belongs to the running user or to root and only its owner may
//   write it. Missing folders are made, private (0700).
// Once the walk has passed, the path names the same folders for as long as they stand.

#include <sys/stat.h>

#include <string>

namespace files {

struct StateFolder {
  int error = 0;       // errno of a failed call (EACCES, ENOTDIR ...), 0 otherwise
  std::string failed;  // the path (a part of it) that failed, "" on success
  std::string reason;  // "belongs to another user (uid 1000)", or the OS reason; "" on success
};

// Makes `path` (absolute, or relative to the working folder, which is not checked) and checks
// it and every folder on the way under the rule above.
StateFolder make_state_folder(const std::string& path);
// The same, and keeps the state folder open: `held` is a descriptor of it (O_PATH,
// close-on-exec, the caller's to close) on success, -1 otherwise. Files opened relative to it
// (openat) are in that folder whatever its path names later.
StateFolder make_state_folder(const std::string& path, int& held);

// "" when the file of `st` may be trusted as state (a regular file of the running user or of
// root that no one else may write), else why not ("belongs to another user (uid 1000)").
std::string state_file_problem(const struct stat& st);

}  // namespace files
