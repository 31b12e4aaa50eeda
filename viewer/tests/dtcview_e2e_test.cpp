// dtcview end to end: the real program on a pseudo-terminal of 80 x 50, read back through a
// terminal emulator, against the simulated controller.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <time.h>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/sim_process.h"
#include "testing/terminal_harness.h"

namespace {

using testsupport::SimProcess;
using testsupport::TerminalHarness;
namespace keys = testsupport::keys;

// Palette indices as the terminal shows the PC colours.
constexpr int kYellow = 11, kBlue = 4, kRed = 1;

using Record = std::array<std::uint8_t, 38>;

// A log record: the reply header, the given bytes 13..36, and a correct checksum.
Record make_record(std::initializer_list<std::uint8_t> bytes_13_to_36) {
  Record r{};
  r.fill(0x00);
  r[0] = 0xF9, r[1] = 0x78, r[2] = 0x01, r[3] = 0x04;
  std::size_t k = 13;
  for (auto b : bytes_13_to_36) r[k++] = b;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 37; ++i) sum += r[i];
  r[37] = static_cast<std::uint8_t>(-sum);
  return r;
}

// Slot 1 holds `code` (BCD), everything else empty.
Record one_code_record(std::uint8_t code) {
  return make_record({code, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF,
                      0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF});
}

// code21_record of report_screen_test.cpp as a log record: 21 in slot 1, counters
// 0xFC/0xF0/0xFE, last DTC 21, flags 0x41, velocity 16.
Record code21_record() {
  return make_record({0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF,
                      0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x21, 0x41, 0x10, 0xFE});
}

void write_log(const std::string& path, const std::vector<Record>& records, int tail = 0) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& r : records) out.write(reinterpret_cast<const char*>(r.data()), r.size());
  for (int k = 0; k < tail; ++k) out.put('\x5A');
}

struct Viewer {
  explicit Viewer(std::vector<std::string> sim_flags = {}, std::vector<std::string> args = {},
                  std::vector<std::string> env = {})
      : sim(std::move(sim_flags)), term(options(sim, std::move(args), std::move(env))) {}

  static testsupport::TerminalOptions options(const SimProcess& s, std::vector<std::string> args,
                                              std::vector<std::string> env) {
    testsupport::TerminalOptions o;
    o.argv = {DTCVIEW};
    for (auto& a : args) o.argv.push_back(std::move(a));
    // The record before a clear goes into the test's folder, never the user's.
    o.env = {"ALDL_PORT=" + s.link(), "XDG_STATE_HOME=" + s.dir() + "/state"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.cwd = s.dir();
    return o;
  }

  std::string log_path() const { return sim.dir() + "/abs_4.DAT"; }
  std::string clear_log() const { return sim.dir() + "/state/dtcview/loeschprotokoll.dat"; }
  // Row 49 begins with `head` and, when given, ends with `tail` (a long path is cut between).
  bool row49(std::string_view head, std::string_view tail = "") {
    return term.wait_for([&] {
      std::string row = term.row_text(49);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      return row.starts_with(head) && row.ends_with(tail);
    });
  }
  // Live diagnosis with the report shown, then Del and J.
  void clear_live() {
    ASSERT_TRUE(term.wait_for_text("M E N U E"));
    term.send(keys::kPgDn);
    ASSERT_TRUE(term.wait_for_text("34=Left rear wheel speed"));
    term.send(keys::kDel);
    ASSERT_TRUE(term.wait_for_text("<J><N>???"));
    term.send("J");
  }
  int frames_named(const std::string& name) const {
    int n = 0;
    for (const auto& t : sim.trace()) n += t.name == name;
    return n;
  }
  bool row_starts(int row, std::string_view text) const {
    return term.row_text(row).rfind(text, 0) == 0;
  }
  // The text of n cells from (column, row): row_text is UTF-8, so box glyphs shift its bytes.
  std::string cells(int column, int row, int n) const {
    std::string out;
    for (int c = column; c < column + n; ++c) out += term.cell(c, row).utf8;
    return out;
  }
  bool restored() const { return !term.alternate_screen() && term.cursor_visible(); }

  SimProcess sim;
  TerminalHarness term;
};

TEST(Dtcview, StartsWithBannerPortAndMenuAndEscQuitsSilently) {
  Viewer v;
  // The screen may reach the terminal in several writes: wait for its last row.
  ASSERT_TRUE(v.term.wait_for([&] { return v.term.cell(55, 28).utf8 == "┘"; }));
  EXPECT_TRUE(v.row_starts(1, "DELCO VI ABS U-VANS 92-95        by dtcview"));
  EXPECT_EQ(v.term.row_text(2).substr(59, 19), "dtcview@example.org");
  EXPECT_TRUE(v.row_starts(3, std::string(80, '=')));
  EXPECT_TRUE(v.row_starts(6, "Nicht aktuelle DTCs bleiben die naechsten 100 Starts gespeichert."));
  EXPECT_TRUE(v.row_starts(8, "COM1"));
  EXPECT_EQ(v.term.cell(25, 20).utf8, "┌");
  EXPECT_EQ(v.term.cell(55, 28).utf8, "┘");
  EXPECT_EQ(v.cells(34, 20, 11), " M E N U E ");
  EXPECT_EQ(v.term.cell(34, 20).fg, kYellow);
  EXPECT_EQ(v.term.cell(34, 20).bg, kBlue);
  EXPECT_TRUE(v.term.screen_contains("<BILD↑> DATEI NEU LADEN"));
  EXPECT_TRUE(v.term.screen_contains("<BILD↓> ECHTZEIT-DIAGNOSE"));
  EXPECT_TRUE(v.term.screen_contains("<ESC>   BEENDEN"));
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
  EXPECT_TRUE(v.restored());
  EXPECT_EQ(v.term.current_modes().c_lflag, v.term.initial_modes().c_lflag);
  EXPECT_TRUE(v.sim.trace().empty());  // nothing on the line
}

TEST(Dtcview, MenuRedrawsForOtherKeysAndPlainQStartsLive) {
  Viewer v;
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send("i");
  ASSERT_TRUE(v.term.wait_for([&] { return !v.term.screen_contains("DELCO"); }));
  EXPECT_TRUE(v.term.screen_contains("M E N U E"));  // alone on a cleared screen
  v.term.send(keys::kF1);
  v.term.settle();
  EXPECT_TRUE(v.term.screen_contains("M E N U E"));
  EXPECT_TRUE(v.sim.trace().empty());
  v.term.send("Q");
  ASSERT_TRUE(v.term.wait_for_text("Nr:0"));
  EXPECT_TRUE(
      v.row_starts(1, "34=Left rear wheel speed sensor circuit open or short to grd/batt: "));
  EXPECT_TRUE(v.row_starts(2, "  5 mal aufgetreten"));
  EXPECT_TRUE(v.row_starts(5, "95=Brake switch circuit open: "));
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

TEST(Dtcview, SilentModuleShowsNoConnectionAndAKeyEndsThePollAndPauses) {
  Viewer v({"--silent"});
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgDn);
  ASSERT_TRUE(v.term.wait_for_text("keine Verbindung !!"));
  EXPECT_TRUE(v.row_starts(1, "keine Verbindung !!"));
  ASSERT_TRUE(v.term.wait_for_text("Echo, keine Antwort"));
  EXPECT_TRUE(v.row_starts(49, "noch keine gueltige Antwort - Echo, keine Antwort"));
  // A plain key ends the poll at once. Nothing complete ever came: the no-connection text
  // stays (no report made of the empty buffer), and the status row shows the pause.
  v.term.send("x");
  ASSERT_TRUE(
      v.term.wait_for([&] { return v.row_starts(49, "PAUSE - weiter mit beliebiger Taste"); }));
  EXPECT_TRUE(v.row_starts(1, "keine Verbindung !!"));
  EXPECT_FALSE(v.term.screen_contains("kein ABS-DTC gespeichert !"));
  const int polls = v.frames_named("message4");
  v.term.settle(std::chrono::milliseconds(1500), std::chrono::milliseconds(3000));
  EXPECT_TRUE(v.row_starts(49, "PAUSE"));  // frozen
  EXPECT_LE(v.frames_named("message4"), polls + 1);
  v.term.send("y");  // ends the pause; polling goes on
  ASSERT_TRUE(v.term.wait_for([&] { return v.row_starts(49, "noch keine gueltige Antwort"); }));
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

// The reply comes late, so a key always ends a poll before its frame is complete: the screen
// keeps the last report of a complete frame, and row 49 says the screen is paused.
TEST(Dtcview, AKeyDuringAPollKeepsTheLastGoodReportAndShowsThePause) {
  Viewer v({"--reply-delay", "300"});
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgDn);
  ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));
  ASSERT_TRUE(v.term.wait_for_text("letzte gueltige Antwort vor "));
  v.term.send("x");
  ASSERT_TRUE(
      v.term.wait_for([&] { return v.row_starts(49, "PAUSE - weiter mit beliebiger Taste"); }));
  EXPECT_TRUE(v.row_starts(1, "34=Left rear wheel speed"));
  EXPECT_TRUE(v.row_starts(5, "95=Brake switch circuit open: "));
  EXPECT_FALSE(v.term.screen_contains("kein ABS-DTC gespeichert !"));
  v.term.send("y");
  ASSERT_TRUE(v.term.wait_for([&] { return v.row_starts(49, "letzte gueltige Antwort vor "); }));
  EXPECT_TRUE(v.row_starts(1, "34=Left rear wheel speed"));
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

