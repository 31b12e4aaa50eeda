// Golden outputs of dtcdump on the sample log, and its command line.
#include "tools/dtcdump/dump.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "drive/append_text.h"
#include "drive/log_summary.h"
#include "drive/tests/log_fixture.h"
#include "process/language.h"

namespace dtcdump {
namespace {

// Feeds the log in chunks of `chunk` bytes (0: all at once) and returns the whole output.
std::string run_dump(const DumpOptions& options, const std::vector<std::uint8_t>& log,
                     std::size_t chunk = 0) {
  Dump dump(options, "sample.dat");
  std::string out;
  // One more than the size lets a single step cover the whole log, and the min below cuts the
  // piece to the bytes that are there.
  const std::size_t step = chunk == 0 ? log.size() + 1 : chunk;
  for (std::size_t i = 0; i < log.size(); i += step) {
    dump.feed({log.data() + i, std::min(step, log.size() - i)});
    // The output is taken and cleared after each piece, much as the program does when it flushes.
    // Without the clear, earlier text would be added again with the next piece.
    out += dump.output();
    dump.output().clear();
  }
  // The tail and the summary depend on knowing that the log has ended, so finish comes before the
  // last output is taken.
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
    R"(record,offset,header_ok,checksum_ok,slot1_code,slot1_occurrences,slot1_first,slot1_last,slot2_code,slot2_occurrences,slot2_first,slot2_last,slot3_code,slot3_occurrences,slot3_first,slot3_last,slot4_code,slot4_occurrences,slot4_first,slot4_last,slot5_code,slot5_occurrences,slot5_first,slot5_last,last_code,last_starts_ago,flags,brake_switch_on,brake_switch_circuit_open,red_warning_lamp_on,brake_switch_on_this_ignition,red_lamp_circuit_open,abs_mode,reached_44_kmh_this_ignition,velocity_kmh,time,run,poll,sound
1,0,1,1,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0x00,0,0,0,0,0,0,0,0,,,,1
2,38,1,1,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0x00,0,0,0,0,0,0,0,0,,,,1
3,76,1,1,21,1,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,21,0,0x41,1,0,0,0,0,1,0,28,,,,1
4,114,1,0,21,1,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,21,0,0x41,1,0,0,0,0,1,0,28,,,,0
5,152,0,1,21,2,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,21,0,0x41,1,0,0,0,0,1,0,28,,,,0
6,190,1,1,21,2,1,1,35,1,0,0,5,1,0,0,20,1,0,0,,0,0,0,35,0,0xFF,1,1,1,1,1,1,1,446.25,,,,1
7,228,1,1,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0,0,,0,0x00,0,0,0,0,0,0,0,0,,,,1
)";

// --changes: records 1 (the first), 3 (21 appears), 5 (damaged: its header says 21 was
// counted again, which is no change), 6 (35, the unlisted 0x05 and the text-less 20 join), 7
// (cleared); the repeat 2 and record 4, damaged with record 3's memory, are left out. Each but
// the first names the fields that changed since the last sound record.
const char kTextChanges[] = R"(No:1  offset 0
no further ABS DTCs stored !
no further ABS DTCs stored !
no further ABS DTCs stored !
no further ABS DTCs stored !
no further ABS DTCs stored !
last stored ABS DTC:
no ABS DTC stored !

No:3  offset 76  changed: codes, occurrence counts, last code, status flags, velocity
21=Left front wheel speed = 0:
  occurred 1 time
  first occurred 0 starts ago,  last occurred 0 starts ago
no further ABS DTCs stored !
no further ABS DTCs stored !
no further ABS DTCs stored !
no further ABS DTCs stored !
last stored ABS DTC:
21=Left front wheel speed = 0
  last occurred 0 starts ago
Status at the last stored DTC:
               BRAKE SWITCH STATE     ON
             BRAKE SWITCH CIRCUIT     OK
                 RED WARNING LAMP    OFF
BREAK SWITCH YET ON IN THIS IGNIT     NO
   RED WARNING LAMP CIRCUIT STATE CLOSED
                         ABS MODE    YES
  44 KMH REACHED IN THIS IGNITION     NO
           ABS REFERENCE VELOCITY  28 KMH

No:5  offset 152  damaged: bad header F9 78 01 05  changed: occurrence counts
21=Left front wheel speed = 0:
  occurred 2 times
  first occurred 0 starts ago,  last occurred 0 starts ago
no further ABS DTCs stored !
no further ABS DTCs stored !
no further ABS DTCs stored !
no further ABS DTCs stored !
last stored ABS DTC:
21=Left front wheel speed = 0
  last occurred 0 starts ago
Status at the last stored DTC:
               BRAKE SWITCH STATE     ON
             BRAKE SWITCH CIRCUIT     OK
                 RED WARNING LAMP    OFF
BREAK SWITCH YET ON IN THIS IGNIT     NO
   RED WARNING LAMP CIRCUIT STATE CLOSED
                         ABS MODE    YES
  44 KMH REACHED IN THIS IGNITION     NO
           ABS REFERENCE VELOCITY  28 KMH

No:6  offset 190  changed: codes, occurrence counts, last code, starts since first occurred, starts since last occurred, status flags, velocity
21=Left front wheel speed = 0:
  occurred 2 times
  first occurred 1 start ago,  last occurred 1 start ago
35=Right rear wheel speed sensor circuit open or short to grd/batt:
  occurred 1 time
  first occurred 0 starts ago,  last occurred 0 starts ago
20=:
  occurred 1 time
  first occurred 0 starts ago,  last occurred 0 starts ago
no further ABS DTCs stored !
last stored ABS DTC:
35=Right rear wheel speed sensor circuit open or short to grd/batt
  last occurred 0 starts ago
Status at the last stored DTC:
               BRAKE SWITCH STATE     ON
             BRAKE SWITCH CIRCUIT   OPEN
                 RED WARNING LAMP     ON
BREAK SWITCH YET ON IN THIS IGNIT    YES
   RED WARNING LAMP CIRCUIT STATE   OPEN
                         ABS MODE    YES
  44 KMH REACHED IN THIS IGNITION    YES
           ABS REFERENCE VELOCITY 446 KMH

No:7  offset 228  changed: codes, occurrence counts, last code, starts since first occurred, starts since last occurred, status flags, velocity
no further ABS DTCs stored !
no further ABS DTCs stored !
no further ABS DTCs stored !
no further ABS DTCs stored !
no further ABS DTCs stored !
last stored ABS DTC:
no ABS DTC stored !

incomplete tail: 17 bytes at offset 266
)";

const char kSummaryText[] = R"(log: sample.dat
records: 7 (283 bytes)
damaged records: 2 of 7 (a bad header or checksum: their codes are not counted as stored)
changes of the stored DTCs: 3
changes of the rest of the memory alone: 0
stored DTCs:
  20=: first in record 6, last in record 6, stored in 1 record
  21=Left front wheel speed = 0: first in record 3, last in record 6, stored in 2 records, also in 2 damaged records
  35=Right rear wheel speed sensor circuit open or short to grd/batt: first in record 6, last in record 6, stored in 1 record
codes the viewer does not show:
  0x05: first in record 6, last in record 6, stored in 1 record
seen only in damaged replies, never counted as stored: none
bad headers: 1 record: 5 (the first reads F9 78 01 05)
bad checksums: 1 record: 4
incomplete tail: 17 bytes at offset 266
)";

