// The journal's lines: runs of polls with their times, and the lines each poll gives, in
// English (the catalogue's) and in German, the default.
#include "logger/status_lines.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "process/language.h"

namespace logger {
namespace {

// The English lines come from the catalogue the build made; German is restored after.
class StatusLinesInEnglish : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DTCVIEW_LOCALEDIR", DTCVIEW_LOCALE_BUILD_DIR, 1);
    process::use_language(process::Language::kEnglish);
    ASSERT_EQ(process::language(), process::Language::kEnglish);
  }
  void TearDown() override { process::use_language(process::Language::kGerman); }
};

using aldl::Verdict;

// A sound record, nothing heard but the echo, a reply cut after `n` bytes, a record with a bad
// checksum, and no device.
const PollSeen R{PollResult::kRecord, Verdict::kOk};
const PollSeen N{PollResult::kNothing, Verdict::kEchoNoReply};
PollSeen cut(std::size_t n) {
  return {PollResult::kNothing, Verdict::kReplyCutShort, n};
}
const PollSeen C{PollResult::kRecord, Verdict::kBadChecksum};
const PollSeen D{PollResult::kNoDevice, Verdict::kEchoNoReply};

struct Step {
  PollSeen poll;
  process::Nanos at_ms;
  std::vector<std::string> lines;
};

