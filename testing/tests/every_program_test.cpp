// What every program does alike with what it is started with: standard descriptors that are
// closed, and its own terminal named as the serial port. One table per class, run against the
// real programs and the simulated module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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

// Sleeps in steps until process `pid` runs `program` and has the file `path` open (a name
// ending in ':', as "socket:", stands for any of its kind), for up to 15 s. A device is matched
// whole: /dev/pts/1 is not /dev/pts/12, which may be the program's own terminal.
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
      const std::string target = fs::read_symlink(e.path(), link_ec).string();
      if (path.ends_with(':') ? target.starts_with(path) : target == path) return true;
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
    const char* closes;    // the redirections of the shell line
    std::vector<int> fds;  // the descriptors they close
    std::string opens;     // a file the program opens once it runs ("" for ebcmsim's ptmx)
  } cases[] = {
      {"datrak", DATRAK_PATH, "", "<&- >&- 2>&-", {0, 1, 2}, sim.device()},
      {"aldlprobe", ALDLPROBE_PATH, "--count 1000", "<&- >&- 2>&-", {0, 1, 2}, sim.device()},
      {"ebcmsim", EBCMSIM_PATH, "", "<&- >&- 2>&-", {0, 1, 2}, "/dev/ptmx"},
      {"dtcweb", DTCWEB_PATH, "--listen 127.0.0.1:0 .", "<&- >&- 2>&-", {0, 1, 2}, "socket:"},
      // The viewer needs its terminal on 0 and 1; the device would take 2.
      {"dtcview", DTCVIEW_PATH, "", "2>&-", {2}, sim.device()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir drive;
    testsupport::TerminalOptions options;
    options.argv = {"/bin/sh", "-c", "exec \"$PROGRAM\" " + c.args + " " + c.closes};
    options.env = {"PROGRAM=" + c.path, "ALDL_PORT=" + sim.link(), "ALDL_DRIVE_A=" + drive.path};
    options.cwd = drive.path;
    testsupport::TerminalHarness term(options);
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
  const testsupport::Outcome r = testsupport::run_to_end(
      {"/bin/sh", "-c", "exec \"$0\" \"$1\" <&- >&- 2>&-", DTCDUMP_PATH, log});
  EXPECT_EQ(r.code, 0);
}

// The program's own terminal named as the port would take the keyboard as the line (Esc and
// Ctrl-C swallowed): each line program refuses it in one line and ends with 1, by any name.
TEST(EveryProgram, TheOwnTerminalIsRefusedAsThePort) {
  struct Program {
    const char* name;
    std::string path;
  } programs[] = {
      {"dtcview", DTCVIEW_PATH}, {"datrak", DATRAK_PATH}, {"aldlprobe", ALDLPROBE_PATH}};
  // /dev/tty, and the terminal's own device as `tty` names it.
  const char* ports[] = {"/dev/tty", "$(tty)"};
  for (const Program& p : programs) {
    for (const char* port : ports) {
      SCOPED_TRACE(std::string(p.name) + " on " + port);
      TempDir drive;
      testsupport::TerminalOptions options;
      options.argv = {"/bin/sh", "-c", std::string("ALDL_PORT=") + port + " exec \"$PROGRAM\""};
      options.env = {"PROGRAM=" + p.path, "ALDL_DRIVE_A=" + drive.path};
      options.cwd = drive.path;
      options.separate_stderr = true;
      testsupport::TerminalHarness term(options);
      const std::optional<int> code = term.wait_exit();
      ASSERT_TRUE(code.has_value()) << "still running: " << term.screen_text();
      EXPECT_EQ(*code, 1);
      const std::string said = term.stderr_text();
      EXPECT_TRUE(said.starts_with(std::string(p.name) + ": /dev/")) << said;
      EXPECT_NE(said.find(" is this program's own terminal, not the ALDL cable; name the "
                          "cable's device in ALDL_PORT"),
                std::string::npos)
          << said;
      EXPECT_FALSE(fs::exists(drive.path + "/abs_4.dat"));  // nothing was started
    }
  }
  // Standard input that is no terminal (a service's /dev/null) is no keyboard to lose: the
  // same device as the port is then just a port that is no serial line.
  const testsupport::Outcome probe =
      testsupport::run_to_end({ALDLPROBE_PATH, "--count", "1"}, {"ALDL_PORT=/dev/null"});
  EXPECT_EQ(probe.code, 2);
  EXPECT_NE(probe.err.find("/dev/null: it is not a serial device"), std::string::npos) << probe.err;
}

// datrak's abs_4.dat with its abs_4.tim, and an older ABS_4.DAT beside them: every program
// picks the same log by one rule and says so, and an index goes only with the log whose name
// it shares.
TEST(EveryProgram, TwoSpellingsOfTheLogAreOneChoiceForEveryProgram) {
  TempDir dir;
  const std::string frame = std::string("\xF9\x78\x01\x04") + std::string(34, '\0');
  const std::string older = std::string("\xF9\x78\x01\x04") + std::string(33, '\x11') + '\0';
  std::ofstream(dir.path + "/abs_4.dat", std::ios::binary) << frame + frame;
  std::ofstream(dir.path + "/ABS_4.DAT", std::ios::binary) << older + older + older;
  std::string index;
  for (std::uint32_t poll : {1u, 2u}) {
    char entry[16] = {};
    const std::int64_t t = 1'700'000'000'000'000;
    const std::uint32_t run = 5;
    std::memcpy(entry, &t, 8);
    std::memcpy(entry + 8, &run, 4);
    std::memcpy(entry + 12, &poll, 4);
    index.append(entry, 16);
  }
  std::ofstream(dir.path + "/abs_4.tim", std::ios::binary) << index;
  const std::string note =
      "several files in . differ only in letter case (ABS_4.DAT, "
      "abs_4.dat); abs_4.dat is used\n";

  // dtcdump: the same log by default, and the older log without the other's times.
  const testsupport::Outcome dump = testsupport::run_to_end(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", dir.path, DTCDUMP_PATH});
  EXPECT_EQ(dump.code, 0);
  EXPECT_TRUE(dump.out.starts_with("Nr:1  ab Byte 0  2023-11-14")) << dump.out;
  EXPECT_EQ(dump.err, "dtcdump: " + note);
  const testsupport::Outcome old = testsupport::run_to_end(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" ABS_4.DAT", dir.path, DTCDUMP_PATH});
  EXPECT_EQ(old.code, 0);
  EXPECT_EQ(old.out.find("Aufnahme 5"), std::string::npos) << old.out;

  // dtcview: replays that log, and row 49 names it as it stands in the folder.
  {
    testsupport::TerminalOptions options;
    options.argv = {DTCVIEW_PATH};
    options.env = {"ALDL_PORT=" + dir.path + "/no-cable"};
    options.cwd = dir.path;
    options.separate_stderr = true;
    testsupport::TerminalHarness term(options);
    ASSERT_TRUE(term.wait_for_text("M E N U E")) << term.screen_text();
    term.send(testsupport::keys::kPgUp);
    ASSERT_TRUE(term.wait_for([&] { return term.row_text(49).starts_with("abs_4.dat: "); }))
        << term.row_text(49);
    term.send(testsupport::keys::kEsc);
    term.wait_exit();
    EXPECT_NE(term.stderr_text().find("dtcview: " + note), std::string::npos) << term.stderr_text();
  }

  // datrak: appends to that log, and says so.
  testsupport::SimProcess sim;
  ASSERT_TRUE(sim.ok());
  testsupport::ChildProcess datrak({DATRAK_PATH},
                                   {"ALDL_PORT=" + sim.link(), "ALDL_DRIVE_A=" + dir.path});
  ASSERT_TRUE(datrak.wait_for_out("Antworten kommen")) << datrak.err();
  datrak.signal(SIGTERM);
  EXPECT_EQ(datrak.wait_exit(), 0);
  std::string datrak_note = note;
  datrak_note.replace(datrak_note.find(" . "), 3, " " + dir.path + " ");
  EXPECT_EQ(datrak.err(), "datrak: " + datrak_note);
  EXPECT_GT(file_bytes(dir.path + "/abs_4.dat").size(), 2 * frame.size());
  EXPECT_EQ(file_bytes(dir.path + "/ABS_4.DAT"), older + older + older);
  EXPECT_FALSE(fs::exists(dir.path + "/ABS_4.TIM"));
}

}  // namespace