const char kSummaryJson[] =
    R"({"type":"summary","log":"sample.dat","records":7,"bytes":283,"damaged_records":{"count":2,"runs":[[4,5]],"unnamed":0},"changes":3,"other_changes":{"count":0},"dtcs":[{"code":20,"text":"","first_record":6,"last_record":6,"records":1,"damaged_records":0},{"code":21,"text":"Left front wheel speed = 0","first_record":3,"last_record":6,"records":2,"damaged_records":2},{"code":35,"text":"Right rear wheel speed sensor circuit open or short to grd/batt","first_record":6,"last_record":6,"records":1,"damaged_records":0}],"unlisted_codes":[{"code_byte":"0x05","first_record":6,"last_record":6,"records":1,"damaged_records":0}],"damaged_only_dtcs":[],"damaged_only_codes":[],"bad_headers":{"count":1,"runs":[[5,5]],"unnamed":0,"first_bad_header":"F9 78 01 05"},"bad_checksums":{"count":1,"runs":[[4,4]],"unnamed":0},"tail":{"offset":266,"length":17}}
)";

// Record 6 holds every kind of slot: listed, listed without text, unlisted and empty.
const char kJsonRecord6[] =
    R"({"type":"record","record":6,"offset":190,"time":null,"time_us":null,"run":null,"poll":null,"header_ok":true,"checksum_ok":true,"sound":true,)"
    R"("slots":[{"code":21,"state":"listed","text":"Left front wheel speed = 0","occurrences":2,"first":1,"last":1},)"
    R"({"code":35,"state":"listed","text":"Right rear wheel speed sensor circuit open or short to grd/batt","occurrences":1,"first":0,"last":0},)"
    R"({"code":5,"state":"unlisted","text":null,"occurrences":1,"first":0,"last":0},)"
    R"({"code":20,"state":"listed","text":"","occurrences":1,"first":0,"last":0},)"
    R"({"code":null,"state":"empty","text":null,"occurrences":0,"first":0,"last":0}],)"
    R"("last_code":35,"last_state":"listed","last_text":"Right rear wheel speed sensor circuit open or short to grd/batt",)"
    R"("last_starts_ago":0,"flags":"0xFF","brake_switch_on":true,"brake_switch_circuit_open":true,)"
    R"("red_warning_lamp_on":true,"brake_switch_on_this_ignition":true,"red_lamp_circuit_open":true,)"
    R"("abs_mode":true,"reached_44_kmh_this_ignition":true,"velocity_kmh":446.25})";