TEST_F(StatusLinesInEnglish, OneLinePerChangeOfTheLinkAndASummaryEachMinute) {
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a single lost reply is no news",
       {{R, 0, {"replies coming"}}, {N, 400, {}}, {R, 450, {}}, {N, 850, {}}, {R, 900, {}}}},
      {"replies stop after three empty polls, named, and come back with the count",
       {{R, 0, {"replies coming"}},
        {N, 400, {}},
        {N, 800, {}},
        {N, 1200, {"sound replies stopped: echo, no reply"}},
        {N, 1600, {}},
        {R, 1650, {"replies back after 4 polls without a sound reply"}},
        {N, 2050, {}},
        {R, 2100, {}}}},
      {"a cut reply is named with its bytes, once, however the cut moves",
       {{R, 0, {"replies coming"}},
        {cut(30), 50, {}},
        {cut(29), 100, {}},
        {cut(30), 150, {"sound replies stopped: reply cut short after 30 bytes"}},
        {cut(12), 200, {}},
        {cut(30), 250, {}}}},
      {"a fault that gives way to another for three polls is named anew; a stray one is not",
       {{cut(30), 0, {}},
        {cut(30), 50, {}},
        {cut(30), 100, {"no sound reply yet: reply cut short after 30 bytes"}},
        {C, 150, {}},
        {cut(30), 200, {}},
        {N, 600, {}},
        {N, 1000, {}},
        {N, 1400, {"still no sound reply, now: echo, no reply"}},
        {C, 1450, {}},
        {C, 1500, {}},
        {C, 1550, {"still no sound reply, now: bad checksum"}},
        {R, 1600, {"replies coming after 11 polls without a sound reply"}}}},
      {"records with a bad checksum are kept, but are no sound replies",
       {{R, 0, {"replies coming"}},
        {C, 50, {}},
        {C, 100, {}},
        {C, 150, {"sound replies stopped: bad checksum"}},
        {R, 200, {"replies back after 3 polls without a sound reply"}}}},
      // The device's coming and going is the port's own line (with its reason), never twice.
      {"a pulled cable: the replies back with all polls that brought nothing",
       {{R, 0, {"replies coming"}},
        {D, 400, {}},
        {D, 800, {}},
        {D, 1200, {}},
        {D, 1600, {}},
        {N, 2000, {}},
        {R, 2050, {"replies back after 5 polls without a sound reply"}}}},
      {"a device back whose controller stays silent",
       {{R, 0, {"replies coming"}},
        {D, 400, {}},
        {N, 800, {}},
        {N, 1200, {}},
        {N, 1600, {"no sound reply since the device came back: echo, no reply"}}}},
      {"no device at the start",
       {{D, 0, {}},
        {D, 400, {}},
        {D, 800, {}},
        {R, 850, {"replies coming after 3 polls without a sound reply"}}}},
      {"a silent controller from the start",
       {{N, 400, {}},
        {N, 800, {}},
        {N, 1200, {"no sound reply yet: echo, no reply"}},
        {N, 1600, {}},
        {R, 1650, {"replies coming after 4 polls without a sound reply"}}}},
      {"the summary counts the minute just past",
       {{R, 0, {"replies coming"}},
        {R, 30'000, {}},
        {N, 59'999, {}},
        {R,
         60'000,
         {"last minute: 3 records stored, 1 poll without a record; faults: echo, "
          "no reply 1 time"}},
        {R, 119'999, {}},
        {R, 120'000, {"last minute: 2 records stored, 0 polls without a record"}},
        // A clock that stood still (a suspended machine) gives one summary, not many.
        {R, 400'000, {"last minute: 1 record stored, 0 polls without a record"}},
        {R, 459'999, {}},
        {R, 460'000, {"last minute: 2 records stored, 0 polls without a record"}}}},
      {"the summary counts each fault, a lost device is none",
       {{C, 0, {}},
        {cut(30), 10'000, {}},
        {D, 20'000, {}},
        {cut(3), 30'000, {}},
        {C, 40'000, {}},
        {C,
         60'000,
         {"no sound reply since the device came back: bad checksum",
          "last minute: 3 records stored, 3 polls without a record; faults: reply "
          "cut short 2 times; bad checksum 3 times"}}}},
  };
  for (const auto& c : cases) {
    StatusLines lines("/dev/x", 0);
    LinkWatch watch;
    for (const Step& s : c.steps) {
      const bool changed = watch.add(s.poll);
      EXPECT_EQ(lines.after_poll(s.poll, watch, changed, s.at_ms * process::kNanosPerMilli),
                s.lines)
          << c.what << ", at " << s.at_ms << " ms";
    }
  }
}

TEST_F(StatusLinesInEnglish, FirstAndLastLine) {
  const StatusLines lines("/dev/ttyUSB0", 0);
  EXPECT_EQ(lines.start_line("/var/lib/datrak/ttyUSB0/abs_4.dat", std::nullopt),
            "recording from /dev/ttyUSB0 into /var/lib/datrak/ttyUSB0/abs_4.dat");
  EXPECT_EQ(lines.start_line("abs_4.dat", 12),
            "recording from /dev/ttyUSB0 into abs_4.dat, run 12");
  EXPECT_EQ(StatusLines::end_line(1, "abs_4.dat", false),
            "recording ended: 1 record appended to abs_4.dat");
  EXPECT_EQ(StatusLines::end_line(140, "abs_4.dat", true),
            "recording ended by a failed write: 140 records appended to abs_4.dat");
}

// German, as datrak's banner: the same lines, the faults worded as on the screen.
TEST(StatusLines, GermanByDefault) {
  StatusLines lines("/dev/ttyUSB0", 0);
  EXPECT_EQ(lines.start_line("abs_4.dat", 12),
            "Aufzeichnung von /dev/ttyUSB0 in abs_4.dat, Aufnahme 12");
  LinkWatch watch;
  std::vector<std::string> said;
  const struct {
    PollSeen poll;
    process::Nanos at_ms;
  } steps[] = {{R, 0},   {cut(30), 50}, {cut(30), 100}, {cut(30), 150}, {N, 550},
               {N, 950}, {N, 1350},     {R, 1400},      {C, 60'000}};
  for (const auto& s : steps) {
    const bool changed = watch.add(s.poll);
    for (std::string& l :
         lines.after_poll(s.poll, watch, changed, s.at_ms * process::kNanosPerMilli))
      said.push_back(std::move(l));
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Antworten kommen",
                      "keine gueltigen Antworten mehr: Antwort nach 30 Bytes abgebrochen",
                      "weiter keine gueltige Antwort, jetzt: Echo, keine Antwort",
                      "Antworten wieder da nach 6 Abfragen ohne gueltige Antwort",
                      "letzte Minute: 3 Datensaetze gespeichert, 6 Abfragen ohne Datensatz; "
                      "Fehler: Echo, keine Antwort 3 mal; Antwort abgebrochen 3 mal; "
                      "Pruefsumme falsch 1 mal"}));
  EXPECT_EQ(lines.closing_summary(61'000 * process::kNanosPerMilli), std::nullopt);
  EXPECT_EQ(StatusLines::end_line(1, "abs_4.dat", false),
            "Aufzeichnung beendet: 1 Datensatz angehaengt an abs_4.dat");
  EXPECT_EQ(StatusLines::end_line(140, "abs_4.dat", true),
            "Aufzeichnung durch einen Schreibfehler beendet: 140 Datensaetze angehaengt an "
            "abs_4.dat");
}

}  // namespace
}  // namespace logger
