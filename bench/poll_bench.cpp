// poll_bench: polls message 4 continuously for a while and reports the rate and the CPU time.
// Usage: poll_bench SECONDS viewer|logger   (the device comes from ALDL_PORT)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "aldl/frame_receiver.h"
#include "aldl/key_probe.h"
#include "aldl/link.h"
#include "process/clock.h"
#include "process/host_loop.h"
#include "serial/serial_link.h"

namespace {

class NoKeys : public aldl::KeyProbe {
 public:
  bool key_waiting() override { return false; }
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: poll_bench SECONDS viewer|logger\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const bool logger = std::string(argv[2]) == "logger";
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  aldl::FrameReceiver receiver =
      logger ? aldl::FrameReceiver::logger() : aldl::FrameReceiver::viewer();
  NoKeys keys;
  serial::SerialLinkOptions options;
  options.write_label_line = [](std::string_view) {};
  options.write_line_end = [] {};
  serial::SerialLink link(loop, receiver, keys, options);
  link.select_com_port('1');
  link.open_serial_link();
  if (!link.line_open()) return 1;

  const aldl::PollSettings settings =
      logger ? aldl::kLoggerPollSettings : aldl::kViewerPollSettings;
  const double cpu0 = cpu_seconds();
  const process::Nanos t0 = clock.now();
  const process::Nanos end = t0 + static_cast<process::Nanos>(seconds * 1e9);
  long polls = 0, frames = 0;
  while (clock.now() < end) {
    link.poll_message4(settings);
    ++polls;
    frames += receiver.write_index() == aldl::kMessage4Length;
  }
  const double wall = static_cast<double>(clock.now() - t0) / 1e9;
  const double cpu = cpu_seconds() - cpu0;
  // The line's limit per poll: the 15 ms pause (mode 8's echo crosses the line within it),
  // the request's echo and the 38 reply bytes (43 bytes at 8192 baud) and the module's 2 ms.
  const double limit_s = 0.015 + 43 * 10.0 / 8192 + 0.002;
  const double rate = static_cast<double>(polls) / wall;
  std::printf(
      "%s: %ld polls (%ld complete) in %.1f s: %.2f polls/s, line limit %.2f polls/s (%.1f %%)\n",
      argv[2], polls, frames, wall, rate, 1 / limit_s, 100.0 * rate * limit_s);
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf(
      "%s: CPU %.3f s in %.1f s: %.3f s per minute of polling (user %.3f s, system %.3f s, %ld "
      "wakeups)\n",
      argv[2], cpu, wall, cpu / wall * 60,
      static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6,
      static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6,
      u.ru_nvcsw);
  return frames == polls ? 0 : 1;
}