// Returns only lines that end in a newline and drops whatever follows the last one, so a missing
// final newline shows up as a line too few. The position is assigned in the loop condition before
// anything reads it.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(s.substr(start, nl - start));
  return lines;
}

// Pairs one set of options with the complete output expected for the sample log. The name only
// labels a failure.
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
          R"("record":4,"offset":114,"time":null,"time_us":null,"run":null,"poll":null,"header_ok":true,"checksum_ok":false,"sound":false,)"),
      std::string::npos);
  EXPECT_NE(
      lines[4].find(
          R"("record":5,"offset":152,"time":null,"time_us":null,"run":null,"poll":null,"header_ok":false,"checksum_ok":true,"sound":false,)"),
      std::string::npos);
  // --changes keeps records 1, 3, 5 (damaged), 6 and 7 and the tail.
  const auto changed =
      lines_of(run_dump(opts(drive::Format::json, true), drive::fixture::sample_log()));
  ASSERT_EQ(changed.size(), 6u);
  // Each entry also names the fields that changed since the last sound record (record 3);
  // the first has none to name.
  std::string record6 = kJsonRecord6;
  record6.insert(record6.find(R"("slots")"),
                 R"("changed":["codes","occurrences","last_code","first","last","flags",)"
                 R"("velocity_kmh"],)");
  EXPECT_EQ(changed[3], record6);
  EXPECT_NE(changed[0].find(R"("sound":true,"changed":null,"slots")"), std::string::npos);
  EXPECT_NE(changed[2].find(R"("sound":false,"changed":["occurrences"],"slots")"),
            std::string::npos);
}

TEST(DumpGolden, TextOfEveryRecordAndTail) {
  const std::string text = run_dump(opts(drive::Format::text), drive::fixture::sample_log());
  // The repeats the change view leaves out are there, each with its problem named.
  EXPECT_NE(text.find("\n\nNo:2  offset 38\nno further"), std::string::npos);
  EXPECT_NE(
      text.find("\n\nNo:4  offset 114  damaged: bad checksum\n21=Left front wheel speed = 0:\n"),
      std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 41), "\nincomplete tail: 17 bytes at offset 266\n");
}

TEST(DumpGolden, EmptyAndCleanLogs) {
  EXPECT_EQ(run_dump(opts(drive::Format::text), {}), "");
  EXPECT_EQ(run_dump(opts(drive::Format::csv), {}), std::string(drive::csv_header()) + "\n");
  EXPECT_EQ(run_dump(opts(drive::Format::text, false, true), {}),
            "log: sample.dat\nrecords: 0 (0 bytes)\ndamaged records: none\n"
            "changes of the stored DTCs: 0\n"
            "changes of the rest of the memory alone: 0\n"
            "stored DTCs: none\ncodes the viewer does not show: none\n"
            "seen only in damaged replies, never counted as stored: none\nbad headers: none\n"
            "bad checksums: none\nincomplete tail: none\n");
  // Only a tail: no record at all, and the tail at offset 0.
  const std::vector<std::uint8_t> cut(20, 0xF9);
  EXPECT_EQ(run_dump(opts(drive::Format::json), cut),
            "{\"type\":\"tail\",\"offset\":0,\"length\":20}\n");
  EXPECT_EQ(run_dump(opts(drive::Format::text), cut), "incomplete tail: 20 bytes at offset 0\n");
}

