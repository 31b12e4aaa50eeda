// min_client: the least a program can do to poll message 4, as the yardstick for datrak and
// dtcview in bench/poll_rate.sh. Plain POSIX calls and nothing else: mode 8, a 15 ms sleep,
// the request, a sleep until the echo and the reply can have come (43 byte times), then
// poll(2) and read(2) until the 38 reply bytes are in or 384 ms have passed, and again at once.
// Usage: min_client DEVICE SECONDS   (prints: polls complete seconds)
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/client_line.h"

namespace {

using namespace client_line;

// Finds the reply in what the line carried (echoes first): true once 38 bytes from its header.
bool reply_complete(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t k = 0; k + 38 <= n; ++k) {
    if (std::memcmp(bytes + k, kHeader, sizeof kHeader) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: min_client DEVICE SECONDS\n");
    return 2;
  }
  termios t{};
  const int fd = open_raw_line(argv[1], t);
  if (fd < 0) return 1;

  const std::int64_t end = now_ns() + static_cast<std::int64_t>(std::atof(argv[2]) * 1e9);
  long polls = 0, complete = 0;
  const std::int64_t t0 = now_ns();
  while (now_ns() < end) {
    if (write(fd, kMode8, sizeof kMode8) < 0) return 1;
    sleep_until(now_ns() + 15'000'000);
    if (write(fd, kRequest, sizeof kRequest) < 0) return 1;
    const std::int64_t sent = now_ns();
    sleep_until(sent + 43 * kByteNanos);
    std::uint8_t line[512];
    std::size_t n = 0;
    bool done = false;
    while (!done) {
      const ssize_t got = read(fd, line + n, sizeof line - n);
      if (got > 0) n += static_cast<std::size_t>(got);
      done = reply_complete(line, n) || n == sizeof line;
      const std::int64_t left = sent + kTimeoutNanos - now_ns();
      if (done || left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>((left + 999'999) / 1'000'000));
    }
    ++polls;
    complete += done;
  }
  std::printf("%ld %ld %.3f\n", polls, complete, static_cast<double>(now_ns() - t0) / 1e9);
  close(fd);
  return 0;
}
