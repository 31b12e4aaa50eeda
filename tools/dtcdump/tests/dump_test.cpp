// Golden outputs of dtcdump on the sample log, and its command line.
#include "tools/dtcdump/dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/append_text.h"
#include "drive/log_summary.h"
#include "drive/tests/log_fixture.h"

namespace dtcdump {
namespace {

// Feeds the log in chunks of `chunk` bytes (0: all at once) and returns the whole output.
std::string run_dump(const DumpOptions& options, const std::vector<std::uint8_t>& log,
                     std::size_t chunk = 0) {
  Dump dump(options, "sample.dat");
  std::string out;
  const std::size_t step = chunk == 0 ? log.size() + 1 : chunk;
  for (std::size_t i = 0; i < log.size(); i += step) {
    dump.feed({log.data() + i, std::min(step, log.size() - i)});
    out += dump.output();
    dump.output().clear();
  }
  dump.finish();
  return out + dump.output();
}

DumpOptions opts(drive::Format format, bool changes = false, bool summary = false) {
  DumpOptions o;
  o.format = format;
  o.changes = changes;
  o.summary = summary;
  return o;
}

const char kCsv[] =
    R"(record,offset,header_ok,checksum_ok,slot1_code,slot1_occurrences,slot1_first,slot1_last,slot2_code,slot2_occurrences,slot2_first,slot2_last,slot3_code,slot3_occurrences,slot3_first,slot3_last,slot4_code,slot4_occurrences,slot4_first,slot4_last,slot5_code,slot5_occurrences,slot5_first,slot5_last,last_code,last_starts_ago,flags,brake_switch_on,brake_switch_circuit_open,red_warning_lamp_on,brake_switch_on_this_ignition,red_lamp_circuit_open,abs_mode,reached_44_kmh_this_ignition,velocity_kmh,time,run,poll
1,0,1,1,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0x00,0,0,0,0,0,0,0,0,,,
2,38,1,1,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0x00,0,0,0,0,0,0,0,0,,,
3,76,1,1,21,1,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,21,0,0x41,1,0,0,0,0,1,0,28,,,
4,114,1,0,21,1,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,21,0,0x41,1,0,0,0,0,1,0,28,,,
5,152,0,1,21,2,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,21,0,0x41,1,0,0,0,0,1,0,28,,,
6,190,1,1,21,2,1,1,35,1,0,0,5,1,0,0,20,1,0,0,,0,0,0,35,0,0xFF,1,1,1,1,1,1,1,446.25,,,
7,228,1,1,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0x00,0,0,0,0,0,0,0,0,,,
)";

// --changes: records 1 (the first), 3 (21 appears), 5 (21 counted again), 6 (35, the unlisted
// 0x05 and the text-less 20 join), 7 (cleared); the repeats 2 and 4 are left out.
const char kTextChanges[] = R"(Nr:1  offset 0
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
letzter gespeicherter ABS-DTC:
kein ABS-DTC gespeichert !

Nr:3  offset 76
21=Left front wheel speed = 0:
  1 mal aufgetreten
  zuerst  aufgetreten vor 0 Starts,  zuletzt aufgetreten vor 0 Starts
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
letzter gespeicherter ABS-DTC:
21=Left front wheel speed = 0
  zuletzt aufgetreten vor 0 Starts
Status bei zuletzt gespeichertem DTC:
               BRAKE SWITCH STATE     ON
             BRAKE SWITCH CIRCUIT     OK
                 RED WARNING LAMP    OFF
BREAK SWITCH YET ON IN THIS IGNIT     NO
   RED WARNING LAMP CIRCUIT STATE CLOSED
                         ABS MODE    YES
  44 KMH REACHED IN THIS IGNITION     NO
           ABS REFERENCE VELOCITY  28 KMH

Nr:5  offset 152  bad header F9 78 01 05
21=Left front wheel speed = 0:
  2 mal aufgetreten
  zuerst  aufgetreten vor 0 Starts,  zuletzt aufgetreten vor 0 Starts
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
letzter gespeicherter ABS-DTC:
21=Left front wheel speed = 0
  zuletzt aufgetreten vor 0 Starts
Status bei zuletzt gespeichertem DTC:
               BRAKE SWITCH STATE     ON
             BRAKE SWITCH CIRCUIT     OK
                 RED WARNING LAMP    OFF
BREAK SWITCH YET ON IN THIS IGNIT     NO
   RED WARNING LAMP CIRCUIT STATE CLOSED
                         ABS MODE    YES
  44 KMH REACHED IN THIS IGNITION     NO
           ABS REFERENCE VELOCITY  28 KMH

Nr:6  offset 190
21=Left front wheel speed = 0:
  2 mal aufgetreten
  zuerst  aufgetreten vor 1 Starts,  zuletzt aufgetreten vor 1 Starts
35=Right rear wheel speed sensor circuit open or short to grd/batt:
  1 mal aufgetreten
  zuerst  aufgetreten vor 0 Starts,  zuletzt aufgetreten vor 0 Starts
20=:
  1 mal aufgetreten
  zuerst  aufgetreten vor 0 Starts,  zuletzt aufgetreten vor 0 Starts
keine weiteren ABS-DTCs gespeichert !
letzter gespeicherter ABS-DTC:
35=Right rear wheel speed sensor circuit open or short to grd/batt
  zuletzt aufgetreten vor 0 Starts
Status bei zuletzt gespeichertem DTC:
               BRAKE SWITCH STATE     ON
             BRAKE SWITCH CIRCUIT   OPEN
                 RED WARNING LAMP     ON
BREAK SWITCH YET ON IN THIS IGNIT    YES
   RED WARNING LAMP CIRCUIT STATE   OPEN
                         ABS MODE    YES
  44 KMH REACHED IN THIS IGNITION    YES
           ABS REFERENCE VELOCITY 446 KMH

Nr:7  offset 228
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
keine weiteren ABS-DTCs gespeichert !
letzter gespeicherter ABS-DTC:
kein ABS-DTC gespeichert !

incomplete tail: 17 bytes at offset 266
)";