// The screen's code21_record (viewer/tests/report_screen_test.cpp): slot 1 DTC 21 (3 times, 15
// and 1 starts ago), last DTC 21 with flags 0x41 and velocity byte 16. In German, the default:
// the screen's words, and the fault text and the status panel in English as on the screen.
TEST(DumpGolden, ReportCode21RecordInGerman) {
  process::use_language(process::Language::kGerman);
  drive::fixture::Memory m;
  m.slots[0] = {0x21, 3, 15, 1};
  m.last_code_byte = 0x21;
  m.flags = 0x41;
  m.velocity_byte = 0x10;
  m.last_starts_ago = 1;
  std::vector<std::uint8_t> log;
  drive::fixture::append(log, drive::fixture::frame(m));
  EXPECT_EQ(run_dump(opts(drive::Format::text), log),
            "Nr:1  ab Byte 0\n"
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
  // A damaged record and a cut tail, in the same words.
  std::vector<std::uint8_t> damaged = log;
  damaged[37] ^= 1;
  damaged.resize(damaged.size() + 5, 0xF9);
  const std::string bad = run_dump(opts(drive::Format::text), damaged);
  EXPECT_TRUE(bad.starts_with("Nr:1  ab Byte 0  beschaedigt: Pruefsumme falsch\n")) << bad;
  EXPECT_TRUE(bad.ends_with("\nunvollstaendiger Rest: 5 Bytes ab Byte 38\n")) << bad;
  process::use_language(process::Language::kEnglish);
}

// DTC 44 shows only in the damaged replies of a noisy line: the summary never counts it as
// stored, names it apart with its records, and tells no change where only damage came.
const char kDamagedSummary[] = R"(log: sample.dat
records: 10 (380 bytes)
damaged records: 4 of 10 (a bad header or checksum: their codes are not counted as stored)
changes of the stored DTCs: 0
changes of the rest of the memory alone: 0
stored DTCs:
  21=Left front wheel speed = 0: first in record 1, last in record 10, stored in 6 records, also in 4 damaged records
codes the viewer does not show: none
seen only in damaged replies, never counted as stored:
  44=Left front ABS channel will not move: 4 records: 4-6, 8
bad headers: 1 record: 8 (the first reads F9 78 01 06)
bad checksums: 3 records: 4-6
incomplete tail: none
)";

TEST(DamagedReplies, ACodeOnlyInDamagedRepliesIsNeverStored) {
  const auto log = drive::fixture::damaged_log();
  for (std::size_t chunk : {0, 1, 38, 39, 100})
    EXPECT_EQ(run_dump(opts(drive::Format::text, false, true), log, chunk), kDamagedSummary)
        << chunk;
  const std::string json = run_dump(opts(drive::Format::json, false, true), log);
  EXPECT_NE(
      json.find(
          R"("damaged_records":{"count":4,"runs":[[4,6],[8,8]],"unnamed":0},"changes":0,)"
          R"("other_changes":{"count":0},"dtcs":[{"code":21,"text":"Left front wheel speed = 0","first_record":1,)"
          R"("last_record":10,"records":6,"damaged_records":4}],"unlisted_codes":[],)"
          R"("damaged_only_dtcs":[{"code":44,"text":"Left front ABS channel will not )"
          R"(move","first_record":4,"last_record":8,"records":4,"runs":{"count":4,)"
          R"("runs":[[4,6],[8,8]],"unnamed":0}}],"damaged_only_codes":[],)"),
      std::string::npos)
      << json;
  // --changes: the first record, then each damaged record that would pass for a change,
  // marked; never a sound record, since the sound memory never changes.
  std::vector<std::string> firsts;
  for (const std::string& line : lines_of(run_dump(opts(drive::Format::text, true), log)))
    if (line.starts_with("No:")) firsts.push_back(line);
  EXPECT_EQ(firsts,
            (std::vector<std::string>{
                "No:1  offset 0",
                "No:4  offset 114  damaged: bad checksum  changed: codes, occurrence counts, last "
                "code, velocity",
                "No:8  offset 266  damaged: bad header F9 78 01 06  changed: codes, occurrence "
                "counts, last code, velocity"}));
}

