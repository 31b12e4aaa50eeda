#pragma once
// The logger's link on the real serial line: a thin adapter over serial::SerialLink with the
// logger's poll settings and its console for the port's label and the exit work's line end.

#include <string>

#include "files/io_result.h"
#include "logger/logger.h"
#include "process/exit_chain.h"
#include "serial/serial_link.h"
#include "terminal/line_console.h"

namespace logger {

class SerialLoggerLink final : public LoggerLink {
 public:
  SerialLoggerLink(process::HostLoop& loop, aldl::FrameReceiver& receiver,
                   terminal::LineConsole& console)
      : link_(loop, receiver, console, options(console, link_)) {}

  void select_com_port() override { link_.select_com_port('1'); }
  void open_serial_link() override { link_.open_serial_link(); }
  void poll_message4() override { link_.poll_message4(aldl::kLoggerPollSettings); }
  void send_frame(const aldl::CommandFrame& frame) override { link_.send_frame(frame); }
  void busy_pause(std::int32_t n) override { link_.busy_pause(n); }
  bool line_open() const override { return link_.line_open(); }
  std::string device() const override { return link_.device_path(); }
  const aldl::ProbeRecord* last_exchange() const override { return &link_.last_exchange(); }

 private:
  static serial::SerialLinkOptions options(terminal::LineConsole& console,
                                           const serial::SerialLink& link) {
    serial::SerialLinkOptions o;
    // A journal names the device itself ("COM1 = /dev/ttyUSB0"): on a Pi, COM1 alone says
    // nothing. The device is known by the time the label is written.
    o.write_label_line = [&console, &link](std::string_view label) {
      files::or_fail(console.write(label));
      if (!console.output_is_terminal()) files::or_fail(console.write(" = " + link.device_path()));
      files::or_fail(console.line_end());
    };
    // A reader of lines (a journal) would get an empty one.
    o.write_line_end = [&console] {
      if (console.output_is_terminal() || console.column() != 0) console.exit_line_end();
    };
    // "The device went away" must not run on from the marks. Without a terminal (a journal) it
    // is the journal's line for the change, with its reason, among the status lines.
    o.report = [&console](const std::string& line) {
      if (!console.output_is_terminal() && !console.output_lost()) {
        console.message_line(line);
        return;
      }
      console.before_message();
      process::diagnostic(line);
    };
    o.program_name = "datrak";
    return o;
  }

  serial::SerialLink link_;
};

}  // namespace logger
