#include "terminal/line_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "process/exit_chain.h"

namespace terminal {
namespace {

// Everything written to an in-memory file so far.
std::string contents(int fd) {
  std::string s;
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
    s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// A pseudo-terminal whose slave side plays the user's terminal; output processing is off so
// the master reads exactly the bytes the console wrote.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
    termios t{};
    tcgetattr(slave, &t);
    t.c_oflag &= static_cast<tcflag_t>(~OPOST);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  // Reads `n` bytes from `fd`, waiting up to 5 s in all.
  static std::string read_n(int fd, std::size_t n) {
    std::string s;
    while (s.size() < n) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      char buf[512];
      const ssize_t k = read(fd, buf, std::min(sizeof buf, n - s.size()));
      if (k <= 0) break;
      s.append(buf, static_cast<std::size_t>(k));
    }
    return s;
  }
};

TEST(LineConsole, PlainOutputWrapsAtColumn80WithoutEscapes) {
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  const int out = memfd_create("out", MFD_CLOEXEC);
  LineConsole con(loop, -1, out);
  ASSERT_FALSE(con.output_is_terminal());

  con.set_background(0);
  EXPECT_EQ(con.clear(), 0);
  EXPECT_EQ(con.write(std::string(80, '=')), 0);  // fills the row, the next text starts below
  EXPECT_EQ(con.write("abc"), 0);
  EXPECT_EQ(con.line_end(), 0);
  con.set_background(2);
  for (int k = 1; k <= 14; ++k) {  // 14 marks of six characters: 84 columns
    EXPECT_EQ(con.write_number(k, 5), 0);
    EXPECT_EQ(con.write("#"), 0);
  }
  con.set_background(4);
  EXPECT_EQ(con.write_number(37), 0);
  EXPECT_EQ(con.write_number(123456, 3), 0);  // longer than its field: written whole

  std::string marks;
  for (int k = 1; k <= 14; ++k) marks += std::string(k < 10 ? 4 : 3, ' ') + std::to_string(k) + "#";
  const std::string expected = std::string(80, '=') + "\n" + "abc\n" + marks.substr(0, 80) + "\n" +
                               marks.substr(80) + "37123456";
  EXPECT_EQ(contents(out), expected);
  EXPECT_EQ(con.column(), 12);
  EXPECT_EQ(con.clear(), 0);  // a fresh line for the next start
  EXPECT_EQ(contents(out), expected + "\n");
  close(out);
}

TEST(LineConsole, AWholeLineIsNeverBrokenAndStandsOnItsOwn) {
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  const int out = memfd_create("out", MFD_CLOEXEC);
  LineConsole con(loop, -1, out);
  const std::string long_line = "recording from /dev/ttyUSB0 into " + std::string(90, 'd');
  EXPECT_EQ(con.write("    1#"), 0);
  EXPECT_EQ(con.write_line(long_line), 0);
  EXPECT_EQ(con.write_line("next"), 0);
  EXPECT_EQ(contents(out), "    1#\n" + long_line + "\nnext\n");
  EXPECT_EQ(con.column(), 0);
  close(out);
}

TEST(LineConsole, TerminalGetsBackgroundColoursAndCrLf) {
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  Pty pty;
  LineConsole con(loop, -1, pty.slave);
  ASSERT_TRUE(con.output_is_terminal());
  struct Step {
    int background;
    const char* text;  // nullptr: a line end
    std::string bytes;
  } steps[] = {
      {0, "COM1", "COM1"},  // black is the terminal's own background: nothing to switch
      {0, nullptr, "\r\n"},
      {2, "    1#", "\x1b[42m    1#"},
      {2, "    2#", "    2#"},
      {4, "0", "\x1b[41m0"},
      {4, nullptr, "\x1b[49m\r\n"},  // off across the line end, so scrolling
                                     // paints nothing
      {4, "5", "\x1b[41m5"},
  };
  for (const Step& s : steps) {
    con.set_background(s.background);
    EXPECT_EQ(s.text ? con.write(s.text) : con.line_end(), 0);
    EXPECT_EQ(Pty::read_n(pty.master, s.bytes.size()), s.bytes) << (s.text ? s.text : "line end");
  }
}

// Standard output whose reader went away: one line on standard error, then silence, and no
// write ever ends the program (a recorder records on).
TEST(LineConsole, OutputThatCannotBeWrittenIsSaidOnceAndNeverEndsTheProgram) {
  std::signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  close(p[0]);
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  LineConsole con(loop, -1, p[1]);
  testing::internal::CaptureStderr();
  EXPECT_EQ(con.write("    1#"), 0);
  EXPECT_EQ(con.write_line("replies coming"), 0);
  EXPECT_EQ(con.line_end(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(con.output_lost());
  EXPECT_EQ(said.substr(said.find(':')),
            ": cannot write to standard output (broken pipe); the recording goes on without marks "
            "or lines\n");
  close(p[1]);
}

// NO_COLOR: the marks keep their text and lose their colours, as the viewer's screen does.
TEST(LineConsole, NoColorWritesTheMarksWithoutColours) {
  ASSERT_EQ(setenv("NO_COLOR", "1", 1), 0);
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  Pty pty;
  LineConsole con(loop, -1, pty.slave);
  unsetenv("NO_COLOR");
  con.set_background(2);
  EXPECT_EQ(con.write("    1#"), 0);
  con.set_background(4);
  EXPECT_EQ(con.write("0"), 0);
  EXPECT_EQ(con.line_end(), 0);
  const std::string expected = "    1#0\r\n";
  EXPECT_EQ(Pty::read_n(pty.master, expected.size()), expected);
}

TEST(LineConsole, ColourWrapAtTheRightEdgeSwitchesOffForTheLineEnd) {
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  Pty pty;
  LineConsole con(loop, -1, pty.slave);
  con.set_background(2);
  EXPECT_EQ(con.write(std::string(78, 'x') + "abcd"), 0);
  const std::string expected = "\x1b[42m" + std::string(78, 'x') + "ab\x1b[49m\r\n\x1b[42mcd";
  EXPECT_EQ(Pty::read_n(pty.master, expected.size()), expected);
}

TEST(LineConsole, AMessageOnATerminalStartsOnAFreshLineWithoutTheMarksColour) {
  // A message on standard error (the cable pulled) must not run on from the marks, painted
  // green, nor leave the console counting columns the terminal no longer has.
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  Pty pty;
  LineConsole con(loop, -1, pty.slave);
  con.set_background(2);
  EXPECT_EQ(con.write("    5#"), 0);
  con.before_message();
  EXPECT_EQ(con.column(), 0);
  con.before_message();  // already on a fresh line: nothing more
  EXPECT_EQ(con.write("0"), 0);
  const std::string expected = "\x1b[42m    5#\x1b[49m\r\n\x1b[42m0";
  EXPECT_EQ(Pty::read_n(pty.master, expected.size()), expected);

  // Output to a file is left as the marks made it.
  const int out = memfd_create("out", MFD_CLOEXEC);
  LineConsole plain(loop, -1, out);
  EXPECT_EQ(plain.write("    5#"), 0);
  plain.before_message();
  EXPECT_EQ(plain.write("0"), 0);
  EXPECT_EQ(contents(out), "    5#0");
  close(out);
}

TEST(LineConsole, KeyWaitingNeverTakesTheKeyAndStopsWatching) {
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  LineConsole con(loop, keys[0], -1);
  con.start();
  EXPECT_FALSE(con.key_waiting());
  EXPECT_EQ(con.poll_fd(), keys[0]);
  ASSERT_EQ(write(keys[1], "q", 1), 1);
  // The loop notices the key while it waits, without the console being asked.
  EXPECT_TRUE(loop.wait_until([&] { return con.poll_fd() < 0; },
                              clock.now() + 5'000 * process::kNanosPerMilli));
  EXPECT_TRUE(con.key_waiting());
  EXPECT_TRUE(con.key_waiting());
  char c = 0;
  EXPECT_EQ(read(keys[0], &c, 1), 1);
  EXPECT_EQ(c, 'q');
  close(keys[1]);
  close(keys[0]);
  process::run_exit_procedures();
}

TEST(LineConsole, ClosedOrNonKeyboardInputNeverGivesAKey) {
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  close(keys[1]);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (int fd : {keys[0], null_fd}) {
    LineConsole con(loop, fd, -1);
    EXPECT_FALSE(con.key_waiting()) << fd;
    EXPECT_EQ(con.poll_fd(), -1) << fd;  // nothing left to watch: the loop does not spin on it
  }
  close(keys[0]);
  close(null_fd);
}

TEST(LineConsole, TerminalKeyboardModesAreRestoredAndTheKeyStays) {
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  {
    LineConsole con(loop, pty.slave, -1);
    con.start();
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);
    ASSERT_EQ(write(pty.master, "k", 1), 1);
    EXPECT_TRUE(loop.wait_until([&] { return con.key_waiting(); },
                                clock.now() + 5'000 * process::kNanosPerMilli));
    process::run_exit_procedures();
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // Back in canonical mode the key is still queued; a line end hands it to a reader.
  ASSERT_EQ(write(pty.master, "\n", 1), 1);
  EXPECT_EQ(Pty::read_n(pty.slave, 2), "k\n");
}

TEST(LineConsoleDeathTest, CtrlCEndsWithCaretCAtTheNextWrite) {
  char path[] = "/tmp/line_console_XXXXXX";
  const int out = mkstemp(path);
  ASSERT_GE(out, 0);
  EXPECT_EXIT(
      {
        process::MonotonicClock clock;
        process::HostLoop loop(clock);
        loop.catch_signals();
        LineConsole con(loop, -1, out);
        con.start();
        con.write("    1#");
        raise(SIGINT);
        loop.pump();
        con.write("    2#");  // never written
        std::exit(1);
      },
      testing::ExitedWithCode(255), "");
  EXPECT_EQ(contents(out), "    1#^C\n");
  close(out);
  unlink(path);
}

}  // namespace
}  // namespace terminal
