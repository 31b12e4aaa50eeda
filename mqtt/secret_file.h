#pragma once
// A secret (the broker password, the client key) read from a file that only its owner can
// read: a regular file, not reached through a link, owned by the running user or root, with no
// bits for the group or others. Anything else is refused with the reason, before a byte of it
// is read, so a secret is never taken from a file that others could read or swap.
#include <string>

namespace mqtt {

struct Secret {
  std::string value;   // the first line, without its line end
  std::string error;   // "" or why the file was refused ("may be read by others (mode 0644)")
};

// Reads the first line of `path`.
Secret read_secret_file(const std::string& path);
// Checks `path` as read_secret_file does, without reading it.
std::string check_secret_file(const std::string& path);
// Opens `path` under the same rule and keeps it open: the descriptor (close-on-exec), or -1 with
// `error` set. A key handed to TLS as /proc/self/fd/N is then the file checked, on every
// attempt, whatever its name comes to mean later.
int open_secret_file(const std::string& path, std::string& error);

}  // namespace mqtt
