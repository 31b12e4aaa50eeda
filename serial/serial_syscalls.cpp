#include "serial/serial_syscalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace serial {

int SerialSyscalls::open(const char* path, int flags) {
  return ::open(path, flags);
}
int SerialSyscalls::close(int fd) {
  return ::close(fd);
}
ssize_t SerialSyscalls::read(int fd, void* buffer, std::size_t length) {
  return ::read(fd, buffer, length);
}
ssize_t SerialSyscalls::write(int fd, const void* buffer, std::size_t length) {
  return ::write(fd, buffer, length);
}
int SerialSyscalls::ioctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}
int SerialSyscalls::flock(int fd, int operation) {
  return ::flock(fd, operation);
}
int SerialSyscalls::poll(pollfd* fds, nfds_t count, int timeout_ms) {
  return ::poll(fds, count, timeout_ms);
}

SerialSyscalls& SerialSyscalls::real() {
  static SerialSyscalls* s = new SerialSyscalls;  // never destroyed: exit work may use it
  return *s;
}

}  // namespace serial
