#pragma once
// dtcview's program flow: start-up, the start menu, the main loop and the shutdown.
//
// Each main-loop pass fills the 46-byte capture buffer with 0xFF, takes one frame (a live poll
// or the next replayed record), shows the report, the no-connection screen or nothing (a frame
// begun but not finished leaves the screen as it was), and then handles at most one waiting
// key: Esc quits, PgUp replays the log from its start, PgDn goes live, Del asks before clearing
// the controller's codes, any other plain key pauses until one more key. A key is read as one
// code, extended keys as 0 and then the PC scan code; one variable holds both, so a plain 'I'
// (0x49) and PgUp's scan code are the same to the menu.
//
// Beyond the PC program, the screen never shows a picture that is not true:
// - Row 49 is the status row (status_row.h): the link's state in live diagnosis, the record's
//   place and soundness in replay (with its time and run when the log has a time index beside
//   it), the pause, device trouble.
// - A key that ends a live poll before a complete frame came redraws the last report of a
//   complete frame (or the no-connection text), never one made of the 0xFF fill.
// - Replay is apart from the line: while it runs, line bytes are read and dropped, so they can
//   neither spoil a replayed frame nor stop the report. Del sends nothing in replay (the row
//   says clearing works live only) and the clearing hint is left off there.
// - J to the clear question first appends the report of the last complete reply to the log of
//   clears (clearing/clear_log.h); when that fails, nothing is sent until a second J on row 49. After the
//   clear frames, the next replies tell row 49 whether the codes are gone (clearing/clear_check.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "aldl/frame_receiver.h"
#include "aldl/frames.h"
#include "dtc/dtc_texts.h"
#include "process/clock.h"
#include "serial/serial_link.h"
#include "terminal/console_model.h"
#include "terminal/keyboard.h"
#include "clearing/clear_check.h"
#include "viewer/replay_source.h"
#include "viewer/replay_times.h"
#include "viewer/screen_helpers.h"
#include "viewer/shown_report.h"
#include "viewer/status_row.h"

namespace viewer {

inline constexpr const char* kLogFileName = "abs_4.DAT";

inline constexpr std::uint8_t kEscKey = 27;
inline constexpr std::uint8_t kPgUpScan = 0x49;
inline constexpr std::uint8_t kPgDnScan = 0x51;
inline constexpr std::uint8_t kDelScan = 0x53;

struct ViewerParts {
  terminal::ConsoleModel& console;
  ScreenHelpers& screen;
  terminal::Keyboard& keys;  // key_waiting never takes the key; read_key blocks
  serial::SerialLink& link;
  aldl::FrameReceiver& receiver;  // the viewer variant: 46 bytes, 4 header bytes tested
  ReplaySource& replay;
  dtc::DtcTextTable& texts;
  const process::Clock& clock;  // for the age of the last reply and how long a notice stays
  // The log of clears' folder (clearing/clear_log.h); "" when none is known.
  std::string clear_log_dir = {};
  // Microseconds since 1970 UTC, for the record before a clear; empty: the real clock.
  std::function<std::int64_t()> wall_clock = {};
  // The home folder, written "~" on the status row; nullptr: none.
  const char* home = nullptr;
  // The log replayed (found in the replay source's directory) and that directory as the
  // status row names it when the log is missing.
  std::string log_name = kLogFileName;
  std::string search_folder = {};
};

// How long a notice (clearing refused in replay, the device back) stays on the status row.
inline constexpr process::Nanos kNoticeTime = 5'000 * process::kNanosPerMilli;
// How often the holder of a device in use is looked up again (it reads /proc and a file).
inline constexpr process::Nanos kHolderLookEvery = 1'000 * process::kNanosPerMilli;
// How long the row keeps saying whether a clear took, once that is known.
inline constexpr process::Nanos kClearShownTime = 30'000 * process::kNanosPerMilli;

class ViewerApp {
 public:
  explicit ViewerApp(ViewerParts parts);

  // Start-up to shutdown; returns the exit code (0) for the caller to end the program with.
  int run();

 private:
  void show_banner();
  void show_menu(std::uint8_t x, std::uint8_t y);
  void handle_menu_key();
  void main_loop_pass();
  void clear_dialogue();
  // Appends the report about to be cleared to the log of clears; "" and `why` set when it
  // could not, else where it went.
  std::string record_before_clearing(UnrecordedWhy& why);
  void note_clear_check(std::uint16_t index, bool key);
  void forget_clear();
  void shutdown();
  // The error box for a log that would not open.
  void show_open_error();
  void open_log();
  void replay_again();
  // The line follows the replay state: dropped while replaying, with a frame marked present.
  void follow_replay_state();
  void show_live_frame(std::uint16_t index, bool key);
  void note_live_poll(std::uint16_t index, bool key);
  void note_replay_step();
  void note_device();
  void note_holder();
  void show_notice(std::string text);
  void draw_status();

  ViewerParts p_;
  StatusRowState status_;
  std::string status_text_;  // the row's text, built in place on every pass
  ReplayTimes times_;
  ReplayParticulars particulars_;  // of the record replayed last
  ShownReport shown_report_;  // a report the screen already shows is not drawn again  // the
                              // replayed record's time and run, from the index beside the log
  std::optional<aldl::Message4Frame> last_good_frame_;  // live: the last complete frame
  std::int64_t last_good_wall_us_ = 0;                  // its capture time, wall clock
  std::uint32_t live_polls_ = 0;
  clearing::ClearCheck clear_check_;
  std::optional<process::Nanos> clear_shown_until_;
  std::optional<process::Nanos> last_valid_at_;  // live: its time, when its bytes were sound
  std::optional<process::Nanos> notice_until_;
  bool device_back_shown_ = false;   // the notice is the device's return
  LineNews line_news_{kNoticeTime};  // replay: the bytes the line carried, while news
  bool line_was_open_ = false;
  std::optional<process::Nanos> holder_looked_at_;  // the device's holder, last looked up
  bool echo_seen_ = false, reply_without_echo_ = false;
  std::uint8_t last_key_ = 0xFF;
  std::uint8_t menu_key_ = 0;
};

}  // namespace viewer
