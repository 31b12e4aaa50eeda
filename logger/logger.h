#pragma once
// datrak: records the controller's message-4 replies during a drive.
//
// Start-up, in this order: the header on a cleared console, the port's label, the log opened
// or created and moved to its end, and only then the serial link, so a missing log directory
// ends the program before anything is sent on the line. The poll loop asks for message 4 again
// and again, with no pause of its own, and marks every poll: the running count of complete
// frames and "#" on green, or the number of bytes that came on red. Every complete frame is
// appended to the log. The loop ends before a pass when a key is waiting (the key is left for
// the shell) or after a failed write; then mode 9 gives the line back to the controller's
// normal traffic, the log is closed and the program ends with exit code 0.
//
// Failures: a log that cannot be opened gives "Diskette einlegen!" and exit code 0 with nothing
// sent; a log that cannot be created, a failed move to its end and a failed console write end
// the program with the run-time error report; a failed write shows its code and stops. A log
// that another datrak is recording to is named in one line and ends the program with
// kExitLogLocked before the line is touched.

#include <cstdint>
#include <string>

#include "aldl/frame_receiver.h"
#include "aldl/frames.h"
#include "logger/log_file.h"
#include "platform/line_console.h"

namespace logger {

// The serial link as the logger uses it; the real one is a thin adapter over the driver.
class LoggerLink {
 public:
  virtual ~LoggerLink() = default;
  // Selects COM1 and writes its label and a line end on the console.
  virtual void select_com_port() = 0;
  // Opens the port; from then on every line byte reaches the receiver.
  virtual void open_serial_link() = 0;
  // One exchange with the logger's settings (15 ms delay between the frames, 7 ticks); on
  // return the receiver holds what came, and a key that ended the wait is still unread.
  virtual void poll_message4() = 0;
  virtual void send_frame(const aldl::CommandFrame& frame) = 0;
};

// Exit code when another datrak holds the log.
inline constexpr int kExitLogLocked = 1;

// Row 1 of the header, 80 characters.
std::string header_title_row();

class Logger {
 public:
  Logger(platform::LineConsole& console, LoggerLink& link, const aldl::FrameReceiver& receiver,
         LogFile& log, std::string drive_directory);

  // The whole program. Returns the exit code (0) for the main to end with; the run-time error
  // report and Ctrl-C end the program from inside.
  int run();

  std::uint16_t frame_counter() const { return frame_counter_; }

 private:
  // The exit code to end with at once (the log could not be opened or is locked), or -1 when
  // the recording may begin.
  int start_up();
  void poll_loop();
  void shutdown();
  void write_header();

  platform::LineConsole& console_;
  LoggerLink& link_;
  const aldl::FrameReceiver& receiver_;
  LogFile& log_;
  std::string drive_directory_;
  std::uint16_t frame_counter_ = 0;  // wraps after 65535, as on the screen
  bool stop_ = false;
};

}  // namespace logger
