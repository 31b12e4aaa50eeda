// datrak end to end: the real program on a pseudo-terminal, against the simulated ABS module,
// with the log checked byte for byte and the line checked from the module's trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drive/link_state.h"
#include "drive/time_index.h"
#include "testing/cannot_run.h"
#include "testing/child_process.h"
#include "testing/copy_for_others.h"
#include "testing/sim_process.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"
#include "testing/test_frame.h"
#include "testing/terminal_harness.h"

namespace logger {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kRecordLength = 38;
using testsupport::TerminalHarness;

using testsupport::frame_bytes;
using testsupport::kFrameHex;
using testsupport::repeat;

std::size_t count_of(const std::vector<testsupport::TraceLine>& trace, const std::string& name) {
  return static_cast<std::size_t>(
      std::count_if(trace.begin(), trace.end(), [&](const auto& l) { return l.name == name; }));
}

// The number in the last complete-frame mark ("   12#") on the screen output.
int last_mark(const std::string& output) {
  const auto hash = output.rfind('#');
  if (hash == std::string::npos) return 0;
  auto start = hash;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(output[start - 1]))) --start;
  return std::stoi(output.substr(start, hash - start));
}

class Datrak : public testing::Test {
 protected:
  // Starts the module with `sim_flags`, then datrak (or a shell line that runs "$DATRAK").
  void start(std::vector<std::string> sim_flags, std::vector<std::string> extra_env = {},
             const std::string& shell_line = "") {
    sim_flags.insert(sim_flags.begin(), {"--frame", kFrameHex});
    sim_ = std::make_unique<testsupport::SimProcess>(sim_flags);
    ASSERT_TRUE(sim_->ok());
    testsupport::TerminalOptions options;
    options.argv = shell_line.empty() ? std::vector<std::string>{DATRAK_PATH}
                                      : std::vector<std::string>{"/bin/sh", "-c", shell_line};
    options.env = {"ALDL_PORT=" + sim_->link(), "ALDL_DRIVE_A=" + drive_.path(),
                   std::string("DATRAK=") + DATRAK_PATH};
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    options.cwd = drive_.path();
    term_ = std::make_unique<TerminalHarness>(options);
  }

  std::string log_path() const { return drive_.path() + "/abs_4.dat"; }
  std::string log() const { return testsupport::file_bytes(log_path()); }

  testsupport::TempDir drive_;
  std::unique_ptr<testsupport::SimProcess> sim_;
  std::unique_ptr<TerminalHarness> term_;
};

TEST_F(Datrak, AppendsWholeRecordsAndStopsOnAKeyWithMode9) {
  // An earlier run's record: the reply's header, then anything.
  const std::string old_record = "\xF9\x78\x01" + std::string(35, '\x11');
  struct Case {
    const char* what;
    bool existing;
    std::string before;  // the log's bytes before the run
    std::string kept;    // what of them stays in front of the new records
  } cases[] = {
      {"no log: created, first record at offset 0", false, "", ""},
      {"3 records: next at 114", true, repeat(old_record, 3), repeat(old_record, 3)},
      {"3 records and a 5-byte tail: tail cut, next at 114", true,
       repeat(old_record, 3) + "\xF9\x78\x01\x04\x00", repeat(old_record, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log_path());
    if (c.existing) testsupport::write_file(log_path(), c.before);
    start({});
    ASSERT_TRUE(term_->wait_for_text("    2#"));
    term_->send("k");
    ASSERT_EQ(term_->wait_exit(), 0);
    const int frames = last_mark(term_->output());
    EXPECT_GE(frames, 2);
    EXPECT_EQ(log(), c.kept + repeat(frame_bytes(), static_cast<std::size_t>(frames)));
    // The mark of a complete frame stands on green, from row 8 on.
    EXPECT_EQ(term_->row_text(8).substr(0, 12), "    1#    2#");
    EXPECT_EQ(term_->cell(5, 8).bg, 2);
    ASSERT_TRUE(
        sim_->wait_for_trace([](const auto& t) { return !t.empty() && t.back().name == "mode9"; }));
    const auto trace = sim_->trace();
    EXPECT_EQ(count_of(trace, "mode9"), 1u);
    EXPECT_GE(count_of(trace, "message4"), static_cast<std::size_t>(frames));
    sim_.reset();
  }
}

TEST_F(Datrak, IncompletePollsAreMarkedOnRed) {
  struct Case {
    std::vector<std::string> flags;
    std::string marks;  // two incomplete polls in a row run together
  } cases[] = {{{"--silent"}, "00"},
               {{"--cut-after", "10"}, "1010"},
               // Every byte of a cut reply counts in its poll, none is left for the next.
               {{"--cut-after", "37"}, "373737"},
               {{"--reply-delay", "50", "--cut-after", "37"}, "373737"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marks);
    start(c.flags);
    ASSERT_TRUE(term_->wait_for([&] { return term_->row_text(8).starts_with(c.marks); }));
    EXPECT_EQ(term_->cell(1, 8).bg, 1);  // red
    term_->send("k");
    ASSERT_EQ(term_->wait_exit(), 0);
    EXPECT_EQ(log(), "");
    sim_.reset();
    fs::remove(log_path());
  }
}

TEST_F(Datrak, APulledCableIsOneMessageOnItsOwnLineAndTheMarksGoOn) {
  start({"--hangup-after", "2"});
  // The message may take more than one row; the silent polls' zeros start the row after it.
  int zeros_row = 0;
  ASSERT_TRUE(term_->wait_for([&] {
    for (int r = 9; r <= 12; ++r) {
      if (term_->row_text(r).starts_with("000")) zeros_row = r;
    }
    return zeros_row != 0;
  })) << term_->screen_text();
  term_->send("k");
  ASSERT_EQ(term_->wait_exit(), 0);
  EXPECT_EQ(term_->row_text(8).substr(0, 13), "    1#    2# ") << term_->screen_text();
  EXPECT_TRUE(term_->row_text(9).starts_with("datrak: ")) << term_->screen_text();
  std::string message;
  for (int r = 9; r < zeros_row; ++r) message += term_->row_text(r);
  EXPECT_NE(message.find("went away"), std::string::npos) << term_->screen_text();
  EXPECT_EQ(term_->cell(1, 9).bg, -1);         // not painted with the marks' green
  EXPECT_EQ(term_->cell(1, zeros_row).bg, 1);  // red
  EXPECT_EQ(log(), repeat(frame_bytes(), 2));
}

TEST_F(Datrak, TheKeyThatEndsTheRunStaysForTheShell) {
  start({}, {}, "\"$DATRAK\"; echo \"ended $?\"; IFS= read -r line; echo \"key=[$line]\"");
  ASSERT_TRUE(term_->wait_for_text("    1#"));
  term_->send("k");
  ASSERT_TRUE(term_->wait_for_text("ended 0"));
  const termios before = term_->initial_modes();
  const termios after = term_->current_modes();
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
  term_->send("\r");
  EXPECT_TRUE(term_->wait_for_text("key=[k]"));
  EXPECT_EQ(term_->wait_exit(), 0);
}

TEST_F(Datrak, AfterCtrlZAndFgOneKeyStillEndsTheRun) {
  // While datrak was stopped the shell took the terminal back with its own modes (line
  // editing, echo); on SIGCONT datrak sets its keyboard modes again, so one key ends the run.
  // The shell takes them back only once datrak has set its own (line editing off).
  start({}, {},
        "\"$DATRAK\" </dev/tty & pid=$!; "
        "until stty -a </dev/tty | grep -q -- -icanon; do sleep 0.02; done; "
        "stty icanon echo; kill -CONT $pid; "
        "printf '\\nresumed\\n'; wait $pid; printf '\\nended %s\\n' $?");
  ASSERT_TRUE(term_->wait_for_text("resumed")) << term_->screen_text();
  term_->send("k");
  ASSERT_TRUE(term_->wait_for_text("ended 0")) << term_->screen_text();
}

TEST_F(Datrak, AKeyAlreadyWaitingMeansNoPollButMode9) {
  // datrak starts once the key has reached the terminal (its echo is on the screen).
  const std::string go = drive_.path() + "/go";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  start({}, {"GO=" + go}, "read -r line <\"$GO\"; exec \"$DATRAK\"");
  term_->send("k");
  ASSERT_TRUE(term_->wait_for_text("k"));
  testsupport::write_file(go, "go\n");
  ASSERT_EQ(term_->wait_exit(), 0);
  ASSERT_TRUE(sim_->wait_for_trace([](const auto& t) { return !t.empty(); }));
  const auto trace = sim_->trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].name, "mode9");
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(fs::exists(log_path()));
}

