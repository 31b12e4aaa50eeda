// The log folder as dtcweb reads it: real files in a fresh folder, written as datrak writes
// them (record first, then its entry), read back through the drive-log library.
#include "web/drive_log.h"

#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "drive/record_formats.h"
#include "drive/tests/log_fixture.h"
#include "testing/temp_dir.h"
#include "web/access_token.h"
#include "web/answers.h"
#include "web/report_views.h"
#include "web/run_lanes.h"

namespace web {
namespace {

namespace fx = drive::fixture;

std::string text_of(const std::vector<std::uint8_t>& v) {
  return {v.begin(), v.end()};
}

void append_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

class DriveLogTest : public ::testing::Test {
 protected:
  void write_sample(bool with_index) {
    testsupport::write_file(log(), text_of(fx::sample_log()));
    if (with_index) testsupport::write_file(index(), text_of(fx::index_bytes(fx::sample_index())));
  }
  std::string log() const { return dir_.path() + "/ABS_4.DAT"; }  // any letter case
  std::string index() const { return dir_.path() + "/abs_4.tim"; }
  testsupport::TempDir dir_;
};

TEST_F(DriveLogTest, RunsNewestFirstWithTheirCodes) {
  write_sample(true);
  DriveLog d(dir_.path());
  d.refresh();
  EXPECT_EQ(d.records(), 7u);
  const std::vector<RunSummary> runs = d.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].stats.run, 2u);
  EXPECT_EQ(runs[0].stats.first_record, 5u);
  EXPECT_EQ(runs[0].stats.last_record, 7u);
  EXPECT_EQ(runs[1].stats.run, 1u);
  EXPECT_EQ(runs[1].stats.polls_without_record(), 1u);
  // Run 1 saw 21 only; run 2 also 35 and 20 (the unlisted byte 0x05 is no code).
  EXPECT_EQ(runs[1].codes, std::bitset<97>().set(21));
  EXPECT_EQ(runs[0].codes, std::bitset<97>().set(20).set(21).set(35));
  // Stored before each began: run 1's first record held nothing; run 2's first sound record
  // (6: record 5's header is wrong) held them all.
  EXPECT_TRUE(runs[1].any_sound);
  EXPECT_EQ(runs[1].codes_before, std::bitset<97>());
  EXPECT_EQ(runs[0].codes_before, std::bitset<97>().set(20).set(21).set(35));
  ASSERT_TRUE(d.latest());
  EXPECT_EQ(d.latest()->number, 7u);
  EXPECT_EQ(d.latest()->entry.run, 2u);
}

TEST_F(DriveLogTest, ARunReadFromItsPartEqualsTheWholeLogsOutput) {
  write_sample(true);
  DriveLog d(dir_.path());
  d.refresh();
  for (auto format : {drive::Format::csv, drive::Format::json, drive::Format::text}) {
    std::string part;
    ASSERT_TRUE(d.write_run(2, format, [&](std::string& piece) {
      part += piece;
      return true;
    }));
    // What dtcdump --run 2 gives: every record of the log fed, the other runs' left out.
    drive::TimeFeed times;
    const std::vector<std::uint8_t> entries = fx::index_bytes(fx::sample_index());
    times.add(entries);
    drive::FormatContext context{&times, 2};
    const auto f = drive::make_record_format(format, dtc::standard_dtc_texts(), context);
    std::string whole;
    f->begin(whole);
    drive::LogScanner scanner;
    const std::vector<std::uint8_t> bytes = fx::sample_log();
    f->feed(scanner, std::span(bytes).first(7 * 38), false, whole);
    EXPECT_EQ(part, whole) << static_cast<int>(format);
  }
  EXPECT_FALSE(d.write_run(3, drive::Format::csv, [](std::string&) { return true; }));
  const std::optional<std::string> svg = d.run_svg(1);
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("<svg"), std::string::npos);
  EXPECT_FALSE(d.run_svg(9));
}

TEST_F(DriveLogTest, AMomentOfARunIsTheLastRecordAtOrBeforeIt) {
  write_sample(true);
  DriveLog d(dir_.path());
  d.refresh();
  // Run 1: records 1 to 4 at polls 1, 2, 4, 5, 61 ms apart.
  const struct {
    double x_us;
    std::uint64_t record;
  } cases[] = {{0, 1}, {60'999, 1}, {61'000, 2}, {150'000, 2}, {183'000, 3}, {1e12, 4}};
  for (const auto& c : cases) {
    const std::optional<RecordAt> at = d.record_at(1, c.x_us);
    ASSERT_TRUE(at) << c.x_us;
    EXPECT_EQ(at->number, c.record) << c.x_us;
  }
  EXPECT_EQ(d.record_at(2, 0)->number, 5u);
  EXPECT_FALSE(d.record_at(4, 0));
}

