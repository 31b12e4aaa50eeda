// The logger's program logic against a scripted link; the console and the log are the real ones
// (the console writes to an in-memory file, the keyboard is a pipe).
#include "logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drive/link_state.h"
#include "drive/time_index.h"
#include "testing/cannot_run.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace logger {
namespace {

// A reply whose checksum is right (the last byte makes the sum 0).
std::string frame_bytes(std::uint8_t message, std::uint8_t fill) {
  std::string f = {'\xF9', '\x78', '\x01', static_cast<char>(message)};
  f += std::string(aldl::kMessage4Length - 5, static_cast<char>(fill));
  unsigned sum = 0;
  for (const char c : f) sum += static_cast<std::uint8_t>(c);
  return f + static_cast<char>((256 - sum % 256) % 256);
}

// Each poll delivers the next scripted bytes; when the script runs out, a key is pressed.
class ScriptedLink final : public LoggerLink {
 public:
  ScriptedLink(terminal::LineConsole& console, aldl::FrameReceiver& receiver, int key_fd)
      : console_(console), receiver_(receiver), key_fd_(key_fd) {}

  struct Poll {
    std::string bytes;
    bool key_during_poll = false;
  };
  std::vector<Poll> script;
  std::vector<std::string> trace;
  std::function<void()> on_poll;  // called as each poll begins

  void select_com_port() override {
    trace.push_back("select");
    console_.write("COM1");
    console_.line_end();
  }
  void open_serial_link() override { trace.push_back("open"); }
  void poll_message4() override {
    trace.push_back("poll");
    if (on_poll) on_poll();
    receiver_.reset();
    if (next_ >= script.size()) {
      press_key();
      return;
    }
    const Poll& p = script[next_++];
    for (char c : p.bytes) receiver_.receive_byte(static_cast<std::uint8_t>(c));
    if (p.key_during_poll) press_key();
  }
  void send_frame(const aldl::CommandFrame& frame) override { trace.push_back(frame.name); }
  std::string device() const override { return "/dev/sim"; }
  void press_key() { ASSERT_EQ(::write(key_fd_, "k", 1), 1); }

 private:
  terminal::LineConsole& console_;
  aldl::FrameReceiver& receiver_;
  int key_fd_;
  std::size_t next_ = 0;
};

class LoggerTest : public testing::Test {
 protected:
  // key_in_ is the same descriptor as keys_[0], so it is not closed a second time.
  ~LoggerTest() override {
    close(keys_[0]);
    close(keys_[1]);
    close(out_);
  }

  // Runs one whole recording over the fixture's console, link and log. The Logger lives only
  // inside this call, so its frame counter and run number are copied out for the checks. Unless a
  // test brings its own wall clock, each reading adds 1000 µs before it returns: the first one
  // gives the start value plus 1 ms.
  int run(const std::string& dir, LoggerOptions options = {}) {
    if (!options.wall_clock) options.wall_clock = [this] { return now_us_ += 1000; };
    Logger logger(console_, link_, receiver_, log_, dir, std::move(options));
    const int code = logger.run();
    counter_ = logger.frame_counter();
    run_number_ = logger.run_number();
    return code;
  }

