#pragma once
// The recorder's clear socket on the host: a Unix stream socket in a folder, the peer's
// credentials as the kernel gives them (SO_PEERCRED), and the client's one exchange. Every
// descriptor is non-blocking and close-on-exec; failures come back as errno values, never as
// exceptions.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/clock.h"

namespace clearing {

struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// A peer may ask when it runs as our user, as root, or in our group (the units share one).
// Pure.
bool peer_allowed(const Peer& peer, uid_t own_uid, gid_t own_gid);

struct Listening {
  int fd = -1;         // the listening socket; -1 when it failed
  int error = 0;       // errno of the failed call
  std::string reason;  // why it failed, in words ("another datrak takes requests there")
};

// Makes the folder (files/state_dir.h's rule: ours or root's, private when new), removes a
// socket at `path` that nobody answers any more (anything else there is left alone and
// refused), binds and listens. The socket is 0660: our user and our group.
Listening listen_local(const std::string& folder, const std::string& path);

// The peer of an accepted connection; nullopt when the kernel does not say.
std::optional<Peer> peer_of(int fd);

// Accepts one waiting connection (non-blocking); -1 when none (errno set).
int accept_local(int listening_fd);

struct Exchange {
  bool answered = false;  // `line` holds the answer, without its line end
  std::string line;
  int error = 0;          // the errno that ended it (ENOENT, ECONNREFUSED, EACCES, ETIMEDOUT)
};

// Client: connects to `path`, sends `request` whole and waits in poll(2) for one answer line
// until `timeout` has passed.
Exchange ask_local(const std::string& path, std::string_view request, process::Nanos timeout);

}  // namespace clearing