// What a run changed, beside its picture: run 1 begins with nothing stored and stores 21 at
// record 3; run 2 begins (its first sound reply, record 6) with 21, 35, the unlisted byte 05 and
// 20, all gone at record 7. x is where the moments have it.
TEST_F(DriveLogTest, TheChangesOfARunComeWithItsPicture) {
  write_sample(true);
  DriveLog d(dir_.path());
  d.refresh();
  const auto changes_of = [&](std::uint32_t run) {
    drive::CodeHistory history;
    const std::optional<picture::DrivePlot> plot = d.run_plot(run, &history);
    const RunChanges changes{history, d.run(run)->stats.first_time_us};
    std::string json;
    append_run_lanes_json(json, *plot, &changes);
    EXPECT_EQ(json.back(), '}');
    const auto at = json.find(",\"changes\":");
    return at == std::string::npos ? json : json.substr(at);
  };
  const std::string one = changes_of(1);
  EXPECT_NE(
      one.find(
          R"(,"changes":{"before_record":1,"before":[],"events":[{"kind":"code_stored","code":21,"text":"Left front wheel speed = 0","before":0,"after":1,"record":3,"time":")"),
      std::string::npos)
      << one;
  EXPECT_NE(one.find(R"(,"x":183000}],"left_out":0}})"), std::string::npos) << one;
  const std::string two = changes_of(2);
  EXPECT_NE(two.find(R"("before_record":6,"before":[{"code":21,)"), std::string::npos) << two;
  EXPECT_NE(two.find(R"({"code":5,"text":"","occurrences":1,)"), std::string::npos) << two;
  for (const char* code : {"21", "35", "5", "20"}) {
    const std::string gone = std::string(R"({"kind":"code_gone","code":)") + code + ",";
    EXPECT_NE(two.find(gone), std::string::npos) << code << two;
  }
  EXPECT_NE(two.find(R"("record":7,)"), std::string::npos) << two;
  EXPECT_NE(two.find(R"(,"x":122000}],"left_out":0}})"), std::string::npos) << two;
  // The picture's data alone, as before, without them.
  std::string plain;
  append_run_lanes_json(plain, *d.run_plot(1));
  EXPECT_EQ(plain.find("\"changes\""), std::string::npos);
}

// A noisy line where DTC 44 shows only in damaged replies: the run's codes are those sound
// records hold, 44 is named apart, and a moment on a damaged record is shown under its fault
// with the last sound record before it.
TEST_F(DriveLogTest, DamagedRepliesAreNamedApartInRunsLatestAndMoments) {
  testsupport::write_file(log(), text_of(fx::damaged_log()));
  testsupport::write_file(index(), text_of(fx::index_bytes(fx::damaged_index())));
  DriveLog d(dir_.path());
  d.refresh();
  const std::vector<RunSummary> runs = d.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].codes, std::bitset<97>().set(21));
  EXPECT_EQ(runs[0].damaged_codes, std::bitset<97>().set(21).set(44));
  EXPECT_EQ(runs[0].damaged_records, 4u);
  std::string json;
  append_runs_json(json, d);
  EXPECT_NE(json.find(R"("damaged_records":4,"codes":[{"code":21,"text":"Left front wheel speed )"
                      R"(= 0"}],"damaged_only_codes":[{"code":44,"text":"Left front ABS channel )"
                      R"(will not move"}],"codes_before":[{"code":21,"text":"Left front wheel )"
                      R"(speed = 0"}]})"),
            std::string::npos)
      << json;
  // Record 10 is the latest and sound; a moment in records 4-6 (polls 4-6) is damaged, and its
  // report is record 3's.
  EXPECT_EQ(d.last_sound_record(), 10u);
  const struct {
    double x_us;
    std::uint64_t record;
    std::optional<std::uint64_t> report;
  } cases[] = {{0, 1, 1}, {4.5 * fx::kPollUs, 5, 3}, {9 * fx::kPollUs, 8, 7}, {1e9, 10, 10}};
  for (const auto& c : cases) {
    const std::optional<RecordAt> at = d.record_at(1, c.x_us);
    ASSERT_TRUE(at) << c.x_us;
    EXPECT_EQ(at->number, c.record) << c.x_us;
    const std::optional<RecordAt> report = d.sound_at_or_before(1, *at);
    EXPECT_EQ(report ? std::optional(report->number) : std::nullopt, c.report) << c.x_us;
  }
  std::string moment;
  append_moment_json(moment, *d.record_at(1, 4.5 * fx::kPollUs),
                     d.sound_at_or_before(1, *d.record_at(1, 4.5 * fx::kPollUs)), true);
  EXPECT_NE(moment.find(R"("checksum_ok":false,"sound":false,)"), std::string::npos) << moment;
  EXPECT_NE(moment.find(R"("last_sound_record":3,"last_sound_time":")"), std::string::npos)
      << moment;
  // The picture's data: 44 apart from the lanes of stored codes, the link's faults counted.
  std::string lanes;
  append_run_lanes_json(lanes, *d.run_plot(1));
  EXPECT_NE(lanes.find(R"("link":{"damaged_records":4,"silent_polls":2,)"), std::string::npos)
      << lanes;
  EXPECT_NE(lanes.find(R"("damaged_only":[{"kind":"dtc","code":44,)"), std::string::npos) << lanes;
  EXPECT_EQ(lanes.find("\"code\":44", lanes.find("\"lanes\":")), std::string::npos) << lanes;
  const std::string html = moment.substr(moment.find("\"html\":"));
  EXPECT_NE(html.find("\\\"fault\\\""), std::string::npos) << html;
}

