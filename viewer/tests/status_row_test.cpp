// The status row: one table of states and the row each must give, and the row as drawn.
#include "viewer/status_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/console_model.h"
#include "viewer/screen_helpers.h"
#include "viewer/tests/golden_screen.h"

namespace viewer {
namespace {

using Mode = StatusRowState::Mode;
// Nanoseconds in a millisecond: ages and times here are in nanoseconds, so 200 * kMs is shown as
// 0,2 s.
constexpr std::int64_t kMs = 1'000'000;

// reply_bytes matters for a reply cut short, where the row names it against the 38 bytes of a full
// one.
aldl::Judgement verdict(aldl::Verdict v, std::size_t reply_bytes = 0) {
  aldl::Judgement j;
  j.verdict = v;
  j.reply_bytes = reply_bytes;
  return j;
}

// An empty age means that no valid reply has come yet, which gives another row than an age of 0. A
// fault is added behind the age.
StatusRowState live(std::optional<std::int64_t> age, std::optional<aldl::Judgement> fault = {}) {
  StatusRowState s;
  s.mode = Mode::kLive;
  s.live.valid_reply_age = age;
  s.live.fault = fault;
  return s;
}

// The two flags of check are header and checksum, in this order: {true, false} gives the row that
// names the checksum. Record 0 stands for the end of the file. An empty time or run is left out of
// the row.
StatusRowState replay(std::int64_t record, std::int64_t records,
                      aldl::FrameCheck check = {true, true}, std::uint64_t dropped = 0,
                      std::string time = "", std::string run = "") {
  StatusRowState s;
  s.mode = Mode::kReplay;
  s.replay = {"abs_4.DAT", record, records, check, dropped, std::move(time), std::move(run)};
  return s;
}

// This helper and the ones down to paused take the state by value and return the changed copy, so
// they can be nested around live and replay.
StatusRowState damaged_index(StatusRowState s) {
  s.replay.index_damaged = true;
  return s;
}

StatusRowState bad_report(StatusRowState s) {
  s.live.report_checksum_bad = true;
  return s;
}

// Device and reason are separate fields because the row can shorten or drop one and keep the
// other.
StatusRowState with_device(StatusRowState s, DeviceTrouble t, std::string reason = "") {
  s.device_trouble = t;
  s.device = "COM1 = /dev/ttyUSB0";
  s.device_reason = std::move(reason);
  return s;
}

// The device in use by a recording datrak that sees `sees` (and `fault` with kFault).
StatusRowState held(DeviceHolder::Sees sees, aldl::Verdict fault = aldl::Verdict::kOk,
                    std::uint32_t reply_bytes = 0) {
  StatusRowState s = with_device(live({}), DeviceTrouble::kInUse);
  s.holder.who = "datrak (pid 1234)";
  s.holder.sees = sees;
  s.holder.fault.verdict = fault;
  s.holder.fault.reply_bytes = reply_bytes;
  return s;
}

StatusRowState paused(StatusRowState s) {
  s.paused = true;
  return s;
}

struct Case {
  const char* name;
  StatusRowState state;
  std::string row;
};

TEST(StatusRow, TextForEachState) {
  const std::vector<Case> cases = {
      {"menu says nothing", StatusRowState{}, ""},
      {"live, all well", live(200 * kMs), "letzte gueltige Antwort vor 0,2 s"},
      {"live, rounding to tenths", live(12'349 * kMs), "letzte gueltige Antwort vor 12,3 s"},
      {"live, before the first reply", live({}, verdict(aldl::Verdict::kEchoNoReply)),
       "noch keine gueltige Antwort - Echo, keine Antwort: Zuendung oder Modul aus?"},
      {"live, cut short", live(3'000 * kMs, verdict(aldl::Verdict::kReplyCutShort, 20)),
       "letzte gueltige Antwort vor 3,0 s - Antwort nach 20 von 38 Bytes abgebrochen"},
      {"live, bad checksum", live({}, verdict(aldl::Verdict::kBadChecksum)),
       "noch keine gueltige Antwort - Pruefsumme falsch: Bytes beschaedigt!"},
      {"live, bad header", live(0, verdict(aldl::Verdict::kBadHeader)),
       "letzte gueltige Antwort vor 0,0 s - Antwort mit falschem Kopf: Bytes gestoert"},
      {"live, no echo", live({}, verdict(aldl::Verdict::kNoEcho)),
       "noch keine gueltige Antwort - kein Echo: Kabel nicht an der Leitung?"},
      {"live, ok verdict adds nothing", live(100 * kMs, verdict(aldl::Verdict::kOk)),
       "letzte gueltige Antwort vor 0,1 s"},
      {"device missing, in the menu",
       with_device(StatusRowState{}, DeviceTrouble::kCannotOpen, "No such file or directory"),
       "COM1 = /dev/ttyUSB0 nicht zu oeffnen (No such file or directory)"},
      {"device gone beats the live verdict",
       with_device(live(0, verdict(aldl::Verdict::kNoEcho)), DeviceTrouble::kGone,
                   "Input/output error"),
       "COM1 = /dev/ttyUSB0 ist weg (Input/output error)"},
      {"device in use", with_device(live({}), DeviceTrouble::kInUse),
       "COM1 = /dev/ttyUSB0 von einem anderen Programm belegt"},
      {"device in use by datrak, its view unknown", held(DeviceHolder::Sees::kUnknown),
       "COM1 = /dev/ttyUSB0 von datrak (pid 1234) belegt"},
      {"... and what it sees", held(DeviceHolder::Sees::kSound),
       "COM1 = /dev/ttyUSB0 von datrak (pid 1234) belegt - sieht: gueltige Antworten"},
      {"... before its first reply", held(DeviceHolder::Sees::kWaiting),
       "COM1 = /dev/ttyUSB0 von datrak (pid 1234) belegt - sieht: noch keine Antwort"},
      {"... a fault, as the live row names it, the pid given up first",
       held(DeviceHolder::Sees::kFault, aldl::Verdict::kReplyCutShort, 30),
       "COM1 = /dev/ttyUSB0 von datrak belegt - sieht: abgebrochen nach 30/38 Bytes"},
      {"... a long fault in its brief form",
       held(DeviceHolder::Sees::kFault, aldl::Verdict::kEchoDiffers),
       "COM1 = /dev/ttyUSB0 von datrak (pid 1234) belegt - sieht: Echo verfaelscht"},
      {"replay ignores the device", with_device(replay(3, 17), DeviceTrouble::kGone, "x"),
       "abs_4.DAT: Datensatz 3 von 17"},
      {"replay, damaged record", replay(2, 5, {false, false}),
       "abs_4.DAT: Datensatz 2 von 5 - Kopf falsch - Pruefsumme falsch"},
      {"replay, end pass and dropped line bytes", replay(0, 5, {true, true}, 120),
       "abs_4.DAT: Dateiende, 5 Datensaetze - Leitung: 120 Bytes verworfen"},
      {"replay, time and run come first (the name gives way)", replay(1, 1, {true, false}, 0, "22.12.2026 19:43:09",
                                                 "Aufnahme 2"),
       "Datensatz 1 von 1 - 22.12.2026 19:43:09 Aufnahme 2 - Pruefsumme falsch"},
      {"live, the report is from a reply that failed its checksum",
       bad_report(live({}, verdict(aldl::Verdict::kBadChecksum))),
       "Bericht aus Antwort mit falscher Pruefsumme - noch keine gueltige Antwort"},
      {"live, ... and how old the last sound reply is",
       bad_report(live(4'200 * kMs, verdict(aldl::Verdict::kBadChecksum))),
       "Bericht aus Antwort mit falscher Pruefsumme - letzte gueltige Antwort vor 4,2 s"},
      {"pause beats everything", paused(with_device(live({}), DeviceTrouble::kGone)),
       "PAUSE - weiter mit beliebiger Taste"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_row_text(c.state), c.row) << c.name;
}

TEST(StatusRow, NoticeAndLongTextsStayWithinEightyColumns) {
  StatusRowState s = replay(1, 1, {true, true}, 0, std::string(100, 'x'));
  EXPECT_EQ(status_row_text(s).size(), 80u);  // a kept part too long alone: cut, as a last resort
  // A notice takes the whole row, in replay as well.
  s.notice = "Loeschen nur in der Echtzeit-Diagnose";
  EXPECT_EQ(status_row_text(s), "Loeschen nur in der Echtzeit-Diagnose");
}

// The longest texts the row can be asked for: each fits, keeps its key facts and gives up the
// lesser ones whole or shortened at a word, never cut in the middle of one.
TEST(StatusRow, TheLongestTextsFitWithTheirKeyFacts) {
  const std::string kTime = "25.12.2026 05:12:33";
  StatusRowState long_name = replay(9'999'999, 9'999'999, {false, false}, 123'456'789, kTime,
                                    "Aufnahme 4294967295");
  // The path is far too long for the row; the expected row has no name at all rather than a
  // shortened one.
  long_name.replay.file_name = "/media/usb/" + std::string(40, 'f') + "/abs_4.dat";
  // Behind the short device name this reason would make 85 characters, and 81 if it stopped after
  // its third word, so there it ends after two words at 77. Beside the long path no reason is
  // shown at all.
  StatusRowState by_id = with_device(live({}), DeviceTrouble::kNotSerial,
                                     "Inappropriate ioctl for device");
  by_id.device = "COM1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  StatusRowState notice = live({});
  notice.notice = "Loeschen nur in der Echtzeit-Diagnose: erst <BILD> druecken, dann <ENTF>, "
                  "und die Zuendung eingeschaltet lassen";
  // The lengths show what has to go. With name, run and line news the first row would have 97
  // characters, and still 86 without the name, so the news goes and the name can stay, at 67.
  // Without a run the row has 86, and dropping the name leaves 75, so there the news is kept.
  const std::vector<Case> cases = {
      {"replay: the line's news gives way before the record, its time and run",
       replay(1133, 5668, {true, true}, 44, kTime, "Aufnahme 3"),
       "abs_4.DAT: Datensatz 1133 von 5668 - 25.12.2026 05:12:33 Aufnahme 3"},
      {"replay: room for the news once the name is gone",
       replay(1133, 5668, {true, true}, 44, kTime, ""),
       "Datensatz 1133 von 5668 - 25.12.2026 05:12:33 - Leitung: 44 Bytes verworfen"},
      {"replay: every fact at its longest",
       long_name,
       "Datensatz 9999999 von 9999999 - 25.12.2026 05:12:33 Aufnahme 4294967295"},
      {"replay: a damaged index after the record's faults",
       damaged_index(replay(1133, 5668, {false, false}, 44, "Zeit unbekannt")),
       "Datensatz 1133 von 5668 - Zeit unbekannt - Kopf falsch - Pruefsumme falsch"},
      {"replay: a damaged index before the news and the name",
       damaged_index(replay(1133, 5668, {true, true}, 44, "Zeit unbekannt")),
       "abs_4.DAT: Datensatz 1133 von 5668 - Zeit unbekannt - Zeitindex beschaedigt"},
      {"replay: a record fault before the news",
       replay(1133, 5668, {false, true}, 44, kTime, "Aufnahme 3"),
       "Datensatz 1133 von 5668 - 25.12.2026 05:12:33 Aufnahme 3 - Kopf falsch"},
      {"device: the reason shortened at a word",
       with_device(live({}), DeviceTrouble::kNotSerial, "Inappropriate ioctl for device"),
       "COM1 = /dev/ttyUSB0 ist keine serielle Schnittstelle (Inappropriate ioctl...)"},
      {"device: the reason goes, then a long path loses its start", by_id,
       "COM1 = ...I_FT232R_USB_UART_A50285BI-if00-port0 ist keine serielle Schnittstelle"},
      {"live: the age gives way to the fault",
       live(200 * kMs, verdict(aldl::Verdict::kEchoDiffers)),
       "gueltige vor 0,2 s - Echo verfaelscht: Kollision oder Leitung auf Masse?"},
      {"live: a bad report, its age and a cut reply",
       bad_report(live(12'300 * kMs, verdict(aldl::Verdict::kReplyCutShort, 20))),
       "Bericht: Pruefsumme falsch - gueltige vor 12,3 s - abgebrochen nach 20/38 Bytes"},
      {"a device back: its path loses its start, not the news", [] {
         // The text of device_back_text is set as a notice, but its path is shortened at the
         // start, so that the words at its end stay; the plain notice in the next case loses its
         // end.
         StatusRowState back = live({});
         back.notice = device_back_text(
             "COM1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-with-more-name");
         return back;
       }(),
       "COM1 = .../usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-with-more-name wieder da"},
      {"a long notice is shortened at a word", notice,
       "Loeschen nur in der Echtzeit-Diagnose: erst <BILD> druecken, dann <ENTF>, und..."},
  };
  for (const Case& c : cases) {
    const std::string row = status_row_text(c.state);
    EXPECT_EQ(row, c.row) << c.name;
    // Catches an expected text that is itself too long, which the comparison alone would accept.
    EXPECT_LE(row.size(), 80u) << c.name;
  }
}

// Bytes the line carried in replay are news for a notice's time, not for the rest of it.
TEST(StatusRow, LineNewsLastsLikeANotice) {
  constexpr std::int64_t kLasting = 5'000 * kMs;
  // The steps share one LineNews, so their order matters: what is shown depends on when the count
  // last grew. News from 1 s is still shown at 5.9 s and gone at exactly 6 s. When the count rises
  // from 44 to 50, the total of 50 is shown, not the 6 new bytes, and the time starts anew.
  LineNews news(kLasting);
  const struct {
    std::uint64_t dropped;
    std::int64_t at;
    std::uint64_t shown;
  } steps[] = {
      {0, 0, 0},                        // nothing carried
      {44, 1'000 * kMs, 44},            // news
      {44, 5'900 * kMs, 44},            // still within its time
      {44, 6'000 * kMs, 0},             // old news: the row says no more of it
      {44, 60'000 * kMs, 0},
      {50, 61'000 * kMs, 50},           // more came: news again
      {50, 66'000 * kMs, 0},
  };
  for (const auto& s : steps) EXPECT_EQ(news.shown(s.dropped, s.at), s.shown) << s.at / kMs;
}

StatusRowState after_clear(clearing::ClearCheck::Stage stage, int codes, std::string record) {
  StatusRowState s = live(100 * kMs);
  s.clear = {stage, codes, std::move(record)};
  return s;
}

// After a clear the row tells whether it took and where its record went; a long path loses
// its start, never the verdict.
TEST(StatusRow, WhatBecameOfAClear) {
  using Stage = clearing::ClearCheck::Stage;
  const std::string kPath = "~/.local/state/dtcview/loeschprotokoll.dat";
  const std::string kLong = "/srv/" + std::string(60, 'w') + "/loeschprotokoll.dat";
  const std::vector<Case> cases = {
      {"idle: the live row", after_clear(Stage::kIdle, 3, kPath), "letzte gueltige Antwort vor 0,1 s"},
      {"waiting", after_clear(Stage::kWaiting, 3, kPath),
       "Loeschen gesendet - gesichert: " + kPath},
      {"gone", after_clear(Stage::kGone, 3, kPath), "3 Codes geloescht - gesichert: " + kPath},
      {"one gone", after_clear(Stage::kGone, 1, ""), "1 Code geloescht - nichts gesichert"},
      {"gone, count unknown", after_clear(Stage::kGone, -1, ""),
       "alle Codes geloescht - nichts gesichert"},
      {"still stored", after_clear(Stage::kStillStored, 2, ""),
       "2 Codes noch gespeichert: Loeschen hat nicht gewirkt - nichts gesichert"},
      {"no reply", after_clear(Stage::kNoReply, 3, ""),
       "keine Antwort nach dem Loeschen: ob geloescht, unbekannt - nichts gesichert"},
      {"long path cut at its start", after_clear(Stage::kGone, 3, kLong),
       "3 Codes geloescht - gesichert: ..." + kLong.substr(kLong.size() - 46)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_row_text(c.state), c.row) << c.name;
    EXPECT_LE(status_row_text(c.state).size(), 80u) << c.name;
  }
  // Replay says nothing of a clear.
  StatusRowState r = replay(1, 1);
  r.clear = {Stage::kGone, 3, kPath};
  EXPECT_EQ(status_row_text(r), "abs_4.DAT: Datensatz 1 von 1");
  // The record could not be stored: the folder is named whole while it can be, and the reason
  // follows where it fits.
  const struct {
    UnrecordedWhy why;
    std::string question, declined;
  } unrecorded[] = {
      {{"~/x", "not a directory"},
       "nichts gesichert (~/x: not a directory) - trotzdem loeschen <J><N>?",
       "nicht geloescht, nichts gesichert (~/x: not a directory)"},
      {{"~/.local/state/dtcview", "no such file or directory"},
       "nichts gesichert (~/.local/state/dtcview) - trotzdem loeschen <J><N>?",
       "nicht geloescht, nichts gesichert (~/.local/state/dtcview: no such file or...)"},
      {{kLong, "permission denied"},
       "nichts gesichert (..." + kLong.substr(kLong.size() - 30) + ") - trotzdem loeschen <J><N>?",
       "nicht geloescht, nichts gesichert (..." + kLong.substr(kLong.size() - 41) + ")"},
      {{"", "noch keine vollstaendige Antwort"},
       "nichts gesichert (noch keine vollstaendige Antwort) - trotzdem loeschen <J><N>?",
       "nicht geloescht, nichts gesichert (noch keine vollstaendige Antwort)"},
  };
  for (const auto& u : unrecorded) {
    EXPECT_EQ(unrecorded_clear_question(u.why), u.question);
    EXPECT_EQ(unrecorded_clear_declined(u.why), u.declined);
  }
}

// The row goes into the cells of row 49 in yellow on blue; cursor, window and colours stay.
TEST(StatusRow, DrawnCellByCellOnRow49) {
  terminal::ConsoleModel m(terminal::kTextMode80x50);
  ScreenHelpers screen(m);
  m.set_window(26, 21, 54, 27);
  m.set_text_colour(14);
  m.set_background(4);
  m.goto_xy(3, 2);
  screen.draw_status_row("PAUSE - weiter mit beliebiger Taste");
  golden::GoldenScreen g(0x07);
  g.text(1, 49, std::string("PAUSE - weiter mit beliebiger Taste").append(45, ' '), 0x1E);
  EXPECT_EQ(g.differences(m), "");
  EXPECT_EQ(m.cursor_column(), 28);
  EXPECT_EQ(m.cursor_row(), 22);
  EXPECT_EQ(m.text_attribute(), 0x4E);
}

}  // namespace
}  // namespace viewer