const char kSummaryText[] = R"(log: sample.dat
records: 7 (283 bytes)
changes of the stored DTCs: 4
stored DTCs:
  20=: first in record 6, last in record 6, stored in 1 record
  21=Left front wheel speed = 0: first in record 3, last in record 6, stored in 4 records
  35=Right rear wheel speed sensor circuit open or short to grd/batt: first in record 6, last in record 6, stored in 1 record
codes the viewer does not show:
  0x05: first in record 6, last in record 6, stored in 1 record
bad headers: 1 record: 5 (the first reads F9 78 01 05)
bad checksums: 1 record: 4
incomplete tail: 17 bytes at offset 266
)";

const char kSummaryJson[] =
    R"({"type":"summary","log":"sample.dat","records":7,"bytes":283,"changes":4,"dtcs":[{"code":20,"text":"","first_record":6,"last_record":6,"records":1},{"code":21,"text":"Left front wheel speed = 0","first_record":3,"last_record":6,"records":4},{"code":35,"text":"Right rear wheel speed sensor circuit open or short to grd/batt","first_record":6,"last_record":6,"records":1}],"unlisted_codes":[{"code_byte":"0x05","first_record":6,"last_record":6,"records":1}],"bad_headers":{"count":1,"runs":[[5,5]],"unnamed":0,"first_bad_header":"F9 78 01 05"},"bad_checksums":{"count":1,"runs":[[4,4]],"unnamed":0},"tail":{"offset":266,"length":17}}
)";

// Record 6 holds every kind of slot: listed, listed without text, unlisted and empty.
const char kJsonRecord6[] =
    R"({"type":"record","record":6,"offset":190,"time":null,"time_us":null,"run":null,"poll":null,"header_ok":true,"checksum_ok":true,)"
    R"("slots":[{"code":21,"state":"listed","text":"Left front wheel speed = 0","occurrences":2,"first":1,"last":1},)"
    R"({"code":35,"state":"listed","text":"Right rear wheel speed sensor circuit open or short to grd/batt","occurrences":1,"first":0,"last":0},)"
    R"({"code":5,"state":"unlisted","text":null,"occurrences":1,"first":0,"last":0},)"
    R"({"code":20,"state":"listed","text":"","occurrences":1,"first":0,"last":0},)"
    R"({"code":null,"state":"empty","text":null,"occurrences":0,"first":0,"last":0}],)"
    R"("last_code":35,"last_state":"listed","last_text":"Right rear wheel speed sensor circuit open or short to grd/batt",)"
    R"("last_starts_ago":0,"flags":"0xFF","brake_switch_on":true,"brake_switch_circuit_open":true,)"
    R"("red_warning_lamp_on":true,"brake_switch_on_this_ignition":true,"red_lamp_circuit_open":true,)"
    R"("abs_mode":true,"reached_44_kmh_this_ignition":true,"velocity_kmh":446.25})";

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(s.substr(start, nl - start));
  return lines;
}

