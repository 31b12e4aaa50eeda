// SerialPort on a bare pseudo-terminal pair, with system calls that fail on purpose.
#include "serial/serial_port.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

extern "C" int posix_openpt(int);
extern "C" int grantpt(int);
extern "C" int unlockpt(int);
extern "C" char* ptsname(int);

namespace serial {
namespace {

// A pty pair whose master the test holds; the port opens the slave by name.
struct PtyPair {
  PtyPair() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slave_path = ptsname(master);
  }
  ~PtyPair() {
    if (master >= 0) close(master);
  }
  std::string read_master(std::size_t want) {
    std::string got;
    while (got.size() < want) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 5'000) <= 0) break;
      char buf[64];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  int master = -1;
  std::string slave_path;
};

// Real calls, except for the scripted failures queued per call.
class ScriptedSyscalls : public SerialSyscalls {
 public:
  ssize_t write(int fd, const void* buffer, std::size_t length) override {
    ++writes;
    if (!write_script.empty()) {
      const long step = write_script.front();
      write_script.pop_front();
      if (step < 0) {
        errno = static_cast<int>(-step);
        return -1;
      }
      length = std::min(length, static_cast<std::size_t>(step));  // a short write
    }
    return SerialSyscalls::write(fd, buffer, length);
  }
  ssize_t read(int fd, void* buffer, std::size_t length) override {
    if (!read_errors.empty()) {
      errno = read_errors.front();
      read_errors.pop_front();
      return -1;
    }
    return SerialSyscalls::read(fd, buffer, length);
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    if (request == TCSETS2 && set_rate_error) {
      errno = set_rate_error;
      return -1;
    }
    if (request == TCSETS2 && eintr_on_set-- > 0) {
      errno = EINTR;
      return -1;
    }
    const int r = SerialSyscalls::ioctl(fd, request, argument);
    if (request == TCGETS2 && r == 0 && reported_rate)
      static_cast<termios2*>(argument)->c_ospeed = reported_rate;
    return r;
  }
  int open(const char* path, int flags) override {
    if (open_error) {
      errno = open_error;
      return -1;
    }
    return SerialSyscalls::open(path, flags);
  }
  std::deque<long> write_script;  // n > 0: write at most n bytes; n < 0: fail with errno -n
  std::deque<int> read_errors;
  int set_rate_error = 0;
  int eintr_on_set = 0;
  unsigned reported_rate = 0;
  int open_error = 0;
  int writes = 0;
};

struct PortFixture {
  explicit PortFixture(SerialSyscalls& sys = SerialSyscalls::real())
      : port([this](std::uint8_t b) { received.push_back(static_cast<char>(b)); }, "test", sys,
             [this](const std::string& line) { reports.push_back(line); }) {}
  std::string received;
  std::vector<std::string> reports;
  SerialPort port;
};

TEST(SerialPort, OpensRawAtTheAldlRateAndDiscardsWhatCameBefore) {
  PtyPair pty;
  ASSERT_EQ(write(pty.master, "old", 3), 3);  // already waiting: must be discarded
  ScriptedSyscalls sys;
  sys.eintr_on_set = 2;  // interrupted twice while setting the line up
  PortFixture f(sys);
  ASSERT_TRUE(f.port.open(pty.slave_path)) << (f.reports.empty() ? "" : f.reports[0]);
  EXPECT_TRUE(f.reports.empty());
  EXPECT_EQ(f.port.actual_baud(), kAldlBaud);

  termios2 t{};
  ASSERT_EQ(SerialSyscalls::real().ioctl(f.port.poll_fd(), TCGETS2, &t), 0);
  EXPECT_EQ(t.c_ospeed, 8192u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  // Bytes from the line reach the sink one call per readable wakeup, in order.
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  loop.add(f.port);
  const std::uint8_t bytes[] = {0xF9, 0x0D, 0x0A, 0x11, 0x13, 0x00, 0xFF};  // nothing is translated
  ASSERT_EQ(write(pty.master, bytes, sizeof bytes), ssize_t(sizeof bytes));
  loop.wait_until([&] { return f.received.size() == sizeof bytes; },
                  clock.now() + 5'000 * process::kNanosPerMilli);
  EXPECT_EQ(f.received, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

TEST(SerialPort, BytesThatArriveTogetherAreHandedOverOneAtATimeBetweenTests) {
  PtyPair pty;
  process::MonotonicClock clock;
  std::string received;
  SerialPort port([&](std::uint8_t b) { received.push_back(static_cast<char>(b)); }, "test",
                  SerialSyscalls::real(), [](const std::string&) {}, &clock);
  ASSERT_TRUE(port.open(pty.slave_path));
  process::HostLoop loop(clock);
  loop.add(port);
  ASSERT_EQ(write(pty.master, "abcdefg", 7), 7);
  const process::Nanos limit = clock.now() + 5'000 * process::kNanosPerMilli;
  // Each wait ends right at the byte it waits for: the loop tested between every two bytes.
  for (std::size_t want : {1u, 2u, 5u, 7u}) {
    EXPECT_TRUE(loop.wait_until([&] { return received.size() >= want; }, limit));
    EXPECT_EQ(received.size(), want);
  }
  EXPECT_EQ(received, "abcdefg");
  // A waiter at its deadline takes what arrived, one byte per call.
  ASSERT_EQ(write(pty.master, "xy", 2), 2);
  loop.pause_until(clock.now() + 20 * process::kNanosPerMilli);
  while (port.deliver_one()) {
  }
  EXPECT_EQ(received, "abcdefgxy");
}

// VMIN as the driver holds it now.
int driver_vmin(int fd) {
  termios2 t{};
  EXPECT_EQ(SerialSyscalls::real().ioctl(fd, TCGETS2, &t), 0);
  return t.c_cc[VMIN];
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// Waits (10 s at most) until the pty has handed `bytes` over to the slave's input queue, which
// holds them whatever the wake count; true once they are there.
bool queued(int fd, int bytes) {
  for (int k = 0; k < 10'000; ++k) {
    int n = 0;
    if (SerialSyscalls::real().ioctl(fd, FIONREAD, &n) == 0 && n >= bytes) return n == bytes;
    poll(nullptr, 0, 1);
  }
  return false;
}

TEST(SerialPort, WakeCountMakesTheDriverReportOnlyWhenThatManyBytesAreThere) {
  PtyPair pty;
  PortFixture f;
  ASSERT_TRUE(f.port.open(pty.slave_path));
  const int fd = f.port.poll_fd();
  f.port.set_caller_delivers(true);
  f.port.wake_after(3);
  EXPECT_EQ(driver_vmin(fd), 3);
  ASSERT_EQ(write(pty.master, "ab", 2), 2);
  ASSERT_TRUE(queued(fd, 2));
  EXPECT_FALSE(readable(fd)) << "two of three";
  ASSERT_EQ(write(pty.master, "c", 1), 1);
  ASSERT_TRUE(queued(fd, 3));
  EXPECT_TRUE(readable(fd));
  // A read without waiting takes what is there, whatever the count.
  f.port.wake_after(200);
  EXPECT_TRUE(f.port.deliver_one());
  EXPECT_TRUE(f.port.deliver_held());
  EXPECT_TRUE(f.port.deliver_held());
  EXPECT_FALSE(f.port.deliver_held());
  EXPECT_EQ(f.received, "abc");
  // The count stays while the caller delivers; any other watch of the line wants every byte.
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  loop.add(f.port);
  loop.pump();
  EXPECT_EQ(driver_vmin(fd), 200);
  f.port.set_caller_delivers(false);
  EXPECT_EQ(f.port.poll_fd(), fd);
  EXPECT_EQ(driver_vmin(fd), 200) << "poll_fd() only reads";
  loop.pump();
  EXPECT_EQ(driver_vmin(fd), 1);
  loop.remove(f.port);
}

TEST(SerialPort, DriverThatWakesWithFewerBytesIsNotAskedForACountAgain) {
  PtyPair pty;
  PortFixture f;
  ASSERT_TRUE(f.port.open(pty.slave_path));
  const int fd = f.port.poll_fd();
  f.port.set_caller_delivers(true);
  f.port.wake_after(5);
  ASSERT_EQ(write(pty.master, "x", 1), 1);
  ASSERT_TRUE(queued(fd, 1));
  f.port.on_ready(POLLIN);  // as a driver that ignores VMIN would report it
  EXPECT_EQ(driver_vmin(fd), 1);
  f.port.wake_after(5);
  EXPECT_EQ(f.port.wake_count(), 1u);
  EXPECT_EQ(driver_vmin(fd), 1);
  EXPECT_TRUE(f.port.deliver_held());
  EXPECT_EQ(f.received, "x");
}

// A device that goes away refuses every call on it, the reset of its wake count on the way out
// among them: that is no sign of a driver that ignores the count, and the next device (the same
// cable plugged in again, or another adapter) is asked for it again.
TEST(SerialPort, AReopenAfterALostDeviceWaitsForACountAgain) {
  PtyPair pty;
  ScriptedSyscalls sys;
  PortFixture f(sys);
  ASSERT_TRUE(f.port.open(pty.slave_path));
  f.port.set_caller_delivers(true);
  f.port.wake_after(5);
  ASSERT_EQ(driver_vmin(f.port.poll_fd()), 5);
  sys.read_errors = {EIO};
  sys.set_rate_error = EIO;  // gone: no setting can be changed either
  f.port.on_ready(POLLIN);
  ASSERT_FALSE(f.port.is_open());
  sys.set_rate_error = 0;
  ASSERT_TRUE(f.port.retry_open());
  f.port.set_caller_delivers(true);
  f.port.wake_after(5);
  EXPECT_EQ(f.port.wake_count(), 5u);
  EXPECT_EQ(driver_vmin(f.port.poll_fd()), 5);
}

TEST(SerialPort, UnwatchedLineIsReadAtOnceWhenItsTimeComes) {
  PtyPair pty;
  process::MonotonicClock clock;
  std::string received;
  SerialPort port([&](std::uint8_t b) { received.push_back(static_cast<char>(b)); }, "test",
                  SerialSyscalls::real(), [](const std::string&) {}, &clock);
  ASSERT_TRUE(port.open(pty.slave_path));
  process::HostLoop loop(clock);
  loop.add(port);
  port.set_caller_delivers(true);
  const process::Nanos from = clock.now() + 30 * process::kNanosPerMilli;
  port.unwatch_until(from);
  ASSERT_EQ(write(pty.master, "abc", 3), 3);
  EXPECT_EQ(port.poll_fd(), -1);
  EXPECT_EQ(port.next_timer(), from);
  // Nothing is read before its time; then all of it at once, handed over only by the caller.
  EXPECT_TRUE(loop.wait_until([&] { return port.held() > 0; },
                              clock.now() + 5'000 * process::kNanosPerMilli));
  EXPECT_GE(clock.now(), from);
  EXPECT_TRUE(port.watched());
  EXPECT_EQ(port.held(), 3u);
  EXPECT_EQ(received, "");
  while (port.deliver_held()) {
  }
  EXPECT_EQ(received, "abc");
  // A reading already past watches it at once.
  port.unwatch_until(clock.now() - 1);
  EXPECT_TRUE(port.watched());
  EXPECT_GE(port.poll_fd(), 0);
}

TEST(SerialPort, SendHandsOverEveryByteInOrderThroughInterruptionsAndShortWrites) {
  struct Case {
    const char* name;
    std::deque<long> script;
  };
  const Case cases[] = {
      {"plain", {}},
      {"EINTR twice", {-EINTR, -EINTR}},
      {"one byte at a time", {1, 1, 1, 1}},
      {"short then EINTR then the rest", {2, -EINTR, 1, -EAGAIN}},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    ScriptedSyscalls sys;
    PortFixture f(sys);
    ASSERT_TRUE(f.port.open(pty.slave_path));
    sys.write_script = c.script;
    const std::uint8_t frame[] = {0xF9, 0x57, 0x01, 0x04, 0xAB};
    f.port.send(frame);
    EXPECT_EQ(pty.read_master(5), std::string("\xF9\x57\x01\x04\xAB", 5)) << c.name;
    EXPECT_TRUE(f.port.is_open()) << c.name;
    EXPECT_TRUE(f.reports.empty()) << c.name;
  }
}

TEST(SerialPort, WriteErrorClosesThePortWithOneMessage) {
  PtyPair pty;
  ScriptedSyscalls sys;
  PortFixture f(sys);
  ASSERT_TRUE(f.port.open(pty.slave_path));
  sys.write_script = {-EIO};
  const std::uint8_t frame[] = {0xF4, 0x56, 0x08, 0xAE};
  f.port.send(frame);
  EXPECT_FALSE(f.port.is_open());
  EXPECT_EQ(f.port.poll_fd(), -1);  // nothing left to watch, nothing to spin on
  f.port.send(frame);               // a closed line takes the bytes and drops them
  EXPECT_EQ(sys.writes, 1);
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_NE(f.reports[0].find("went away (input/output error)"), std::string::npos) << f.reports[0];
}

TEST(SerialPort, HangUpClosesThePortOnceAndAnInterruptedReadDoesNot) {
  PtyPair pty;
  ScriptedSyscalls sys;
  PortFixture f(sys);
  ASSERT_TRUE(f.port.open(pty.slave_path));
  sys.read_errors = {EINTR, EAGAIN};
  f.port.on_ready(POLLIN);
  f.port.on_ready(POLLIN);
  EXPECT_TRUE(f.port.is_open());
  close(pty.master);
  pty.master = -1;
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  loop.add(f.port);
  loop.wait_until([&] { return !f.port.is_open(); }, clock.now() + 5'000 * process::kNanosPerMilli);
  EXPECT_FALSE(f.port.is_open());
  loop.pause_until(clock.now() + 20 * process::kNanosPerMilli);  // stays quiet
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_NE(f.reports[0].find("went away"), std::string::npos);
}

TEST(SerialPort, OpenFailuresAreOneClearLineNamingDeviceAndReason) {
  PtyPair pty;
  // A file of this test's own that is no tty: /dev/null would be locked by any other test or
  // program that names it as its port meanwhile, and the try would fail as "in use" first.
  testsupport::TempDir dir;
  const std::string plain = dir.path() + "/not-a-tty";
  testsupport::write_file(plain, "");
  struct Case {
    const char* name;
    std::string path;
    int open_error;
    int set_rate_error;
    std::string expect;
  };
  const Case cases[] = {
      {"missing", "/dev/does-not-exist-aldl", 0, 0,
       "cannot open /dev/does-not-exist-aldl: no such file or directory"},
      {"permission", pty.slave_path, EACCES, 0, "permission denied; "},
      {"busy", pty.slave_path, EBUSY, 0, "in use by another program"},
      {"not a tty", plain, 0, 0, "cannot use " + plain + ": it is not a serial device"},
      {"rate refused", pty.slave_path, 0, EINVAL, "refuses the line rate of 8192 baud"},
  };
  for (const Case& c : cases) {
    ScriptedSyscalls sys;
    sys.open_error = c.open_error;
    sys.set_rate_error = c.set_rate_error;
    PortFixture f(sys);
    EXPECT_FALSE(f.port.open(c.path)) << c.name;
    EXPECT_FALSE(f.port.retry_open()) << c.name;  // the same failure again: not repeated
    ASSERT_EQ(f.reports.size(), 1u) << c.name;
    EXPECT_EQ(f.reports[0].rfind("test: ", 0), 0u) << f.reports[0];
    EXPECT_NE(f.reports[0].find(c.expect), std::string::npos) << f.reports[0];
    EXPECT_NE(f.reports[0].find("trying again at each poll"), std::string::npos) << f.reports[0];
    EXPECT_EQ(f.port.poll_fd(), -1);
  }
}

TEST(SerialPort, PermissionAdviceNamesAGroupOnlyWhenTheGroupMayUseTheDevice) {
  // A device open to its group: join that group. A device only its owner may open: joining
  // its group (often root) would not help and must not be suggested.
  char dir_template[] = "/tmp/serial_port_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const gid_t gid = getegid() != 0 ? getegid() : 20;  // root may hand the file to any group
  const group* g = getgrgid(gid);
  const std::string group_name = g ? g->gr_name : "dialout";
  struct Case {
    const char* name;
    mode_t mode;
    gid_t gid;
    std::string expect;
    std::string never;
  };
  const Case cases[] = {
      {"group rw", 0660, gid, "you need to be in the group that owns the device (" + group_name,
       "only its owner"},
      {"owner only", 0600, gid, "only its owner", "usermod"},
      {"group write only", 0620, gid, "only its owner", "usermod"},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), c.gid), 0) << c.name;
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ScriptedSyscalls sys;
    sys.open_error = EACCES;
    PortFixture f(sys);
    EXPECT_FALSE(f.port.open(path));
    ASSERT_EQ(f.reports.size(), 1u) << c.name;
    EXPECT_NE(f.reports[0].find("permission denied"), std::string::npos) << f.reports[0];
    EXPECT_NE(f.reports[0].find(c.expect), std::string::npos) << f.reports[0];
    EXPECT_EQ(f.reports[0].find(c.never), std::string::npos) << f.reports[0];
    unlink(path.c_str());
  }
  rmdir(dir.c_str());
}

TEST(SerialPort, RateFarFromTheAldlRateIsWarnedOnceWithTheRateItTook) {
  PtyPair pty;
  struct Case {
    unsigned rate;
    bool warned;
  };
  for (const Case& c :
       {Case{9600, true}, Case{8192 + 80, false}, Case{8192 - 90, true}, Case{8228, false}}) {
    ScriptedSyscalls sys;
    sys.reported_rate = c.rate;
    PortFixture f(sys);
    ASSERT_TRUE(f.port.open(pty.slave_path));
    f.port.close();
    ASSERT_TRUE(f.port.open(pty.slave_path));  // reopening does not warn again
    EXPECT_EQ(f.port.actual_baud(), c.rate);
    ASSERT_EQ(f.reports.size(), c.warned ? 1u : 0u) << c.rate;
    if (c.warned) {
      EXPECT_NE(f.reports[0].find("runs at " + std::to_string(c.rate) + " baud"),
                std::string::npos);
    }
  }
}

TEST(SerialPort, LockKeepsASecondOpenerOffUntilTheFirstCloses) {
  PtyPair pty;
  PortFixture first, second;
  ASSERT_TRUE(first.port.open(pty.slave_path));
  EXPECT_FALSE(second.port.open(pty.slave_path));
  ASSERT_EQ(second.reports.size(), 1u);
  EXPECT_NE(second.reports[0].find("in use by another program"), std::string::npos);
  first.port.close();
  EXPECT_TRUE(second.port.retry_open());
  ASSERT_EQ(second.reports.size(), 2u);
  EXPECT_NE(second.reports[1].find("open again"), std::string::npos);
}

}  // namespace
}  // namespace serial
