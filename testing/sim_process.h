#pragma once
// Test support: the simulated ABS module (ebcmsim) as a child process.
//
// SimProcess starts ebcmsim in a fresh temporary folder with --link <dir>/aldl,
// --trace <dir>/trace.log and --exit-with-parent added to the given flags, reads the device path it prints first, and
// stops it (SIGTERM) when destroyed. Point the program under test at link() through
// ALDL_PORT: the link follows a replugged device (--replug-after), the pty path does not.
// The trace is what the line carried from the tool, one TraceLine per frame.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct TraceLine {
  double ms = 0;  // CLOCK_MONOTONIC milliseconds when the frame's last byte arrived
  std::vector<std::uint8_t> bytes;
  std::string name;         // mode8, mode9, message4, clear, frame, unknown
  std::string hex() const;  // "F4 56 08 AE"
};

// One TraceLine per well-formed line of ebcmsim's trace; other lines are skipped.
std::vector<TraceLine> parse_trace(std::string_view text);

// The built ebcmsim; the environment variable EBCMSIM overrides it.
std::string ebcmsim_program();

// CLOCK_MONOTONIC in milliseconds, the clock of the trace.
double monotonic_ms();

class SimProcess {
 public:
  // Waits up to 10 s for the device path; ok() is false (and the test failed) if none came.
  explicit SimProcess(std::vector<std::string> flags = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return !device_.empty(); }
  const std::string& device() const { return device_; }  // the pseudo-terminal printed first
  const std::string& link() const { return link_; }      // <dir>/aldl, for ALDL_PORT
  const std::string& dir() const { return dir_; }        // the test's own temp folder
  const std::string& trace_path() const { return trace_path_; }
  pid_t pid() const { return pid_; }

  std::vector<TraceLine> trace() const;
  // Re-reads the trace every 10 ms (sleeping) until pred holds or timeout_ms has passed.
  bool wait_for_trace(const std::function<bool(const std::vector<TraceLine>&)>& pred,
                      int timeout_ms = 10'000) const;
  // The next line ebcmsim prints (a replugged device's path), or "" after timeout_ms.
  std::string next_stdout_line(int timeout_ms = 10'000);
  // SIGTERM, then waits (SIGKILL after 5 s). Returns the exit code, or -1 if it did not exit
  // normally or was already stopped.
  int stop();

 private:
  std::string dir_, link_, trace_path_, device_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_buffer_;
};

}  // namespace testsupport
