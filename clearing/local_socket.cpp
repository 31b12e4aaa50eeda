#include "clearing/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/io_result.h"
#include "files/state_dir.h"

namespace clearing {
namespace {

bool address_of(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

process::Nanos monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<process::Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Someone answers at `path`: a live recorder, not a socket left by one that died.
bool answered_at(const sockaddr_un& a) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return live;
}

}  // namespace

bool peer_allowed(const Peer& peer, uid_t own_uid, gid_t own_gid) {
  return peer.uid == own_uid || peer.uid == 0 || peer.gid == own_gid;
}

Listening listen_local(const std::string& folder, const std::string& path) {
  Listening l;
  sockaddr_un a{};
  if (!address_of(path, a)) {
    l.error = ENAMETOOLONG;
    l.reason = files::os_reason(ENAMETOOLONG);
    return l;
  }
  if (const files::StateFolder f = files::make_state_folder(folder); !f.failed.empty()) {
    l.error = f.error;
    l.reason = f.failed + ": " + f.reason;
    return l;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      l.error = EEXIST;
      l.reason = "something that is no socket stands there; it is left alone";
      return l;
    }
    if (answered_at(a)) {
      l.error = EADDRINUSE;
      l.reason = "another datrak takes clear requests there";
      return l;
    }
    (void)::unlink(path.c_str());  // a socket nobody answers: a recorder's that has ended
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    l.error = errno;
    l.reason = files::os_reason(l.error);
    return l;
  }
  // Made 0660 from the start: no moment in which another user may connect.
  const mode_t old = ::umask(0117);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  const int bind_error = errno;
  ::umask(old);
  if (bound != 0 || ::listen(fd, 4) != 0) {
    l.error = bound != 0 ? bind_error : errno;
    l.reason = files::os_reason(l.error);
    ::close(fd);
    return l;
  }
  l.fd = fd;
  return l;
}

std::optional<Peer> peer_of(int fd) {
  ucred c{};
  socklen_t n = sizeof c;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) != 0 || n != sizeof c) return std::nullopt;
  return Peer{c.pid, c.uid, c.gid};
}

int accept_local(int listening_fd) {
  return ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

Exchange ask_local(const std::string& path, std::string_view request, process::Nanos timeout) {
  Exchange x;
  sockaddr_un a{};
  if (!address_of(path, a)) {
    x.error = ENAMETOOLONG;
    return x;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    x.error = errno;
    return x;
  }
  // A local connect does not wait for the peer to accept: it lands in the listen queue.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    x.error = errno;
    ::close(fd);
    return x;
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const process::Nanos deadline = monotonic_now() + timeout;
  std::size_t sent = 0;
  std::string got;
  for (;;) {
    const process::Nanos left = deadline - monotonic_now();
    if (left <= 0) {
      x.error = ETIMEDOUT;
      break;
    }
    pollfd p{fd, static_cast<short>(sent < request.size() ? POLLIN | POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, static_cast<int>((left + 999'999) / 1'000'000));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      x.error = errno;
      break;
    }
    if (n == 0) continue;
    if ((p.revents & POLLOUT) && sent < request.size()) {
      const ssize_t w = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (w > 0) sent += static_cast<std::size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) {
        // The recorder may answer at once and close (another user, busy): its answer is still
        // there to read.
        x.error = errno;
        sent = request.size();
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[512];
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        got.append(buf, static_cast<std::size_t>(r));
        if (const std::size_t end = got.find('\n'); end != std::string::npos) {
          x.answered = true;
          x.line = got.substr(0, end);
          break;
        }
        if (got.size() > 4096) {
          x.error = EMSGSIZE;
          break;
        }
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      x.error = r == 0 ? ECONNRESET : errno;
      break;
    }
  }
  ::close(fd);
  return x;
}

}  // namespace clearing