// A cut or damaged reply is named on the status row; a damaged one is still drawn.
TEST(Dtcview, LinkFaultsAreNamedOnTheStatusRow) {
  struct Case {
    std::vector<std::string> flags;
    std::string row;
    std::string row1;
  } cases[] = {
      {{"--cut-after", "20"},
       "noch keine gueltige Antwort - Antwort nach 20 von 38 Bytes abgebrochen",
       std::string(80, ' ')},
      {{"--cut-after", "37"},
       "noch keine gueltige Antwort - Antwort nach 37 von 38 Bytes abgebrochen",
       std::string(80, ' ')},
      {{"--cut-after", "30"},
       "noch keine gueltige Antwort - Antwort nach 30 von 38 Bytes abgebrochen",
       std::string(80, ' ')},
      // The report is drawn from the reply that failed its checksum: the row says so, and
      // that no sound reply came yet.
      {{"--bad-checksum"},
       "Bericht aus Antwort mit falscher Pruefsumme - noch keine gueltige Antwort",
       "34=Left rear wheel speed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.front());
    Viewer v(c.flags);
    ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
    v.term.send(keys::kPgDn);
    ASSERT_TRUE(v.term.wait_for([&] { return v.row_starts(49, c.row); }));
    EXPECT_TRUE(v.row_starts(1, c.row1));
    v.term.send(keys::kEsc);
    EXPECT_EQ(v.term.wait_exit(), 0);
  }
}

TEST(Dtcview, ClearingAsksAndSendsNineClearFramesOnlyOnJ) {
  Viewer v;
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgDn);
  ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));
  v.term.send(keys::kDel);
  ASSERT_TRUE(v.term.wait_for_text("Wirklich alle gespeicherte ABS-DTCs loeschen <J><N>???"));
  v.term.send("n");
  ASSERT_TRUE(v.term.wait_for_text("Loeschen aller gespeicherten DTCs mit <ENTF>"));
  EXPECT_EQ(v.frames_named("clear"), 0);
  v.term.send(keys::kDel);
  ASSERT_TRUE(v.term.wait_for_text("<J><N>???"));
  v.term.send("j");
  ASSERT_TRUE(v.sim.wait_for_trace([](const auto& t) {
    int n = 0;
    for (const auto& l : t) n += l.name == "clear";
    return n >= 9;
  }));
  // The controller forgot its codes: the next report is empty.
  ASSERT_TRUE(v.term.wait_for_text("kein ABS-DTC gespeichert !"));
  EXPECT_EQ(v.frames_named("clear"), 9);
  for (const auto& t : v.sim.trace()) {
    if (t.name == "clear") {
      EXPECT_EQ(t.hex(), "F9 56 0A A7");
    }
  }
  v.term.send(keys::kDel);
  ASSERT_TRUE(v.term.wait_for_text("<J><N>???"));
  v.term.send(keys::kEsc);  // Esc as the answer ends the program
  EXPECT_EQ(v.term.wait_exit(), 0);
  EXPECT_EQ(v.frames_named("clear"), 9);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// J first appends the report to the log of clears, with its time, synced before the first
