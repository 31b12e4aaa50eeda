// datrak benchmarks (not tests): start-up time for logs of several sizes, and the recording
// rate against the line's limit, both against ebcmsim with pacing on.
//
//   datrak_bench [seconds-of-recording]     (default 20)
//
// Start-up is measured from just before datrak is started to the first frame on the line (the
// module's trace stamps each frame with CLOCK_MONOTONIC when it read the frame from the pty).
// The line's limit per poll is given two ways: 47 bytes at 8192 baud (mode 8, the request and
// the 38-byte reply) plus the 15 ms pause between the frames and the module's 2 ms reply delay;
// and the tighter bound in which mode 8 leaves the wire during the pause (the pause starts when
// the frame is handed over), so a poll takes 15 ms + 43 bytes + 2 ms.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/sim_process.h"

extern char** environ;

namespace {

// A sound reply: the header, zeros, and the checksum that makes the sum 0.
const std::string kReply = std::string("\xF9\x78\x01\x04", 4) + std::string(33, '\0') + "\x8A";

constexpr double kByteMs = 10.0 * 1000.0 / 8192.0;  // start, 8 data and stop bits
constexpr double kPollLimitMs = 47 * kByteMs + 15.0 + 2.0;
constexpr double kTightPollLimitMs = 15.0 + 43 * kByteMs + 2.0;

struct Datrak {
  pid_t pid = -1;
  int key_fd = -1;  // writing a byte here is a key press
};

Datrak start_datrak(const std::string& port, const std::string& drive) {
  int keys[2];
  if (pipe(keys) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, keys[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, keys[1]);
  setenv("ALDL_PORT", port.c_str(), 1);
  setenv("ALDL_DRIVE_A", drive.c_str(), 1);
  Datrak d;
  char* argv[] = {const_cast<char*>(DATRAK_PATH), nullptr};
  if (posix_spawn(&d.pid, DATRAK_PATH, &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(keys[0]);
  d.key_fd = keys[1];
  return d;
}

// Presses the key and waits for the end; the CPU time datrak used, in seconds.
double stop_datrak(Datrak& d) {
  [[maybe_unused]] auto n = write(d.key_fd, "k", 1);
  close(d.key_fd);
  int status = 0;
  rusage usage{};
  wait4(d.pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  namespace fs = std::filesystem;
  const fs::path drive = fs::temp_directory_path() / ("datrak_bench_" + std::to_string(getpid()));
  fs::create_directories(drive);
  const std::string log = (drive / "abs_4.dat").string();
  const std::string index = (drive / "abs_4.tim").string();  // the time index beside it

  std::printf("start-up, start to the first byte on the line (median of 7 runs):\n");
  struct Size {
    const char* name;
    off_t bytes;
    bool sparse;
  } sizes[] = {
      {"empty", 0, false}, {"1 MB", 27594 * 38, false}, {"1 GB (sparse)", 28256363LL * 38, true}};
  for (const Size& s : sizes) {
    std::vector<double> runs;
    for (int k = 0; k < 7; ++k) {
      fs::remove(log);
      fs::remove(index);
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Replies, as a log holds them (a file that ends in anything else is refused); the sparse
      // one is zeros up to its last record, which is a reply.
      if (s.sparse) {
        if (ftruncate(fd, s.bytes - 38) != 0) return 1;
        if (pwrite(fd, kReply.data(), kReply.size(), s.bytes - 38) != 38) return 1;
      } else {
        std::string bytes;
        for (off_t at = 0; at < s.bytes; at += 38) bytes += kReply;
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
      }
      close(fd);
      testsupport::SimProcess sim;
      if (!sim.ok()) return 1;
      const double t0 = testsupport::monotonic_ms();
      Datrak d = start_datrak(sim.link(), drive.string());
      sim.wait_for_trace([](const auto& t) { return !t.empty(); });
      const auto trace = sim.trace();
      stop_datrak(d);
      if (!trace.empty()) runs.push_back(trace.front().ms - t0);
    }
    std::printf("  %-14s %7.2f ms\n", s.name, runs.empty() ? -1.0 : median(runs));
  }
  fs::remove(log);
  fs::remove(index);

  std::printf("recording rate over %.0f s with pacing on:\n", seconds);
  {
    testsupport::SimProcess sim;
    if (!sim.ok()) return 1;
    Datrak d = start_datrak(sim.link(), drive.string());
    sim.wait_for_trace([](const auto& t) { return !t.empty(); });
    const double first = testsupport::monotonic_ms();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    const std::uintmax_t before_stop = fs::file_size(log);
    const double last = testsupport::monotonic_ms();
    const double cpu = stop_datrak(d);
    const double records = static_cast<double>(before_stop / 38);
    const double rate = records / ((last - first) / 1000.0);
    const double limit = 1000.0 / kPollLimitMs;
    const double tight = 1000.0 / kTightPollLimitMs;
    std::printf("  %.0f records, %.2f records/s\n", records, rate);
    std::printf("  line limit %.2f/s (%.1f ms a poll): %.1f %%\n", limit, kPollLimitMs,
                100.0 * rate / limit);
    std::printf("  tight limit %.2f/s (%.1f ms a poll): %.1f %%\n", tight, kTightPollLimitMs,
                100.0 * rate / tight);
    std::printf("  datrak's CPU time: %.3f s (%.3f s a minute)\n", cpu, cpu * 60.0 / seconds);
  }
  fs::remove_all(drive);
  return 0;
}