TEST_F(Datrak, AMissingDriveDirectoryAsksForTheDiskette) {
  start({}, {"ALDL_DRIVE_A=" + drive_.path() + "/no-diskette"});
  ASSERT_EQ(term_->wait_exit(), 1);  // a failure, for a service manager to see
  EXPECT_EQ(term_->row_text(7).substr(0, 5), "COM1 ");
  EXPECT_EQ(term_->row_text(8).substr(0, 19), "Diskette einlegen! ");
  term_->settle();
  EXPECT_TRUE(sim_->trace().empty());  // nothing was sent on the line
}

// English on request (the service's DTCVIEW_LANG=en): the header and the message, on the rows
// of the German ones.
TEST_F(Datrak, EnglishHeaderAndMessageOnRequest) {
  start({}, {"ALDL_DRIVE_A=" + drive_.path() + "/no-diskette", "DTCVIEW_LANG=en",
             "DTCVIEW_LOCALEDIR=" DTCVIEW_LOCALE_BUILD_DIR});
  ASSERT_EQ(term_->wait_exit(), 1);
  // What the program does, not what the PC's did: the log's name as written, no drive A:.
  EXPECT_EQ(term_->row_text(3).substr(0, 46), "records replies to abs_4.dat in $ALDL_DRIVE_A ");
  EXPECT_EQ(term_->row_text(4).substr(0, 46), "or the current folder; an existing log grows. ");
  EXPECT_EQ(term_->row_text(5).substr(0, 47), "Marks: n# = reply stored; red n = only n bytes ");
  EXPECT_EQ(term_->row_text(6), std::string(80, '='));
  EXPECT_EQ(term_->row_text(8).substr(0, 18), "No usable folder! ");
}

// Whatever the terminal showed before, the header starts on row 1 of a cleared screen.
TEST_F(Datrak, StartsOnAClearedScreen) {
  start({}, {"ALDL_DRIVE_A=" + drive_.path() + "/no-diskette"},
        "printf 'earlier output\\n\\n\\n'; exec \"$DATRAK\"");
  ASSERT_EQ(term_->wait_exit(), 1);  // no usable directory
  EXPECT_FALSE(term_->screen_contains("earlier output"));
  EXPECT_EQ(term_->row_text(2), std::string(80, '='));
  EXPECT_EQ(term_->row_text(7).substr(0, 5), "COM1 ");
  EXPECT_EQ(term_->row_text(8).substr(0, 19), "Diskette einlegen! ");
}

TEST_F(Datrak, ALogThatCannotBeCreatedIsRuntimeError103) {
  fs::create_symlink(drive_.path() + "/gone/abs_4.dat", log_path());
  start({});
  ASSERT_EQ(term_->wait_exit(), 103);
  EXPECT_TRUE(term_->screen_contains("Runtime error 103 at "));
  EXPECT_TRUE(sim_->trace().empty());
}

