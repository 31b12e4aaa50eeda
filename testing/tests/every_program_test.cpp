// What every program does alike with what it is started with: standard descriptors that are
// closed, and its own terminal named as the serial port. One table per class, run against the
// real programs and the simulated module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/sim_process.h"
#include "testing/terminal_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "every_program_XXXXXX").string();
    if (mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What descriptor `fd` of process `pid` names ("" when it is closed).
std::string fd_target(pid_t pid, int fd) {
  std::error_code ec;
  const fs::path target =
      fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : target.string();
}

// Sleeps in steps until process `pid` runs `program` and has `path` open, for up to 15 s.
bool wait_until_open(pid_t pid, const std::string& program, const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + 15s;
  const fs::path exe = fs::canonical(program);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != exe) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(e.path(), link_ec).string() == path) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Started with standard descriptors closed, a program opens /dev/null in their place before
// anything else, so neither its signal pipe, nor its device, nor its log takes their numbers
// (a diagnostic would then be written into the log, or a dump into the time index).
TEST(EveryProgram, ClosedStandardDescriptorsBecomeDevNull) {
  testsupport::SimProcess sim;
  ASSERT_TRUE(sim.ok());
  struct Case {
    const char* name;
    std::string path;
    std::string args;
    const char* closes;     // the redirections of the shell line
    std::vector<int> fds;   // the descriptors they close
    std::string opens;      // a file the program opens once it runs ("" for ebcmsim's ptmx)
  } cases[] = {
      {"datrak", DATRAK_PATH, "", "<&- >&- 2>&-", {0, 1, 2}, sim.device()},
      {"aldlprobe", ALDLPROBE_PATH, "--count 1000", "<&- >&- 2>&-", {0, 1, 2}, sim.device()},
      {"ebcmsim", EBCMSIM_PATH, "", "<&- >&- 2>&-", {0, 1, 2}, "/dev/ptmx"},
      // The viewer needs its terminal on 0 and 1; the device would take 2.
      {"dtcview", DTCVIEW_PATH, "", "2>&-", {2}, sim.device()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir drive;
    dtctest::TerminalOptions options;
    options.argv = {"/bin/sh", "-c", "exec \"$PROGRAM\" " + c.args + " " + c.closes};
    options.env = {"PROGRAM=" + c.path, "ALDL_PORT=" + sim.link(), "ALDL_DRIVE_A=" + drive.path};
    options.cwd = drive.path;
    dtctest::TerminalHarness term(options);
    if (!wait_until_open(term.pid(), c.path, c.opens)) {
      ADD_FAILURE() << "never opened " << c.opens << ": " << term.output();
      continue;
    }
    if (std::string(c.name) == "datrak") {
      ASSERT_TRUE(sim.wait_for_trace([](const auto& t) { return t.size() >= 6; }));
    }
    for (int fd : c.fds) EXPECT_EQ(fd_target(term.pid(), fd), "/dev/null") << "descriptor " << fd;
    term.signal(SIGTERM);
    term.wait_exit();
    if (std::string(c.name) == "datrak") {
      // Only whole records went into the log: no diagnostic, no line of the journal.
      const std::string log = file_bytes(drive.path + "/abs_4.dat");
      EXPECT_EQ(log.size() % 38, 0u) << log;
      for (std::size_t at = 0; at < log.size(); at += 38)
        EXPECT_EQ(log.substr(at, 2), "\xF9\x78") << "record at " << at;
    }
  }
}

// dtcdump ends at once: the dump reaches /dev/null, and the exit status says it did.
TEST(EveryProgram, DtcdumpWithClosedStandardDescriptorsDumpsToDevNull) {
  TempDir dir;
  const std::string log = dir.path + "/abs_4.dat";
  std::ofstream(log, std::ios::binary) << std::string("\xF9\x78\x01\x04") + std::string(34, '\0');
  const testsupport::Outcome r =
      testsupport::run_to_end({"/bin/sh", "-c", "exec \"$0\" \"$1\" <&- >&- 2>&-", DTCDUMP_PATH,
                               log});
  EXPECT_EQ(r.code, 0);
}

}  // namespace
