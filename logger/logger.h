#pragma once
// datrak: records the controller's message-4 replies during a drive.
//
// Start-up, in this order: the header on a cleared console, the port's label, the log opened
// or created and moved to its end (what a power cut left there is named in one line and cut;
// a file that is no log is refused, untouched), and only then the serial link, so a missing
// log directory ends the program before anything is sent on the line. The poll loop asks for
// message 4 again and again, with no pause of its own, and marks every poll: the running count of
// complete frames and "#" on green, or the number of bytes that came on red. Every complete frame
// is appended to the log. The loop ends before a pass when a key is waiting (the key is left for
// the shell), when a stop is requested (SIGTERM, as a service manager stops a service), or
// after a failed write; then mode 9 gives the line back to the controller's normal traffic,
// the log is synced and closed, and a closing line says how many records went to which file.
//
// Every poll is judged as aldlprobe judges a probe, and LinkWatch turns the judgements into the
// link's condition: a change of its fault is named on red among the marks, or, without a
// terminal (a service writing to a journal), by StatusLines (a line at the start, one per
// change of the link, a summary each minute and one at the end). The link-state file beside
// the log (drive/link_state.h) follows the same condition, for dtcweb and the refusals of
// programs that find the port taken; it also keeps this run's number, so no run repeats one.
//
// Beside the log, the time index (time_index.h) gets one entry per record: the wall clock when
// the poll ended on the frame's last byte, this run's number and the poll's number in the run.
// The index never costs a record: when it cannot be opened or written, its file and the
// reason are named once and the recording goes on. Only something planted at its name (a link
// of another user, a device, a pipe) ends the start, as it does at the log's.
//
// Exit codes: 0 after a key or a stop request; 1 after a failure, so that a service manager
// sees one: a log that cannot be opened ("Diskette einlegen!", nothing sent), a log or index
// that is a link of another user or not a regular file, a file that is no log (each named in
// one line, before the line is touched), a failed write (its code shown, the loop stops) or a
// failed sync; 3 when another datrak is recording to the log (named in one line, nothing sent). A
// log that cannot be created, a failed move to its end and a failed console write give the
// run-time error report instead.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "aldl/frame_receiver.h"
#include "aldl/frames.h"
#include "aldl/link_judge.h"
#include "drive/log_file.h"
#include "drive/time_index_file.h"
#include "logger/clear_desk.h"
#include "logger/link_state_file.h"
#include "logger/link_watch.h"
#include "logger/status_lines.h"
#include "process/clock.h"
#include "terminal/line_console.h"

namespace logger {

// The serial link as the logger uses it; the real one is a thin adapter over the driver.
class LoggerLink {
 public:
  virtual ~LoggerLink() = default;
  // Selects COM1 and writes its label and a line end on the console.
  virtual void select_com_port() = 0;
  // Opens the port; each byte the line carries after this goes to the receiver.
  virtual void open_serial_link() = 0;
  // One exchange with the logger's settings (15 ms delay between the frames, 7 ticks); on
  // return the receiver holds what came; a key that cut the wait short is left for the caller.
  virtual void poll_message4() = 0;
  virtual void send_frame(const aldl::CommandFrame& frame) = 0;
  // (6n + 1) x 65,536 loop units, busy_pause(10) = 15 ms, line bytes still arriving.
  virtual void busy_pause(std::int32_t /*n*/) {}
  // False while the device is missing or gone (each poll then brings nothing).
  virtual bool line_open() const { return true; }
  // The serial device's path, for the journal's first line.
  virtual std::string device() const { return {}; }
  // What the last poll sent and heard, for judging it as aldlprobe does; nullptr when the link
  // does not record it (the poll is then judged from the receiver's byte count alone).
  virtual const aldl::ProbeRecord* last_exchange() const { return nullptr; }
};

inline constexpr int kExitFailure = 1;
// Another datrak records to the log: a restart cannot mend that, so a service manager is told
// apart (the unit does not restart on it).
inline constexpr int kExitLogLocked = 3;

struct LoggerOptions {
  // Status lines instead of marks: standard output is not a terminal.
  bool status_lines = false;
  // Asked before each pass, like a waiting key; true ends the recording the same way.
  std::function<bool()> stop_requested;
  // Monotonic time for the status lines' minutes; nullptr: the real clock.
  const process::Clock* clock = nullptr;
  // The wall clock in microseconds since 1970-01-01 UTC, for the time index; empty: the real
  // one (CLOCK_REALTIME).
  std::function<std::int64_t()> wall_clock;
  // The clear desk (clear_desk.h), told of every poll and given the time between two polls;
  // nullptr: no clear is taken (--no-clear).
  ClearDesk* clear_desk = nullptr;
};

// Row 1 of the header, 80 characters.
std::string header_title_row();

class Logger {
 public:
  Logger(terminal::LineConsole& console, LoggerLink& link, const aldl::FrameReceiver& receiver,
         drive::LogFile& log, std::string drive_directory, LoggerOptions options = {});
  ~Logger();