TEST_F(Datrak, AFullDiskStopsWithTheCodeAndLeavesWholeRecords) {
  testsupport::SmallDisk disk;
  if (!disk.mounted()) TESTSUPPORT_CANNOT_RUN("a full disk: no small tmpfs can be mounted here");
  disk.fill();
  struct Case {
    const char* what;
    std::string shell_line;
    bool on_full_disk;
  } cases[] = {
      {"log on a full disk", "exec \"$DATRAK\"", true},
      {"file-size limit of 512 bytes", "ulimit -f 1; exec \"$DATRAK\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log_path());
    std::vector<std::string> env;
    if (c.on_full_disk) env.push_back("ALDL_DRIVE_A=" + disk.path());
    start({}, env, c.shell_line);
    ASSERT_EQ(term_->wait_exit(), 1);
    EXPECT_TRUE(term_->screen_contains("#Fehler beim Schreiben auf Disk: 101"));
    const int failed = last_mark(term_->output());
    if (c.on_full_disk) {
      EXPECT_EQ(failed, 1);
      EXPECT_EQ(testsupport::file_bytes(disk.path() + "/abs_4.dat"), "");
    } else {
      // Every record before the failed one intact, and nothing of the failed one.
      EXPECT_GT(failed, 1);
      EXPECT_EQ(log(), repeat(frame_bytes(), static_cast<std::size_t>(failed - 1)));
    }
    ASSERT_TRUE(
        sim_->wait_for_trace([](const auto& t) { return !t.empty() && t.back().name == "mode9"; }));
    sim_.reset();
    fs::remove(log_path());
  }
}

// A root-run datrak and a folder that another user may write: whatever that user plants at the
// log's or the index's name is refused in one line, before anything is written or sent.
TEST_F(Datrak, APlantedLinkOrDeviceIsRefusedAndNothingIsWrittenThroughIt) {
  if (geteuid() != 0) TESTSUPPORT_CANNOT_RUN("planting a link of another user needs root");
  const std::string victim = drive_.path() + "/passwd";
  const std::string kept = "root:x:0:0:root:/root:/bin/bash\n";
  struct Case {
    const char* name;
    const char* target;  // nullptr: the victim file
    bool foreign;
    const char* says;
  } cases[] = {
      {"abs_4.tim", nullptr, true, "is a symbolic link of another user (uid 65534), not followed"},
      {"abs_4.dat", nullptr, true, "is a symbolic link of another user (uid 65534), not followed"},
      {"abs_4.dat", "/dev/full", false, "is not a regular file (a character device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " -> " + (c.target ? c.target : "passwd"));
    testsupport::write_file(victim, kept);
    const std::string at = drive_.path() + "/" + c.name;
    fs::create_symlink(c.target ? c.target : victim.c_str(), at);
    if (c.foreign) {
      ASSERT_EQ(lchown(at.c_str(), 65534, 65534), 0);
    }
    start({});
    ASSERT_EQ(term_->wait_exit(), 1);
    EXPECT_NE(term_->output().find("datrak: " + at + " " + c.says + "; not recording\r\n"),
              std::string::npos)
        << term_->output();
    EXPECT_EQ(testsupport::file_bytes(victim), kept);
    term_->settle();
    EXPECT_TRUE(sim_->trace().empty());  // nothing was sent on the line
    sim_.reset();
    fs::remove(at);
    fs::remove(log_path());
    fs::remove(drive_.path() + "/abs_4.tim");
  }
}

TEST_F(Datrak, CtrlCEndsWith255AndKeepsTheRecords) {
  start({});
  ASSERT_TRUE(term_->wait_for_text("    3#"));
  term_->send(testsupport::keys::kCtrlC);
  ASSERT_EQ(term_->wait_exit(), 255);
  EXPECT_TRUE(term_->screen_contains("^C"));
  const int frames = last_mark(term_->output());
  // The record of the pass that saw Ctrl-C is not written; all before it are, whole.
  EXPECT_EQ(log(), repeat(frame_bytes(), static_cast<std::size_t>(frames)));
  term_->settle();
  EXPECT_EQ(count_of(sim_->trace(), "mode9"), 0u);
}

// A second recorder on a log that one is recording to: refused in one line naming the log,
// before it touches any line, so not a record of the first is lost; once the first has ended
// it appends behind every record of the first.
TEST_F(Datrak, ASecondRecorderOnTheSameLogIsRefusedAndNothingIsLost) {
  for (const bool same_port : {true, false}) {
    SCOPED_TRACE(same_port ? "same port" : "another port");
    fs::remove(log_path());
    start({});
    ASSERT_TRUE(term_->wait_for_text("    2#"));
    testsupport::SimProcess other({"--frame", kFrameHex});
    ASSERT_TRUE(other.ok());
    const std::string port = same_port ? sim_->link() : other.link();
    auto second = [&] {
      testsupport::TerminalOptions options;
      options.argv = {DATRAK_PATH};
      options.env = {"ALDL_PORT=" + port, "ALDL_DRIVE_A=" + drive_.path()};
      options.separate_stderr = true;
      return std::make_unique<TerminalHarness>(options);
    };
    auto refused = second();
    EXPECT_EQ(refused->wait_exit(), 3);
    EXPECT_EQ(refused->stderr_text(),
              "datrak: " + log_path() + ": another datrak is recording to this log (datrak (pid " +
                  std::to_string(term_->pid()) + ")); not recording\n");
    EXPECT_TRUE(other.trace().empty());
    EXPECT_EQ(count_of(sim_->trace(), "mode9"), 0u);

    ASSERT_TRUE(term_->wait_for_text("    4#"));
    term_->send("k");
    ASSERT_EQ(term_->wait_exit(), 0);
    const int first = last_mark(term_->output());
    auto later = second();
    ASSERT_TRUE(later->wait_for_text("    2#"));
    later->send("k");
    ASSERT_EQ(later->wait_exit(), 0);
    const int then = last_mark(later->output());
    EXPECT_EQ(log(), repeat(frame_bytes(), static_cast<std::size_t>(first + then)));
    term_.reset();
    sim_.reset();
  }
}

// The device's lock dies with its holder: after a kill -9, an ordinary user records again on
// a device that something else (here the module's own end) still holds open.
TEST_F(Datrak, AfterAKill9AnOrdinaryUserRecordsAgain) {
  if (geteuid() != 0) TESTSUPPORT_CANNOT_RUN("running datrak as nobody needs root");
  const testsupport::CopyForOthers copy(DATRAK_PATH);
  if (copy.path().empty() ||
      std::system(("runuser -u nobody -- test -x " + copy.path()).c_str()) != 0)
    TESTSUPPORT_CANNOT_RUN("runuser, or a copy of datrak that nobody may run");
  sim_ = std::make_unique<testsupport::SimProcess>(std::vector<std::string>{"--frame", kFrameHex});
  ASSERT_TRUE(sim_->ok());
  ASSERT_EQ(chmod(sim_->device().c_str(), 0666), 0);
  ASSERT_EQ(chmod(drive_.path().c_str(), 0777), 0);
  auto as_nobody = [&] {
    testsupport::TerminalOptions options;
    options.argv = {"/usr/sbin/runuser",
                    "-u",
                    "nobody",
                    "--",
                    "/usr/bin/env",
                    "ALDL_PORT=" + sim_->device(),
                    "ALDL_DRIVE_A=" + drive_.path(),
                    copy.path()};
    options.cwd = drive_.path();
    return std::make_unique<TerminalHarness>(options);
  };
  auto killed = as_nobody();
  ASSERT_TRUE(killed->wait_for_text("    2#"));
  // runuser waits for its child: the child is datrak.
  const std::string pid = std::to_string(killed->pid());
  std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
  pid_t datrak = 0;
  ASSERT_TRUE(children >> datrak);
  ASSERT_EQ(kill(datrak, SIGKILL), 0);
  killed->wait_exit();
  const std::size_t kept = log().size();
  EXPECT_EQ(kept % 38, 0u);

  auto again = as_nobody();
  ASSERT_TRUE(again->wait_for_text("    2#")) << again->output();
  again->send("k");
  ASSERT_EQ(again->wait_exit(), 0);
  EXPECT_EQ(log().size(), kept + 38 * static_cast<std::size_t>(last_mark(again->output())));
  EXPECT_EQ(again->output().find("in use"), std::string::npos);
}

std::vector<drive::TimeEntry> index_entries(const std::string& bytes) {
  return drive::decode_time_entries(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Runs killed with SIGKILL at random moments, between clean ones: each start brings the index
// back to one entry per record, leaves every earlier entry as it was, and numbers its run one
// above the highest so far.
TEST_F(Datrak, AKilledRunLeavesALogAndIndexThatTheNextStartLinesUp) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string index_path = drive_.path() + "/abs_4.tim";
  const bool killed[] = {false, true, true, false, true, false};
  const std::int64_t started = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  std::vector<drive::TimeEntry> before;
  for (std::size_t run = 0; run < std::size(killed); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    start({});
    // Two marks: the first record and its entry are written, so every run leaves its number.
    ASSERT_TRUE(term_->wait_for_text("    2#"));
    if (killed[run]) {
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
      term_->signal(SIGKILL);
      ASSERT_EQ(term_->wait_exit(), 128 + SIGKILL);
    } else {
      term_->send("k");
      ASSERT_EQ(term_->wait_exit(), 0);
    }
    sim_.reset();
    const std::vector<drive::TimeEntry> now = index_entries(testsupport::file_bytes(index_path));
    const std::size_t records = log().size() / kRecordLength;
    // A kill between a record and its entry leaves the index one entry short, never longer.
    EXPECT_LE(now.size(), records);
    EXPECT_GE(now.size() + (killed[run] ? 1 : 0), records);
    ASSERT_GE(now.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin()));
    // This run's entries: its own number, polls counting up, times of today's clock.
    const std::uint32_t expected_run = static_cast<std::uint32_t>(run + 1);
    std::uint32_t poll = 0;
    for (std::size_t k = before.size(); k < now.size(); ++k) {
      if (now[k] == drive::TimeEntry{}) continue;  // the record the kill left without an entry
      EXPECT_EQ(now[k].run, expected_run) << "entry " << k + 1;
      EXPECT_GT(now[k].poll, poll) << "entry " << k + 1;
      EXPECT_GE(now[k].time_us, started) << "entry " << k + 1;
      poll = now[k].poll;
    }
    EXPECT_GE(now.size() - before.size(), 1u);
    before = now;
  }
  // The last run ended cleanly: both files line up exactly.
  EXPECT_EQ(before.size() * kRecordLength, log().size());
}

TEST_F(Datrak, CtrlCStillEndsAtOnceWhenTheOutputGoesToAFile) {
  // Lines instead of marks are written seldom; Ctrl-C must not wait for the next one.
  start({}, {}, "trap : INT; \"$DATRAK\" > lines.txt; echo \"ended $?\"");
  ASSERT_TRUE(sim_->wait_for_trace([](const auto& t) { return count_of(t, "message4") >= 3; }));
  EXPECT_NE(testsupport::file_bytes(drive_.path() + "/lines.txt").find("Antworten kommen"),
            std::string::npos);
  term_->send(testsupport::keys::kCtrlC);
  ASSERT_TRUE(term_->wait_for_text("ended 255")) << term_->screen_text();
  EXPECT_EQ(count_of(sim_->trace(), "mode9"), 0u);
}

TEST_F(Datrak, SigtermAtATerminalEndsAsAKeyWithAClosingLine) {
  start({});
  ASSERT_TRUE(term_->wait_for_text("    3#"));
  kill(term_->pid(), SIGTERM);
  ASSERT_EQ(term_->wait_exit(), 0);
  ASSERT_TRUE(
      sim_->wait_for_trace([](const auto& t) { return !t.empty() && t.back().name == "mode9"; }));
  const int frames = last_mark(term_->output());
  EXPECT_EQ(log(), repeat(frame_bytes(), static_cast<std::size_t>(frames)));
  // The whole line as written: the terminal wraps it at 80 columns.
  EXPECT_NE(term_->output().find("datrak: Aufzeichnung beendet: " + std::to_string(frames) +
                                 " Datensaetze angehaengt an " + log_path()),
            std::string::npos)
      << term_->screen_text();
}

TEST_F(Datrak, HelpAndVersionTouchNeitherPortNorLog) {
  struct Case {
    const char* arg;
    const char* text;
  } cases[] = {{"--help", "ALDL_DRIVE_A"}, {"--version", "datrak "}};
  for (const Case& c : cases) {
    start({}, {}, std::string("exec \"$DATRAK\" ") + c.arg);
    ASSERT_EQ(term_->wait_exit(), 0);
    EXPECT_TRUE(term_->screen_contains(c.text)) << c.arg;
    EXPECT_FALSE(fs::exists(log_path())) << c.arg;
    EXPECT_TRUE(sim_->trace().empty()) << c.arg;
    sim_.reset();
  }
}

// Looks every 10 ms until `condition` holds, for 20 s at most.
bool wait_until(const std::function<bool()>& condition) {
  for (int k = 0; k < 2000; ++k) {
    if (condition()) return true;
    poll(nullptr, 0, 10);
  }
  return condition();
}

// Without a terminal, as a service: standard input /dev/null, the outputs into files, a session
// of its own.
class DatrakWithoutTerminal : public testing::Test {
 protected:
  void start(std::vector<std::string> sim_flags, std::vector<std::string> env = {},
             std::vector<std::string> args = {}) {
    sim_flags.insert(sim_flags.begin(), {"--frame", kFrameHex});
    sim_ = std::make_unique<testsupport::SimProcess>(sim_flags);
    ASSERT_TRUE(sim_->ok());
    // No runtime folder unless a test names one: datraks at once must not share a socket.
    env.insert(env.begin(), {"ALDL_PORT=" + sim_->link(), "ALDL_DRIVE_A=" + drive_.path(),
                             "RUNTIME_DIRECTORY=", "XDG_RUNTIME_DIR="});
    args.insert(args.begin(), DATRAK_PATH);
    datrak_ = std::make_unique<testsupport::ChildProcess>(args, env);
    ASSERT_TRUE(datrak_->started());
  }
  bool mode9_came_last() const {
    return sim_->wait_for_trace(
        [](const auto& t) { return !t.empty() && t.back().name == "mode9"; });
  }
  // The lines of standard output after the port's label: what a journal gets of the run.
  // The clear socket's line, in either language.
  static bool socket_line(const std::string& line) {
    return line.starts_with("keine Loeschanfragen") || line.starts_with("Loeschanfragen auf ") ||
           line.starts_with("clear requests are ");
  }
  // The lines after the port's label, but for the clear socket's (clear_socket_line()).
  std::vector<std::string> status_lines() const {
    std::istringstream in(datrak_->out());
    std::vector<std::string> lines;
    bool after_label = false;
    for (std::string line; std::getline(in, line);) {
      if (socket_line(line)) continue;
      if (after_label) lines.push_back(line);
      after_label = after_label || line.starts_with("COM1 = /");  // the label names the device
    }
    return lines;
  }
  std::string clear_socket_line() const {
    std::istringstream in(datrak_->out());
    for (std::string line; std::getline(in, line);)
      if (socket_line(line)) return line;
    return "";
  }
  std::string log_path() const { return drive_.path() + "/abs_4.dat"; }

  // A copy of datrak that nobody may run, wherever the build tree is.
  bool can_run_as_nobody() {
    if (geteuid() != 0) return false;
    nobody_copy_ = std::make_unique<testsupport::CopyForOthers>(DATRAK_PATH);
    return !nobody_copy_->path().empty() &&
           std::system(("/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups test -x " +
                        nobody_copy_->path())
                           .c_str()) == 0;
  }
  // datrak as nobody on the module's pty itself; setpriv runs it in its own place, so it is
  // the one that gets a signal.
  void start_as_nobody() {
    datrak_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                 "--clear-groups", nobody_copy_->path()},
        std::vector<std::string>{"ALDL_PORT=" + sim_->device(), "ALDL_DRIVE_A=" + drive_.path()});
  }

  std::unique_ptr<testsupport::CopyForOthers> nobody_copy_;
  testsupport::TempDir drive_;
  std::unique_ptr<testsupport::SimProcess> sim_;
  std::unique_ptr<testsupport::ChildProcess> datrak_;
};