// clear frame; row 49 then says where it went and that the codes are gone.
TEST(Dtcview, AClearIsRecordedBeforeItsFramesAndRow49SaysTheCodesAreGone) {
  Viewer v;
  v.clear_live();
  ASSERT_TRUE(v.row49("3 Codes geloescht - gesichert: ", "/dtcview/loeschprotokoll.dat"))
      << v.term.row_text(49);
  EXPECT_TRUE(v.term.screen_contains("kein ABS-DTC gespeichert !"));  // the report as drawn
  EXPECT_EQ(v.frames_named("clear"), 9);
  const std::string log = file_bytes(v.clear_log());
  ASSERT_EQ(log.size(), 38u);
  EXPECT_EQ(log.substr(0, 4), "\xF9\x78\x01\x04");
  EXPECT_EQ(static_cast<std::uint8_t>(log[13]), 0x34);  // the report before the clear
  // Its time-index entry: a capture time (wall clock) and the clear's number 1.
  const std::string index = file_bytes(v.sim.dir() + "/state/dtcview/loeschprotokoll.tim");
  ASSERT_EQ(index.size(), 16u);
  std::int64_t us = 0;
  for (int i = 7; i >= 0; --i) us = (us << 8) | static_cast<std::uint8_t>(index[i]);
  EXPECT_EQ(index[8], 1);
  // The record was on disk before the first clear frame reached the line: its file's change
  // time against the trace's clock (the nine frames take 9 x 15 ms, so a record written after
  // them would be well over 100 ms late).
  struct stat st {};
  ASSERT_EQ(stat(v.clear_log().c_str(), &st), 0);
  timespec real{}, mono{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const auto ms = [](const timespec& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  const double real_minus_mono_ms = ms(real) - ms(mono);
  const double written_ms = ms(st.st_mtim);
  double first_clear_ms = 0;
  for (const auto& t : v.sim.trace()) {
    if (t.name == "clear") {
      first_clear_ms = t.ms + real_minus_mono_ms;
      break;
    }
  }
  EXPECT_LT(written_ms, first_clear_ms + 60) << "written " << written_ms - first_clear_ms << " ms after";
  EXPECT_LE(static_cast<double>(us) / 1000.0, written_ms + 10);
  EXPECT_GT(static_cast<double>(us) / 1000.0, written_ms - 60'000);
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

// A state folder that cannot be made (its place is a file): nothing is sent until a second J
// on row 49, which says nothing was recorded.
TEST(Dtcview, AnUnwritableStateFolderStopsTheClearUntilTheSecondJ) {
  SimProcess sim_dir_owner;  // only for a folder of the test's own
  Viewer v({}, {}, {"XDG_STATE_HOME=" + sim_dir_owner.dir() + "/file"});
  std::ofstream(sim_dir_owner.dir() + "/file") << "not a folder";
  v.clear_live();
  // The folder that could not be made is named whole; its reason has no room beside it.
  const std::string folder = sim_dir_owner.dir() + "/file/dtcview";
  ASSERT_TRUE(v.row49("nichts gesichert (" + folder + ") - trotzdem loeschen <J><N>?"))
      << v.term.row_text(49);
  v.term.settle();
  EXPECT_EQ(v.frames_named("clear"), 0);
  v.term.send("n");
  ASSERT_TRUE(v.row49("nicht geloescht, nichts gesichert (" + folder, ")")) << v.term.row_text(49);
  EXPECT_EQ(v.frames_named("clear"), 0);
  // A key typed before the question is drawn again would be dropped: the report comes first.
  ASSERT_TRUE(v.term.wait_for([&] { return v.row_starts(1, "34=Left rear wheel speed"); }));
  v.term.send(keys::kDel);
  ASSERT_TRUE(v.term.wait_for_text("<J><N>???"));
  v.term.send("j");
  ASSERT_TRUE(v.row49("nichts gesichert ("));
  v.term.send("j");
  ASSERT_TRUE(v.row49("3 Codes geloescht - nichts gesichert")) << v.term.row_text(49);
  EXPECT_EQ(v.frames_named("clear"), 9);
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

// Keys typed in one burst with Del were pressed before either question stood on the screen:
// they answer neither, and only keys typed after each question clear.
TEST(Dtcview, KeysTypedAheadNeverAnswerTheClearQuestions) {
  SimProcess sim_dir_owner;
  Viewer v({}, {}, {"XDG_STATE_HOME=" + sim_dir_owner.dir() + "/file"});
  std::ofstream(sim_dir_owner.dir() + "/file") << "not a folder";
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgDn);
  ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));
  v.term.send(std::string(keys::kDel) + "JJjj");
  ASSERT_TRUE(v.term.wait_for_text("<J><N>???"));
  v.term.settle();
  EXPECT_TRUE(v.term.screen_contains("<J><N>???"));  // still asked
  EXPECT_FALSE(v.term.screen_contains("trotzdem loeschen"));
  EXPECT_EQ(v.frames_named("clear"), 0);
  v.term.send("jjj");  // the first answers; the two after it were typed before the second
  ASSERT_TRUE(v.row49("nichts gesichert (")) << v.term.row_text(49);
  v.term.settle();
  EXPECT_EQ(v.frames_named("clear"), 0);
  v.term.send("j");
  ASSERT_TRUE(v.row49("3 Codes geloescht - nichts gesichert")) << v.term.row_text(49);
  EXPECT_EQ(v.frames_named("clear"), 9);
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

TEST(Dtcview, AControllerThatKeepsItsCodesIsNamedOnRow49) {
  Viewer v({"--ignore-clear"});
  v.clear_live();
  ASSERT_TRUE(v.row49("3 Codes noch gespeichert: Loeschen hat nicht gewirkt - gesichert: "))
      << v.term.row_text(49);
  EXPECT_TRUE(v.row_starts(1, "34=Left rear wheel speed"));  // the report as drawn
  EXPECT_EQ(v.frames_named("clear"), 9);
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

TEST(Dtcview, ReplayNamesTheRecordsTimeAndRunFromTheIndexBesideTheLog) {
  Viewer v({}, {"10"}, {"TZ=CET-1CEST,M3.5.0,M10.5.0/3"});
  write_log(v.log_path(), {one_code_record(0x21), one_code_record(0x22)});
  // One entry, 2026-06-01 10:00:00.250 UTC in run 3; the second record has none.
  std::string entry(16, '\0');
  const std::int64_t us = 1'780'308'000'250'000;
  for (int i = 0; i < 8; ++i) entry[i] = static_cast<char>((us >> (8 * i)) & 0xFF);
  entry[8] = 3;
  entry[12] = 7;
  std::ofstream(v.sim.dir() + "/ABS_4.TIM", std::ios::binary) << entry;
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.term.wait_for([&] {
    return v.row_starts(49, "abs_4.DAT: Datensatz 1 von 2 - 01.06.2026 12:00:00 Aufnahme 3");
  })) << v.term.row_text(49);
  ASSERT_TRUE(v.term.wait_for([&] {
    return v.row_starts(49, "abs_4.DAT: Datensatz 2 von 2 - Zeit unbekannt");
  })) << v.term.row_text(49);
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

// An index that datrak cannot have written is trusted up to its first broken entry: from there
// on row 49 gives no time or run of it, and says the index is damaged.
TEST(Dtcview, ReplayTrustsADamagedIndexOnlyUpToItsDamage) {
  const std::vector<Record> log = {one_code_record(0x21), one_code_record(0x22),
                                   one_code_record(0x23)};
  std::string run_cannot_go_on;  // run 3, then run 4294967295, then run 3 again
  for (const std::uint32_t run : {3u, 0xFFFFFFFFu, 3u}) {
    std::string entry(16, '\0');
    const std::int64_t us = 1'780'308'000'250'000;  // 2026-06-01 10:00:00.250 UTC
    for (int i = 0; i < 8; ++i) entry[i] = static_cast<char>((us >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i) entry[8 + i] = static_cast<char>((run >> (8 * i)) & 0xFF);
    entry[12] = static_cast<char>(run_cannot_go_on.size() / 16 + 1);
    run_cannot_go_on += entry;
  }
  std::string log_bytes;
  for (const Record& r : log) log_bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
  const std::string damaged = " - Zeit unbekannt - Zeitindex beschaedigt";
  const struct {
    const char* name;
    std::string index;
    std::string first;  // row 49 at record 1; records 2 and 3 lie past the damage
  } cases[] = {
      {"a run that no run can follow", run_cannot_go_on,
       "abs_4.DAT: Datensatz 1 von 3 - 01.06.2026 10:00:00 Aufnahme 3"},
      // Its second entry names run 0xFFFFFFFF; the first, of run 0, has a time from 1970.
      {"the log given as its own index", log_bytes,
       "abs_4.DAT: Datensatz 1 von 3 - 01.01.1970 00:01:07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v({}, {"10"}, {"TZ=UTC0"});
    write_log(v.log_path(), log);
    std::ofstream(v.sim.dir() + "/abs_4.tim", std::ios::binary) << c.index;
    ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
    v.term.send(keys::kPgUp);
    for (const std::string& row : {c.first, "abs_4.DAT: Datensatz 2 von 3" + damaged,
                                   "abs_4.DAT: Datensatz 3 von 3" + damaged}) {
      EXPECT_TRUE(v.term.wait_for([&] {
        std::string shown = v.term.row_text(49);
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        return shown == row;
      })) << v.term.row_text(49);
    }
    v.term.send(keys::kEsc);
    EXPECT_EQ(v.term.wait_exit(), 0);
  }
}

// A log on a stick, by path (with --log, or as dtcdump takes its file): its own time index
// beside it, its name and time on row 49, and never the abs_4.DAT of the working directory.
TEST(Dtcview, LogByPathReplaysAFileElsewhereWithItsTime) {
  SimProcess stick;  // a folder of its own, away from the viewer's working directory
  const std::string dir = stick.dir() + "/Kunde Meier";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string log = dir + "/fahrt_vom_dienstag.dat";
  write_log(log, {one_code_record(0x21)});
  std::string entry(16, '\0');
  const std::int64_t us = 1'780'308'000'250'000;  // 2026-06-01 10:00:00.250 UTC
  for (int i = 0; i < 8; ++i) entry[i] = static_cast<char>((us >> (8 * i)) & 0xFF);
  entry[8] = 2;
  std::ofstream(dir + "/FAHRT_VOM_DIENSTAG.TIM", std::ios::binary) << entry;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--log", log, "10"}, std::vector<std::string>{log, "10"}}) {
    SCOPED_TRACE(args[0]);
    Viewer v({}, args, {"TZ=UTC0"});
    write_log(v.log_path(), {one_code_record(0x22)});  // not the one named
    ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
    v.term.send(keys::kPgUp);
    ASSERT_TRUE(
        v.row49("fahrt_vom_dienstag.dat: Datensatz 1 von 1 - 01.06.2026 10:00:00 Aufnahme 2"))
        << v.term.row_text(49);
    EXPECT_TRUE(v.row_starts(1, "21="));
    v.term.send(keys::kEsc);
    EXPECT_EQ(v.term.wait_exit(), 0);
  }
}

// The box keeps its text and frame; row 49 names the folder that was searched. A log named on
// the command line that is missing is never stood in for by the abs_4.DAT of the working
// directory, which every case but the first has.
TEST(Dtcview, AMissingLogNamesTheFolderSearchedOnRow49) {
  struct Case {
    std::vector<std::string> args;
    std::string box;
    std::string folder;  // "" : the viewer's working directory; relative: below it
  } cases[] = {
      {{}, "abs_4.DAT nicht gefunden !", ""},
      {{"--log", "/nowhere/fahrt.dat"}, "fahrt.dat nicht gefunden !", "/nowhere"},
      // A mistyped file as the first word: its own name, never abs_4.DAT in its place.
      {{"fahrt.dat"}, "fahrt.dat nicht gefunden !", ""},
      {{"stick/fahrt.dat", "0.5"}, "fahrt.dat nicht gefunden !", "stick"},
      // A long name gives up its start to end inside the frame, as on row 49.
      {{"--log", "/nowhere/fahrt_vom_dienstag_kunde_meier.dat"},
       "...nde_meier.dat nicht gefunden !",
       "/nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box + (c.args.empty() ? "" : " " + c.args[0]));
    Viewer v({}, c.args);
    if (!c.args.empty()) write_log(v.log_path(), {one_code_record(0x22)});
    ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
    v.term.send(keys::kPgUp);
    ASSERT_TRUE(v.term.wait_for_text(" weiter mit Taste "));
    EXPECT_EQ(v.cells(27, 25, static_cast<int>(c.box.size())), c.box);
    EXPECT_EQ(v.cells(34, 20, 11), " E R R O R ");
    EXPECT_EQ(v.cells(60, 25, 1), "│");  // the frame stands
    EXPECT_EQ(v.cells(21, 26, 39), std::string(39, ' '));
    const std::string folder = c.folder.empty()          ? v.sim.dir()
                               : c.folder.front() == '/' ? c.folder
                                                         : v.sim.dir() + "/" + c.folder;
    ASSERT_TRUE(v.row49("gesucht in " + folder)) << v.term.row_text(49);
    v.term.send("x");
    ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));
    v.term.send(keys::kEsc);
    EXPECT_EQ(v.term.wait_exit(), 0);
  }
}

// While datrak records from the cable, live diagnosis names it and what it sees on the line,
// from the state file beside its log, as aldlprobe does; the row is looked at again while the
// viewer waits, so it follows datrak's view.
TEST(Dtcview, WhileDatrakRecordsRow49NamesItAndWhatItSees) {
  const struct Case {
    std::vector<std::string> sim_flags;
    const char* state_line;  // in abs_4.sta once datrak has judged its polls
    const char* row_tail;
  } cases[] = {
      {{}, "link = sound", " belegt - sieht: gueltige Antworten"},
      {{"--silent"}, "fault = echo_no_reply", " belegt - sieht: keine Antwort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state_line);
    SimProcess sim(c.sim_flags);
    ASSERT_TRUE(sim.ok());
    testsupport::ChildProcess datrak({DATRAK}, {"ALDL_PORT=" + sim.link(), "ALDL_DRIVE_A=" + sim.dir()});
    // Each poll is a line of the trace: the state file is looked at as they come.
    ASSERT_TRUE(sim.wait_for_trace([&](const auto&) {
      std::ifstream in(sim.dir() + "/abs_4.sta");
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      return text.find(c.state_line) != std::string::npos;
    }));
    TerminalHarness term(Viewer::options(sim, {}, {}));
    ASSERT_TRUE(term.wait_for_text("M E N U E"));
    term.send(keys::kPgDn);
    // The test's long device path leaves no room for the pid on the row; the line at the end
    // names it.
    ASSERT_TRUE(term.wait_for([&] {
      std::string row = term.row_text(49);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      return row.starts_with("COM1 = " + sim.link() + " von datrak") && row.ends_with(c.row_tail);
    })) << term.row_text(49);
    term.send(keys::kEsc);
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_NE(term.output().find("in use by another program (datrak (pid " +
                                 std::to_string(datrak.pid()) + "))"),
              std::string::npos);
  }
}

TEST(Dtcview, LogFromStandardInputIsRefusedWithTheReason) {
  Viewer v({}, {"--log", "-"});
  EXPECT_EQ(v.term.wait_exit(), 2);
  EXPECT_NE(v.term.output().find("--log cannot read standard input"), std::string::npos);
}

// English on request: the menu, the report, the question and row 49 in English, every text in
// the place of its German one.
TEST(Dtcview, EnglishOnRequestKeepsTheLayout) {
  const std::string catalogue = "DTCVIEW_LOCALEDIR=" DTCVIEW_LOCALE_BUILD_DIR;
  Viewer de({}, {}, {catalogue, "LANGUAGE=en"});  // a user's gettext setting changes nothing
  Viewer en({}, {"--lang", "en"}, {catalogue});
  for (Viewer* v : {&de, &en}) {
    ASSERT_TRUE(v->term.wait_for([&] { return v->term.cell(55, 28).utf8 == "┘"; }));
  }
  EXPECT_EQ(en.cells(35, 20, 9), " M E N U ");
  EXPECT_EQ(en.cells(27, 22, 22), "<PAGE↑> REPLAY THE LOG");
  EXPECT_EQ(en.cells(27, 24, 22), "<PAGE↓> LIVE DIAGNOSIS");
  EXPECT_EQ(en.cells(27, 26, 12), "<ESC>   QUIT");
  EXPECT_TRUE(en.row_starts(4, "shows the first five and the last ABS faults stored"));
  EXPECT_TRUE(de.row_starts(4, "gibt die ersten fuenf"));
  for (int row : {1, 2, 3, 7}) EXPECT_EQ(en.term.row_text(row), de.term.row_text(row)) << row;
  EXPECT_TRUE(en.row_starts(8, "COM1 = "));
  for (Viewer* v : {&de, &en}) v->term.send(keys::kPgDn);
  ASSERT_TRUE(en.term.wait_for_text("No:0"));
  ASSERT_TRUE(de.term.wait_for_text("Nr:0"));
  ASSERT_TRUE(en.row49("last valid reply, age 0."));
  EXPECT_TRUE(en.row_starts(1, "34=Left rear wheel speed sensor circuit open or short to grd/batt: "));
  EXPECT_TRUE(en.row_starts(2, "  occurred 5 times"));
  EXPECT_TRUE(en.row_starts(3, "  first occurred 87 starts ago,  last occurred 2 starts ago"));
  EXPECT_TRUE(en.row_starts(13, "no further ABS DTCs stored !"));
  EXPECT_TRUE(en.row_starts(28, "Status at the last stored DTC:"));
  EXPECT_TRUE(en.row_starts(50, "Clear all stored DTCs with <DEL>"));
  // The same rows hold text, and the status panel and the record number stand where they did.
  for (int row = 1; row <= 50; ++row) {
    if (row == 49) continue;
    const bool en_blank = en.term.row_text(row).find_first_not_of(' ') == std::string::npos;
    const bool de_blank = de.term.row_text(row).find_first_not_of(' ') == std::string::npos;
    EXPECT_EQ(en_blank, de_blank) << row;
    if (row >= 29 && row <= 37) {
      EXPECT_EQ(en.term.row_text(row), de.term.row_text(row)) << row;
    }
  }
  EXPECT_EQ(en.cells(70, 50, 4), "No:0");
  EXPECT_EQ(de.cells(70, 50, 4), "Nr:0");
  // The question takes Y; J is no answer in English.
  en.term.send(keys::kDel);
  ASSERT_TRUE(en.term.wait_for_text("Really clear all stored ABS DTCs <Y><N>???"));
  en.term.send("j");
  ASSERT_TRUE(en.term.wait_for_text("Clear all stored DTCs with <DEL>"));
  EXPECT_EQ(en.frames_named("clear"), 0);
  en.term.send(keys::kDel);
  ASSERT_TRUE(en.term.wait_for_text("<Y><N>???"));
  en.term.send("Y");
  ASSERT_TRUE(en.row49("3 codes cleared - recorded: ")) << en.term.row_text(49);
  EXPECT_EQ(en.frames_named("clear"), 9);
  for (Viewer* v : {&de, &en}) {
    v->term.send(keys::kEsc);
    EXPECT_EQ(v->term.wait_exit(), 0);
  }
}

TEST(Dtcview, EnglishFromTheEnvironmentAndABadLanguageRefused) {
  Viewer v({}, {"10"}, {"DTCVIEW_LANG=en", "DTCVIEW_LOCALEDIR=" DTCVIEW_LOCALE_BUILD_DIR, "TZ=UTC0"});
  write_log(v.log_path(), {one_code_record(0x21), one_code_record(0x22)});
  std::string entry(16, '\0');
  const std::int64_t us = 1'780'308'000'250'000;  // 2026-06-01 10:00:00.250 UTC, run 3
  for (int i = 0; i < 8; ++i) entry[i] = static_cast<char>((us >> (8 * i)) & 0xFF);
  entry[8] = 3;
  std::ofstream(v.sim.dir() + "/abs_4.tim", std::ios::binary) << entry;
  ASSERT_TRUE(v.term.wait_for_text("<ESC>   QUIT"));
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.row49("abs_4.DAT: record 1 of 2 - 2026-06-01 10:00:00 run 3")) << v.term.row_text(49);
  ASSERT_TRUE(v.row49("abs_4.DAT: record 2 of 2 - time unknown")) << v.term.row_text(49);
  // Row 50 comes after row 49 in the same refresh: waited for, not read at once.
  EXPECT_TRUE(v.term.wait_for_text("No:2"));
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
  Viewer bad({}, {"--lang", "fr"});
  EXPECT_EQ(bad.term.wait_exit(), 2);
  EXPECT_NE(bad.term.output().find("unknown language 'fr'"), std::string::npos);
}

// English asked for where no catalogue is: one line says so, and the run is German throughout,
// so the question shows <J><N> and J is the key that clears.
TEST(Dtcview, WithoutTheCatalogueOneLineSaysSoAndJConfirms) {
  SimProcess empty;  // a locale folder without the catalogue
  Viewer v({}, {"--lang", "en"}, {"DTCVIEW_LOCALEDIR=" + empty.dir()});
  ASSERT_TRUE(v.term.wait_for_text("<ESC>   BEENDEN"));
  v.clear_live();
  ASSERT_TRUE(v.row49("3 Codes geloescht - gesichert: ")) << v.term.row_text(49);
  EXPECT_EQ(v.frames_named("clear"), 9);
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
  const std::string said =
      "dtcview: no English catalogue (dtcview.mo) in " + empty.dir() + ": the texts stay German";
  const std::string out = v.term.output();
  ASSERT_NE(out.find(said), std::string::npos) << out;
  EXPECT_EQ(out.find(said, out.find(said) + 1), std::string::npos);  // once
}

TEST(Dtcview, ReplayShowsTheCode21RecordCellForCell) {
  Viewer v({}, {"100"});  // a slow replay: each pass shows for about 3 s
  write_log(v.log_path(), {code21_record()});
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.term.wait_for_text("Nr:1"));
  EXPECT_EQ(v.term.row_text(1).substr(0, 31), "21=Left front wheel speed = 0: ");
  EXPECT_EQ(v.term.cell(31, 1).bg, kRed);
  EXPECT_EQ(v.term.cell(32, 1).bg, kBlue);
  EXPECT_TRUE(v.row_starts(2, "  3 mal aufgetreten"));
  EXPECT_TRUE(
      v.row_starts(3, "  zuerst  aufgetreten vor 15 Starts,  zuletzt aufgetreten vor 1 Starts"));
  EXPECT_TRUE(v.row_starts(10, std::string(79, '-') + " "));
  EXPECT_TRUE(v.row_starts(12, "21=Left front wheel speed = 0 "));
  EXPECT_TRUE(v.row_starts(29, "               BRAKE SWITCH STATE     ON"));
  EXPECT_TRUE(v.row_starts(34, "                         ABS MODE    YES"));
  EXPECT_TRUE(v.row_starts(37, "           ABS REFERENCE VELOCITY  28 KMH"));
  // Replay leaves the clearing hint off; the status row names the record.
  EXPECT_EQ(v.term.row_text(50).substr(0, 69), std::string(69, ' '));
  EXPECT_EQ(v.term.row_text(50).substr(69, 4), "Nr:1");
  EXPECT_TRUE(v.row_starts(49, "abs_4.DAT: Datensatz 1 von 1"));
  EXPECT_EQ(v.term.cell(1, 49).bg, kBlue);
  EXPECT_EQ(v.term.cell(1, 49).fg, kYellow);
  EXPECT_TRUE(v.sim.trace().empty());  // replay sends nothing
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

TEST(Dtcview, RecordNumbersThroughTheEndPgUpAndPgDn) {
  Viewer v({}, {"10"});  // about 0.3 s a pass
  write_log(v.log_path(), {one_code_record(0x21), one_code_record(0x22), one_code_record(0x23)});
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.term.wait_for_text("Nr:3"));
  EXPECT_TRUE(v.row_starts(1, "23="));
  ASSERT_TRUE(v.term.wait_for_text("Nr:0"));  // the pass at the end of the file
  EXPECT_TRUE(v.row_starts(1, "keine weiteren ABS-DTCs gespeichert !"));
  ASSERT_TRUE(v.term.wait_for_text("Nr:2"));
  // PgUp: the file from its first record again, the number going on.
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.term.wait_for([&] {
    const std::string nr = v.term.row_text(50).substr(69, 5);
    return v.row_starts(1, "21=") && (nr == "Nr:3 " || nr == "Nr:4 ");
  }));
  // PgDn: live, record number 0; PgUp again: record 1 numbered 1.
  v.term.send(keys::kPgDn);
  // Both rows of the same report: the terminal may get them in separate writes.
  ASSERT_TRUE(v.term.wait_for([&] {
    return v.row_starts(1, "34=Left rear wheel speed") &&
           v.term.row_text(50).substr(69, 5) == "Nr:0 ";
  }));
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(
      v.term.wait_for([&] { return v.row_starts(1, "21=") && v.term.screen_contains("Nr:1"); }));
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

// A log cut inside its last record (a full disk while logging) replays its whole records.
TEST(Dtcview, IncompleteTailEndsTheFileInsteadOfTheProgram) {
  Viewer v({}, {"5"});
  write_log(v.log_path(), {one_code_record(0x21), one_code_record(0x22)}, 17);
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.term.wait_for_text("Nr:2"));
  ASSERT_TRUE(v.term.wait_for_text("Nr:0"));
  ASSERT_TRUE(v.term.wait_for_text("Nr:1"));
  EXPECT_TRUE(v.term.running());
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

TEST(Dtcview, MissingLogGivesTheErrorBoxThenLiveAndPgUpLaterRetries) {
  Viewer v({}, {"5"});
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.term.wait_for_text(" weiter mit Taste "));  // the box's last row
  EXPECT_EQ(v.cells(27, 25, 26), "abs_4.DAT nicht gefunden !");
  EXPECT_EQ(v.term.cell(27, 25).bg, kRed);
  EXPECT_EQ(v.term.cell(27, 25).fg, kYellow);
  EXPECT_EQ(v.cells(34, 20, 11), " E R R O R ");
  EXPECT_EQ(v.cells(31, 30, 18), " weiter mit Taste ");
  v.term.send("x");
  ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));  // live diagnosis
  // PgUp in the main loop while the log is still missing: the box again, then live again.
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.term.wait_for_text("nicht gefunden !"));
  v.term.send("x");
  ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));
  EXPECT_TRUE(v.term.running());
  // The log appears (ABS_4.dat: any letter case): PgUp replays it.
  write_log(v.sim.dir() + "/ABS_4.dat", {one_code_record(0x22)});
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(
      v.term.wait_for([&] { return v.row_starts(1, "22=") && v.term.screen_contains("Nr:1"); }));
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