// A run of 1,000 records whose middle entries (200 to 799) were lost: zeros, as a repair
// fills them. A moment is the last record with a known time at or before it.
TEST_F(DriveLogTest, AMomentStepsOverUnknownEntries) {
  std::vector<drive::TimeEntry> entries;
  for (std::uint32_t k = 1; k <= 1000; ++k)
    entries.push_back(k >= 200 && k <= 799
                          ? drive::TimeEntry{}
                          : drive::TimeEntry{fx::kSampleStartUs + (k - 1) * fx::kPollUs, 1, k});
  testsupport::write_file(log(), text_of(fx::drive_log(1000)));
  testsupport::write_file(index(), text_of(fx::index_bytes(entries)));
  DriveLog d(dir_.path());
  d.refresh();
  ASSERT_EQ(d.runs().size(), 1u);
  const auto at = [](std::uint64_t record) {
    return static_cast<double>((record - 1) * fx::kPollUs);
  };
  const struct {
    double x_us;
    std::uint64_t record;
  } cases[] = {{0, 1},           {at(100), 100},     {at(199), 199}, {at(199) + 1, 199},
               {at(500), 199},   {at(800) - 1, 199}, {at(800), 800}, {at(950) + 5, 950},
               {at(1000), 1000}, {1e15, 1000}};
  for (const auto& c : cases) {
    const std::optional<RecordAt> found = d.record_at(1, c.x_us);
    ASSERT_TRUE(found) << c.x_us;
    EXPECT_EQ(found->number, c.record) << c.x_us;
  }
}

// Five runs of two records: pages of two, newest first, each naming where the next begins.
TEST_F(DriveLogTest, TheRunsListComesInPagesNewestFirst) {
  testsupport::write_file(log(), text_of(fx::drive_log(10)));
  testsupport::write_file(index(), text_of(fx::drive_index(10, 2)));
  DriveLog d(dir_.path());
  d.refresh();
  const struct {
    std::uint64_t before;
    std::size_t limit;
    std::vector<std::uint32_t> runs;
    std::string older;
  } cases[] = {
      {0, 2, {5, 4}, "7"},  {7, 2, {3, 2}, "3"},
      {3, 2, {1}, "null"},  {0, 5, {5, 4, 3, 2, 1}, "null"},
      {2, 50, {1}, "null"}, {1, 50, {}, "null"},
  };
  for (const auto& c : cases) {
    std::string json;
    append_runs_json(json, d, c.before, c.limit);
    std::vector<std::uint32_t> listed;
    for (std::size_t at = json.find("{\"run\":"); at != std::string::npos;
         at = json.find("{\"run\":", at + 1))
      listed.push_back(static_cast<std::uint32_t>(std::stoul(json.substr(at + 7))));
    EXPECT_EQ(listed, c.runs) << json;
    EXPECT_NE(json.find(",\"total\":5,"), std::string::npos) << json;
    EXPECT_TRUE(json.ends_with(",\"older\":" + c.older + "}")) << json;
  }
}