// The clear socket: made in the runtime folder for as long as the recording runs, said in the
// journal, removed at the end; --no-clear makes none.
TEST_F(DatrakWithoutTerminal, TheClearSocketStandsWhileItRecordsUnlessSwitchedOff) {
  const std::string run = drive_.path() + "/run";
  const std::string socket = run + "/datrak/clear.sock";
  for (const bool off : {false, true}) {
    SCOPED_TRACE(off ? "--no-clear" : "clear requests taken");
    start({}, {"XDG_RUNTIME_DIR=" + run},
          off ? std::vector<std::string>{"--no-clear"} : std::vector<std::string>{});
    ASSERT_TRUE(datrak_->wait_for_out("Antworten kommen")) << datrak_->out() << datrak_->err();
    struct stat st {};
    EXPECT_EQ(::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode), !off);
    EXPECT_EQ(clear_socket_line(), off ? "" : "Loeschanfragen auf " + socket) << datrak_->out();
    datrak_->signal(SIGTERM);
    ASSERT_EQ(datrak_->wait_exit(), 0);
    EXPECT_NE(::lstat(socket.c_str(), &st), 0);  // gone with the recording
    sim_.reset();
  }
}

TEST_F(DatrakWithoutTerminal, SigtermAndSighupEndTheRecordingAsAKeyDoes) {
  for (int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo == SIGTERM ? "SIGTERM" : "SIGHUP");
    fs::remove(log_path());
    start({});
    ASSERT_TRUE(datrak_->wait_for_out("Antworten kommen")) << datrak_->out() << datrak_->err();
    ASSERT_TRUE(sim_->wait_for_trace([](const auto& t) { return count_of(t, "message4") >= 3; }));
    datrak_->signal(signo);
    ASSERT_EQ(datrak_->wait_exit(), 0) << datrak_->err();
    ASSERT_TRUE(mode9_came_last());
    EXPECT_EQ(count_of(sim_->trace(), "mode9"), 1u);
    // Every complete reply is in the log, the one of the pass in progress too.
    const std::string records = testsupport::file_bytes(log_path());
    const std::size_t n = records.size() / 38;
    EXPECT_GE(n, 2u);
    EXPECT_EQ(records, repeat(frame_bytes(), n));
    const std::vector<std::string> lines = status_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "Aufzeichnung beendet: " + std::to_string(n) + " Datensaetze angehaengt an " +
                  log_path());
    sim_.reset();
  }
}