// Leaving the menu for live diagnosis never names the log; PgUp later must not end the program.
TEST(Dtcview, PgUpWithoutAChosenLogShowsTheBoxAndCarriesOn) {
  Viewer v;
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgDn);
  ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.term.wait_for_text("abs_4.DAT nicht gefunden !"));
  v.term.send("x");
  ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

// The line carries other traffic all the time (nothing silences it in replay): every record
// still shows, the bytes are dropped and counted.
TEST(Dtcview, ReplayIsApartFromTheLine) {
  Viewer v({"--chatter"}, {"10"});
  write_log(v.log_path(), {one_code_record(0x21), one_code_record(0x22), one_code_record(0x23)});
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgUp);
  for (const char* nr : {"Nr:1", "Nr:2", "Nr:3"}) ASSERT_TRUE(v.term.wait_for_text(nr)) << nr;
  ASSERT_TRUE(v.term.wait_for([&] {
    return v.row_starts(1, "21=") && v.term.screen_contains("Nr:1") &&
           v.term.row_text(49).find("Bytes verworfen") != std::string::npos;
  }));
  EXPECT_TRUE(v.row_starts(49, "abs_4.DAT: Datensatz 1 von 3 - Leitung: "));
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

TEST(Dtcview, DelInReplaySendsNothingAndSaysWhy) {
  Viewer v({}, {"10"});
  write_log(v.log_path(), {one_code_record(0x21), one_code_record(0x22)});
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.term.wait_for_text("Nr:1"));
  v.term.send(keys::kDel);
  ASSERT_TRUE(v.term.wait_for_text("Loeschen nur in der Echtzeit-Diagnose: <BILD↓>"));
  EXPECT_FALSE(v.term.screen_contains("<J><N>???"));
  ASSERT_TRUE(v.term.wait_for_text("Nr:2"));  // replay goes on
  v.term.settle();
  EXPECT_TRUE(v.sim.trace().empty());
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