TEST_F(DriveLogTest, WithoutAnIndexTheLogIsOneDriveByRecordNumber) {
  write_sample(false);
  DriveLog d(dir_.path());
  d.refresh();
  ASSERT_EQ(d.runs().size(), 1u);
  EXPECT_EQ(d.runs()[0].stats.run, 0u);
  EXPECT_EQ(d.runs()[0].stats.records, 7u);
  EXPECT_EQ(d.record_at(0, 6)->number, 6u);
  EXPECT_EQ(d.record_at(0, 100)->number, 7u);
  EXPECT_EQ(d.record_at(0, 1.8446744073709552e19)->number, 7u);  // past any integer
}

// Another user's link at the log's or the index's name is not followed (a root-run dtcweb over
// a user's folder would serve a root-only file), and a named pipe there is never waited on.
TEST_F(DriveLogTest, ForeignLinksAndNamedPipesAreNotRead) {
  const struct {
    const char* name;
    const char* plant;  // "link": another user's link to a root-only copy; "fifo"; "own-fifo"
    bool log_read;
    bool index_read;
  } cases[] = {
      {"abs_4.dat", "link", false, true},     {"abs_4.tim", "link", true, false},
      {"abs_4.dat", "fifo", false, true},     {"abs_4.tim", "fifo", true, false},
      {"abs_4.dat", "own-fifo", false, true}, {"abs_4.tim", "own-fifo", true, false},
  };
  for (const auto& c : cases) {
    const std::string plant = c.plant;
    if (plant == "link" && ::geteuid() != 0) {
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
        ADD_FAILURE() << "needs root to plant a link of another user";
      continue;
    }
    testsupport::TempDir t;
    const std::string log_bytes = text_of(fx::sample_log());
    const std::string index_bytes = text_of(fx::index_bytes(fx::sample_index()));
    const bool is_log = std::string(c.name) == "abs_4.dat";
    const std::string at = t.path() + "/" + c.name;
    testsupport::write_file(t.path() + "/abs_4.dat", log_bytes);
    testsupport::write_file(t.path() + "/abs_4.tim", index_bytes);
    std::remove(at.c_str());
    if (plant == "link") {
      const std::string secret = t.path() + "/secret";
      testsupport::write_file(secret, is_log ? log_bytes : index_bytes);
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      ASSERT_EQ(::symlink(secret.c_str(), at.c_str()), 0);
      ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0);
    } else if (plant == "fifo") {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::mkfifo((t.path() + "/pipe").c_str(), 0600), 0);
      ASSERT_EQ(::symlink((t.path() + "/pipe").c_str(), at.c_str()), 0);
    }
    // Should the pipe be waited on, a writer comes after a while, so the test ends and fails.
    std::mutex m;
    std::condition_variable cv;
    bool done = false, waited_on = false;
    std::thread unblock([&] {
      std::unique_lock lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) return;
      const int w = ::open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) {
        waited_on = true;
        ::close(w);
      }
    });
    {
      DriveLog d(t.path());
      d.refresh();
      d.settle();
      {
        std::lock_guard lock(m);
        done = true;
      }
      cv.notify_one();
      unblock.join();
      EXPECT_FALSE(waited_on) << c.name << " " << plant;
      EXPECT_EQ(d.records() != 0, c.log_read) << c.name << " " << plant;
      EXPECT_EQ(d.has_index(), c.index_read) << c.name << " " << plant;
    }
  }
}