TEST_F(DatrakWithoutTerminal, LinesNotMarksOneForEachChangeOfTheLink) {
  start({"--hangup-after", "3", "--replug-after", "1500"});
  ASSERT_TRUE(datrak_->wait_for_out("Antworten wieder da nach")) << datrak_->out()
                                                                << datrak_->err();
  datrak_->signal(SIGTERM);
  ASSERT_EQ(datrak_->wait_exit(), 0);
  const std::vector<std::string> lines = status_lines();
  ASSERT_EQ(lines.size(), 7u) << datrak_->out();
  // Without a runtime folder no clear is taken, and the journal says why.
  EXPECT_EQ(clear_socket_line(),
            "keine Loeschanfragen: weder RUNTIME_DIRECTORY noch XDG_RUNTIME_DIR nennt einen "
            "Ordner fuer den Socket");
  const std::string device = sim_->link();
  // The port's label names the device: a journal on a Pi says nothing with COM1 alone.
  EXPECT_NE(datrak_->out().find("\nCOM1 = " + device + "\n"), std::string::npos) << datrak_->out();
  EXPECT_EQ(lines[0], "Aufzeichnung von " + device + " in " + log_path() + ", Aufnahme 1");
  EXPECT_EQ(lines[1], "Antworten kommen");
  // The device's news, once each, with its reason, in the journal's stream.
  EXPECT_EQ(lines[2], "datrak: " + device +
                          ": the device went away (input/output error); trying again at each poll");
  EXPECT_EQ(lines[3], "datrak: " + device + ": the line is open again");
  EXPECT_TRUE(lines[4].starts_with("Antworten wieder da nach ")) << lines[4];
  EXPECT_TRUE(lines[4].ends_with(" Abfragen ohne gueltige Antwort")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("letzte ")) << lines[5];
  EXPECT_TRUE(lines[6].starts_with("Aufzeichnung beendet: ")) << lines[6];
  EXPECT_EQ(datrak_->out().find('#'), std::string::npos);     // no marks
  EXPECT_EQ(datrak_->out().find('\x1b'), std::string::npos);  // no colours
  EXPECT_EQ(datrak_->err(), "");                              // not a second time
}