struct GoldenCase {
  const char* name;
  DumpOptions options;
  const char* expected;
};

TEST(DumpGolden, SampleLogInEveryChunking) {
  const GoldenCase cases[] = {
      {"csv", opts(drive::Format::csv), kCsv},
      {"text --changes", opts(drive::Format::text, true), kTextChanges},
      {"--summary", opts(drive::Format::text, false, true), kSummaryText},
      {"--summary json", opts(drive::Format::json, false, true), kSummaryJson},
  };
  const auto log = drive::fixture::sample_log();
  for (const auto& c : cases) {
    for (std::size_t chunk : {0, 1, 5, 38, 39, 100}) {
      EXPECT_EQ(run_dump(c.options, log, chunk), c.expected) << c.name << ", chunk " << chunk;
    }
  }
}

TEST(DumpGolden, JsonLinesRecordAndTail) {
  const auto lines = lines_of(run_dump(opts(drive::Format::json), drive::fixture::sample_log(), 7));
  ASSERT_EQ(lines.size(), 8u);  // seven records and the tail
  EXPECT_EQ(lines[5], kJsonRecord6);
  EXPECT_EQ(lines[7], R"({"type":"tail","offset":266,"length":17})");
  EXPECT_NE(
      lines[3].find(
          R"("record":4,"offset":114,"time":null,"time_us":null,"run":null,"poll":null,"header_ok":true,"checksum_ok":false,)"),
      std::string::npos);
  EXPECT_NE(
      lines[4].find(
          R"("record":5,"offset":152,"time":null,"time_us":null,"run":null,"poll":null,"header_ok":false,"checksum_ok":true,)"),
      std::string::npos);
  // --changes keeps records 1, 3, 5, 6 and 7 and the tail.
  const auto changed =
      lines_of(run_dump(opts(drive::Format::json, true), drive::fixture::sample_log()));
  ASSERT_EQ(changed.size(), 6u);
  EXPECT_EQ(changed[3], kJsonRecord6);
}

TEST(DumpGolden, TextOfEveryRecordAndTail) {
  const std::string text = run_dump(opts(drive::Format::text), drive::fixture::sample_log());
  // The repeats the change view leaves out are there, each with its problem named.
  EXPECT_NE(text.find("\n\nNr:2  offset 38\nkeine weiteren"), std::string::npos);
  EXPECT_NE(text.find("\n\nNr:4  offset 114  bad checksum\n21=Left front wheel speed = 0:\n"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 41), "\nincomplete tail: 17 bytes at offset 266\n");
}

TEST(DumpGolden, EmptyAndCleanLogs) {
  EXPECT_EQ(run_dump(opts(drive::Format::text), {}), "");
  EXPECT_EQ(run_dump(opts(drive::Format::csv), {}), std::string(drive::csv_header()) + "\n");
  EXPECT_EQ(run_dump(opts(drive::Format::text, false, true), {}),
            "log: sample.dat\nrecords: 0 (0 bytes)\nchanges of the stored DTCs: 0\n"
            "stored DTCs: none\ncodes the viewer does not show: none\nbad headers: none\n"
            "bad checksums: none\nincomplete tail: none\n");
  // Only a tail: no record at all, and the tail at offset 0.
  const std::vector<std::uint8_t> cut(20, 0xF9);
  EXPECT_EQ(run_dump(opts(drive::Format::json), cut),
            "{\"type\":\"tail\",\"offset\":0,\"length\":20}\n");
  EXPECT_EQ(run_dump(opts(drive::Format::text), cut), "incomplete tail: 20 bytes at offset 0\n");
}

