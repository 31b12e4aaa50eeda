#pragma once
// Opening a file this program writes (the log, its time index) so that whatever someone planted
// at its name cannot be written through.
//
// The folder is taken as the caller names it; from the file's name on, the path is walked one
// name at a time from a descriptor of the folder (O_PATH), each name opened with O_NOFOLLOW. A
// link met on the way, the name itself or any hop of a chain or of a link's folders, is
// followed only where the kernel's protected_symlinks rule would trust it: it belongs to the
// running user or to root. One that belongs to anybody else (a user who may write the folder,
// planting abs_4.tim -> /etc/passwd for a root-run recorder) is refused, dangling or not, and
// nothing is created. Each link is judged and read through one descriptor of its own, so the
// link judged is the link followed: no name is resolved twice, and a link swapped meanwhile
// changes nothing. What is opened must be a regular file: a device, a pipe or a folder is
// refused (a pipe is opened without waiting for a reader, then refused).

#include <sys/types.h>

#include <string>

namespace files {

struct OwnFile {
  enum class Refusal { kNone, kForeignLink, kNotRegular };
  int fd = -1;    // open, close-on-exec, blocking; -1 on failure
  int error = 0;  // errno of a failure of the open itself (ENOENT, EACCES ...), else 0
  Refusal refusal = Refusal::kNone;
  uid_t link_owner = 0;  // kForeignLink: who owns the link
  mode_t file_type = 0;  // kNotRegular: S_IFCHR, S_IFIFO, S_IFDIR ...
  bool created = false;  // O_CREAT made the file in this call
};

// Opens `path` with `flags` (O_RDWR, O_APPEND, O_CREAT ...; O_TRUNC is never wanted here) and
// `mode` for a file it creates. On success fd >= 0 and nothing else is set but `created`. More
// than 40 links on the way are ELOOP.
OwnFile open_own_file(const std::string& path, int flags, mode_t mode = 0666);

// "is a symbolic link of another user (uid 1000), not followed" or "is not a regular file (a
// character device)": the reason of a refusal, to follow the path in a message.
std::string refusal_text(const OwnFile& f);

}  // namespace files
