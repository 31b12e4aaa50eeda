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
// Checks `path` as read_secret_file does, without reading it (for a key file handed to TLS).
std::string check_secret_file(const std::string& path);

}  // namespace mqtt