TEST(Dtcview, AMissingDeviceIsNamedOnScreen) {
  testsupport::TerminalOptions o;
  o.argv = {DTCVIEW};
  o.env = {"ALDL_PORT=/nonexistent/aldl"};
  TerminalHarness term(o);
  const std::string why = "COM1 = /nonexistent/aldl nicht zu oeffnen (no such file or directory)";
  ASSERT_TRUE(term.wait_for_text(why));
  EXPECT_EQ(term.row_text(8).substr(0, 25), "COM1 = /nonexistent/aldl ");
  EXPECT_EQ(term.row_text(49).substr(0, why.size()), why);
  term.send(keys::kPgDn);
  ASSERT_TRUE(term.wait_for_text("keine Verbindung !!"));
  // The status row is written after the no-connection text: wait for it, not just look.
  EXPECT_TRUE(term.wait_for([&] { return term.row_text(49).substr(0, why.size()) == why; }));
  term.send(keys::kEsc);
  EXPECT_EQ(term.wait_exit(), 0);
}

TEST(Dtcview, ADeviceThatGoesAndComesBackIsNamedOnScreen) {
  Viewer v({"--hangup-after", "3", "--replug-after", "1500"});
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgDn);
  ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));
  const std::string device = "COM1 = " + v.sim.link();
  ASSERT_TRUE(v.term.wait_for([&] { return v.row_starts(49, device + " ist weg ("); }));
  ASSERT_TRUE(v.term.wait_for([&] { return v.row_starts(49, device + " wieder da"); }));
  // Each later unplug is named at once, though the news of the device back was shown only a
  // few polls before; the settled screen is one whole pass.
  for (int unplug = 2; unplug <= 3; ++unplug) {
    SCOPED_TRACE(unplug);
    ASSERT_TRUE(v.term.wait_for([&] { return v.row_starts(1, "34=Left rear wheel speed"); }));
    ASSERT_TRUE(v.term.wait_for([&] { return v.row_starts(1, "keine Verbindung !!"); }));
    v.term.settle();
    EXPECT_TRUE(v.row_starts(49, device + " ist weg (")) << v.term.row_text(49);
  }
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