// A cable that degrades during a drive, scripted in ebcmsim: the journal names each fault as
// aldlprobe names it (in English, as a service with DTCVIEW_LANG=en writes it), once, counts
// them all by the end, and the state file beside the log follows the link.
TEST_F(DatrakWithoutTerminal, TheJournalNamesEachFaultOfADegradingCableAndCountsThem) {
  const std::string script = drive_.path() + "/drive.txt";
  testsupport::write_file(script,
                          "1.0 link cut 30\n"
                          "3.0 link bad_checksum\n"
                          "4.5 link silent\n"
                          "7.0 link ok\n");
  start({"--drive", script}, {"DTCVIEW_LANG=en"});
  ASSERT_TRUE(datrak_->wait_for_out("replies back after", 30'000))
      << datrak_->out() << datrak_->err();
  datrak_->signal(SIGTERM);
  ASSERT_EQ(datrak_->wait_exit(), 0);
  const std::vector<std::string> lines = status_lines();
  ASSERT_EQ(lines.size(), 8u) << datrak_->out();
  EXPECT_EQ(lines[1], "replies coming");
  EXPECT_EQ(lines[2], "sound replies stopped: reply cut short after 30 bytes");
  EXPECT_EQ(lines[3], "still no sound reply, now: bad checksum");
  EXPECT_EQ(lines[4], "still no sound reply, now: echo, no reply");
  EXPECT_TRUE(lines[5].starts_with("replies back after ")) << lines[5];
  // Every fault counted, in the order of aldlprobe's verdicts.
  const std::regex counts(
      "last [0-9]+ s: [0-9]+ records stored, [0-9]+ polls without a record; faults: echo, no "
      "reply [0-9]+ times; reply cut short [0-9]+ times; bad checksum [0-9]+ times");
  EXPECT_TRUE(std::regex_match(lines[6], counts)) << lines[6];
  EXPECT_TRUE(lines[7].starts_with("recording ended: ")) << lines[7];
  const drive::LinkStateRead state = drive::read_link_state(drive_.path() + "/abs_4.sta");
  ASSERT_TRUE(state.state.has_value()) << state.error;
  EXPECT_EQ(state.state->recorder, drive::RecorderState::kEnded);
  EXPECT_EQ(state.state->link, drive::LinkCondition::kSound);
}

// A device that this user may not open: the journal's one line about it gives the real reason
// (not "not there"), and no other line repeats it.
TEST_F(DatrakWithoutTerminal, ADeviceWithoutAccessIsOneJournalLineWithTheReason) {
  if (!can_run_as_nobody())
    TESTSUPPORT_CANNOT_RUN("running datrak as nobody needs root and setpriv");
  sim_ = std::make_unique<testsupport::SimProcess>(std::vector<std::string>{"--frame", kFrameHex});
  ASSERT_TRUE(sim_->ok());
  ASSERT_EQ(chmod(sim_->device().c_str(), 0600), 0);
  ASSERT_EQ(chmod(drive_.path().c_str(), 0777), 0);
  start_as_nobody();
  ASSERT_TRUE(datrak_->started());
  ASSERT_TRUE(datrak_->wait_for_out("Aufzeichnung von")) << datrak_->out() << datrak_->err();
  // Two more tries refused, seen by strace and said by no line; then the device is given to
  // everyone, the next try opens it, and datrak counts the polls that brought nothing.
  if (access("/usr/bin/strace", X_OK) != 0)
    TESTSUPPORT_CANNOT_RUN("watching datrak's tries to open the device needs strace");
  const std::string opens = drive_.path() + "/opens";
  testsupport::ChildProcess strace({"/usr/bin/strace", "-qq", "-e", "trace=openat", "-e",
                                    "status=failed", "-o", opens, "-p",
                                    std::to_string(datrak_->pid())});
  ASSERT_TRUE(wait_until([&] {
    const std::string seen = testsupport::file_bytes(opens);
    const auto first = seen.find("EACCES");
    return first != std::string::npos && seen.find("EACCES", first + 1) != std::string::npos;
  })) << testsupport::file_bytes(opens);
  strace.signal(SIGTERM);  // it lets datrak go and ends as the signal's
  EXPECT_EQ(strace.wait_exit(), 128 + SIGTERM);
  ASSERT_EQ(chmod(sim_->device().c_str(), 0666), 0);
  ASSERT_TRUE(datrak_->wait_for_out("Antworten kommen")) << datrak_->out();
  datrak_->signal(SIGTERM);
  EXPECT_EQ(datrak_->wait_exit(), 0);
  const std::vector<std::string> lines = status_lines();
  ASSERT_EQ(lines.size(), 6u) << datrak_->out();
  EXPECT_TRUE(
      lines[0].starts_with("datrak: cannot open " + sim_->device() + ": permission denied; "))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Aufzeichnung von ")) << lines[1];
  EXPECT_EQ(lines[2], "datrak: " + sim_->device() + ": the line is open again");
  std::smatch tries;
  ASSERT_TRUE(std::regex_match(
      lines[3], tries,
      std::regex("Antworten kommen nach (\\d+) Abfragen ohne gueltige Antwort")))
      << lines[3];
  // At least the two refused tries strace saw, each one poll; whether more fell before strace
  // was attached or after it let go depends on the scheduling alone.
  EXPECT_GE(std::stoi(tries[1]), 2);
  // Polls without a device are counted, but are no fault of the line.
  EXPECT_TRUE(lines[4].starts_with("letzte ")) << lines[4];
  EXPECT_EQ(lines[4].find("Fehler"), std::string::npos) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("Aufzeichnung beendet: ")) << lines[5];
  EXPECT_EQ(datrak_->err(), "");
}

// After a power cut the last record can be zeros while the index holds a valid entry for it:
// the next start cuts both, says so once, and records behind the replies that were stored.
TEST_F(DatrakWithoutTerminal, APowerCutsZeroRecordIsCutWithItsIndexEntry) {
  const std::string index_path = drive_.path() + "/abs_4.tim";
  std::string index;
  for (std::uint32_t poll = 1; poll <= 3; ++poll) {
    std::array<std::uint8_t, drive::kTimeEntrySize> entry{};
    drive::encode_time_entry({1'700'000'000'000'000 + poll, 1, poll}, entry);
    index.append(entry.begin(), entry.end());
  }
  testsupport::write_file(log_path(), repeat(frame_bytes(), 2) + std::string(kRecordLength, '\0'));
  testsupport::write_file(index_path, index);
  start({});
  ASSERT_TRUE(datrak_->wait_for_out("Antworten kommen")) << datrak_->out() << datrak_->err();
  ASSERT_TRUE(sim_->wait_for_trace([](const auto& t) { return count_of(t, "message4") >= 3; }));
  datrak_->signal(SIGTERM);
  ASSERT_EQ(datrak_->wait_exit(), 0) << datrak_->err();
  EXPECT_NE(datrak_->err().find(log_path() + ": 1 record at the end cannot be replies"),
            std::string::npos)
      << datrak_->err();
  const std::string records = testsupport::file_bytes(log_path());
  const std::size_t n = records.size() / kRecordLength;
  ASSERT_GE(n, 3u);
  EXPECT_EQ(records, repeat(frame_bytes(), n));
  const std::vector<drive::TimeEntry> entries = index_entries(testsupport::file_bytes(index_path));
  ASSERT_EQ(entries.size(), n);
  EXPECT_EQ(testsupport::file_bytes(index_path).substr(0, 2 * drive::kTimeEntrySize),
            index.substr(0, 2 * drive::kTimeEntrySize));
  EXPECT_EQ(entries[2].run, 2u);  // the cut entry's place holds this run's first record
}

// A last record that begins as a reply, has a bad checksum and ends in zeros from a sector's
// edge on is what a power cut leaves, but also what a line held low gives. It is cut only when
// a run that never ended wrote it; a run on a silent line that filled in its entry as "time
// unknown" says nothing of it, and the next start keeps it.
TEST_F(DatrakWithoutTerminal, ALastRecordIsCutAsTornOnlyWhenTheRunThatWroteItWasCut) {
  const std::string index_path = drive_.path() + "/abs_4.tim";
  const std::string state_path = drive_.path() + "/abs_4.sta";
  std::string last = frame_bytes();
  std::fill(last.begin() + 18, last.end(), '\0');  // 13 x 38 + 18 = 512: zeros from the edge
  const std::string old_log = repeat(frame_bytes(), 13) + last;
  std::string run1_entries;
  for (std::uint32_t poll = 1; poll <= 13; ++poll) {
    std::array<std::uint8_t, drive::kTimeEntrySize> entry{};
    drive::encode_time_entry({1'700'000'000'000'000 + poll, 1, poll}, entry);
    run1_entries.append(entry.begin(), entry.end());
  }
  drive::LinkState cut_run;
  cut_run.run = 1;
  cut_run.records_before = 0;
  struct Case {
    const char* what;
    bool silent_run_first;  // a run on a silent line before the recording one
    std::optional<std::string> index;
    std::optional<drive::LinkState> state;
    bool torn;
  } cases[] = {
      {"no index, then a run on a silent line", true, std::nullopt, std::nullopt, false},
      {"written by a run that never ended, its entry lost", false, run1_entries, cut_run, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& p : {log_path(), index_path, state_path}) fs::remove(p);
    testsupport::write_file(log_path(), old_log);
    if (c.index) testsupport::write_file(index_path, *c.index);
    if (c.state) testsupport::write_file(state_path, drive::format_link_state(*c.state));
    if (c.silent_run_first) {
      start({"--silent"});
      ASSERT_TRUE(sim_->wait_for_trace([](const auto& t) { return count_of(t, "message4") >= 2; }));
      datrak_->signal(SIGTERM);
      ASSERT_EQ(datrak_->wait_exit(), 0) << datrak_->err();
      EXPECT_EQ(testsupport::file_bytes(log_path()), old_log);
      EXPECT_EQ(testsupport::file_bytes(index_path), std::string(14 * drive::kTimeEntrySize, '\0'));
    }
    start({});
    ASSERT_TRUE(sim_->wait_for_trace([](const auto& t) { return count_of(t, "message4") >= 3; }));
    datrak_->signal(SIGTERM);
    ASSERT_EQ(datrak_->wait_exit(), 0) << datrak_->err();
    EXPECT_EQ(datrak_->err().find("torn") != std::string::npos, c.torn) << datrak_->err();
    const std::string kept = c.torn ? old_log.substr(0, 13 * kRecordLength) : old_log;
    const std::string records = testsupport::file_bytes(log_path());
    ASSERT_GT(records.size(), kept.size());
    EXPECT_EQ(records.substr(0, kept.size()), kept);
    EXPECT_EQ(records.substr(kept.size()),
              repeat(frame_bytes(), (records.size() - kept.size()) / kRecordLength));
    sim_.reset();
  }
}

// A journal that stops taking lines (here: a reader that reads one byte and goes, as `datrak |
// head -c1`) never ends the recording: one line on standard error, the recording goes on, and
// it ends the ordinary way, with mode 9 and every record in the log.
TEST_F(DatrakWithoutTerminal, AReaderThatGoesAwayIsSaidOnceAndTheRecordingGoesOn) {
  const std::string fifo = drive_.path() + "/out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  sim_ = std::make_unique<testsupport::SimProcess>(std::vector<std::string>{"--frame", kFrameHex});
  ASSERT_TRUE(sim_->ok());
  datrak_ = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{"/bin/sh", "-c", "exec \"$DATRAK\" > \"$OUT\""},
      std::vector<std::string>{"ALDL_PORT=" + sim_->link(), "ALDL_DRIVE_A=" + drive_.path(),
                               std::string("DATRAK=") + DATRAK_PATH, "OUT=" + fifo});
  ASSERT_TRUE(datrak_->started());
  pollfd p{reader, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20'000), 1);
  char byte = 0;
  ASSERT_EQ(::read(reader, &byte, 1), 1);
  ::close(reader);
  // It records on past the point where the journal's next line would have failed.
  ASSERT_TRUE(sim_->wait_for_trace([](const auto& t) { return count_of(t, "message4") >= 8; }));
  const std::string err = datrak_->err();
  const std::string said =
      "datrak: cannot write to standard output (broken pipe); the recording goes on without "
      "marks or lines\n";
  EXPECT_EQ(err, said);
  datrak_->signal(SIGTERM);
  EXPECT_EQ(datrak_->wait_exit(), 0) << datrak_->err();
  EXPECT_TRUE(mode9_came_last());
  const std::string records = testsupport::file_bytes(log_path());
  EXPECT_GE(records.size() / 38, 5u);
  EXPECT_EQ(records, repeat(frame_bytes(), records.size() / 38));
  EXPECT_EQ(datrak_->err(), said);  // once
}

// A log folder this user may not write: the designed failure of a log that cannot be created
// (the run-time error report, 103), with the folder's owner or mode named as the cause.
TEST_F(DatrakWithoutTerminal, AFolderThatCannotBeWrittenSaysWhyAndEndsWith103) {
  if (!can_run_as_nobody())
    TESTSUPPORT_CANNOT_RUN("running datrak as nobody needs root and setpriv");
  sim_ = std::make_unique<testsupport::SimProcess>(std::vector<std::string>{"--frame", kFrameHex});
  ASSERT_TRUE(sim_->ok());
  ASSERT_EQ(chmod(drive_.path().c_str(), 0755), 0);
  start_as_nobody();
  ASSERT_TRUE(datrak_->started());
  EXPECT_EQ(datrak_->wait_exit(), 103);
  EXPECT_EQ(datrak_->err(), "datrak: cannot create " + log_path() +
                                ": permission denied; the folder " + drive_.path() +
                                " must let uid 65534 (nobody) create files: check its owner and "
                                "mode (ls -ld " +
                                drive_.path() + ")\n");
  EXPECT_NE(datrak_->out().find("Runtime error 103 at "), std::string::npos);
  sim_->stop();
  EXPECT_TRUE(sim_->trace().empty());
}

TEST_F(DatrakWithoutTerminal, FailuresEndWithExitStatus1) {
  testsupport::SmallDisk disk;
  if (!disk.mounted()) TESTSUPPORT_CANNOT_RUN("a full disk: no small tmpfs can be mounted here");
  disk.fill();
  struct Case {
    const char* what;
    std::vector<std::string> env;
    const char* says;
    bool mode9;
  } cases[] = {
      {"missing directory",
       {"ALDL_DRIVE_A=" + drive_.path() + "/gone"},
       "Diskette einlegen!\n",
       false},
      {"full disk", {"ALDL_DRIVE_A=" + disk.path()}, "Fehler beim Schreiben auf Disk: 101\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start({}, c.env);
    EXPECT_EQ(datrak_->wait_exit(), 1);
    EXPECT_NE(datrak_->out().find(c.says), std::string::npos) << datrak_->out();
    if (c.mode9) {
      EXPECT_TRUE(mode9_came_last());
      EXPECT_EQ(status_lines().back(),
                "Aufzeichnung durch einen Schreibfehler beendet: 0 Datensaetze angehaengt an " +
                    disk.path() + "/abs_4.dat");
    } else {
      sim_->stop();
      EXPECT_TRUE(sim_->trace().empty());  // nothing was sent on the line
    }
    sim_.reset();
  }
}

}  // namespace
}  // namespace logger
