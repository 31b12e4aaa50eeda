/*
 * Runs the simulator as a child process and turns the trace file it is told to write into records
 * that tests can examine. The constructor hands it a link and a trace path in a fresh temporary
 * folder, then blocks until the first line of its standard output, which becomes the device path.
 * After that, tests poll the trace, which is read again in full each time, until a condition
 * holds. stop ends the child and the destructor calls it first, so that the process is gone before
 * its pipe and folder are.
 */
#include "testing/sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

std::string TraceLine::hex() const {
  std::string s;
  char h[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(h, sizeof h, "%s%02X", s.empty() ? "" : " ", b);
    s += h;
  }
  return s;
}

// The first word is the time, the last the name, and those between are bytes: "12 F9 78 tx" gives
// ms 12, bytes F9 78 and name "tx". A line without a leading number, or with nothing after it, is
// skipped.
std::vector<TraceLine> parse_trace(std::string_view text) {
  std::vector<TraceLine> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    TraceLine t;
    if (!(words >> t.ms)) continue;
    std::string w;
    std::vector<std::string> rest;
    while (words >> w) rest.push_back(w);
    if (rest.empty()) continue;
    t.name = rest.back();
    rest.pop_back();
    bool good = true;
    for (const std::string& b : rest) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(b.c_str(), &end, 16);
      // The length test refuses "F" and "0F9", the end test "G1". One bad byte drops the whole
      // line, so it doesn't matter that its value is still pushed below.
      good = good && b.size() == 2 && *end == '\0' && v <= 0xFF;
      t.bytes.push_back(static_cast<std::uint8_t>(v));
    }
    if (good) out.push_back(std::move(t));
  }
  return out;
}

std::string ebcmsim_program() {
  if (const char* e = std::getenv("EBCMSIM"); e && *e) return e;
  return DTCVIEW_EBCMSIM_PATH;
}

// This clock doesn't jump when the system time is set, so deadlines built on it hold.
double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

SimProcess::SimProcess(std::vector<std::string> flags) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ebcmsim-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  dir_ = pattern;
  link_ = dir_ + "/aldl";
  trace_path_ = dir_ + "/trace.log";

  std::vector<std::string> args{ebcmsim_program(), "--link", link_, "--trace", trace_path_,
                                "--exit-with-parent"};
  args.insert(args.end(), flags.begin(), flags.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both pipe ends out of the simulator; the copy that dup2 makes on its
  // standard output lacks the flag and survives.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, read could not report end of file after the simulator
  // has ended.
  close(fds[1]);
  out_fd_ = fds[0];
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    return;
  }
  device_ = next_stdout_line(10'000);
  if (device_.empty()) ADD_FAILURE() << "ebcmsim printed no device path";
}

SimProcess::~SimProcess() {
  stop();
  if (out_fd_ >= 0) close(out_fd_);
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code form reports a failed removal through `ec` instead of throwing out of a
    // destructor.
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string SimProcess::next_stdout_line(int timeout_ms) {
  const double until = monotonic_ms() + timeout_ms;
  for (;;) {
    // One read may bring part of a line or several lines; what follows the newline stays in
    // out_buffer_ for the next call.
    if (auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
      std::string line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      return line;
    }
    const double left = until - monotonic_ms();
    if (left <= 0 || out_fd_ < 0) return "";
    pollfd p{out_fd_, POLLIN, 0};
    // The + 1 rounds up: with 0.4 ms left, poll waits 1 ms instead of returning at once and
    // spinning.
    if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) return "";
    out_buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::vector<TraceLine> SimProcess::trace() const {
  std::ifstream in(trace_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_trace(ss.str());
}

bool SimProcess::wait_for_trace(const std::function<bool(const std::vector<TraceLine>&)>& pred,
                                int timeout_ms) const {
  const double until = monotonic_ms() + timeout_ms;
  for (;;) {
    if (pred(trace())) return true;
    if (monotonic_ms() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Returns the exit code only after a normal exit. It is -1 when nothing is running, as on a second
// call, and when a signal ended the process.
int SimProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  const double until = monotonic_ms() + 5'000;
  pid_t r = 0;
  while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && monotonic_ms() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (r == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    // A negative status marks the forced kill for the test at the return.
    status = -1;
  }
  pid_ = -1;
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