// Alt-x is an extended key as on the PC (0, then its scan code), not Esc.
TEST(Dtcview, AltXQuitsNeitherTheMenuNorTheLoop) {
  Viewer v;
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send("\x1bx");
  ASSERT_TRUE(v.term.wait_for([&] { return !v.term.screen_contains("DELCO"); }));
  EXPECT_TRUE(v.term.screen_contains("M E N U E"));  // shown again
  v.term.send(keys::kPgDn);
  ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));
  v.term.send("\x1bx");
  v.term.settle();
  EXPECT_TRUE(v.term.running());
  EXPECT_FALSE(v.term.screen_contains("PAUSE"));  // an extended key does nothing
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

// Keys typed ahead that the viewer never reads are left in the terminal for the shell.
TEST(Dtcview, TypedAheadKeysStayForTheShell) {
  Viewer v({}, {});
  write_log(v.log_path(), {one_code_record(0x21)});
  testsupport::TerminalOptions o;
  // A pause count beyond 32 bits ends the viewer at its first replay pass (error 207).
  o.argv = {"/bin/sh", "-c", "\"$DTCVIEW\" 1e12; read -r line; echo \"shell got: $line\""};
  o.env = {"ALDL_PORT=" + v.sim.link(), std::string("DTCVIEW=") + DTCVIEW};
  o.cwd = v.sim.dir();
  TerminalHarness term(o);
  ASSERT_TRUE(term.wait_for_text("M E N U E"));
  term.send(std::string(keys::kPgUp) + "left\n");
  ASSERT_TRUE(term.wait_for_text("shell got: left"));
  EXPECT_EQ(term.wait_exit(), 0);
}

