// dtcdump with the time index: the times as text, the new columns and fields, --run, and the
// summary's runs and times. Local time is Central European (summer +02:00, winter +01:00).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "drive/tests/log_fixture.h"
#include "drive/time_text.h"
#include "tools/dtcdump/dump.h"

namespace dtcdump {
namespace {

// Pins the process's time zone for a test and puts the old one back afterwards, because the
// expected texts hold local times and would otherwise depend on the machine. The tests on top of
// it work at two levels: TimeText alone against fixed texts and the C library, then a whole Dump
// that gets index bytes through times().add, log bytes through feed, and a closing finish. The
// index has to be added ahead of the records it describes. The command line test at the end needs
// no zone and uses no fixture.
class CentralEuropeanTime : public testing::Test {
 protected:
  void SetUp() override {
    // getenv returns a pointer into the environment, which the setenv below may invalidate, so the
    // value is copied first. The flag keeps a TZ that was unset apart from one that was set but
    // empty.
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // localtime_r need not look at TZ again by itself, so each change of the variable is followed
    // by tzset, here and in TearDown.
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

using TimeTextTest = CentralEuropeanTime;

TEST_F(TimeTextTest, LocalTimeToTheMillisecondWithTheOffsetOfThatMoment) {
  struct Case {
    std::int64_t us;
    const char* text;
    const char* iso;
  } cases[] = {
      {drive::fixture::kSampleStartUs, "2026-06-01 12:00:00.000", "2026-06-01T12:00:00.000+02:00"},
      {drive::fixture::kSampleStartUs + 999'999, "2026-06-01 12:00:00.999",
       "2026-06-01T12:00:00.999+02:00"},
      {drive::fixture::kSampleStartUs + 59'500'000, "2026-06-01 12:00:59.500",
       "2026-06-01T12:00:59.500+02:00"},
      {drive::fixture::kSampleStartUs + 60'000'000, "2026-06-01 12:01:00.000",
       "2026-06-01T12:01:00.000+02:00"},
      {1'767'225'599'123'000, "2026-01-01 00:59:59.123", "2026-01-01T00:59:59.123+01:00"},
      {-1'500, "1970-01-01 00:59:59.998", "1970-01-01T00:59:59.998+01:00"},
      {999'999, "1970-01-01 01:00:00.999", "1970-01-01T01:00:00.999+01:00"},
      {1'000'001, "1970-01-01 01:00:01.000", "1970-01-01T01:00:01.000+01:00"},
  };
  drive::TimeText t;
  for (const Case& c : cases) {
    std::string text, iso;
    t.append_text(text, c.us);
    t.append_iso(iso, c.us);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(iso, c.iso);
    char micros[drive::TimeText::kMaxLength];
    EXPECT_EQ(std::string(micros, t.put_micros(micros, c.us)), std::to_string(c.us));
  }
  std::string length;
  drive::TimeText::append_length(length, (3'600 + 10 * 60 + 1) * 1'000'000LL + 333'900);
  EXPECT_EQ(length, "1:10:01.333");
}

// The texts as the C library writes them, to the millisecond.
std::string reference_text(std::int64_t us, bool iso) {
  // Integer division in C++ cuts towards zero, so negative values are negated, raised by 999 and
  // negated back to round down. For -1,500 us that is -(2,499 / 1,000) = -2 ms, and the same step
  // on the next line gives second -1.
  const std::int64_t ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
  const auto t = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tm);
  std::string s = buf;
  // With the second rounded down, the remainder stays within 0 to 999: -2 - (-1 * 1000) = 998.
  std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms - std::int64_t{t} * 1000));
  s += buf;
  if (iso) {
    // The sign is written separately, so hours and minutes come from the magnitude. Seconds of an
    // offset are dropped: 0:09:21 east of UTC is 561 seconds and reads +00:09.
    const long minutes = (tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff) / 60;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", tm.tm_gmtoff < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    s += buf;
  }
  return s;
}

// A drive's times one after another, as the formats ask for them: steps within a second, to
// the next second, over minutes, hours and days, backwards, and over both changes of the
// offset; every text must be the C library's. Also in a zone whose offsets are not whole
// minutes, where a minute of local time spans the change at the turn of a quarter hour.
TEST_F(TimeTextTest, EveryTimeOfADriveAsTheCLibraryWritesIt) {
  const std::int64_t starts[] = {
      1'774'745'000'000'000,  // 2026-03-29, 20 minutes before summer time begins
      1'792'889'400'000'000,  // 2026-10-25, 10 minutes before summer time ends
      1'767'225'000'123'000,  // the turn of the year
      -3'000'000,             // the seconds before 1970
      1'774'745'998'500'000,  // just before 01:00 UTC that day, when the zone below changes
  };
  const std::int64_t steps[] = {61'000, 61'000,     61'000, 999'999,    1'000'000, 1'000'001,
                                61'000, 59'000'000, 61'000, -2'500'000, 61'000,    3'600'000'000};
  for (const char* zone :
       {"CET-1CEST,M3.5.0,M10.5.0/3", "XYZ-0:09:21ABC-1:09:21,M3.5.0/1:09:21,M10.5.0/3"}) {
    setenv("TZ", zone, 1);
    tzset();
    drive::TimeText t;
    for (const std::int64_t start : starts) {
      std::int64_t us = start;
      for (int i = 0; i < 10'000; ++i) {
        us += steps[i % std::size(steps)] * (i % 997 == 0 ? 7 : 1);
        std::string text, iso;
        t.append_text(text, us);
        t.append_iso(iso, us);
        if (text != reference_text(us, false) || iso != reference_text(us, true)) {
          ADD_FAILURE() << zone << " at " << us << ": " << text << " / " << iso << ", not "
                        << reference_text(us, false) << " / " << reference_text(us, true);
          break;
        }
      }
    }
  }
}

// Feeds the log in chunks of `chunk` bytes with the index's entries added just ahead, as the
// program does; `index_entries` entries of the sample index are given.
std::string run_with_index(const DumpOptions& options, std::size_t index_entries,
                           std::size_t chunk = 0) {
  const auto log = drive::fixture::sample_log();
  auto entries = drive::fixture::sample_index();
  entries.resize(index_entries);
  const auto index = drive::fixture::index_bytes(entries);
  Dump dump(options, "sample.dat", "sample.tim");
  std::string out;
  std::size_t index_added = 0;
  const std::size_t step = chunk == 0 ? log.size() + 1 : chunk;
  for (std::size_t i = 0; i < log.size(); i += step) {
    const std::size_t n = std::min(step, log.size() - i);
    const std::size_t want = std::min(index.size(), (i + n) / 38 * drive::kTimeEntrySize);
    dump.times().add({index.data() + index_added, want - index_added});
    index_added = want;
    dump.feed({log.data() + i, n});
    out += dump.output();
    dump.output().clear();
  }
  dump.finish();
  return out + dump.output();
}

DumpOptions opts(drive::Format format, bool changes = false, bool summary = false,
                 std::uint32_t run = 0) {
  DumpOptions o;
  o.format = format;
  o.changes = changes;
  o.summary = summary;
  o.run = run;
  return o;
}

// An empty start matches every line. A last line without a newline is kept too: find returns npos,
// substr then takes the rest, and the position moves to the end of the text.
std::vector<std::string> lines_starting(const std::string& text, std::string_view start) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(start)) lines.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

using DumpTimes = CentralEuropeanTime;

// The sample log with `index` (any bytes) as its time index, added whole before the log.
std::string sample_with_index(const DumpOptions& options, const std::vector<std::uint8_t>& index) {
  Dump dump(options, "sample.dat", "sample.tim");
  dump.times().add(index);
  dump.feed(drive::fixture::sample_log());
  dump.finish();
  return dump.output();
}

TEST_F(DumpTimes, EveryFormatCarriesTimeRunAndPoll) {
  // The last entry is missing: record 7 is unknown, shown empty, null or "time unknown".
  struct Case {
    const char* what;
    DumpOptions options;
    std::string start;
    std::vector<std::string> expected;
  } cases[] = {
      {"text",
       opts(drive::Format::text),
       "No:",
       {"No:1  offset 0  2026-06-01 12:00:00.000  run 1  poll 1",
        "No:2  offset 38  2026-06-01 12:00:00.061  run 1  poll 2",
        "No:3  offset 76  2026-06-01 12:00:00.183  run 1  poll 4",
        "No:4  offset 114  2026-06-01 12:00:00.244  run 1  poll 5  damaged: bad checksum",
        "No:5  offset 152  2026-06-01 13:00:00.061  run 2  poll 2  damaged: bad header F9 78 01 05",
        "No:6  offset 190  2026-06-01 13:00:00.122  run 2  poll 3",
        "No:7  offset 228  time unknown"}},
      {"csv, the columns at the end of each row",
       opts(drive::Format::csv),
       "",
       {"record,offset,header_ok,checksum_ok,slot1_code,slot1_occurrences,slot1_first,slot1_last,"
        "slot2_code,slot2_occurrences,slot2_first,slot2_last,slot3_code,slot3_occurrences,"
        "slot3_first,slot3_last,slot4_code,slot4_occurrences,slot4_first,slot4_last,slot5_code,"
        "slot5_occurrences,slot5_first,slot5_last,last_code,last_starts_ago,flags,"
        "brake_switch_on,brake_switch_circuit_open,red_warning_lamp_on,"
        "brake_switch_on_this_ignition,red_lamp_circuit_open,abs_mode,"
        "reached_44_kmh_this_ignition,velocity_kmh,time,run,poll,sound",
        "1,0,1,1,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0x00,0,0,0,0,0,0,0,0,"
        "2026-06-01T12:00:00.000+02:00,1,1,1",
        "2,38,1,1,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0x00,0,0,0,0,0,0,0,0,"
        "2026-06-01T12:00:00.061+02:00,1,2,1",
        "3,76,1,1,21,1,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,21,0,0x41,1,0,0,0,0,1,0,28,"
        "2026-06-01T12:00:00.183+02:00,1,4,1",
        "4,114,1,0,21,1,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,21,0,0x41,1,0,0,0,0,1,0,28,"
        "2026-06-01T12:00:00.244+02:00,1,5,0",
        "5,152,0,1,21,2,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,21,0,0x41,1,0,0,0,0,1,0,28,"
        "2026-06-01T13:00:00.061+02:00,2,2,0",
        "6,190,1,1,21,2,1,1,35,1,0,0,5,1,0,0,20,1,0,0,,0,0,0,35,0,0xFF,1,1,1,1,1,1,1,446.25,"
        "2026-06-01T13:00:00.122+02:00,2,3,1",
        "7,228,1,1,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0x00,0,0,0,0,0,0,0,0,,,,1"}},
      {"json",
       opts(drive::Format::json),
       "{\"type\":\"record\"",
       {R"({"type":"record","record":1,"offset":0,"time":"2026-06-01T12:00:00.000+02:00","time_us":1780308000000000,"run":1,"poll":1,)",
        R"({"type":"record","record":2,"offset":38,"time":"2026-06-01T12:00:00.061+02:00","time_us":1780308000061000,"run":1,"poll":2,)",
        R"({"type":"record","record":3,"offset":76,"time":"2026-06-01T12:00:00.183+02:00","time_us":1780308000183000,"run":1,"poll":4,)",
        R"({"type":"record","record":4,"offset":114,"time":"2026-06-01T12:00:00.244+02:00","time_us":1780308000244000,"run":1,"poll":5,)",
        R"({"type":"record","record":5,"offset":152,"time":"2026-06-01T13:00:00.061+02:00","time_us":1780311600061000,"run":2,"poll":2,)",
        R"({"type":"record","record":6,"offset":190,"time":"2026-06-01T13:00:00.122+02:00","time_us":1780311600122000,"run":2,"poll":3,)",
        R"({"type":"record","record":7,"offset":228,"time":null,"time_us":null,"run":null,"poll":null,)"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {0, 1, 38, 39, 100}) {
      SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
      std::vector<std::string> got = lines_starting(run_with_index(c.options, 6, chunk), c.start);
      if (c.options.format == drive::Format::json) {
        for (std::string& line : got) line = line.substr(0, line.find("\"header_ok\""));
      }
      EXPECT_EQ(got, c.expected);
    }
  }
}

// Run and poll numbers as the index has them, whatever came before: over a ten, down again
// (a poll at the next run), at the top of their range and back to small.
TEST_F(DumpTimes, CsvRunAndPollAreTheEntrysNumbers) {
  const std::uint32_t kTop = 4'294'967'295;
  const std::uint32_t kRun = drive::kLastRun - 1;
  const std::vector<drive::TimeEntry> entries = {
      {0, 9, 9},
      {0, 10, 10},
      {0, 10, 99},
      {0, 11, 1},
      {0, kRun, kTop - 1},
      {0, kRun, kTop},
      {0, drive::kLastRun, 2},
  };
  const auto index = drive::fixture::index_bytes(entries);
  const auto log = drive::fixture::sample_log();
  Dump dump(opts(drive::Format::csv), "sample.dat", "sample.tim");
  dump.times().add(index);
  dump.feed(log);
  dump.finish();
  std::vector<std::string> got;  // time, run and poll of each row (an empty time first)
  for (const std::string& line : lines_starting(dump.output(), "")) {
    if (line == drive::csv_header()) continue;
    const std::string columns = line.substr(0, line.rfind(','));  // without sound
    got.push_back(columns.substr(columns.rfind(",,") + 1));
  }
  EXPECT_EQ(got,
            (std::vector<std::string>{",9,9", ",10,10", ",10,99", ",11,1", ",4294967293,4294967294",
                                      ",4294967293,4294967295", ",4294967294,2"}));
}

// A damaged index can hold any eight bytes as a time: beyond the years 1 to 9999 it reads as
// unknown, in every format and in the summary (and the sanitized build sees no overflow).
TEST_F(DumpTimes, TimesBeyondAnyCalendarReadAsUnknown) {
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<drive::TimeEntry> entries = {
      {kMin, 1, 1},
      {kMax, 1, 2},
      {drive::kLatestTimeUs + 1, 1, 3},
      {drive::kEarliestTimeUs - 1, 1, 4},
      {drive::fixture::kSampleStartUs, 1, 5},
  };
  const auto index = drive::fixture::index_bytes(entries);
  const auto dump_with = [&](const DumpOptions& o) { return sample_with_index(o, index); };
  const std::string text = dump_with(opts(drive::Format::text));
  EXPECT_EQ(lines_starting(text, "No:4")[0],
            "No:4  offset 114  time unknown  run 1  poll 4  damaged: bad checksum");
  EXPECT_EQ(lines_starting(text, "No:5")[0].substr(0, 50),
            "No:5  offset 152  2026-06-01 12:00:00.000  run 1  ");
  for (const std::string& line : lines_starting(dump_with(opts(drive::Format::csv)), "1,0,")) {
    EXPECT_TRUE(line.ends_with(",,1,1,1")) << line;
  }
  EXPECT_NE(
      dump_with(opts(drive::Format::json)).find(R"("time":null,"time_us":null,"run":1,"poll":2,)"),
      std::string::npos);
  const std::string summary = dump_with(opts(drive::Format::text, false, true));
  EXPECT_EQ(lines_starting(summary, "  run 1:"),
            std::vector<std::string>{
                "  run 1: 5 records (1-5), 0 polls without a record, 2 damaged records"});
}

TEST_F(DumpTimes, RunKeepsOnlyThatRunsRecords) {
  struct Case {
    DumpOptions options;
    std::vector<std::string> expected;
  } cases[] = {
      {opts(drive::Format::text, false, false, 2),
       {"No:5  offset 152  2026-06-01 13:00:00.061  run 2  poll 2  damaged: bad header F9 78 01 05",
        "No:6  offset 190  2026-06-01 13:00:00.122  run 2  poll 3",
        "No:7  offset 228  2026-06-01 13:00:00.183  run 2  poll 4"}},
      // With --changes, the run's first record counts as a change: record 4 repeats record 3.
      {opts(drive::Format::text, true, false, 1),
       {"No:1  offset 0  2026-06-01 12:00:00.000  run 1  poll 1",
        "No:3  offset 76  2026-06-01 12:00:00.183  run 1  poll 4  changed: codes, occurrence "
        "counts, last code, status flags, velocity"}},
      {opts(drive::Format::text, false, false, 3), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.run);
    EXPECT_EQ(lines_starting(run_with_index(c.options, 7, 39), "No:"), c.expected);
  }
}

TEST_F(DumpTimes, SummaryNamesEveryRunAndWhenEachCodeWasSeen) {
  const std::string text = run_with_index(opts(drive::Format::text, false, true), 7, 39);
  EXPECT_EQ(text, R"(log: sample.dat
records: 7 (283 bytes)
damaged records: 2 of 7 (a bad header or checksum: their codes are not counted as stored)
changes of the stored DTCs: 3
changes of the rest of the memory alone: 0
time index: sample.tim
runs of datrak: 2
  run 1: 2026-06-01 12:00:00.000 to 2026-06-01 12:00:00.244 (0:00:00.244), 4 records (1-4), 1 poll without a record, 1 damaged record
  run 2: 2026-06-01 13:00:00.061 to 2026-06-01 13:00:00.183 (0:00:00.122), 3 records (5-7), 1 poll without a record, 1 damaged record
stored DTCs:
  20=: first in record 6, last in record 6, stored in 1 record; first 2026-06-01 13:00:00.122 in run 2, last seen 2026-06-01 13:00:00.122 in run 2
  21=Left front wheel speed = 0: first in record 3, last in record 6, stored in 2 records, also in 2 damaged records; first 2026-06-01 12:00:00.183 in run 1, last seen 2026-06-01 13:00:00.122 in run 2
  35=Right rear wheel speed sensor circuit open or short to grd/batt: first in record 6, last in record 6, stored in 1 record; first 2026-06-01 13:00:00.122 in run 2, last seen 2026-06-01 13:00:00.122 in run 2
codes the viewer does not show:
  0x05: first in record 6, last in record 6, stored in 1 record; first 2026-06-01 13:00:00.122 in run 2, last seen 2026-06-01 13:00:00.122 in run 2
seen only in damaged replies, never counted as stored: none
bad headers: 1 record: 5 (the first reads F9 78 01 05)
bad checksums: 1 record: 4
incomplete tail: 17 bytes at offset 266
)");
  // An index two entries short: records 6 and 7 have no run or time.
  const std::string short_index = run_with_index(opts(drive::Format::text, false, true), 5);
  EXPECT_NE(short_index.find("  run 2: 2026-06-01 13:00:00.061 to 2026-06-01 13:00:00.061 "
                             "(0:00:00.000), 1 record (5-5), 1 poll without a record, "
                             "1 damaged record\n"
                             "  records without a run or time: 2\n"),
            std::string::npos);
  EXPECT_NE(short_index.find("first 2026-06-01 12:00:00.183 in run 1, last seen an unknown time"),
            std::string::npos);

  const std::string json = run_with_index(opts(drive::Format::json, false, true), 7);
  EXPECT_NE(
      json.find(
          R"("index":"sample.tim","runs":[{"run":1,"start":"2026-06-01T12:00:00.000+02:00","start_us":1780308000000000,"end":"2026-06-01T12:00:00.244+02:00","end_us":1780308000244000,"length_us":244000,"first_record":1,"last_record":4,"records":4,"polls_without_record":1,"damaged_records":1},)"),
      std::string::npos);
  EXPECT_NE(
      json.find(
          R"({"code":21,"text":"Left front wheel speed = 0","first_record":3,"last_record":6,"records":2,"first_time":"2026-06-01T12:00:00.183+02:00","first_time_us":1780308000183000,"first_run":1,"last_time":"2026-06-01T13:00:00.122+02:00","last_time_us":1780311600122000,"last_run":2,"damaged_records":2})"),
      std::string::npos);
}

// An index that datrak cannot have written is trusted up to its first entry that breaks a
// rule of the format; from there on every entry reads as unknown, and the summary says where
// and how many it ignored. What datrak does write (clock steps, new runs from poll 1, gaps of
// unknown entries, a torn entry, an index longer than its log) is no damage.
TEST_F(DumpTimes, ADamagedIndexIsTrustedUpToItsFirstBrokenRule) {
  constexpr std::int64_t T = drive::fixture::kSampleStartUs;
  constexpr std::int64_t kHour = 3'600'000'000;
  struct Case {
    const char* what;
    std::vector<drive::TimeEntry> entries;
    std::size_t torn = 0;  // bytes of a torn entry after them
    std::string damage;    // the summary's line, "" for none
    std::string csv_tail;  // time, run and poll of record 7
  } cases[] = {
      {"a run goes down",
       {{T, 1, 1}, {T, 1, 2}, {T, 2, 1}, {T, 1, 3}, {T, 2, 2}, {T, 2, 3}, {T, 2, 4}},
       0,
       "time index damaged at entry 4 (run 1 after run 2): 4 entries ignored",
       ",,"},
      {"a poll goes back within its run",
       {{T, 1, 5}, {T, 1, 6}, {0, 0, 0}, {T, 1, 2}, {T, 1, 7}, {T, 1, 8}, {T, 1, 9}},
       0,
       "time index damaged at entry 4 (poll 2 after poll 6 in run 1): 4 entries ignored",
       ",,"},
      {"the clock goes back by more than a step",
       {{T, 1, 1}, {T - 49 * kHour, 1, 2}, {T, 1, 3}, {T, 1, 4}, {T, 1, 5}, {T, 1, 6}, {T, 1, 7}},
       0,
       "time index damaged at entry 2 (the time goes back 49 hours in run 1): 6 entries ignored",
       ",,"},
      {"a run that no run can follow",
       {{T, 1, 1}, {T, 0xFFFFFFFF, 1}, {T, 0, 0}, {T, 0, 0}, {T, 0, 0}, {T, 0, 0}, {T, 0, 0}},
       0,
       "time index damaged at entry 2 (run 4294967295, which no run can follow): 6 entries "
       "ignored",
       ",,"},
      {"a clock set back a day, a new run from an earlier time, unknown entries, a torn entry",
       {{T, 1, 1},
        {T - 24 * kHour, 1, 2},
        {0, 0, 0},
        {T, 1, 4},
        {T - kHour, 3, 1},
        {0, 3, 2},
        {T, 3, 3}},
       7,
       "",
       ",3,3"},
      {"damage past the log's last record",
       {{T, 1, 1}, {T, 1, 2}, {T, 1, 3}, {T, 1, 4}, {T, 1, 5}, {T, 1, 6}, {T, 1, 7}, {T, 1, 1}},
       0,
       "",
       ",1,7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto index = drive::fixture::index_bytes(c.entries);
    index.resize(index.size() + c.torn, 0x5A);
    const auto dump_with = [&](const DumpOptions& o) { return sample_with_index(o, index); };
    const std::string summary = dump_with(opts(drive::Format::text, false, true));
    EXPECT_EQ(lines_starting(summary, "time index damaged"),
              c.damage.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.damage});
    const std::vector<std::string> rows = lines_starting(dump_with(opts(drive::Format::csv)), "7,");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].ends_with(c.csv_tail + ",1")) << rows[0];
    const std::string json = dump_with(opts(drive::Format::json, false, true));
    EXPECT_EQ(json.find("\"index_damage\":{\"entry\":") != std::string::npos, !c.damage.empty());
  }
}

// However many runs an index claims, the summary keeps a bounded list: past the most runs any
// recorder makes, the index counts as damaged.
TEST_F(DumpTimes, AnIndexOfMoreRunsThanAnyRecorderMakesIsCutAtTheLimit) {
  constexpr std::uint64_t kRecords = drive::kMaxIndexRuns + 100;
  const auto log = drive::fixture::drive_log(kRecords);
  Dump dump(opts(drive::Format::text, false, true), "drive.dat", "drive.tim");
  dump.times().add(drive::fixture::drive_index(kRecords, 1));
  dump.feed(log);
  dump.finish();
  EXPECT_EQ(dump.times().runs().size(), drive::kMaxIndexRuns);
  EXPECT_EQ(lines_starting(dump.output(), "time index damaged"),
            std::vector<std::string>{"time index damaged at entry 65537 (more than 65536 runs): "
                                     "100 entries ignored"});
  EXPECT_EQ(lines_starting(dump.output(), "runs of datrak:"),
            std::vector<std::string>{"runs of datrak: 65536"});
}

// Values may follow as a separate argument, after "=" or directly after a short option, and the
// picture's ending is accepted in capitals. Run 0 is refused as input because it is what the
// options hold when no run was chosen. A plot can't be combined with the changes or the summary,
// nor the summary with a single run.
TEST(DumpCommandLine, TimesRunAndPlot) {
  using A = ParsedCommandLine::Action;
  struct Case {
    std::vector<const char*> args;
    A action;
    std::string times;
    std::uint32_t run;
    std::string plot;
    std::string error;
  } cases[] = {
      {{"--times", "x.tim", "log"}, A::run, "x.tim", 0, "", ""},
      {{"-t", "x.tim", "-r", "2"}, A::run, "x.tim", 2, "", ""},
      {{"--run=3", "--plot=drive.PNG"}, A::run, "", 3, "drive.PNG", ""},
      {{"-p", "d.svg", "-r", "1"}, A::run, "", 1, "d.svg", ""},
      {{"--run", "0"}, A::usage_error, "", 0, "", "from 1 on"},
      {{"--run", "2x"}, A::usage_error, "", 0, "", "from 1 on"},
      {{"--run"}, A::usage_error, "", 0, "", "'--run' needs a value"},
      {{"--times="}, A::usage_error, "", 0, "", "needs the time index"},
      {{"-r2", "-tx.tim"}, A::run, "x.tim", 2, "", ""},
      {{"--plot", "drive.jpg"}, A::usage_error, "", 0, "", ".svg, .png or .pdf"},
      {{"--plot", "d.pdf", "-s"}, A::usage_error, "", 0, "", "neither --changes nor --summary"},
      {{"-s", "--run", "2"}, A::usage_error, "", 0, "", "the summary names every run"},
  };
  for (const auto& c : cases) {
    // The program's name takes the first place, as in a real argv, so the options start at index
    // 1.
    std::vector<const char*> argv{"dtcdump"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ParsedCommandLine p = parse_command_line(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(std::string(c.args[0]));
    ASSERT_EQ(p.action, c.action);
    // After a usage error only the message is checked, and only for its telling part; the options
    // are compared just for command lines that are accepted.
    if (c.action == A::usage_error) {
      EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
    } else {
      EXPECT_EQ(p.options.times, c.times);
      EXPECT_EQ(p.options.run, c.run);
      EXPECT_EQ(p.options.plot, c.plot);
    }
  }
}

}  // namespace
}  // namespace dtcdump
