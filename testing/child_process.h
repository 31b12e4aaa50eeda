#pragma once
// Test support: a program run as a service manager runs it, without a terminal.
//
// ChildProcess starts a program with standard input from /dev/null and standard output and
// standard error into files of a fresh temporary folder, so that the test reads exactly the
// bytes it wrote, and can signal it and wait for its exit. Everything waits with generous
// bounds, sleeping between looks.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  // argv[0] is the program's path; `env` is added to the test's environment, a later NAME=value
  // replacing an earlier one.
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {});
  ~ChildProcess();  // SIGKILL if still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string out() const;  // standard output so far
  std::string err() const;  // standard error so far
  // Looks every 10 ms until standard output holds `text` or timeout_ms has passed.
  bool wait_for_out(const std::string& text, int timeout_ms = 20'000) const;
  void signal(int signo) const;
  // The exit code, 128 + signal when killed by one, or -1 after timeout_ms (then killed).
  int wait_exit(int timeout_ms = 20'000);

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int code_ = -1;
};

// Runs a program to its end: the exit code and both outputs.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};
Outcome run_to_end(std::vector<std::string> argv, std::vector<std::string> env = {});

}  // namespace testsupport
