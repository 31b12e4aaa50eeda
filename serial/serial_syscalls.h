#pragma once
// The system calls of the serial port, behind one seam.
//
// Every call the port makes on its device goes through a SerialSyscalls. The real one calls the
// kernel; a test derives from it and overrides a call to fail with EINTR, return a short count
// or report a vanished device, so the retry paths run without extra hardware. Each call
// returns what the kernel call returns (-1 with errno set on failure).

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace serial {

class SerialSyscalls {
 public:
  virtual ~SerialSyscalls() = default;
  virtual int open(const char* path, int flags);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buffer, std::size_t length);
  virtual ssize_t write(int fd, const void* buffer, std::size_t length);
  // ioctl with a pointer argument; requests that take an integer pass it cast to a pointer.
  virtual int ioctl(int fd, unsigned long request, void* argument);
  virtual int flock(int fd, int operation);
  virtual int poll(pollfd* fds, nfds_t count, int timeout_ms);

  // The kernel's calls; lives for the whole program.
  static SerialSyscalls& real();
};

}  // namespace serial
