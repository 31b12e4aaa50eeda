#pragma once
// The text of row 49, the viewer's status row: what the report itself does not show.
//
// The report never uses row 49; the viewer rewrites it after every report, no-connection text
// and prompt, from a StatusRowState that the program keeps up to date. The text is German ASCII
// like the rest of the screen (a system error text stays as the system gives it). Every text
// goes through the row fitter (row_fit.h): at most 80 characters, the lesser facts shortened
// or left off first, never the key ones. What it says, first match wins:
//
//   paused                 "PAUSE - weiter mit beliebiger Taste"
//   a notice               the notice alone (clearing refused in replay, the device back,
//                          the question before a clear that nothing could record)
//   after a clear (live)   whether it took, and where its record went: "3 Codes geloescht -
//                          gesichert: ~/.local/state/dtcview/loeschprotokoll.dat"
//   device trouble         the device and why it is closed, e.g. "... nicht zu oeffnen (...)"
//                          (not in replay, which does not use the line); a device that datrak
//                          holds names it and what it sees on the line, as aldlprobe does:
//                          "COM1 = /dev/ttyUSB0 von datrak (pid 1234) belegt - sieht: ..."
//   live diagnosis         that the report on screen is from a reply that failed its
//                          checksum (if so), the age of the last valid reply, and the last
//                          poll's fault if any
//   replay                 the log's name, "Datensatz n von N", the record's time and run
//                          (from the index), a damaged record, a damaged index, and for a
//                          few seconds the bytes the line carried meanwhile (dropped); in this
//                          order, which is also the order of importance but for the name,
//                          given up first
//   the menu               nothing
//
// Pure: a state in, a text out.

#include <cstdint>
#include <optional>
#include <string>

#include "aldl/link_judge.h"
#include "clearing/clear_check.h"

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
  // The report on screen was drawn from a complete reply whose checksum failed.
  bool report_checksum_bad = false;
};

struct ReplayStatus {
  std::string file_name;
  std::int64_t record = 0;   // 1-based place in the file of the record shown; 0 the end pass
  std::int64_t records = 0;  // complete records in the file
  aldl::FrameCheck check{true, true};
  // Bytes the line carried meanwhile, while that is news (a few seconds); 0 for none.
  std::uint64_t dropped_line_bytes = 0;
  // The record's time ("22.12.2026 19:43:09") and run ("Aufnahme 2") from the index beside
  // the log; "" for none.
  std::string time;
  std::string run;
  // The index is damaged at or before the record's entry: its time and run are not trusted.
  bool index_damaged = false;
};

// What became of the last clear.
struct ClearStatus {
  clearing::ClearCheck::Stage stage = clearing::ClearCheck::Stage::kIdle;  // kIdle: nothing to say
  int codes = 0;                                       // as clearing::ClearCheck::codes()
  std::string record;  // where the record before the clear went; "" when nothing was recorded
};

// Who holds a device that is in use, and what it sees on the line when it is a recording
// datrak whose state file beside its log could be read (drive/link_state.h).
struct DeviceHolder {
  enum class Sees : std::uint8_t { kUnknown, kWaiting, kSound, kFault, kNoDevice };
  std::string who;  // "datrak (pid 1234)"; "" when not known
  Sees sees = Sees::kUnknown;
  aldl::Judgement fault;  // with kFault: the verdict and the reply's bytes
};

struct StatusRowState {
  enum class Mode : std::uint8_t { kMenu, kLive, kReplay };
  Mode mode = Mode::kMenu;
  bool paused = false;
  std::string notice;
  DeviceTrouble device_trouble = DeviceTrouble::kNone;
  std::string device;         // the device file, e.g. /dev/ttyUSB0
  std::string device_reason;  // the system's text for the error
  DeviceHolder holder;        // with kInUse
  LiveStatus live;
  ReplayStatus replay;
  ClearStatus clear;
};

// The bytes the line carried during replay (dropped unread) are news while their count grows
// and for `lasting` nanoseconds after, as any notice; then the row stops naming them.
class LineNews {
 public:
  explicit LineNews(std::int64_t lasting) : lasting_(lasting) {}
  // The count to show at `now` (monotonic ns) for the count `dropped`; 0 when it is old news.
  std::uint64_t shown(std::uint64_t dropped, std::int64_t now);

 private:
  std::int64_t lasting_;
  std::uint64_t seen_ = 0;
  std::optional<std::int64_t> until_;
};

// At most 80 characters, no trailing blanks; "" when there is nothing to say.
std::string status_row_text(const StatusRowState& state);
// The same into `out`, whose storage is used again: the live row costs no allocation.
void status_row_text(const StatusRowState& state, std::string& out);

// The row after a clear; a long path is cut at its start ("...") so the row keeps its end.
std::string clear_status_text(const ClearStatus& clear);
// Why the record before a clear could not be stored: the folder (or file) that failed, ""
// when none, and the reason.
struct UnrecordedWhy {
  std::string folder;
  std::string reason;
};
// The second question, when the record before a clear could not be stored. The folder is
// named first: a reason that leaves it no room is left off.
std::string unrecorded_clear_question(const UnrecordedWhy& why);
// The row when that question was answered with anything but J.
std::string unrecorded_clear_declined(const UnrecordedWhy& why);

// Under the box for a missing log: the folder where it was looked for.
std::string searched_folder_text(const std::string& folder);

// The notice of a device that is back: "COM1 = /dev/ttyUSB0 wieder da", a long path losing
// its start so that "wieder da" stays.
std::string device_back_text(const std::string& device);

// "0,2 s": seconds with one decimal, a decimal comma.
std::string seconds_text(std::int64_t nanos);

}  // namespace viewer