// A log replaced by another of the same shape draws anew; an index whose damaged end was
// rewritten in place (as datrak's repair does) is read again, its old runs forgotten.
TEST_F(DriveLogTest, AReplacedOrRewrittenLogIsReadAfresh) {
  write_sample(true);
  DriveLog d(dir_.path());
  d.refresh();
  PlotCache plots;
  Decision plot;
  plot.verdict = Verdict::serve;
  plot.route = match_route("/runs/1/plot.svg");
  const std::string first = answer(plot, d, 0, plots, "").body;
  ASSERT_NE(first.find("<svg"), std::string::npos);

  // Seven records again, the same runs, but DTC 35 stored all along.
  fx::Memory m;
  m.slots[0] = {0x35, 2, 9, 1};
  m.last_code_byte = 0x35;
  std::vector<std::uint8_t> other;
  for (int i = 0; i < 7; ++i) fx::append(other, fx::frame(m, static_cast<std::uint8_t>(i)));
  testsupport::write_file(dir_.path() + "/new.dat", text_of(other));
  ASSERT_EQ(std::rename((dir_.path() + "/new.dat").c_str(), log().c_str()), 0);
  d.find_files();
  d.refresh();
  ASSERT_EQ(d.runs().size(), 2u);
  const std::string second = answer(plot, d, 0, plots, "").body;
  EXPECT_TRUE(second != first);  // drawn anew (pictures are too long to print)

  // Run 2's entries damaged to a run no recorder gave, then mended in place.
  std::vector<TimeEntry> damaged = fx::sample_index();
  for (std::size_t k = 4; k < damaged.size(); ++k) damaged[k].run = 3896718389u;
  testsupport::write_file(index(), text_of(fx::index_bytes(damaged)));
  d.find_files();
  d.refresh();
  ASSERT_EQ(d.runs()[0].stats.run, 3896718389u);
  const std::string mended = text_of(fx::index_bytes(fx::sample_index()));
  const int fd = ::open(index().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, mended.data(), mended.size(), 0), static_cast<ssize_t>(mended.size()));
  ::close(fd);
  EXPECT_TRUE(d.refresh().restarted);
  ASSERT_EQ(d.runs().size(), 2u);
  EXPECT_EQ(d.runs()[0].stats.run, 2u);
  EXPECT_FALSE(d.run(3896718389u));
}