TEST(Dtcview, ReadOnlyLogReplays) {
  Viewer v({}, {"100"});
  write_log(v.log_path(), {one_code_record(0x21)});
  chmod(v.log_path().c_str(), 0444);
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgUp);
  ASSERT_TRUE(v.term.wait_for_text("Nr:1"));
  v.term.send(keys::kEsc);
  EXPECT_EQ(v.term.wait_exit(), 0);
}

TEST(Dtcview, RunTimeErrorGivesTheTerminalBackFirst) {
  Viewer v({}, {"1e12"});  // a pause count beyond 32 bits: error 207 at the first replay pass
  write_log(v.log_path(), {one_code_record(0x21)});
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgUp);
  EXPECT_EQ(v.term.wait_exit(), 207);
  EXPECT_TRUE(v.restored());
  EXPECT_NE(v.term.output().find("Runtime error 207 at "), std::string::npos);
  EXPECT_EQ(v.term.current_modes().c_lflag, v.term.initial_modes().c_lflag);
}

// `dtcview 1000` pauses about 30 s after each record: Ctrl-C and Esc must not wait for it.
TEST(Dtcview, CtrlCAndEscAreAnsweredAtOnceDuringALongReplayPause) {
  struct Case {
    const char* what;
    std::string_view key;
    int exit_code;
  };
  const Case cases[] = {{"Ctrl-C", keys::kCtrlC, 255}, {"Esc", keys::kEsc, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Viewer v({}, {"1000"});
    write_log(v.log_path(), {code21_record()});
    ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
    v.term.send(keys::kPgUp);
    // The menu is cleared away just before the first record is read and the pause begins.
    ASSERT_TRUE(v.term.wait_for([&] { return !v.term.screen_contains("M E N U E"); }));
    const auto sent = std::chrono::steady_clock::now();
    v.term.send(c.key);
    EXPECT_EQ(v.term.wait_exit(std::chrono::seconds(40)), c.exit_code);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    EXPECT_TRUE(v.restored());
  }
}

TEST(Dtcview, CtrlCEndsWith255AndGivesTheTerminalBack) {
  Viewer v;
  ASSERT_TRUE(v.term.wait_for_text("M E N U E"));
  v.term.send(keys::kPgDn);
  ASSERT_TRUE(v.term.wait_for_text("34=Left rear wheel speed"));
  v.term.send(keys::kCtrlC);
  EXPECT_EQ(v.term.wait_exit(), 255);
  EXPECT_TRUE(v.restored());
  EXPECT_EQ(v.term.current_modes().c_lflag, v.term.initial_modes().c_lflag);
}

}  // namespace

// A Linux text console (a Pi) or a vt100 has no second screen to go back to: Esc leaves a
// cleared screen with the cursor home, not the report for the shell to write over.
TEST(Dtcview, WithoutASecondScreenEscLeavesAClearedScreen) {
  for (const char* term_type : {"TERM=linux", "TERM=vt100"}) {
    Viewer v({}, {}, {term_type});
    ASSERT_TRUE(v.term.wait_for_text("M E N U E")) << term_type;
    v.term.send(keys::kPgDn);
    ASSERT_TRUE(v.term.wait_for_text("Nr:0")) << term_type;
    v.term.send(keys::kEsc);
    EXPECT_EQ(v.term.wait_exit(), 0) << term_type;
    EXPECT_EQ(v.term.screen_text().find_first_not_of(" \n"), std::string::npos)
        << term_type << "\n" << v.term.screen_text();
    EXPECT_EQ(v.term.cursor_column(), 1) << term_type;
    EXPECT_EQ(v.term.cursor_row(), 1) << term_type;
  }
}