  // The whole program. Returns the exit code (0, or kExitFailure) for the main to end with; the
  // run-time error report and Ctrl-C end the program from inside.
  int run();

  std::uint16_t frame_counter() const { return frame_counter_; }
  // Records appended in this run (not wrapping, not counting a failed one).
  std::uint64_t records_appended() const { return appended_; }
  // This run's number in the time index (0 while unknown: before start-up, or no index).
  std::uint32_t run_number() const { return index_.run(); }

 private:
  bool start_up();  // false: the log could not be opened or is locked; the program ends
  void poll_loop();
  // The desk after a poll: told what it brought, then a waiting clear goes out.
  void serve_clear_desk(bool sound, const aldl::Message4Frame& frame, std::int64_t captured_at,
                        bool judged);
  void mark_poll(std::uint16_t got);
  void shutdown();
  void write_header();
  bool stop_requested() const { return options_.stop_requested && options_.stop_requested(); }
  bool open_time_index();  // false: refused, the program ends with 1
  std::string index_path() const;
  const process::Clock& clock() const;
  void stamp(std::uint64_t record, std::int64_t time_us);
  void index_failed(int err);
  // The poll just ended, as the link's condition sees it.
  PollSeen judge_poll(bool complete, const aldl::Message4Frame& frame);
  // After a change of the link: its fault among the marks, and the state file.
  void link_changed(process::Nanos now, std::int64_t wall_us);
  void write_fault_mark();
  drive::LinkState link_state() const;
  void state_file_failed(int err);

  terminal::LineConsole& console_;
  LoggerLink& link_;
  const aldl::FrameReceiver& receiver_;
  drive::LogFile& log_;
  std::string drive_directory_;
  LoggerOptions options_;
  drive::TimeIndexFile index_;
  std::uint16_t frame_counter_ = 0;  // wraps after 65535, as on the screen
  std::uint32_t poll_number_ = 0;    // every poll of this run, complete or not
  bool index_reported_ = false;
  LinkWatch watch_;
  std::optional<StatusLines> lines_;  // with options_.status_lines, from the first poll on
  LinkStateFile state_file_;
  bool state_file_reported_ = false;
  bool echo_seen_ = false;            // the adapter was heard to echo, as aldlprobe learns it
  bool reply_without_echo_ = false;   // a reply came with no echo before it
  drive::LinkStateRead before_;       // the state file as the last run left it
  std::uint64_t records_before_ = 0;  // the log's whole records when this run began
  std::int64_t started_us_ = 0;
  std::int64_t since_us_ = 0;          // wall clock when the link came to its condition
  std::int64_t stretch_start_us_ = 0;  // the first poll of the polls without a sound reply
  std::int64_t last_sound_us_ = 0;
  std::uint64_t appended_ = 0;
  bool stop_ = false;
  bool failed_ = false;
  int start_failure_ = kExitFailure;  // the exit code when start_up() fails
};

}  // namespace logger