// A run that shrinks while it is sent: the export ends early and says it was cut.
TEST_F(DriveLogTest, ADownloadOfARunThatShrankSaysSo) {
  testsupport::write_file(log(), text_of(fx::drive_log(10'000)));
  DriveLog d(dir_.path());
  d.refresh();
  ASSERT_TRUE(d.run(0));
  for (const bool shrink : {false, true}) {
    RunExport e(d.files(), *d.run(0), drive::Format::csv);
    std::string piece;
    ASSERT_TRUE(e.next(piece));
    if (shrink) ::truncate(log().c_str(), 5'000 * 38);
    while (e.next(piece)) {
    }
    EXPECT_EQ(e.cut(), shrink);
  }
}

// Beside datrak's abs_4.dat an older ABS_4.DAT with its ABS_4.TIM: the log is abs_4.dat, as
// every program picks it, and the other log's index is not taken for its own.
TEST_F(DriveLogTest, AnotherSpellingsIndexIsNotThisLogs) {
  write_sample(false);
  testsupport::write_file(dir_.path() + "/ABS_4.TIM", text_of(fx::index_bytes(fx::sample_index())));
  const std::vector<std::uint8_t> sample = fx::sample_log();
  testsupport::write_file(dir_.path() + "/abs_4.dat",
                          text_of({sample.begin(), sample.begin() + 38}));
  DriveLog d(dir_.path());
  d.refresh();
  EXPECT_EQ(d.records(), 1u);
  ASSERT_EQ(d.runs().size(), 1u);
  EXPECT_EQ(d.runs()[0].stats.run, 0u);  // no index of its own
}

TEST_F(DriveLogTest, ARecordWaitsForItsEntryThenSettles) {
  fx::Memory m;
  const aldl::Message4Frame f = fx::frame(m);
  const std::string record(f.begin(), f.end());
  testsupport::write_file(log(), record);
  testsupport::write_file(index(), text_of(fx::index_bytes({{fx::kSampleStartUs, 1, 1}})));
  DriveLog d(dir_.path());
  EXPECT_EQ(d.refresh().records_added, 1u);
  append_file(log(), record);  // the record is there, its entry not yet
  EXPECT_EQ(d.refresh().records_added, 0u);
  EXPECT_TRUE(d.waiting());
  append_file(log(), record.substr(0, 20));
  append_file(index(), text_of(fx::index_bytes({{fx::kSampleStartUs + 61'000, 1, 2}})));
  EXPECT_EQ(d.refresh().records_added, 1u);
  EXPECT_EQ(d.latest()->entry.poll, 2u);
  append_file(log(), record.substr(20) + record);  // a torn write completed, and one more
  EXPECT_EQ(d.refresh().records_added, 0u);
  EXPECT_EQ(d.settle().records_added, 2u);
  EXPECT_EQ(d.latest()->number, 4u);
  EXPECT_EQ(d.latest()->entry, TimeEntry{});
  // Their entries come late: the run counts them then.
  append_file(index(), text_of(fx::index_bytes({{fx::kSampleStartUs + 122'000, 1, 3},
                                                {fx::kSampleStartUs + 183'000, 1, 4}})));
  d.refresh();
  ASSERT_EQ(d.runs().size(), 1u);
  EXPECT_EQ(d.runs()[0].stats.records, 4u);
  EXPECT_EQ(d.runs()[0].stats.last_time_us, fx::kSampleStartUs + 183'000);
  // A log cut shorter (a torn tail cut at datrak's start) is read again from the start.
  testsupport::write_file(log(), record);
  testsupport::write_file(index(), text_of(fx::index_bytes({{fx::kSampleStartUs, 1, 1}})));
  const DriveLog::Update u = d.refresh();
  EXPECT_TRUE(u.restarted);
  EXPECT_EQ(d.records(), 1u);
}

TEST(ReportHtml, WhatTheScreenShowsInItsColours) {
  // The screen's code21_record (viewer/tests/report_screen_test.cpp): DTC 21 in slot 1, last
  // DTC 21 with flags 0x41, velocity 16.
  fx::Memory m;
  m.slots[0] = {0x21, 3, 15, 1};
  m.slots[1] = {0x05, 1, 1, 1};  // unlisted: no trace
  m.last_code_byte = 0x21;
  m.flags = 0x41;
  m.velocity_byte = 16;
  m.last_starts_ago = 1;
  std::string html;
  append_report_html(html, fx::frame(m));
  for (const char* piece : {
           "<p class=\"dtc\"><b>21</b>=Left front wheel speed = 0: </p><p>3 mal aufgetreten</p>",
           "<p>zuerst  aufgetreten vor 15 Starts</p><p>zuletzt aufgetreten vor 1 Starts</p>",
           "<p>letzter gespeicherter ABS-DTC:</p>",
           "<p class=\"dtc\"><b>21</b>=Left front wheel speed = 0</p>",
           "<th>BRAKE SWITCH STATE</th><td class=\"c2\">ON</td>",
           "<th>BRAKE SWITCH CIRCUIT</th><td class=\"c2\">OK</td>",
           "<th>RED WARNING LAMP</th><td class=\"c2\">OFF</td>",
           "<th>BRAKE SWITCH YET ON IN THIS IGNITION</th><td class=\"c7\">NO</td>",
           "<th>RED WARNING LAMP CIRCUIT STATE</th><td class=\"c2\">CLOSED</td>",
           "<th>ABS MODE</th><td class=\"c2\">YES</td>",
           "<th>44 KMH REACHED IN THIS IGNITION</th><td class=\"c7\">NO</td>",
           "<th>ABS REFERENCE VELOCITY</th><td class=\"kmh\">28 KMH</td>",
       })
    EXPECT_NE(html.find(piece), std::string::npos) << piece << "\n" << html;
  EXPECT_EQ(html.find("<b>5</b>"), std::string::npos);
  // The page cannot clear: the screen's Del hint is left off, and so is any fault line for a
  // sound reply.
  EXPECT_EQ(html.find("ENTF"), std::string::npos);
  EXPECT_EQ(html.find("class=\"fault\""), std::string::npos);
  // Three empty slots, then an unlisted last DTC: neither panel nor hint.
  EXPECT_EQ(std::count(html.begin(), html.end(), '!'), 3);
  m.last_code_byte = 0x00;
  html.clear();
  append_report_html(html, fx::frame(m));
  EXPECT_EQ(html.find("<table"), std::string::npos);
}

// A report from a reply that is not sound is drawn, as the screen draws it, under the fault.
TEST(ReportHtml, AReplyThatIsNotSoundSaysSoFirst) {
  fx::Memory m;
  m.slots[0] = {0x44, 3, 15, 1};
  const struct {
    int byte;  // changed from the sound frame
    const char* fault;
  } cases[] = {{37, "Bericht aus einer Antwort mit falscher Prüfsumme"},
               {1, "Bericht aus einer Antwort mit falschem Kopf"}};
  for (const auto& c : cases) {
    aldl::Message4Frame f = fx::frame(m);
    f[static_cast<std::size_t>(c.byte)] ^= 0x01;
    std::string html;
    append_report_html(html, f);
    const std::string line = std::string("<p class=\"fault\">") + c.fault + "</p>";
    EXPECT_EQ(html.find(line), 0u) << html;
    EXPECT_NE(html.find("<b>44</b>="), std::string::npos) << html;
  }
}

// The lanes' JSON of a log without an index (x: record numbers).
std::string lanes_of(const std::vector<std::uint8_t>& log) {
  picture::DrivePlot plot(false, 0);
  drive::LogScanner scanner;
  scanner.feed(log, [&](const drive::LogRecord& r) { plot.add(r, drive::TimeEntry{}); });
  plot.finish();
  std::string json;
  append_run_lanes_json(json, plot);
  return json;
}

// The picture's data for the page: what a column cannot tell apart goes as one, what it can
// stays apart, and a long drive's velocity comes as at most a range per column.
TEST(RunLanes, DetailIsWhatAColumnShows) {
  constexpr int kRecords = 40'000;  // a column is 40000 / 4096, nearly 10 records
  std::vector<std::uint8_t> log;
  for (int n = 1; n <= kRecords; ++n) {
    // 21 is stored but for 5 records at 10001 (within a column) and 5000 from 20001 on.
    const bool stored = !(n > 10'000 && n <= 10'005) && !(n > 20'000 && n <= 25'000);
    fx::Memory m;
    if (stored) m.slots[0] = {0x21, 1, 1, 1};
    m.last_code_byte = stored ? 0x21 : 0xFF;
    m.velocity_byte = static_cast<std::uint8_t>(n % 200);  // a new speed every record
    fx::append(log, fx::frame(m));
  }
  const std::string json = lanes_of(log);
  const auto lane = json.find("\"label\":\"21 Left front wheel speed = 0\",\"spans\":");
  ASSERT_NE(lane, std::string::npos) << json.substr(0, 400);
  const std::string spans = json.substr(lane, json.find("]]", lane) - lane);
  EXPECT_EQ(std::count(spans.begin(), spans.end(), '['), 1 + 2) << spans;  // two spans
  EXPECT_NE(json.find("\"kind\":\"flag\",\"label\":\"BRAKE SWITCH YET ON IN THIS IGNITION\""),
            std::string::npos);
  const auto velocity = json.find("\"velocity\":[");
  const std::string points = json.substr(velocity, json.find("]],", velocity) - velocity);
  const auto count = std::count(points.begin(), points.end(), '[') - 1;
  EXPECT_GT(count, 2000);
  EXPECT_LE(count, static_cast<long>(kLaneColumns) + 1);
  EXPECT_LT(json.size(), 200'000u);
}

// The velocity after every drop and rise is the value stored then: a column holds the range of
// the step and the value it left, which the line carries on (never the higher of the two).
TEST(RunLanes, TheVelocityCarriesTheValueStoredLast) {
  std::vector<std::uint8_t> log;
  for (const int v : {30, 30, 30, 20, 20, 20, 35, 35, 35, 30, 30, 30, 0, 0, 0}) {
    fx::Memory m;
    m.slots[0] = {0x33, 7, 41, 3};
    m.last_code_byte = 0x33;
    m.velocity_byte = static_cast<std::uint8_t>(v);
    fx::append(log, fx::frame(m));
  }
  const std::string json = lanes_of(log);
  const auto at = json.find("\"velocity\":");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(json.substr(at, json.find("]],", at) + 2 - at),
            "\"velocity\":[[1,52.50,52.50,1,52.50],[4,35.00,52.50,0,35.00],"
            "[7,35.00,61.25,0,61.25],[10,52.50,61.25,0,52.50],[13,0.00,52.50,0,0.00],"
            "[15,0.00,0.00,0,0.00]]");
}

TEST(AccessToken, MadeOncePrivateAndKept) {
  testsupport::TempDir dir;
  const std::string folder = dir.path() + "/state/dtcweb";
  const TokenResult first = load_or_make_token(folder);
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first.token.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod((folder + "/token").c_str(), 0644);
  EXPECT_EQ(load_or_make_token(folder).token, first.token);
  ASSERT_EQ(::stat((folder + "/token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  testsupport::write_file(folder + "/token", "short\n");
  EXPECT_EQ(load_or_make_token(folder).token, "");
}

// cairo and fontconfig keep their font caches for the life of the process; given back at the
// end, the sanitized build's leak checker sees only our own memory.
class FontCaches : public testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
const testing::Environment* const kFontCaches = testing::AddGlobalTestEnvironment(new FontCaches);

}  // namespace
}  // namespace web