// The report's worked example: slot 1 DTC 21 (3 times, 15 and 1 starts ago), last DTC 21 with
// flags 0x41 and velocity byte 16.
TEST(DumpGolden, ReportWorkedExampleAsText) {
  drive::fixture::Memory m;
  m.slots[0] = {0x21, 3, 15, 1};
  m.last_code_byte = 0x21;
  m.flags = 0x41;
  m.velocity_byte = 0x10;
  m.last_starts_ago = 1;
  std::vector<std::uint8_t> log;
  drive::fixture::append(log, drive::fixture::frame(m));
  EXPECT_EQ(run_dump(opts(drive::Format::text), log),
            "Nr:1  offset 0\n"
            "21=Left front wheel speed = 0:\n"
            "  3 mal aufgetreten\n"
            "  zuerst  aufgetreten vor 15 Starts,  zuletzt aufgetreten vor 1 Starts\n"
            "keine weiteren ABS-DTCs gespeichert !\n"
            "keine weiteren ABS-DTCs gespeichert !\n"
            "keine weiteren ABS-DTCs gespeichert !\n"
            "keine weiteren ABS-DTCs gespeichert !\n"
            "letzter gespeicherter ABS-DTC:\n"
            "21=Left front wheel speed = 0\n"
            "  zuletzt aufgetreten vor 1 Starts\n"
            "Status bei zuletzt gespeichertem DTC:\n"
            "               BRAKE SWITCH STATE     ON\n"
            "             BRAKE SWITCH CIRCUIT     OK\n"
            "                 RED WARNING LAMP    OFF\n"
            "BREAK SWITCH YET ON IN THIS IGNIT     NO\n"
            "   RED WARNING LAMP CIRCUIT STATE CLOSED\n"
            "                         ABS MODE    YES\n"
            "  44 KMH REACHED IN THIS IGNITION     NO\n"
            "           ABS REFERENCE VELOCITY  28 KMH\n");
  // An unlisted last DTC shows nothing after its heading, as on the report.
  m.last_code_byte = 0x00;
  log.clear();
  drive::fixture::append(log, drive::fixture::frame(m));
  const std::string text = run_dump(opts(drive::Format::text), log);
  EXPECT_EQ(text.substr(text.find("letzter")), "letzter gespeicherter ABS-DTC:\n");
}

TEST(AppendText, VelocityAndJsonStrings) {
  const struct {
    std::uint8_t byte;
    const char* exact;
    unsigned rounded;
  } velocities[] = {{0, "0", 0},    {1, "1.75", 2}, {2, "3.5", 4},
                    {3, "5.25", 5}, {16, "28", 28}, {255, "446.25", 446}};
  for (const auto& v : velocities) {
    std::string s;
    drive::append_kmh(s, v.byte);
    EXPECT_EQ(s, v.exact) << int(v.byte);
    EXPECT_EQ(drive::rounded_kmh(v.byte), v.rounded) << int(v.byte);
  }
  const struct {
    std::string_view in;
    const char* out;
  } strings[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string_view("\n\x01\x1f", 3), R"("\u000A\u0001\u001F")"},
      {"grd/batt = 0", R"("grd/batt = 0")"},
      // A file name's bytes: UTF-8 kept; each byte that is no part of it replaced.
      {"Fahrt-\xC3\xBC-\xE2\x82\xAC-\xF0\x9F\x9A\x90.dat",
       "\"Fahrt-\xC3\xBC-\xE2\x82\xAC-\xF0\x9F\x9A\x90.dat\""},
      {"Fahrt-\xFC.dat", R"("Fahrt-\uFFFD.dat")"},
      {"\xC3", R"("\uFFFD")"},                                          // cut short at the end
      {"\xC0\xAF\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD")"},  // overlong, surrogate
      {"\xF4\x90\x80\x80x", R"("\uFFFD\uFFFD\uFFFD\uFFFDx")"}};         // above U+10FFFF
  for (const auto& c : strings) {
    std::string s;
    drive::append_json_string(s, c.in);
    EXPECT_EQ(s, c.out);
  }
}

TEST(RecordRuns, NamesRunsAndCountsTheRest) {
  drive::RecordRuns runs;
  for (std::uint64_t n : {3, 4, 5, 9}) runs.add(n);
  ASSERT_EQ(runs.runs().size(), 2u);
  EXPECT_EQ(runs.runs()[0].first, 3u);
  EXPECT_EQ(runs.runs()[0].last, 5u);
  EXPECT_EQ(runs.count(), 4u);
  // Every other record bad: the first kMaxRuns runs are named, every one is counted.
  drive::RecordRuns alternating;
  for (std::uint64_t n = 1; n <= 80; n += 2) alternating.add(n);
  EXPECT_EQ(alternating.count(), 40u);
  EXPECT_EQ(alternating.runs().size(), drive::RecordRuns::kMaxRuns);
  EXPECT_EQ(alternating.unnamed(), 40u - drive::RecordRuns::kMaxRuns);
}