  // pread takes its own offset and leaves the descriptor's position alone. The console writes
  // through the same descriptor, so a seek and read here would move the place where its next
  // output lands.
  std::string screen() const {
    std::string s;
    char buf[65536];
    off_t at = 0;
    for (ssize_t n; (n = pread(out_, buf, sizeof buf, at)) > 0; at += n)
      s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  // Tells whether the logger left the key unread. The write end of the pipe is still open, so a
  // plain read on an empty pipe would block; O_NONBLOCK makes it fail at once instead. A key that
  // is found is taken out, so a second call needs a second key.
  bool key_still_there() {
    char c = 0;
    const int flags = fcntl(keys_[0], F_GETFL);
    fcntl(keys_[0], F_SETFL, flags | O_NONBLOCK);
    return read(keys_[0], &c, 1) == 1 && c == 'k';
  }

  static std::string header() {
    const std::string rule(80, '=');
    return header_title_row() + "\n" + rule + "\n" +
           "erzeugt Logdatei \"ABS_4.DAT\" auf Laufwerk A:.\n"
           "An eine bereits vorhandene Datei wird angehaengt.\n"
           "Bildschirmausgabe: X = gueltiger ALDL-Datastream.\n" +
           rule + "\n" + "COM1\n";
  }

  // Fills both descriptors and hands back the read end, so that the pipe can be made within the
  // member initialisers. On failure the result is -1.
  static int key_pipe(int (&fds)[2]) { return pipe2(fds, O_CLOEXEC) == 0 ? fds[0] : -1; }

  testsupport::TempDir tmp_;
  int keys_[2] = {-1, -1};
  int key_in_ = key_pipe(keys_);
  int out_ = memfd_create("console", MFD_CLOEXEC);
  process::MonotonicClock clock_;
  process::HostLoop loop_{clock_};
  terminal::LineConsole console_{loop_, key_in_, out_};
  aldl::FrameReceiver receiver_ = aldl::FrameReceiver::logger();
  drive::LogFile log_;
  ScriptedLink link_{console_, receiver_, keys_[1]};
  std::uint16_t counter_ = 0;
  std::uint32_t run_number_ = 0;
  std::int64_t now_us_ = 1'700'000'000'000'000;  // each reading 1 ms after the one before
};

std::vector<drive::TimeEntry> index_entries(const std::string& bytes) {
  return drive::decode_time_entries(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(LoggerHeader, TitleRowIs80Characters) {
  const std::string row = header_title_row();
  // 29 characters of title, 21 spaces, 10 characters of name and 20 spaces make the 80 columns.
  EXPECT_EQ(row, "ABS-LOGGER PONTIAC TRANSSPORT" + std::string(21, ' ') + "by dtcview" +
                     std::string(20, ' '));
}

TEST_F(LoggerTest, MarksEveryPollAndAppendsEveryCompleteFrame) {
  link_.script = {
      {frame_bytes(0x04, 0x10)},
      {""},                                              // silent module
      {frame_bytes(0x04, 0x20).substr(0, 5)},            // cut reply
      {"\x55" + frame_bytes(0x04, 0x30).substr(0, 20)},  // noise, then a partial frame
      {frame_bytes(0x07, 0x40), true},  // any message number; the key comes with it
  };
  EXPECT_EQ(run(tmp_.path()), 0);
  // The third poll in a row without a sound reply names the fault, on red among the marks.
  EXPECT_EQ(screen(),
            header() + "    1#" + "0" + "5" + "20" + "[abgebrochen nach 20/38 Bytes]" + "    2#");
  EXPECT_EQ(testsupport::file_bytes(tmp_.path() + "/abs_4.dat"),
            frame_bytes(0x04, 0x10) + frame_bytes(0x07, 0x40));
  EXPECT_EQ(link_.trace, (std::vector<std::string>{"select", "open", "poll", "poll", "poll", "poll",
                                                   "poll", "mode9"}));
  EXPECT_TRUE(key_still_there());
}

TEST_F(LoggerTest, EachRecordGetsItsEntryWithTimeRunAndPoll) {
  // An old log of two records without an index: they get unknown entries, this is run 1.
  testsupport::write_file(tmp_.path() + "/ABS_4.DAT",
                          frame_bytes(0x04, 0x01) + frame_bytes(0x04, 0x02));
  link_.script = {{frame_bytes(0x04, 0x10)}, {""}, {"\xF9\x78"}, {frame_bytes(0x04, 0x11)}};
  EXPECT_EQ(run(tmp_.path()), 0);
  EXPECT_EQ(run_number_, 1u);
  constexpr std::int64_t t0 = 1'700'000'000'000'000;
  EXPECT_EQ(index_entries(testsupport::file_bytes(tmp_.path() + "/abs_4.tim")),
            (std::vector<drive::TimeEntry>{{}, {}, {t0 + 2000, 1, 1}, {t0 + 4000, 1, 4}}));
}

TEST_F(LoggerTest, AnIndexWhoseLastRunNoRunCanFollowStartsAValidRun) {
  // A damaged index ends in run 0xFFFFFFFF: this run must not wrap to 0 (unknown for good), so
  // that entry is set to unknown and the run follows the one before it.
  constexpr std::int64_t t0 = 1'700'000'000'000'000;
  std::string index(2 * drive::kTimeEntrySize, '\0');
  drive::encode_time_entry(
      {t0 - 5000, 7, 3}, std::span<std::uint8_t, drive::kTimeEntrySize>(
                             reinterpret_cast<std::uint8_t*>(index.data()), drive::kTimeEntrySize));
  drive::encode_time_entry(
      {t0 - 4000, 0xFFFFFFFF, 1},
      std::span<std::uint8_t, drive::kTimeEntrySize>(
          reinterpret_cast<std::uint8_t*>(index.data()) + drive::kTimeEntrySize,
          drive::kTimeEntrySize));
  testsupport::write_file(tmp_.path() + "/abs_4.dat",
                          frame_bytes(0x04, 0x01) + frame_bytes(0x04, 0x02));
  testsupport::write_file(tmp_.path() + "/abs_4.tim", index);
  link_.script = {{frame_bytes(0x04, 0x10)}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(tmp_.path()), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // The damaged entry's record may belong to a run 8 whose number was garbled: this is 9.
  EXPECT_EQ(run_number_, 9u);
  EXPECT_EQ(index_entries(testsupport::file_bytes(tmp_.path() + "/abs_4.tim")),
            (std::vector<drive::TimeEntry>{{t0 - 5000, 7, 3}, {}, {t0 + 2000, 9, 1}}));
  EXPECT_NE(err.find("abs_4.tim: 1 entry at the end of a damaged index named a run no run can "
                     "follow; set to unknown, this is run 9\n"),
            std::string::npos)
      << err;
}

TEST_F(LoggerTest, AFileThatIsNoLogIsRefusedAndLeftAsItIs) {
  const std::string text = "Werkstattnotiz: Fahrzeug vom Kunden, ABS-Lampe an, Codes auslesen.\n" +
                           std::string(312, '#');
  ASSERT_EQ(text.size(), 379u);
  testsupport::write_file(tmp_.path() + "/abs_4.dat", text);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(tmp_.path()), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "datrak: " + tmp_.path() +
                     "/abs_4.dat is no log: its last bytes are neither replies nor what a power "
                     "cut leaves (zeros, a torn last record); nothing was changed; not "
                     "recording\n");
  EXPECT_EQ(testsupport::file_bytes(tmp_.path() + "/abs_4.dat"), text);
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/abs_4.tim"));
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/abs_4.sta"));
  EXPECT_EQ(link_.trace, (std::vector<std::string>{"select"}));
}

TEST_F(LoggerTest, RunsThatStoredNothingStillTakeTheirNumbers) {
  testing::internal::CaptureStderr();  // the closing lines
  // A cable plugged and pulled at once: each run is stopped before its first poll.
  LoggerOptions stopped;
  stopped.stop_requested = [] { return true; };
  for (const std::uint32_t want : {1u, 2u, 3u}) {
    EXPECT_EQ(run(tmp_.path(), stopped), 0);
    EXPECT_EQ(run_number_, want);
  }
  link_.script = {{frame_bytes(0x04, 0x10)}};
  EXPECT_EQ(run(tmp_.path()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(run_number_, 4u);
  EXPECT_EQ(index_entries(testsupport::file_bytes(tmp_.path() + "/abs_4.tim")).at(0).run, 4u);
}

// A power cut while the state file was being replaced leaves its temporary file: the next start
// removes it (and only such files) and says so in one line.
TEST_F(LoggerTest, AStartRemovesTheStateFilesStaleTemporaries) {
  const std::string stale = tmp_.path() + "/abs_4.sta.Xy12zW";
  const std::string other = tmp_.path() + "/abs_4.sta.Xy12z";
  for (const std::string& p : {stale, other}) testsupport::write_file(p, "recorder = rec");
  link_.script = {{frame_bytes(0x04, 0x10)}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(tmp_.path()), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_NE(err.find("datrak: " + tmp_.path() +
                     "/abs_4.sta: removed 1 temporary file that a "
                     "cut left beside it"),
            std::string::npos)
      << err;
}

TEST_F(LoggerTest, AnIndexThatCannotBeKeptIsNamedOnceAndTheRecordsGoOn) {
  std::filesystem::create_directory(tmp_.path() + "/abs_4.tim");
  link_.script = {{frame_bytes(0x04, 0x10)}, {frame_bytes(0x04, 0x11)}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(tmp_.path()), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Named once, then the closing line as always.
  EXPECT_EQ(err, "datrak: " + tmp_.path() +
                     "/abs_4.tim: the time index is not kept up (is a directory); the "
                     "recording goes on\ndatrak: Aufzeichnung beendet: 2 Datensaetze angehaengt an " +
                     tmp_.path() + "/abs_4.dat\n");
  EXPECT_EQ(testsupport::file_bytes(tmp_.path() + "/abs_4.dat"),
            frame_bytes(0x04, 0x10) + frame_bytes(0x04, 0x11));
  EXPECT_EQ(run_number_, 0u);
}

TEST_F(LoggerTest, AKeyAlreadyWaitingEndsBeforeTheFirstPoll) {
  link_.press_key();
  EXPECT_EQ(run(tmp_.path()), 0);
  EXPECT_EQ(screen(), header());
  EXPECT_EQ(testsupport::file_bytes(tmp_.path() + "/abs_4.dat"), "");
  EXPECT_EQ(link_.trace, (std::vector<std::string>{"select", "open", "mode9"}));
  EXPECT_TRUE(key_still_there());
}

TEST_F(LoggerTest, MissingDriveDirectoryAsksForTheDisketteAndSendsNothing) {
  EXPECT_EQ(run(tmp_.path() + "/no-such-dir"), 1);
  EXPECT_EQ(screen(), header() + "Diskette einlegen!\n");
  // Neither "open" nor "mode9" appears: the log's directory is tried before the serial link is
  // opened, and a start that fails there has nothing to undo on the line.
  EXPECT_EQ(link_.trace, (std::vector<std::string>{"select"}));
}

TEST_F(LoggerTest, AFailedWriteShowsItsCodeAndStops) {
  testsupport::SmallDisk disk;
  if (!disk.mounted()) TESTSUPPORT_CANNOT_RUN("a full disk: no small tmpfs can be mounted here");
  disk.fill();
  link_.script = {{frame_bytes(0x04, 0x10)}, {frame_bytes(0x04, 0x11)}};
  EXPECT_EQ(run(disk.path()), 1);
  EXPECT_EQ(screen(), header() + "    1#Fehler beim Schreiben auf Disk: 101\n");
  EXPECT_EQ(link_.trace, (std::vector<std::string>{"select", "open", "poll", "mode9"}));
  EXPECT_FALSE(log_.is_open());
}

TEST_F(LoggerTest, AStopRequestEndsTheRecordingAsAKeyDoes) {
  link_.script.assign(5, {frame_bytes(0x04, 0x10)});
  LoggerOptions options;
  options.stop_requested = [this] { return std::ranges::count(link_.trace, "poll") >= 2; };
  EXPECT_EQ(run(tmp_.path(), options), 0);
  EXPECT_EQ(link_.trace, (std::vector<std::string>{"select", "open", "poll", "poll", "mode9"}));
  EXPECT_EQ(testsupport::file_bytes(tmp_.path() + "/abs_4.dat"),
            frame_bytes(0x04, 0x10) + frame_bytes(0x04, 0x10));
  EXPECT_FALSE(key_still_there());
}

// A clock that moves 400 ms, one silent poll's time, at every reading.
class SteppingClock final : public process::Clock {
 public:
  process::Nanos now() const override { return at_ += 400 * process::kNanosPerMilli; }

 private:
  mutable process::Nanos at_ = 0;
};

TEST_F(LoggerTest, WithoutATerminalLinesStandInForTheMarks) {
  link_.script = {{frame_bytes(0x04, 0x10)}, {""}, {"\xF9\x78"}, {""}, {frame_bytes(0x04, 0x11)}};
  SteppingClock clock;
  LoggerOptions options;
  options.status_lines = true;
  options.clock = &clock;
  EXPECT_EQ(run(tmp_.path(), options), 0);
  const std::string log = tmp_.path() + "/abs_4.dat";
  EXPECT_EQ(screen(), header() + "Aufzeichnung von /dev/sim in " + log + ", Aufnahme 1\n" +
                          "Antworten kommen\n"
                          "keine gueltigen Antworten mehr: Echo, keine Antwort\n"
                          "Antworten wieder da nach 3 Abfragen ohne gueltige Antwort\n"
                          // The poll the key ended is counted, but is no fault of the line.
                          "letzte 3 s: 2 Datensaetze gespeichert, 4 Abfragen ohne Datensatz; "
                          "Fehler: Echo, keine Antwort 2 mal; Antwort abgebrochen 1 mal\n"
                          "Aufzeichnung beendet: 2 Datensaetze angehaengt an " +
                          log + "\n");
  EXPECT_EQ(testsupport::file_bytes(log), frame_bytes(0x04, 0x10) + frame_bytes(0x04, 0x11));
}

// A clock that moves a second at every reading: no change of the link is held back.
class SecondsClock final : public process::Clock {
 public:
  process::Nanos now() const override { return at_ += 1000 * process::kNanosPerMilli; }

 private:
  mutable process::Nanos at_ = 0;
};

TEST_F(LoggerTest, TheLinkStateBesideTheLogChangesWithTheLinkOnly) {
  const std::string bad_sum = frame_bytes(0x04, 0x10).substr(0, 37) + "\x01";
  link_.script = {
      {frame_bytes(0x04, 0x10)}, {""}, {""}, {""}, {""}, {"\xF9\x78\x01"}, {bad_sum}, {bad_sum},
      {frame_bytes(0x04, 0x11)}};
  const std::string path = tmp_.path() + "/abs_4.sta";
  std::vector<std::string> seen;  // the file's link text as each poll begins, when it changed
  link_.on_poll = [&] {
    const drive::LinkStateRead r = drive::read_link_state(path);
    ASSERT_TRUE(r.state.has_value()) << r.error;
    const std::string text = drive::link_text(*r.state);
    if (seen.empty() || seen.back() != text) seen.push_back(text);
    EXPECT_EQ(r.state->recorder, drive::RecorderState::kRecording);
    EXPECT_EQ(r.state->device, "/dev/sim");
    EXPECT_EQ(r.state->pid, ::getpid());
    EXPECT_EQ(r.state->records_before, std::optional<std::uint64_t>(0));  // a new log
  };
  SecondsClock clock;
  LoggerOptions options;
  options.clock = &clock;
  EXPECT_EQ(run(tmp_.path(), options), 0);
  // A cut reply and two bad checksums after the silence are not three of one kind: the fault
  // named stays the silence.
  EXPECT_EQ(seen, (std::vector<std::string>{"waiting for the first reply", "sound replies",
                                            "echo, no reply", "sound replies"}));
  const drive::LinkStateRead end = drive::read_link_state(path);
  ASSERT_TRUE(end.state.has_value());
  EXPECT_EQ(end.state->recorder, drive::RecorderState::kEnded);
  EXPECT_EQ(end.state->run, 1u);
  EXPECT_GT(end.state->ended_us, end.state->last_sound_us);
  EXPECT_GT(end.state->last_sound_us, end.state->started_us);
}

TEST_F(LoggerTest, TheFrameCounterWrapsAfter65535) {
  link_.script.assign(65537, {frame_bytes(0x04, 0x66)});
  EXPECT_EQ(run(tmp_.path()), 0);
  // The counter has 16 bits: frame 65535 shows 65535, frame 65536 shows 0 and frame 65537 shows 1.
  EXPECT_EQ(counter_, 1);
  std::string s = screen();
  std::erase(s, '\n');                             // the marks wrap at column 80, inside a mark too
  const std::string tail = "65535#    0#    1#0";  // the last poll, cut short by the key
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
  struct stat st {};
  ASSERT_EQ(stat((tmp_.path() + "/abs_4.dat").c_str(), &st), 0);
  // Only the displayed count wraps; all 65537 records of 38 bytes are in the log.
  EXPECT_EQ(st.st_size, 65537 * 38);
}

// Where the file system knows no flock, the log and its index are both kept as ever (neither
// lock failure is fatal), and one warning at the start says that nothing keeps a second
// recorder out.
TEST_F(LoggerTest, WithoutFlockBothFilesAreKeptAndOneWarningSaysSo) {
  drive::LogFile log({}, [](int) { return ENOLCK; });
  link_.script.assign(3, {frame_bytes(0x04, 0x10)});
  testing::internal::CaptureStderr();
  LoggerOptions options;
  options.wall_clock = [this] { return now_us_ += 1000; };
  Logger logger(console_, link_, receiver_, log, tmp_.path(), options);
  EXPECT_EQ(logger.run(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string warning = "datrak: warning: " + tmp_.path() +
                              "/abs_4.dat: this file system cannot lock the log; nothing keeps a "
                              "second datrak from recording into it meanwhile\n";
  EXPECT_EQ(said.substr(0, warning.size()), warning);
  EXPECT_EQ(said.find("warning", warning.size()), std::string::npos) << said;
  EXPECT_EQ(said.find("time index"), std::string::npos) << said;
  EXPECT_EQ(testsupport::file_bytes(tmp_.path() + "/abs_4.dat").size(), 3u * 38u);
  const std::vector<drive::TimeEntry> entries =
      index_entries(testsupport::file_bytes(tmp_.path() + "/abs_4.tim"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].run, 1u);
}

// Something planted at the index's name ends the start as it would at the log's: one line, exit
// 1, and the line is never touched.
TEST_F(LoggerTest, APlantedIndexIsRefusedBeforeTheLineIsTouched) {
  // With the pipe in place the start is refused after the port is selected but before the link is
  // opened, so the script is never used and no mode9 is sent.
  ASSERT_EQ(mkfifo((tmp_.path() + "/abs_4.tim").c_str(), 0600), 0);
  link_.script.assign(3, {frame_bytes(0x04, 0x10)});
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(tmp_.path()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "datrak: " + tmp_.path() +
                "/abs_4.tim is not a regular file (a named pipe); not recording\n");
  EXPECT_EQ(link_.trace, (std::vector<std::string>{"select"}));
}

TEST_F(LoggerTest, ALogThatCannotBeCreatedIsRuntimeError103) {
  // A link into a directory that does not exist: the open finds no file, the create fails.
  std::filesystem::create_symlink(tmp_.path() + "/gone/abs_4.dat", tmp_.path() + "/abs_4.dat");
  // The program exits here instead of returning a code, so the run takes place in a child process;
  // the parent checks its exit status and looks for the text on its standard error.
  EXPECT_EXIT(run(tmp_.path()), testing::ExitedWithCode(103), "cannot create");
}

}  // namespace
}  // namespace logger

namespace logger {
namespace {

// A clear asked for while a poll waits goes out between that poll and the next, and the next
// sound reply answers it.
TEST_F(LoggerTest, AClearRequestGoesOutBetweenTwoPolls) {
  ClearDeskOptions d;
  d.folder = tmp_.path() + "/run";
  d.clear_log_dir = tmp_.path() + "/state";
  std::vector<std::string> journal;
  d.journal = [&journal](const std::string& line) { journal.push_back(line); };
  d.uid = ::geteuid();
  d.gid = ::getegid();
  ClearDesk desk(loop_, std::move(d));
  const std::string stored = frame_bytes(0x04, 0x21), cleared = frame_bytes(0x04, 0xFF);
  link_.script = {{stored}, {stored}, {stored}, {cleared}, {cleared}};
  aldl::Message4Frame asked{};
  std::copy(stored.begin(), stored.end(), asked.begin());
  int client = -1;
  int polls = 0;
  link_.on_poll = [&] {
    // During the third poll: the request for the second record's report.
    if (++polls != 3) return;
    client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, desk.path().c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    const std::string request = clearing::request_line({2, asked, false});
    ASSERT_EQ(::write(client, request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    loop_.wait_until([&] { return desk.busy(); }, clock_.now() + 10'000'000'000);
  };
  LoggerOptions options;
  options.clear_desk = &desk;
  EXPECT_EQ(run(tmp_.path(), std::move(options)), 0);
  std::vector<std::string> expected = {"select", "open", "poll", "poll", "poll"};
  expected.insert(expected.end(), 9, "clear");
  for (const char* s : {"poll", "poll", "poll", "mode9"}) expected.push_back(s);
  EXPECT_EQ(link_.trace, expected);
  char answer[128] = {};
  ASSERT_GT(::read(client, answer, sizeof answer - 1), 0);
  EXPECT_TRUE(std::string(answer).starts_with("cleared ")) << answer;
  ::close(client);
  // The log goes on with every reply; the clear record holds the report before the clear.
  EXPECT_EQ(testsupport::file_bytes(tmp_.path() + "/abs_4.dat"),
            stored + stored + stored + cleared + cleared);
  EXPECT_EQ(testsupport::file_bytes(tmp_.path() + "/state/loeschprotokoll.dat"), stored);
  ASSERT_FALSE(journal.empty());
  EXPECT_NE(journal.back().find(", fuer Datensatz 2: geloescht um"), std::string::npos) << journal.back();
}

}  // namespace
}  // namespace logger
