// ebcmsim as a program: its pseudo-terminal, link, trace, scenario file and usage errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "testing/sim_process.h"

// POSIX leaves it to the program to declare this; posix_spawn below passes it on as the child's
// environment.
extern char** environ;

namespace {

using testsupport::SimProcess;

// The code is -1 when the program could not be started or did not exit normally, which no expected
// code here matches.
struct RunResult {
  int code;
  std::string output;
};

// The command goes through the shell, so args is split at spaces there. Stderr is folded into the
// output, where the error texts are looked for, and stdin is /dev/null so that nothing waits for
// the keyboard.
RunResult run_ebcmsim(const std::string& args) {
  const std::string cmd = testsupport::ebcmsim_program() + " " + args + " 2>&1 </dev/null";
  std::FILE* p = popen(cmd.c_str(), "r");
  RunResult r{-1, ""};
  if (!p) return r;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it.
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Raw mode keeps the terminal layer from echoing, translating or holding back bytes until a
// newline; without it the tests could not count exact bytes. O_NOCTTY keeps the pseudo-terminal
// from becoming the test's controlling terminal. A failed open comes back as a negative
// descriptor, which callers must check.
int open_raw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Each write waits for its trace entry before the next one. Without the waits the two junk bytes
// and the clear frame could reach the simulator together and be split differently.
TEST(EbcmsimProgram, TracesWhatTheLineCarriedWithMonotonicTimes) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  struct stat st {};
  ASSERT_EQ(lstat(sim.link().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const int fd = open_raw(sim.link());
  ASSERT_GE(fd, 0);
  const double before = testsupport::monotonic_ms();
  // The bytes of a good frame add up to 0 modulo 256: F4 + 56 + 08 + AE is 0x200.
  const std::uint8_t mode8[] = {0xF4, 0x56, 0x08, 0xAE};
  ASSERT_EQ(write(fd, mode8, sizeof mode8), 4);
  ASSERT_TRUE(sim.wait_for_trace([](const auto& t) { return t.size() == 1; }));
  const std::uint8_t junk[] = {0x12, 0x34};
  ASSERT_EQ(write(fd, junk, sizeof junk), 2);
  ASSERT_TRUE(sim.wait_for_trace([](const auto& t) { return t.size() == 2; }));
  const std::uint8_t clear[] = {0xF9, 0x56, 0x0A, 0xA7};
  ASSERT_EQ(write(fd, clear, sizeof clear), 4);
  ASSERT_TRUE(sim.wait_for_trace([](const auto& t) { return t.size() == 3; }));
  const auto trace = sim.trace();
  EXPECT_EQ(trace[0].hex() + " " + trace[0].name, "F4 56 08 AE mode8");
  EXPECT_EQ(trace[1].hex() + " " + trace[1].name, "12 34 unknown");
  EXPECT_EQ(trace[2].hex() + " " + trace[2].name, "F9 56 0A A7 clear");
  // The 1 ms on either side leaves room for rounding in the traced times.
  EXPECT_GE(trace[0].ms, before - 1.0);
  EXPECT_LE(trace[0].ms, trace[1].ms);
  EXPECT_LE(trace[2].ms, testsupport::monotonic_ms() + 1.0);

  // Every byte came back as the echo, in order.
  std::string echo;
  // Ten bytes are due: 4 of mode 8, 2 of junk and 4 of clear. Reads may return them in pieces, and
  // the 5 s limit turns a lost byte into a failed comparison instead of a hang.
  while (echo.size() < 10) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5'000) <= 0) break;
    char b[16];
    const ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) break;
    echo.append(b, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(echo, std::string("\xF4\x56\x08\xAE\x12\x34\xF9\x56\x0A\xA7", 10));
  close(fd);
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_NE(lstat(sim.link().c_str(), &st), 0);  // the link went with it
}

// Bytes the line carries back for one request: its echo and the reply, until 200 ms of quiet.
std::size_t bytes_back_for_a_request(int fd) {
  const std::uint8_t request[] = {0xF9, 0x57, 0x01, 0x04, 0xAB};
  // A short write gives 0, which matches none of the expected counts.
  if (write(fd, request, sizeof request) != 5) return 0;
  std::size_t n = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return n;
    char b[64];
    const ssize_t got = read(fd, b, sizeof b);
    if (got <= 0) return n;
    n += static_cast<std::size_t>(got);
  }
}

// --cut-on-signal: the replies are whole until SIGUSR1 cuts them, and again after SIGUSR2.
TEST(EbcmsimProgram, ASignalTurnsTheCutOnAndOff) {
  // With a cut after 10, a 38-byte reply shrinks to 10 bytes while the 5 echoed bytes stay, so the
  // count goes 43, 15, 43.
  SimProcess sim({"--cut-after", "10", "--cut-on-signal"});
  ASSERT_TRUE(sim.ok());
  const int fd = open_raw(sim.link());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(bytes_back_for_a_request(fd), 5u + 38u);
  ASSERT_EQ(kill(sim.pid(), SIGUSR1), 0);
  EXPECT_EQ(bytes_back_for_a_request(fd), 5u + 10u);
  ASSERT_EQ(kill(sim.pid(), SIGUSR2), 0);
  EXPECT_EQ(bytes_back_for_a_request(fd), 5u + 38u);
  close(fd);
  EXPECT_EQ(sim.stop(), 0);
}

// A drive's clock starts with the first request: a tool that comes later meets the drive from
// its beginning. Steps at 0 are taken at once.
TEST(EbcmsimProgram, ADriveBeginsWithTheFirstRequest) {
  char dir[] = "/tmp/ebcmsim-drive-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string drive = std::string(dir) + "/drive.txt";
  std::ofstream(drive) << "0 link cut 10\n0.3 link ok\n";
  SimProcess sim({"--drive", drive});
  ASSERT_TRUE(sim.ok());
  const int fd = open_raw(sim.link());
  ASSERT_GE(fd, 0);
  // Long after the start, the cut of second 0 still holds until 0.3 s after this request.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(bytes_back_for_a_request(fd), 5u + 10u);
  std::size_t back = 0;
  for (int k = 0; k < 20 && back != 5u + 38u; ++k) back = bytes_back_for_a_request(fd);
  EXPECT_EQ(back, 5u + 38u);
  close(fd);
  EXPECT_EQ(sim.stop(), 0);
  std::remove(drive.c_str());
  rmdir(dir);
}

TEST(EbcmsimProgram, BadOptionsAndScenariosAreClearErrors) {
  char dir[] = "/tmp/ebcmsim-args-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string bad = std::string(dir) + "/bad.scenario";
  std::ofstream(bad) << "slot1 = 34 1 2 3\nslot2 = 34 1 2\n";
  const std::string empty = std::string(dir) + "/empty.scenario";
  std::ofstream(empty) << "# nothing but a comment\n";
  struct Case {
    std::string args;
    const char* says;
    int code = 2;
  };
  const Case cases[] = {
      {"--bogus", "unknown option '--bogus'"},
      {"--noise 2", "--noise needs a rate from 0 to 1"},
      {"--cut-after", "option '--cut-after' needs a value"},
      {"--frame ZZ", "--frame needs 1 to 255 hex bytes"},
      {"--scenario " + bad, "bad.scenario: line 2: slot2 needs"},
      {"--scenario " + std::string(dir) + "/missing", "cannot read"},
      // Endless, a directory, nothing in it: refused instead of exhausting memory or serving
      // an empty fault memory without a word.
      {"--scenario /dev/zero", "/dev/zero: larger than 64 KiB"},
      {"--scenario " + std::string(dir), "is a directory"},
      {"--scenario " + empty, "no key in the scenario"},
      {"--link " + std::string(dir), "is not a symbolic link", 1},
      {"--drive " + bad, "bad.scenario: line 1: a step begins with its second"},
      {"--drive " + empty, "no step in the drive"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_ebcmsim(c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
  }
  std::remove(bad.c_str());
  std::remove(empty.c_str());
  rmdir(dir);
}

// A trace that cannot be written is said once and ends the simulator with 1, not a silent run.
TEST(EbcmsimProgram, AnUnwritableTraceIsReportedOnceAndEndsWithOne) {
  // Close-on-exec drops the child's copies of all four pipe ends. The duplicates made on stdout
  // and stderr do not inherit the flag and stay open.
  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const std::string program = testsupport::ebcmsim_program();
  // Opening /dev/full works but each write to it fails with ENOSPC, so the error appears only once
  // there is something to trace. With --exit-with-parent the child is not meant to outlive an
  // aborted test.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--trace"),
                  const_cast<char*>("/dev/full"), const_cast<char*>("--exit-with-parent"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // As long as the parent held a write end, the reads below would never see the end of the stream.
  close(out[1]);
  close(err[1]);
  // Stops at end of file, on an error, after 10 s without data or, if asked, once a newline has
  // arrived. The text may then run past that newline, so the caller cuts it.
  auto read_all = [](int fd, bool first_line_only) {
    std::string text;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10'000) <= 0) break;
      char b[256];
      const ssize_t n = read(fd, b, sizeof b);
      if (n <= 0) break;
      text.append(b, static_cast<std::size_t>(n));
      if (first_line_only && text.find('\n') != std::string::npos) break;
    }
    return text;
  };
  // The simulator prints the path of its terminal as the first line on stdout, and that path is
  // all the test needs to reach it.
  const std::string device = read_all(out[0], true);
  ASSERT_FALSE(device.empty());
  const int fd = open_raw(device.substr(0, device.find('\n')));
  ASSERT_GE(fd, 0);
  const std::uint8_t mode8[] = {0xF4, 0x56, 0x08, 0xAE};
  const std::uint8_t clear[] = {0xF9, 0x56, 0x0A, 0xA7};
  // The first traced frame; writing its entry is what fails.
  ASSERT_EQ(write(fd, mode8, sizeof mode8), 4);
  // May come after the end: the hung-up terminal then refuses it (EIO), and that is fine.
  const ssize_t late = write(fd, clear, sizeof clear);
  ASSERT_TRUE(late == 4 || (late < 0 && errno == EIO)) << late << " " << std::strerror(errno);
  const std::string said = read_all(err[0], false);  // until the simulator has ended
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fd);
  close(out[0]);
  close(err[0]);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Comparing the whole of stderr, not searching in it, is what proves that the message came once.
  EXPECT_EQ(said, "ebcmsim: cannot write the trace to /dev/full: No space left on device\n");
}

TEST(EbcmsimProgram, HelpDocumentsEveryFlagAndTheFormats) {
  const RunResult r = run_ebcmsim("--help");
  EXPECT_EQ(r.code, 0);
  for (const char* flag :
       {"--link",        "--scenario",      "--frame",           "--no-pace",
        "--reply-delay", "--chatter",       "--silent",          "--ignore-clear",
        "--cut-after",   "--cut-on-signal", "--bad-checksum",    "--noise",
        "--drop",        "--hangup-after",  "--replug-after",    "--seed",
        "--trace",       "slot1",           "velocity_kmh",      "mode8",
        "unknown",       "--drive",         "ignore_clear once", "link cut 30"})
    EXPECT_NE(r.output.find(flag), std::string::npos) << flag;
}

}  // namespace