TEST(LogSummary, ManyBadChecksumsAreAllCounted) {
  std::vector<std::uint8_t> log;
  for (int k = 0; k < 40; ++k) {
    aldl::Message4Frame f = drive::fixture::frame({}, static_cast<std::uint8_t>(k));
    if (k % 2 == 1) f[37] = static_cast<std::uint8_t>(f[37] ^ 0x10);
    drive::fixture::append(log, f);
  }
  const std::string text = run_dump(opts(drive::Format::text, false, true), log);
  EXPECT_NE(text.find("bad checksums: 20 records: 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, "
                      "26, 28, 30, 32 and 4 more after those\n"),
            std::string::npos)
      << text;
}

struct CommandCase {
  std::vector<const char*> args;
  ParsedCommandLine::Action action;
  drive::Format format;
  bool changes;
  bool summary;
  std::string file;
  std::string error;  // a piece of it
};

TEST(CommandLine, ParsesAndRejects) {
  using A = ParsedCommandLine::Action;
  const CommandCase cases[] = {
      {{}, A::run, drive::Format::text, false, false, "", ""},
      {{"log.dat"}, A::run, drive::Format::text, false, false, "log.dat", ""},
      {{"-"}, A::run, drive::Format::text, false, false, "-", ""},
      {{"--format", "csv", "x"}, A::run, drive::Format::csv, false, false, "x", ""},
      {{"--format=json", "--changes"}, A::run, drive::Format::json, true, false, "", ""},
      {{"-f", "text", "-s"}, A::run, drive::Format::text, false, true, "", ""},
      {{"--summary", "--format", "json"}, A::run, drive::Format::json, false, true, "", ""},
      {{"--", "-odd-name"}, A::run, drive::Format::text, false, false, "-odd-name", ""},
      {{"x", "--help"}, A::help, drive::Format::text, false, false, "", ""},
      {{"-V"}, A::version, drive::Format::text, false, false, "", ""},
      {{"-cfjson"}, A::run, drive::Format::json, true, false, "", ""},
      {{"x", "-f", "csv", "--"}, A::run, drive::Format::csv, false, false, "x", ""},
      {{"--format", "xml"},
       A::usage_error,
       drive::Format::text,
       false,
       false,
       "",
       "unknown format 'xml'"},
      {{"--format"},
       A::usage_error,
       drive::Format::text,
       false,
       false,
       "",
       "'--format' needs a value"},
      {{"--bogus"},
       A::usage_error,
       drive::Format::text,
       false,
       false,
       "",
       "unknown option '--bogus'"},
      {{"a", "b"}, A::usage_error, drive::Format::text, false, false, "", "more than one FILE"},
      {{"-c", "-s"}, A::usage_error, drive::Format::text, false, false, "", "do not go together"},
      {{"-s", "-f", "csv"}, A::usage_error, drive::Format::text, false, false, "", "not csv"},
      {{"--live", "-f", "csv"}, A::run, drive::Format::csv, false, false, "", ""},
      {{"--live", "x.dat"}, A::usage_error, drive::Format::text, false, false, "", "--format only"},
      {{"-l", "-s"}, A::usage_error, drive::Format::text, false, false, "", "--format only"},
      {{"--live", "--times", "t"},
       A::usage_error,
       drive::Format::text,
       false,
       false,
       "",
       "not a log"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"dtcdump"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ParsedCommandLine p = parse_command_line(static_cast<int>(argv.size()), argv.data());
    const std::string label = c.args.empty() ? "(none)" : std::string(c.args[0]);
    ASSERT_EQ(p.action, c.action) << label;
    if (c.action == A::usage_error) {
      EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
    } else if (c.action == A::run) {
      EXPECT_EQ(p.options.format, c.format) << label;
      EXPECT_EQ(p.options.changes, c.changes) << label;
      EXPECT_EQ(p.options.summary, c.summary) << label;
      EXPECT_EQ(p.options.file, c.file) << label;
      EXPECT_EQ(p.options.live, c.args.size() > 0 && std::string(c.args[0]) == "--live") << label;
    }
  }
}

}  // namespace
}  // namespace dtcdump
