// What the two yardstick clients (min_client, frugal_client) share, so that they poll the same
// line the same way and differ only in how they wait for the reply: the frames, the line's
// timing, the clock and the raw open of the device. Plain POSIX calls, header only.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace client_line {

constexpr std::int64_t kByteNanos = 1'220'703;  // 10 bits at 8192 baud
constexpr std::int64_t kTimeoutNanos = 384'000'000;
constexpr std::uint8_t kMode8[] = {0xF4, 0x56, 0x08, 0xAE};
constexpr std::uint8_t kRequest[] = {0xF9, 0x57, 0x01, 0x04, 0xAB};
constexpr std::uint8_t kHeader[] = {0xF9, 0x78, 0x01, 0x04};

inline std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline void sleep_until(std::int64_t t) {
  const timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

// The device raw, VMIN 1, nothing pending; -1 (with the reason on stderr) when it cannot open.
inline int open_raw_line(const char* path, termios& t) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return -1;
  }
  t = termios{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);  // a pseudo-terminal ignores the rate; the simulator paces 8192 baud
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
  tcflush(fd, TCIFLUSH);
  return fd;
}

}  // namespace client_line
