#include "process/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace process {

void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, since every lower one is open by now.
    const int got = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (got == fd) continue;
    if (got >= 0) ::close(got);
    std::_Exit(1);
  }
}

}  // namespace process
