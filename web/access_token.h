#pragma once
// The access token a page from another machine needs: 32 random bytes as 64 hex digits, made
// at the first start and kept in the file "token" of the state folder with mode 0600, so the
// address (and the QR code) stay the same from start to start.
//
// The state folder is $STATE_DIRECTORY (set by systemd's StateDirectory=; the first of a
// list), else $XDG_STATE_HOME/dtcweb, else ~/.local/state/dtcweb; it is made with mode 0700
// where missing. The folder, those above it and the token file are used only as
// files/state_dir.h allows: the running user's or root's, and nobody else's to write.

#include <string>

namespace web {

// The folder, "" when none can be named (no HOME).
std::string state_folder();

struct TokenResult {
  std::string token;  // empty on failure
  std::string error;  // "cannot ... 'PATH': reason"
};

// Reads the token of `folder`, or makes it. A token file that others may read is made
// private again (mode 0600) before it is used.
TokenResult load_or_make_token(const std::string& folder);

}  // namespace web
