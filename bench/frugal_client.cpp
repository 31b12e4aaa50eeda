// frugal_client: the fewest wakeups a program can poll message 4 with, as the second yardstick
// of bench/poll_rate.sh. Plain POSIX calls: mode 8, a 15 ms sleep, the request, then a sleep
// until the reply can have ended (43 byte times and the module's reply delay as learnt from
// the polls before, by the programs' own aldl::ReplyEnd), then one read. When that read finds
// the reply short, the driver is asked (VMIN) to wake it only once the missing bytes have come,
// and the time they came teaches the delay. 384 ms after the request it gives up on the reply,
// reads what came and polls again at once. With LOG, each complete reply is appended to it as a
// 38-byte record and the file is synced at most once a second, as a recorder keeps its log.
// Usage: frugal_client DEVICE SECONDS [LOG]   (prints: polls complete seconds)
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aldl/reply_end.h"

#include "bench/client_line.h"

namespace {

using namespace client_line;

constexpr std::size_t kReplyLength = 38;

// Bytes of the reply among what the line carried (echoes first): from its header on, at most 38.
std::size_t reply_bytes(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t k = 0; k + sizeof kHeader <= n; ++k) {
    if (std::memcmp(bytes + k, kHeader, sizeof kHeader) == 0)
      return n - k < kReplyLength ? n - k : kReplyLength;
  }
  return 0;
}

void set_vmin(int fd, termios& t, std::size_t count) {
  const cc_t want = static_cast<cc_t>(count < 1 ? 1 : count > 255 ? 255 : count);
  if (t.c_cc[VMIN] == want) return;
  t.c_cc[VMIN] = want;
  tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: frugal_client DEVICE SECONDS [LOG]\n");
    return 2;
  }
  termios t{};
  const int fd = open_raw_line(argv[1], t);
  if (fd < 0) return 1;
  const int log = argc == 4 ? open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  if (argc == 4 && log < 0) return 1;
  std::int64_t synced = now_ns();

  const std::int64_t end = now_ns() + static_cast<std::int64_t>(std::atof(argv[2]) * 1e9);
  aldl::ReplyEnd reply_end;
  long polls = 0, complete = 0;
  const std::int64_t t0 = now_ns();
  while (now_ns() < end) {
    if (write(fd, kMode8, sizeof kMode8) < 0) return 1;
    sleep_until(now_ns() + 15'000'000);
    if (write(fd, kRequest, sizeof kRequest) < 0) return 1;
    const std::int64_t sent = now_ns();
    const std::int64_t earliest = sent + 43 * kByteNanos;
    sleep_until(reply_end.look_at(earliest));
    std::uint8_t line[512];
    std::size_t n = 0;
    bool waited = false;
    for (;;) {
      const ssize_t got = read(fd, line + n, sizeof line - n);
      if (got > 0) n += static_cast<std::size_t>(got);
      const std::size_t have = reply_bytes(line, n);
      const std::int64_t left = sent + kTimeoutNanos - now_ns();
      if (have == kReplyLength || n == sizeof line || left <= 0) break;
      // The line's bytes so far are the echoes and part of the reply (or none of it yet).
      set_vmin(fd, t, have > 0 ? kReplyLength - have : kReplyLength);
      waited = true;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>((left + 999'999) / 1'000'000));
    }
    const bool done = reply_bytes(line, n) == kReplyLength;
    if (done) reply_end.learn(earliest, !waited, now_ns());
    if (done && log >= 0) {
      const std::uint8_t* reply = line + (n - kReplyLength);
      if (write(log, reply, kReplyLength) != static_cast<ssize_t>(kReplyLength)) return 1;
      if (now_ns() - synced >= 1'000'000'000) {
        if (fdatasync(log) != 0) return 1;
        synced = now_ns();
      }
    }
    set_vmin(fd, t, 1);
    ++polls;
    complete += done;
  }
  std::printf("%ld %ld %.3f\n", polls, complete, static_cast<double>(now_ns() - t0) / 1e9);
  if (log >= 0 && (fdatasync(log) != 0 || close(log) != 0)) return 1;
  close(fd);
  return 0;
}
