// aldlprobe as a program against the simulated module and its faults, a bare pseudo-terminal
// and a missing device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/sim_process.h"

namespace {

using testsupport::SimProcess;

struct ProbeRun {
  // Stays -1 when the program could not be started or did not exit normally, so it matches no
  // expected exit code.
  int code = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs aldlprobe with ALDL_PORT=device; its standard error goes to a file in `dir`.
ProbeRun run_probe(const std::string& device, const std::string& args, const std::string& dir) {
  const std::string err_path = dir + "/stderr.txt";
  // The device and the error path are quoted for the shell, but args is not, so that it splits
  // into separate words. A single quote inside a path would break the command.
  const std::string cmd = "ALDL_PORT='" + device + "' " DTCVIEW_ALDLPROBE_PATH " " + args + " 2>'" +
                          err_path + "' </dev/null";
  ProbeRun r;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output has been read to its end by now, so the program cannot be stuck on a full pipe
  // while pclose waits for it. Only after this wait is the error file complete.
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = slurp(err_path);
  return r;
}

std::vector<std::string> probe_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("probe ")) lines.push_back(line);
  return lines;
}

struct FaultCase {
  std::vector<std::string> sim_flags;
  const char* verdict;  // every probe line must match this (a regular expression)
  int exit_code;
};

TEST(AldlprobeProgram, EachFaultOfTheModuleGetsItsVerdict) {
  // The last case allows two verdicts because the result depends on which reply bytes go missing:
  // a lost header byte spoils the header, a lost data byte leaves the reply short.
  const FaultCase cases[] = {
      {{}, "ok, [0-9]+ ms", 0},
      {{"--chatter"}, "ok, [0-9]+ ms", 0},
      {{"--silent"}, "echo, no reply", 1},
      {{"--cut-after", "20"}, "reply cut short after 20 bytes", 1},
      {{"--bad-checksum"}, "bad checksum \\(the 38 bytes sum to 01, not 00\\)", 1},
      {{"--noise", "1"}, "bad header \\(reply byte 1: .*", 1},
      {{"--drop", "0.5"}, "(reply cut short after [0-9]+ bytes|bad header .*)", 1},
  };
  for (const FaultCase& c : cases) {
    std::string flags;
    for (const auto& f : c.sim_flags) flags += f + " ";
    SCOPED_TRACE("ebcmsim " + flags);
    // A new simulator for each case, so no fault carries over into the next.
    SimProcess sim(c.sim_flags);
    ASSERT_TRUE(sim.ok());
    const ProbeRun r = run_probe(sim.link(), "--count 3 --interval 0", sim.dir());
    EXPECT_EQ(r.code, c.exit_code) << r.out << r.err;
    const auto lines = probe_lines(r.out);
    // Must stop the test on a mismatch, because the loop below indexes these lines.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // regex_match needs the whole line to fit, so an unexpected remark after the verdict, such
      // as one about the echo, fails the case as well.
      EXPECT_TRUE(std::regex_match(lines[k],
                                   std::regex("probe " + std::to_string(k + 1) + ": " + c.verdict)))
          << lines[k];
    }
    EXPECT_NE(r.out.find("rate in use: 8192 baud"), std::string::npos) << r.out;
  }
}

TEST(AldlprobeProgram, PollsAsTheLoggerDoesAndSendsMode9AtTheEnd) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  const ProbeRun r = run_probe(sim.link(), "--count 2 --interval 50 --json", sim.dir());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("{\"probe\":1,\"verdict\":\"ok\",\"key\":\"ok\",\"reply_ms\":"));
  EXPECT_TRUE(lines[1].starts_with("{\"probe\":2,\"verdict\":\"ok\""));
  EXPECT_TRUE(lines[2].starts_with("{\"summary\":{\"device\":\"" + sim.link() + "\""));
  EXPECT_NE(lines[2].find("\"all_ok\":true"), std::string::npos);

  ASSERT_TRUE(sim.wait_for_trace([](const auto& t) { return t.size() >= 5; }));
  const auto trace = sim.trace();
  ASSERT_EQ(trace.size(), 5u);
  const char* names[] = {"mode8", "message4", "mode8", "message4", "mode9"};
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(trace[k].name, names[k]);
  // The 15 ms pause between mode 8 and the request is not read from this trace: the module
  // stamps a frame when it gets to read it, so a module held up by the load stamps mode 8
  // late and the pause shrinks. The sender's clock times it: PollMessage4 (the logger's
  // settings, which ProbeLine polls with) and SerialLink, over a real pseudo-terminal.
}

TEST(AldlprobeProgram, ADeviceThatGoesAwayIsNamed) {
  SimProcess sim({"--hangup-after", "1"});
  ASSERT_TRUE(sim.ok());
  const ProbeRun r = run_probe(sim.link(), "--count 3 --interval 200", sim.dir());
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const auto lines = probe_lines(r.out);
  // A device that is gone does not end the run: all three probes are still reported. Nothing is
  // expected of the second line, so the test does not fix which probe first notices the loss.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("probe 1: ok, [0-9]+ ms"))) << lines[0];
  EXPECT_EQ(lines[2], "probe 3: no echo (the device is gone)");
  EXPECT_NE(r.err.find("went away"), std::string::npos) << r.err;
}

TEST(AldlprobeProgram, APseudoTerminalWithNothingBehindItHasNoEcho) {
  // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal, and O_CLOEXEC
  // keeps the master out of the started program.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char dir_template[] = "/tmp/aldlprobe-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const ProbeRun r = run_probe(slave, "--count 2 --interval 0", dir);
  // The master stays open until the program has ended; closing it earlier would hang up the line,
  // and the test would see a device that is gone instead of a quiet one.
  close(master);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const auto lines = probe_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "probe 1: no echo");
  EXPECT_EQ(lines[1], "probe 2: no echo");
  // The two spaces come from the summary's count column, so this also checks that both probes were
  // counted under this verdict.
  EXPECT_NE(r.out.find("2  no echo: the cable is not on the line"), std::string::npos) << r.out;
  // rmdir removes only an empty directory, so the error file goes first.
  unlink((dir + "/stderr.txt").c_str());
  rmdir(dir.c_str());
}

TEST(AldlprobeProgram, BadUsageAndAMissingDeviceExit2) {
  char dir_template[] = "/tmp/aldlprobe-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string missing = dir + "/no-such-device";
  ProbeRun r = run_probe(missing, "--count 1", dir);
  EXPECT_EQ(r.code, 2);
  // The opening line must not appear when the device cannot be opened.
  EXPECT_EQ(r.out, "");
  // Compared in full, so a second message or a promise to try again would fail here.
  EXPECT_EQ(r.err, "aldlprobe: cannot open " + missing +
                       ": no such file or directory (is the cable plugged in? ALDL_PORT names "
                       "the device)\n");
  // The missing device would give exit code 2 as well; it is the message checked below that shows
  // the bad count was what stopped the program.
  r = run_probe(missing, "--count 0", dir);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--count needs a whole number"), std::string::npos) << r.err;
  unlink((dir + "/stderr.txt").c_str());
  rmdir(dir.c_str());
}

}  // namespace
