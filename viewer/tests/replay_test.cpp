#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "drive/time_index.h"
#include "viewer/replay_factor.h"
#include "viewer/replay_source.h"
#include "viewer/replay_times.h"
#include "viewer/viewer_options.h"

namespace viewer {
namespace {

// The whole text must be a number with digits on both sides of any point. Leading blanks pass, but
// a trailing blank does not. Whatever fails, overflow such as 1e999 included, gives 0.0, so a
// caller cannot tell bad text from a typed zero.
TEST(ReplayFactor, ParsesWholeRealNumbersOnly) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"0.5", 0.5}, {"  2", 2.0},   {"-1.5e1", -15.0}, {"+3E-1", 0.3}, {"abc", 0.0},
               {"2x", 0.0},  {"", 0.0},      {".5", 0.0},       {"5.", 0.0},    {"1e", 0.0},
               {"1 ", 0.0},  {"1e999", 0.0}, {"0.125", 0.125}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_replay_factor(c.text), c.value) << c.text;
}

// A minus sign followed by a number makes an operand, not an option. Only the first operand
// counts, so "-2 3" gives -2. Text that is no number still runs, with factor 0; after "--" even
// "-h" is such text. Without an operand the factor stays 1, and options may follow it.
TEST(ViewerCommandLine, FactorIsTheFirstOperandEvenWhenNegative) {
  using A = ViewerCommandLine::Action;
  const struct {
    std::vector<const char*> args;
    A action;
    double factor;
    const char* error;
  } cases[] = {
      {{}, A::kRun, 1.0, ""},
      {{"0.5"}, A::kRun, 0.5, ""},
      {{"-0.5"}, A::kRun, -0.5, ""},
      {{"-2", "3"}, A::kRun, -2.0, ""},
      {{"abc"}, A::kRun, 0.0, ""},
      {{"--", "-h"}, A::kRun, 0.0, ""},
      {{"-h"}, A::kHelp, 1.0, ""},
      {{"0.5", "--help"}, A::kHelp, 0.5, ""},
      {{"-V"}, A::kVersion, 1.0, ""},
      {{"--bogus"}, A::kUsageError, 1.0, "unknown option '--bogus'"},
      {{"-x"}, A::kUsageError, 1.0, "unknown option '-x'"},
  };
  for (const auto& c : cases) {
    // The program name takes slot 0, as in main. The list has no closing null pointer, so the
    // parser has to go by the count.
    std::vector<const char*> argv{"dtcview"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ViewerCommandLine p =
        parse_viewer_command_line(static_cast<int>(argv.size()), argv.data());
    // The row without arguments needs its own label, because args[0] does not exist there.
    const std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(p.action, c.action) << label;
    EXPECT_DOUBLE_EQ(p.factor, c.factor) << label;
    EXPECT_EQ(p.error, c.error) << label;
  }
}

TEST(ViewerCommandLine, LogNamesAFileButNotStandardInput) {
  using A = ViewerCommandLine::Action;
  const struct {
    std::vector<const char*> args;
    A action;
    const char* log;
    double factor;
  } cases[] = {
      {{"--log", "/media/stick/fahrt.dat"}, A::kRun, "/media/stick/fahrt.dat", 1.0},
      {{"-l", "x.dat", "0.5"}, A::kRun, "x.dat", 0.5},
      {{"0.5", "--log=x.dat"}, A::kRun, "x.dat", 0.5},
      {{"--log", "-"}, A::kUsageError, "-", 1.0},
      {{"--log="}, A::kUsageError, "", 1.0},
      {{"--log"}, A::kUsageError, "", 1.0},
  };
  // Every row has at least one argument, so back() is valid as the label.
  for (const auto& c : cases) {
    std::vector<const char*> argv{"dtcview"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ViewerCommandLine p =
        parse_viewer_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(p.action, c.action) << c.args.back();
    // Log and factor are compared only when the viewer would run; for a usage error the action
    // alone is checked.
    if (c.action == A::kRun) {
      EXPECT_EQ(p.log, c.log) << c.args.back();
      EXPECT_DOUBLE_EQ(p.factor, c.factor) << c.args.back();
    }
  }
  const char* pipe[] = {"dtcview", "--log", "-"};
  EXPECT_NE(parse_viewer_command_line(3, pipe).error.find("cannot read standard input"),
            std::string::npos);
}

// An operand naming a file, or looking like a file's name, replays it, as dtcdump reads its
// file; a number stays the factor and any other word still gives the factor 0.
TEST(ViewerCommandLine, AnOperandNamingAFileIsTheLog) {
  const auto names_file = [](const std::string& w) { return w == "fahrt.dat" || w == "2"; };
  const struct {
    std::vector<const char*> args;
    const char* log;
    double factor;
  } cases[] = {
      {{"fahrt.dat"}, "fahrt.dat", 1.0},
      {{"fahrt.dat", "0.5"}, "fahrt.dat", 0.5},
      {{"fahrt.dat", "abc"}, "fahrt.dat", 0.0},
      {{"2"}, "", 2.0},  // a number, even where a file has its name
      // No such file, but a '.' or a '/': meant as the log, whose open then fails.
      {{"nirgends.dat"}, "nirgends.dat", 1.0},
      {{"nirgends.dat", "0.5"}, "nirgends.dat", 0.5},
      {{"stick/abs_4"}, "stick/abs_4", 1.0},
      {{"x"}, "", 0.0},         // no '.' or '/': the factor 0, as ever
      {{"x", "0.5"}, "", 0.0},  // and what follows it is ignored
      {{"2x"}, "", 0.0},
      {{"0.5"}, "", 0.5},  // a number with a point stays a number
      {{".5"}, "", 0.0},   // meant as one: no log, and the factor 0 as before
      {{"5."}, "", 0.0},
      {{"-1.5e-1"}, "", -0.15},
      {{"0.5", "fahrt.dat"}, "", 0.5},                  // only the first operand may name the log
      {{"--log", "x.dat", "fahrt.dat"}, "x.dat", 0.0},  // --log names it: the word is a factor
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"dtcview"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ViewerCommandLine p =
        parse_viewer_command_line(static_cast<int>(argv.size()), argv.data(), names_file);
    const std::string label = c.args[0] + std::string(" ") + c.args.back();
    EXPECT_EQ(p.action, ViewerCommandLine::Action::kRun) << label;
    EXPECT_EQ(p.log, c.log) << label;
    EXPECT_DOUBLE_EQ(p.factor, c.factor) << label;
  }
  EXPECT_FALSE(names_existing_file("/"));  // a folder is no log
  EXPECT_TRUE(names_existing_file("/dev/null"));
  EXPECT_FALSE(names_existing_file("/nowhere/fahrt.dat"));
}

// The count is the factor times 20: 0.125 gives 2.5 and rounds to 3, -0.025 gives -0.5 and rounds
// to -1, while 0.024 gives 0.48 and falls to 0.
TEST(ReplayFactor, PauseCountRoundsHalfwayAwayFromZero) {
  const struct {
    double factor;
    std::int32_t count;
  } cases[] = {{1.0, 20}, {0.5, 10}, {0.125, 3}, {0.0, 0}, {0.024, 0}, {-0.025, -1}, {-0.024, 0}};
  for (const auto& c : cases) EXPECT_EQ(replay_pause_count(c.factor), c.count) << c.factor;
  // 2e10 does not fit 32 bits, so there is no count at all rather than a clamped one.
  EXPECT_EQ(replay_pause_count(1e9), std::nullopt);
  // Times 20 this is exactly -2147483648, the lowest value that still fits.
  EXPECT_EQ(replay_pause_count(-107374182.4), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(replay_pause_count(std::nan("")), std::nullopt);
}

class ReplaySourceTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal; dir_ keeps
    // a copy beyond the function.
    char templ[] = "/tmp/dtcview-replay-XXXXXX";
    dir_ = mkdtemp(templ);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // n records whose byte 13 carries the record's number, plus `tail` stray bytes.
  void write_log(const std::string& name, int n, int tail = 0) {
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    for (int k = 1; k <= n; ++k) {
      std::array<char, 38> r{};
      // The filler differs from the 0xFF of an untouched buffer and from the 0x22 of a torn tail.
      r.fill(static_cast<char>(0x11));
      // The number is cut to one byte, so a log must stay below 255 records or its byte 13 could
      // pass for the 0xFF fill.
      r[13] = static_cast<char>(k);
      out.write(r.data(), r.size());
    }
    for (int k = 0; k < tail; ++k) out.put('\x22');
  }

  // The callback holds the fixture's address, so the source must not outlive the test. Sources
  // made in one test share pauses_.
  ReplaySource make(double factor = 1.0) {
    return ReplaySource(dir_, factor, [this](std::int32_t n) { pauses_.push_back(n); });
  }

  // One pass as the main loop makes it: the 0xFF fill, then the step.
  std::pair<int, int> step(ReplaySource& src) {
    std::array<std::uint8_t, 46> buf;
    buf.fill(0xFF);
    src.replay_step(buf);
    // A 0xFF in the second number means the step copied no record into the buffer.
    return {src.record_number(), buf[13]};
  }

  void write_index(const std::vector<drive::TimeEntry>& entries) {
    std::ofstream out(dir_ + "/abs_4.tim", std::ios::binary);
    for (const drive::TimeEntry& e : entries) {
      std::array<std::uint8_t, drive::kTimeEntrySize> raw;
      drive::encode_time_entry(e, raw);
      out.write(reinterpret_cast<const char*>(raw.data()), raw.size());
    }
  }

  std::string dir_;
  std::vector<std::int32_t> pauses_;
};

TEST_F(ReplaySourceTest, RecordsThenAnEndPassThenFromTheStart) {
  write_log("abs_4.dat", 3);
  auto src = make();
  ASSERT_EQ(src.open_replay("abs_4.DAT"), 0);  // letter case does not matter
  EXPECT_TRUE(src.replay_active());
  std::vector<std::pair<int, int>> seen;
  for (int k = 0; k < 6; ++k) seen.push_back(step(src));
  // The fourth pass finds the end: number 0 and the buffer left alone. The next starts again at
  // record 1.
  const std::vector<std::pair<int, int>> want = {{1, 1}, {2, 2}, {3, 3}, {0, 0xFF}, {1, 1}, {2, 2}};
  EXPECT_EQ(seen, want);
  // The end pass pauses like the others, so six passes make six pauses.
  EXPECT_EQ(pauses_, std::vector<std::int32_t>(6, 20));
}

TEST_F(ReplaySourceTest, EmptyFileIsAnEndPassEveryTime) {
  write_log("ABS_4.DAT", 0);
  auto src = make(0.125);
  ASSERT_EQ(src.open_replay("abs_4.DAT"), 0);
  EXPECT_EQ(step(src), std::make_pair(0, 0xFF));
  EXPECT_EQ(step(src), std::make_pair(0, 0xFF));
  EXPECT_EQ(pauses_, (std::vector<std::int32_t>{3, 3}));
}

// A torn last record is the end of the file: the whole records before it still replay.
TEST_F(ReplaySourceTest, IncompleteTailIsTheEndOfTheFile) {
  // 2 x 38 + 17 = 93 bytes, which is two whole records and part of a third.
  write_log("abs_4.DAT", 2, 17);
  auto src = make();
  ASSERT_EQ(src.open_replay("abs_4.DAT"), 0);
  EXPECT_EQ(step(src), std::make_pair(1, 1));
  EXPECT_EQ(step(src), std::make_pair(2, 2));
  EXPECT_EQ(step(src), std::make_pair(0, 0xFF));
  EXPECT_EQ(step(src), std::make_pair(1, 1));
}

TEST_F(ReplaySourceTest, RewindKeepsTheNumberAndStopResetsIt) {
  write_log("abs_4.DAT", 8);
  auto src = make();
  ASSERT_EQ(src.open_replay("abs_4.DAT"), 0);
  for (int k = 0; k < 5; ++k) step(src);
  ASSERT_EQ(src.rewind_replay(), 0);
  EXPECT_EQ(step(src), std::make_pair(6, 1));  // record 1 of the file, numbered on
  src.stop_replay();
  EXPECT_FALSE(src.replay_active());
  EXPECT_EQ(src.record_number(), 0);
  // Stopping keeps the log's name, so a rewind alone starts the replay again, now numbered from 1.
  ASSERT_EQ(src.rewind_replay(), 0);
  EXPECT_EQ(step(src), std::make_pair(1, 1));
}

TEST_F(ReplaySourceTest, OpenFailuresReturnTheCodeAndChangeNothing) {
  auto src = make();
  EXPECT_EQ(src.rewind_replay(), 102);  // never named
  EXPECT_FALSE(src.replay_active());
  EXPECT_EQ(src.open_replay("abs_4.DAT"), 2);
  EXPECT_FALSE(src.replay_active());
  // The name is kept even though the open failed; the rewinds below depend on it.
  EXPECT_EQ(src.replay_file_name(), "abs_4.DAT");
  EXPECT_EQ(src.rewind_replay(), 2);  // still missing
  write_log("abs_4.dat", 1);          // appears later
  ASSERT_EQ(src.rewind_replay(), 0);
  EXPECT_EQ(step(src), std::make_pair(1, 1));
}

TEST_F(ReplaySourceTest, ReadOnlyLogReplaysAndLongNamesAreCut) {
  write_log("abs_4.DAT", 1);
  chmod((dir_ + "/abs_4.DAT").c_str(), 0444);
  auto src = make();
  EXPECT_EQ(src.open_replay("abs_4.DAT"), 0);
  auto other = make();
  EXPECT_EQ(other.open_replay("a_very_long_log_name_indeed.dat"), 2);
  // The name is cut to its first 20 characters.
  EXPECT_EQ(other.replay_file_name(), "a_very_long_log_name");
}

// A directory or a named pipe under the log's name is no log: the error box, never a hang
// (a pipe without a writer would block the open, and with it Ctrl-C, for good).
TEST_F(ReplaySourceTest, NoLogButARegularFileOpensAndNothingBlocks) {
  ASSERT_EQ(mkdir((dir_ + "/abs_4.DAT").c_str(), 0755), 0);
  auto in_dir = make();
  EXPECT_NE(in_dir.open_replay("abs_4.DAT"), 0);
  EXPECT_FALSE(in_dir.replay_active());

  // The pipe needs its own directory, since the name is already taken by the directory made above.
  const std::string pipe = dir_ + "/pipe/abs_4.DAT";
  ASSERT_EQ(mkdir((dir_ + "/pipe").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  ReplaySource src(dir_ + "/pipe", 1.0, [](std::int32_t) {});
  // The open runs in a second thread so that a blocked one can be noticed. The future's destructor
  // waits for that thread, so the failure branch has to free it before returning.
  auto opened = std::async(std::launch::async, [&src] { return src.open_replay("abs_4.DAT"); });
  if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Opening the write end lets a waiting reader go on. O_NONBLOCK makes this fail at once,
    // instead of blocking too, when no reader is there.
    const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // frees the blocked open
    opened.wait();
    if (writer >= 0) close(writer);
    FAIL() << "opening a named pipe as the log blocked";
  }
  EXPECT_NE(opened.get(), 0);
  EXPECT_FALSE(src.replay_active());
}

TEST_F(ReplaySourceTest, FactorOutOfRangeEndsTheFirstPassWith207) {
  write_log("abs_4.DAT", 1);
  // The statement runs in a child process, which has to exit with this code. Opening accepts the
  // factor; only the step needs a pause count, and 1e12 x 20 has none.
  EXPECT_EXIT(
      {
        auto src = make(1e12);
        (void)src.open_replay("abs_4.DAT");
        step(src);
      },
      testing::ExitedWithCode(207), "");
}

TEST_F(ReplaySourceTest, LogVanishingAtTheEndPassEndsWithItsCode) {
  // With no records the first step is already the end pass. It goes back to the file by name,
  // finds it gone, and exits with the code open_replay returns for a missing log.
  write_log("abs_4.DAT", 0);
  EXPECT_EXIT(
      {
        auto src = make();
        (void)src.open_replay("abs_4.DAT");
        std::remove((dir_ + "/abs_4.DAT").c_str());
        step(src);
      },
      testing::ExitedWithCode(2), "");
}

// What row 49 takes from the index for a record: its time, its run, "!" when damaged.
std::string said(ReplayTimes& times, std::int64_t record) {
  const ReplayParticulars p = times.particulars(record);
  return p.time + (p.run.empty() ? "" : " " + p.run) + (p.index_damaged ? " !" : "");
}

constexpr std::int64_t kHourUs = 3'600'000'000;
constexpr std::int64_t kJune1 = 1'780'308'000'250'000;  // 2026-06-01 10:00:00.250 UTC

// An index that datrak cannot have written is trusted up to its first broken entry; from
// there on (that entry included) the records read as of unknown time and a damaged index.
TEST_F(ReplaySourceTest, TimesFromTheIndexAreTrustedUpToItsDamage) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::string at10 = "01.06.2026 10:00:00", at11 = "01.06.2026 11:00:00";
  const std::string unknown = "Zeit unbekannt", untrusted = "Zeit unbekannt !";
  const struct {
    const char* name;
    std::vector<drive::TimeEntry> index;
    std::vector<std::string> records;  // from record 1 to one past the index's end
  } cases[] = {
      {"sound, with an unknown entry and a later run",
       {{kJune1, 3, 1}, {0, 0, 0}, {kJune1 + kHourUs, 4, 1}},
       {at10 + " Aufnahme 3", unknown, at11 + " Aufnahme 4", unknown}},
      {"a run that no run can follow",
       {{kJune1, 3, 1}, {kJune1, 0xFFFFFFFF, 2}, {kJune1 + kHourUs, 3, 3}},
       {at10 + " Aufnahme 3", untrusted, untrusted, untrusted}},
      {"a run that goes down",
       {{kJune1, 3, 1}, {kJune1, 4, 1}, {kJune1, 3, 2}},
       {at10 + " Aufnahme 3", at10 + " Aufnahme 4", untrusted, untrusted}},
      {"a poll that goes back in its run",
       {{kJune1, 3, 5}, {kJune1 + kHourUs, 3, 4}},
       {at10 + " Aufnahme 3", untrusted, untrusted}},
      {"a time set back by more than two days",
       {{kJune1 + 49 * kHourUs, 3, 1}, {kJune1, 3, 2}},
       {"03.06.2026 11:00:00 Aufnahme 3", untrusted, untrusted}},
      {"a clock set back by less is no damage",
       {{kJune1 + 47 * kHourUs, 3, 1}, {kJune1, 3, 2}},
       {"03.06.2026 09:00:00 Aufnahme 3", at10 + " Aufnahme 3", unknown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_index(c.index);
    ReplayTimes times(dir_);
    std::vector<std::string> seen;
    for (std::size_t k = 1; k <= c.records.size(); ++k)
      seen.push_back(said(times, static_cast<std::int64_t>(k)));
    EXPECT_EQ(seen, c.records);
    EXPECT_EQ(said(times, 0), "");  // the end pass
  }
}

// Records asked out of order, across an index far longer than one read: each answer is the
// one the index gives in file order, and a step back starts the check over.
TEST_F(ReplaySourceTest, TimesOfAnyRecordAreCheckedInFileOrder) {
  setenv("TZ", "UTC0", 1);
  tzset();
  constexpr std::uint32_t kEntries = 100'000, kDamaged = 90'001;
  std::vector<drive::TimeEntry> index;
  for (std::uint32_t k = 1; k <= kEntries; ++k)
    index.push_back({kJune1 + (k - 1) * kHourUs / 3600, k < kDamaged ? 2u : 1u, k});
  write_index(index);
  ReplayTimes times(dir_);
  const struct {
    std::int64_t record;
    std::string said;
  } steps[] = {
      {1, "01.06.2026 10:00:00 Aufnahme 2"},
      {95'000, "Zeit unbekannt !"},
      {kDamaged - 1, "02.06.2026 10:59:59 Aufnahme 2"},  // a step back
      {kDamaged, "Zeit unbekannt !"},
      {kEntries + 1, "Zeit unbekannt !"},
      {3'601, "01.06.2026 11:00:00 Aufnahme 2"},
  };
  for (const auto& s : steps) EXPECT_EQ(said(times, s.record), s.said) << s.record;
}

}  // namespace
}  // namespace viewer
