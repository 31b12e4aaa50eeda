/*
 * Spawns a program with its output going to files in a private temporary folder, then polls those
 * files and the process itself. The readers open the files anew on each call, so they work while
 * the child runs and after it has ended, until the destructor removes the folder. pid_ ties the
 * methods together: it is positive while there is a child to signal or reap, and wait_exit sets it
 * to -1 once done, so that later calls don't touch a pid the system may have given out again.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The test's environment with `extra` added; a later NAME=value replaces an earlier NAME.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& x : extra) {
    // The '=' stays in the name, so "PATH=x" replaces "PATH=..." but leaves "PATHEXT=..." alone.
    const std::string name = x.substr(0, x.find('=') + 1);
    std::erase_if(env, [&name](const std::string& e) { return e.starts_with(name); });
    env.push_back(x);
  }
  return env;
}

// The pointers borrow the strings' own buffers, so `words` must outlive the result and stay
// unchanged. The null at the end is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/child-XXXXXX";
  // On failure dir_ stays empty and pid_ stays -1, so started() is false.
  if (!mkdtemp(pattern.data())) return;
  dir_ = pattern;
  const std::string out = dir_ + "/out", err = dir_ + "/err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A session of its own: no controlling terminal, as under a service manager.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> all_env = environment(env);
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(all_env);
  // posix_spawn returns the error number itself and does not search PATH. After a failure pid_ has
  // no defined value, hence the reset.
  if (posix_spawn(&pid_, argv.at(0).c_str(), &files, &attr, argp.data(), envp.data()) != 0)
    pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string ChildProcess::out() const {
  return slurp(dir_ + "/out");
}
std::string ChildProcess::err() const {
  return slurp(dir_ + "/err");
}

bool ChildProcess::wait_for_out(const std::string& text, int timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Looking before checking the clock means that even a timeout of 0 looks once.
    if (out().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::signal(int signo) const {
  if (pid_ > 0) kill(pid_, signo);
}

int ChildProcess::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return code_;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return code_ = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  // Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return code_;
}

Outcome run_to_end(std::vector<std::string> argv, std::vector<std::string> env) {
  ChildProcess child(std::move(argv), std::move(env));
  Outcome o;
  // Waiting comes first, so that the files are read only after the program has ended.
  o.code = child.wait_exit();
  o.out = child.out();
  o.err = child.err();
  return o;
}

}  // namespace testsupport
