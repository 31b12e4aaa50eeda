#pragma once
// The text of row 49, the viewer's status row: what the report itself does not show.
//
// The report never uses row 49; the viewer rewrites it after every report, no-connection text
// and prompt, from a StatusRowState that the program keeps up to date. The text is German ASCII
// like the rest of the screen (a system error text stays as the system gives it) and at most
// 80 characters. What it says, first match wins:
//
//   paused                 "PAUSE - weiter mit beliebiger Taste"
//   a notice               the notice alone (clearing refused in replay, the device back,
//                          the question before a clear that nothing could record)
//   after a clear (live)   whether it took, and where its record went: "3 Codes geloescht -
//                          gesichert: ~/.local/state/dtcview/loeschprotokoll.dat"
//   device trouble         the device and why it is closed, e.g. "... nicht zu oeffnen (...)"
//                          (not in replay, which does not use the line)
//   live diagnosis         the age of the last valid reply, and the last poll's fault if any
//   replay                 the log's name, "Datensatz n von N", a damaged record, bytes the
//                          line carried meanwhile (dropped), and an optional extra text
//   the menu               nothing
//
// Pure: a state in, a text out.

#include <cstdint>
#include <optional>
#include <string>

#include "aldl/link_judge.h"
#include "viewer/clear_check.h"

namespace viewer {

inline constexpr int kStatusRow = 49;

enum class DeviceTrouble : std::uint8_t {
  kNone,
  kCannotOpen,
  kInUse,
  kNotSerial,
  kRate,
  kGone,  // it was open during this run and went away
};

struct LiveStatus {
  // Nanoseconds since the last complete reply with a right checksum; none before the first.
  std::optional<std::int64_t> valid_reply_age;
  // The last judged poll, when it was not ok (a poll that a key ended is not judged).
  std::optional<aldl::Judgement> fault;
};

struct ReplayStatus {
  std::string file_name;
  std::int64_t record = 0;   // 1-based place in the file of the record shown; 0 the end pass
  std::int64_t records = 0;  // complete records in the file
  aldl::FrameCheck check{true, true};
  std::uint64_t dropped_line_bytes = 0;
  // Further particulars of the record shown (its time and run, say); "" for none.
  std::string extra;
};

// What became of the last clear.
struct ClearStatus {
  ClearCheck::Stage stage = ClearCheck::Stage::kIdle;  // kIdle: nothing to say
  int codes = 0;                                       // as ClearCheck::codes()
  std::string record;  // where the record before the clear went; "" when nothing was recorded
};

struct StatusRowState {
  enum class Mode : std::uint8_t { kMenu, kLive, kReplay };
  Mode mode = Mode::kMenu;
  bool paused = false;
  std::string notice;
  DeviceTrouble device_trouble = DeviceTrouble::kNone;
  std::string device;         // the device file, e.g. /dev/ttyUSB0
  std::string device_reason;  // the system's text for the error
  LiveStatus live;
  ReplayStatus replay;
  ClearStatus clear;
};

// At most 80 characters, no trailing blanks; "" when there is nothing to say.
std::string status_row_text(const StatusRowState& state);
// The same into `out`, whose storage is used again: the live row costs no allocation.
void status_row_text(const StatusRowState& state, std::string& out);

// The row after a clear; a long path is cut at its start ("...") so the row keeps its end.
std::string clear_status_text(const ClearStatus& clear);
// The second question, when the record before a clear could not be stored: `why` names the
// file or folder and the reason.
std::string unrecorded_clear_question(const std::string& why);
// The row when that question was answered with anything but J.
std::string unrecorded_clear_declined(const std::string& why);

// "0,2 s": seconds with one decimal, a decimal comma.
std::string seconds_text(std::int64_t nanos);

}  // namespace viewer
