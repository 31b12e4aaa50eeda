// The checks that run inside the guest, on a device of a real kernel driver (the 8250 on
// ttyS1, ftdi_sio on ttyUSB0), with the simulated module on the host at the other end.
//
// The guest's init runs this once per device. What it is told comes from the environment:
//   GUEST_DEVICE  the device (/dev/ttyS1, /dev/ttyUSB0)
//   GUEST_BIN     the folder that holds datrak, dtcview and aldlprobe
//   GUEST_UNPLUG  "1": the host pulls the device out and puts it back when asked (USB only)
// Lines that start with "GUEST: " are for the host script, which reads the guest's console:
// "GUEST: unplug" and "GUEST: replug" ask it to act, "GUEST: cut on|off DEVICE" to have that
// device's module cut its replies after 37 bytes or not, "GUEST: rate" reports datrak's record
// rate for its comparison with a pseudo-terminal. The same program, pointed at ebcmsim's
// pseudo-terminal on the host, measures that rate there.
#include <asm/ioctls.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "testing/terminal_harness.h"

namespace {

using std::chrono::milliseconds;
using testsupport::TerminalHarness;
namespace keys = testsupport::keys;

constexpr std::size_t kRecord = 38;
// Generous: the guest's CPU is emulated, and CI machines are shared.
constexpr milliseconds kLong{30'000};

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
std::string device() {
  return env_or("GUEST_DEVICE", "/dev/ttyS1");
}
std::string bin(const std::string& program) {
  return env_or("GUEST_BIN", "/opt/dtcview") + "/" + program;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void tell_host(const std::string& line) {
  std::printf("GUEST: %s\n", line.c_str());
  std::fflush(stdout);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct ProgramRun {
  int code = -1;
  std::string out;  // standard output and standard error together
};

// Runs `command` through the shell, bounded by busybox/coreutils timeout.
ProgramRun run_shell(const std::string& command) {
  ProgramRun r;
  std::FILE* p = popen(("timeout 60 " + command + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return r;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A mechanic's account: not root, in the group that owns the device (the guest's init gives
// the devices to group 20, dialout). Root passes the driver's exclusive mode; a user does not.
constexpr const char* kAsUser = "--as-dialout-user";
constexpr gid_t kDialout = 20;
constexpr uid_t kUser = 1000;
// This program's own path, which switches to the user (see main).
std::string self() {
  static const std::string path = [] {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("guest_checks");
  }();
  return path;
}
std::string as_user() {
  return self() + " " + kAsUser + " ";
}

ProgramRun probe(const std::string& args = "", bool user = false) {
  return run_shell("env ALDL_PORT='" + device() + "' " + (user ? as_user() : "") +
                   bin("aldlprobe") + " " + args);
}

// The log as whole records that are all the same reply: a record cut short, or one that
// starts anywhere but at a header, shows here.
::testing::AssertionResult whole_aligned_records(const std::string& log) {
  if (log.size() % kRecord != 0)
    return ::testing::AssertionFailure() << log.size() << " bytes: not whole records";
  if (log.empty()) return ::testing::AssertionFailure() << "no record";
  const std::string first = log.substr(0, kRecord);
  if (first.compare(0, 4, "\xF9\x78\x01\x04") != 0)
    return ::testing::AssertionFailure() << "the first record has no reply header";
  for (std::size_t at = 0; at < log.size(); at += kRecord) {
    if (log.compare(at, kRecord, first) != 0)
      return ::testing::AssertionFailure() << "record " << at / kRecord << " differs";
  }
  return ::testing::AssertionSuccess();
}

// datrak on a terminal of its own, recording into a fresh folder.
class Datrak {
 public:
  explicit Datrak(bool user = false) : dir_(make_dir(user)), term_(options(dir_, user)) {}
  ~Datrak() { rmdir_all(); }

  TerminalHarness& term() { return term_; }
  std::string log() const { return slurp(dir_ + "/abs_4.dat"); }
  std::size_t records() const { return log().size() / kRecord; }
  // Any key ends the recording; the program ends with 0.
  std::optional<int> stop() {
    term_.send("k");
    return term_.wait_exit(kLong);
  }
  // Pumps the terminal (its output keeps coming) until `cond` or the timeout.
  bool pump_until(const std::function<bool()>& cond, milliseconds timeout = kLong) {
    return term_.wait_for(cond, timeout) || cond();
  }

 private:
  static std::string make_dir(bool user) {
    char tmpl[] = "/tmp/guest-datrak-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) return "/tmp";
    if (user && ::chown(d, kUser, kDialout) != 0) return "/tmp";
    return d;
  }
  static testsupport::TerminalOptions options(const std::string& dir, bool user) {
    testsupport::TerminalOptions o;
    o.argv = {bin("datrak")};
    if (user) o.argv = {self(), kAsUser, bin("datrak")};
    o.env = {"ALDL_PORT=" + device(), "ALDL_DRIVE_A=" + dir};
    o.cwd = dir;
    return o;
  }
  void rmdir_all() {
    ::unlink((dir_ + "/abs_4.dat").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_;
  TerminalHarness term_;
};

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  for (int k = 3; k <= 15 && in >> field; ++k) {
    if (k == 14) utime = std::stol(field);
    if (k == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST(RealDriver, ProbeFindsEveryReplyAtTheRateReadBack) {
  const ProgramRun r = probe("--count 10");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(count_of(r.out, ": ok, "), 10u) << r.out;
  EXPECT_NE(r.out.find("rate in use: 8192 baud"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not 8192"), std::string::npos) << r.out;
  // For the host's summary: how long replies take on this driver.
  const auto at = r.out.find("reply time: ");
  if (at != std::string::npos) tell_host(r.out.substr(at, r.out.find('\n', at) - at));
}

TEST(RealDriver, DatrakRecordsOnlyWholeAlignedRecords) {
  Datrak d;
  ASSERT_TRUE(d.term().wait_for_text("    1#", kLong)) << d.term().screen_text();
  const std::size_t first = d.records();
  const auto t0 = std::chrono::steady_clock::now();
  d.term().settle(milliseconds(4000), milliseconds(4000));
  const std::size_t last = d.records();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(d.stop(), 0);
  EXPECT_TRUE(whole_aligned_records(d.log()));
  EXPECT_GT(last, first);
  char rate[64];
  std::snprintf(rate, sizeof rate, "rate %.2f", static_cast<double>(last - first) / seconds);
  tell_host(rate);
}

// Has the host cut the replies (or made them whole again)? It acts within a second or so.
bool replies_cut(bool cut) {
  for (int tries = 0; tries < 40; ++tries) {
    const ProgramRun r = probe("--count 1 --interval 0");
    if ((r.out.find("reply cut short") != std::string::npos) == cut &&
        (cut || r.out.find(": ok, ") != std::string::npos))
      return true;
  }
  return false;
}

// A reply that stops one byte short, on a real driver: every byte of it counts in its own
// poll, in each program alike, and none is left for the next poll as its echo or its reply.
TEST(RealDriver, AReplyCutShortIsCountedInFullByEveryProgram) {
  // Whole replies again however this ends, for the checks after it.
  struct WholeAgain {
    ~WholeAgain() {
      tell_host("cut off " + device());
      EXPECT_TRUE(replies_cut(false)) << "the host did not make the replies whole again";
    }
  } whole_again;
  constexpr milliseconds kShort{15'000};  // a failure here must leave time for the rest
  tell_host("cut on " + device());
  ASSERT_TRUE(replies_cut(true)) << "the host did not cut the replies";
  const ProgramRun r = probe("--count 3 --interval 0");
  EXPECT_EQ(count_of(r.out, "reply cut short after 37 bytes"), 4u) << r.out;  // and the summary
  {
    Datrak d;
    EXPECT_TRUE(
        d.pump_until([&] { return d.term().row_text(8).starts_with("373737"); }, kShort))
        << d.term().row_text(8);
    EXPECT_EQ(d.term().cell(1, 8).bg, 1);  // red
    ASSERT_EQ(d.stop(), 0);
    EXPECT_EQ(d.log(), "");
  }
  {
    testsupport::TerminalOptions o;
    o.argv = {bin("dtcview")};
    o.env = {"ALDL_PORT=" + device()};
    o.cwd = "/tmp";
    TerminalHarness term(o);
    ASSERT_TRUE(term.wait_for_text("M E N U E", kLong)) << term.screen_text();
    term.send(keys::kPgDn);
    const std::string cut = "Antwort nach 37 von 38 Bytes abgebrochen";
    EXPECT_TRUE(term.wait_for_text(cut, kShort)) << term.row_text(49);
    term.settle(milliseconds(2000), milliseconds(2000));  // some more polls: still the same
    EXPECT_NE(term.row_text(49).find(cut), std::string::npos) << term.row_text(49);
    term.send(keys::kEsc);
    EXPECT_EQ(term.wait_exit(kLong), 0);
  }
}

TEST(RealDriver, ASecondProgramOnTheDeviceIsRefused) {
  Datrak d;
  ASSERT_TRUE(d.term().wait_for_text("    1#", kLong)) << d.term().screen_text();
  // Root is stopped by the lock, a user already by the driver's exclusive mode.
  for (bool user : {false, true}) {
    const ProgramRun r = probe("--count 1", user);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("in use by another program"), std::string::npos) << r.out;
  }
  d.term().settle(milliseconds(500), milliseconds(500));
  ASSERT_EQ(d.stop(), 0);
  EXPECT_TRUE(whole_aligned_records(d.log()));  // the refused probe sent nothing on the line
}

// The driver keeps the low-latency request: on the 8250 as a flag of the port, on ftdi_sio as
// the chip's latency timer at 1 ms (16 ms otherwise, which would hold each reply back). A user
// may ask for it too: the request changes nothing but that flag.
std::string latency_timer_path() {
  return "/sys/bus/usb-serial/devices/" + device().substr(device().rfind('/') + 1) +
         "/latency_timer";
}

// The port's flags through a descriptor of our own (root passes the exclusive mode); with
// `clear`, ASYNC_LOW_LATENCY is taken away first. -1 when the driver has no such flags.
int low_latency_flag(bool clear) {
  const int fd = ::open(device().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  serial_struct ss{};
  int flag = -1;
  if (::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
    if (clear && (ss.flags & ASYNC_LOW_LATENCY)) {
      ss.flags &= ~ASYNC_LOW_LATENCY;
      ::ioctl(fd, TIOCSSERIAL, &ss);
      ::ioctl(fd, TIOCGSERIAL, &ss);
    }
    flag = (ss.flags & ASYNC_LOW_LATENCY) ? 1 : 0;
  }
  ::close(fd);
  return flag;
}

// Starts from the driver's default (what an earlier program left is undone), then checks what
// datrak's request made of it.
void expect_low_latency(bool user) {
  const bool usb = !slurp(latency_timer_path()).empty();
  if (usb) {
    // ftdi_sio holds the timer at 1 while the port's flag is set.
    low_latency_flag(true);
    std::ofstream(latency_timer_path()) << "16\n";
    ASSERT_EQ(std::stoi(slurp(latency_timer_path())), 16);
  } else {
    ASSERT_EQ(low_latency_flag(true), 0);
  }
  Datrak d(user);
  ASSERT_TRUE(d.term().wait_for_text("    1#", kLong)) << d.term().screen_text();
  if (usb) {
    EXPECT_EQ(std::stoi(slurp(latency_timer_path())), 1);
  } else {
    EXPECT_EQ(low_latency_flag(false), 1);
  }
  ASSERT_EQ(d.stop(), 0);
}

TEST(RealDriver, TheLowLatencyRequestReachesTheDriver) {
  expect_low_latency(false);
}
TEST(RealDriver, TheLowLatencyRequestReachesTheDriverForAUser) {
  expect_low_latency(true);
}

TEST(RealDriver, DtcviewShowsTheCodesAndClearsThem) {
  testsupport::TerminalOptions o;
  o.argv = {bin("dtcview")};
  o.env = {"ALDL_PORT=" + device()};
  o.cwd = "/tmp";
  TerminalHarness term(o);
  ASSERT_TRUE(term.wait_for_text("M E N U E", kLong)) << term.screen_text();
  term.send(keys::kPgDn);
  ASSERT_TRUE(term.wait_for_text("34=Left rear wheel speed", kLong)) << term.screen_text();
  term.send(keys::kDel);
  ASSERT_TRUE(term.wait_for_text("<J><N>???", kLong)) << term.screen_text();
  term.send("j");
  // The host counts the nine clear frames in the module's trace.
  ASSERT_TRUE(term.wait_for_text("kein ABS-DTC gespeichert !", kLong)) << term.screen_text();
  term.send(keys::kEsc);
  EXPECT_EQ(term.wait_exit(kLong), 0);
}

// Less than a tenth of a CPU over a few seconds of `pump`: a program that waits for a device
// that is gone must sleep, not spin.
::testing::AssertionResult calm_while(pid_t pid, const std::function<void()>& pump) {
  const long before = cpu_ticks(pid);
  const auto t0 = std::chrono::steady_clock::now();
  pump();
  const long spent = cpu_ticks(pid) - before;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double limit = 0.1 * seconds * static_cast<double>(sysconf(_SC_CLK_TCK));
  if (static_cast<double>(spent) < limit) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << spent << " ticks in " << seconds << " s";
}

// Asks the host to pull the device out (QEMU's device_del) and waits until it is gone.
::testing::AssertionResult unplug(TerminalHarness& term) {
  tell_host("unplug");
  if (term.wait_for([] { return !exists(device()); }, kLong) || !exists(device()))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << device() << " stayed";
}

// Asks the host to plug it back in (device_add) and waits until it is there again, under
// its old name: the program closed the old one, so the driver gives the name out again.
::testing::AssertionResult replug(TerminalHarness& term) {
  tell_host("replug");
  if (term.wait_for([] { return exists(device()); }, kLong) || exists(device()))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << device() << " did not come back";
}

TEST(RealDriver, UnpluggedWhileRecordingNamedOnceCalmThenPickedUpAgain) {
  if (env_or("GUEST_UNPLUG", "") != "1") GTEST_SKIP() << "this device cannot be unplugged";
  Datrak d;
  ASSERT_TRUE(d.term().wait_for_text("    3#", kLong)) << d.term().screen_text();

  ASSERT_TRUE(unplug(d.term()));
  ASSERT_TRUE(d.pump_until([&] { return count_of(d.term().output(), "went away") > 0; }))
      << d.term().screen_text();
  // Unplugged, each poll finds no device and sleeps out its timeout.
  EXPECT_TRUE(
      calm_while(d.term().pid(), [&] { d.term().settle(milliseconds(3000), milliseconds(3000)); }));

  const std::size_t before_replug = d.records();
  ASSERT_TRUE(replug(d.term()));
  ASSERT_TRUE(d.pump_until([&] { return d.records() >= before_replug + 3; }))
      << d.term().screen_text();
  ASSERT_EQ(d.stop(), 0);
  EXPECT_EQ(count_of(d.term().output(), "went away"), 1u) << d.term().screen_text();
  EXPECT_TRUE(whole_aligned_records(d.log()));
}

// The viewer live on the cable when it is pulled: "keine Verbindung !!" while it is out, the
// report again once it is back, the loss named once (after the screen is given back).
TEST(RealDriver, UnpluggedWhileLiveTheViewerWaitsCalmlyAndShowsTheCodesAgain) {
  if (env_or("GUEST_UNPLUG", "") != "1") GTEST_SKIP() << "this device cannot be unplugged";
  testsupport::TerminalOptions o;
  o.argv = {bin("dtcview")};
  o.env = {"ALDL_PORT=" + device()};
  o.cwd = "/tmp";
  TerminalHarness term(o);
  ASSERT_TRUE(term.wait_for_text("M E N U E", kLong)) << term.screen_text();
  term.send(keys::kPgDn);
  // The codes were cleared by an earlier check: a good reply shows that nothing is stored.
  const std::string good = "kein ABS-DTC gespeichert !";
  const auto connected = [&] {
    return term.screen_contains(good) && !term.screen_contains("keine Verbindung !!");
  };
  ASSERT_TRUE(term.wait_for(connected, kLong)) << term.screen_text();

  ASSERT_TRUE(unplug(term));
  ASSERT_TRUE(term.wait_for_text("keine Verbindung !!", kLong)) << term.screen_text();
  EXPECT_TRUE(calm_while(term.pid(), [&] { term.settle(milliseconds(3000), milliseconds(3000)); }));

  ASSERT_TRUE(replug(term));
  ASSERT_TRUE(term.wait_for(connected, kLong)) << term.screen_text();
  term.send(keys::kEsc);
  EXPECT_EQ(term.wait_exit(kLong), 0);
  EXPECT_EQ(count_of(term.output(), "went away"), 1u) << term.output();
}

}  // namespace

// "guest_checks --as-dialout-user PROGRAM ARGS..." runs PROGRAM as that user; anything else
// runs the checks.
int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == kAsUser) {
    const gid_t groups[] = {kDialout};
    if (setgroups(1, groups) != 0 || setgid(kDialout) != 0 || setuid(kUser) != 0) {
      std::perror("guest_checks: cannot become the user");
      return 126;
    }
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