// Changes are told between sound records, the same in the summary and in --changes, and a
// change of the codes apart from one of the rest of the memory alone. A log is written as
// letters, one a record: A nothing stored, B DTC 21 (velocity byte 16), X DTC 44, V as B at
// velocity byte 40, C as B counted again, F as B with other flags; lower case for a damaged
// reply (its checksum wrong) with that memory. Each entry of --changes names its fields.
TEST(DamagedReplies, ChangesAreToldBetweenSoundRecords) {
  // Between A and any other: the code, its count, the last code and what was stored with it.
  const std::string kCodes = "codes occurrences last_code flags velocity_kmh";
  struct Case {
    const char* log;
    std::uint64_t changes;             // of the stored DTCs
    const char* other;                 // the summary's changes of the rest of the memory alone
    std::vector<std::uint64_t> shown;  // the records --changes shows
    std::vector<std::string> changed;  // ... and the fields each names
  } cases[] = {
      // A burst of noise inside a stretch: no change either side.
      {"AAxAA", 0, "0", {1, 3}, {"", kCodes}},
      // The change from A to B is told at B, not at x.
      {"AxB", 1, "0", {1, 2, 3}, {"", kCodes, kCodes}},
      // A log that starts damaged: its first sound record is shown, as a first.
      {"xxA", 0, "0", {1, 3}, {"", ""}},
      {"AaA", 0, "0", {1}, {""}},  // damaged with the memory it had: not even shown
      // Back to B after noise: no change; the noise named against the last sound record.
      {"ABxB", 1, "0", {1, 2, 3}, {"", kCodes, "codes last_code"}},
      // Two damaged records with different memories: each shown once.
      {"AxbA", 0, "0", {1, 2, 3}, {"", kCodes, kCodes}},
      // B seen damaged first: the change comes with the sound B.
      {"AbB", 1, "0", {1, 2, 3}, {"", kCodes, kCodes}},
      // The velocity stored with the last code moves: no change of the stored DTCs.
      {"BVBV",
       0,
       "3 (velocity 3)",
       {1, 2, 3, 4},
       {"", "velocity_kmh", "velocity_kmh", "velocity_kmh"}},
      {"BFV", 0, "2 (status flags 2, velocity 1)", {1, 2, 3}, {"", "flags", "flags velocity_kmh"}},
      // Counted again while the velocity moved: one change of the codes.
      {"VC", 1, "0", {1, 2}, {"", "occurrences velocity_kmh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    std::vector<std::uint8_t> log;
    for (const char* p = c.log; *p != '\0'; ++p) {
      drive::fixture::Memory m;
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      if (letter != 'A') {
        m.slots[0] = {letter == 'X' ? std::uint8_t{0x44} : std::uint8_t{0x21},
                      static_cast<std::uint8_t>(letter == 'C' ? 2 : 1), 0, 0};
        m.last_code_byte = m.slots[0].code_byte;
        m.velocity_byte = letter == 'V' ? 40 : 16;
        m.flags = letter == 'F' ? 0x41 : 0x40;
      }
      aldl::Message4Frame f = drive::fixture::frame(m, static_cast<std::uint8_t>(p - c.log));
      if (std::islower(static_cast<unsigned char>(*p))) f[37] = static_cast<std::uint8_t>(~f[37]);
      drive::fixture::append(log, f);
    }
    const std::string summary = run_dump(opts(drive::Format::text, false, true), log);
    EXPECT_NE(summary.find("\nchanges of the stored DTCs: " + std::to_string(c.changes) +
                           "\nchanges of the rest of the memory alone: " + c.other + "\n"),
              std::string::npos)
        << summary;
    std::vector<std::uint64_t> shown;
    std::vector<std::string> changed;
    for (const std::string& line : lines_of(run_dump(opts(drive::Format::csv, true), log))) {
      if (line.starts_with("record,")) {
        EXPECT_EQ(line, std::string(drive::csv_header()) + ",changed");
        continue;
      }
      shown.push_back(std::stoull(line));
      changed.push_back(line.substr(line.rfind(',') + 1));
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(changed, c.changed);
  }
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
      {{"--realign", "old.dat", "new.dat"}, A::run, drive::Format::text, false, false, "new.dat",
       ""},
      {{"--realign", "old.dat"}, A::usage_error, drive::Format::text, false, false, "",
       "name the copy"},
      {{"--realign", "old.dat", "-s", "new.dat"},
       A::usage_error,
       drive::Format::text,
       false,
       false,
       "",
       "no other option"},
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
