#pragma once
// SerialLink: what a program needs of the ALDL line, in one object.
//
// It owns the serial port, the tick counter and the poll cycle, and joins them to the
// program's HostLoop (where the port is one EventSource beside the keyboard), its
// FrameReceiver (every line byte goes to receive_byte, one call at a time, whatever the
// program is doing while it waits) and its KeyProbe. Use it in this order:
//
//   SerialLink link(loop, receiver, keys, options);
//   link.select_com_port('1');   // writes "COM1" and a line end through the console action
//   link.open_serial_link();     // installs serial_exit_procedure, opens the device
//   link.poll_message4(aldl::kViewerPollSettings);   // then read receiver.write_index()
//
// The device is $ALDL_PORT, or /dev/ttyS0 for COM1 and /dev/ttyS1 for COM2. A device that
// cannot be opened, or vanishes during the run, is one line through the report action; the
// program carries on as on a silent line (each poll times out) and every later poll tries the
// device again, so a cable plugged in later just works.
//
// The poll's waits sleep through the time in which nothing on the line can end them (see
// aldl::LineWatch): the device is left unwatched in the pause and until the replies of this
// line have been over (aldl::ReplyEnd: the earliest end of the reply and the delay learnt), the
// driver is then asked to wake the program only once the bytes still missing have come, and the
// bytes of one read go to the receiver in a plain loop with the wait's tests between them. The
// keyboard and the signals are watched all the while. When a wait that watches the line reaches
// its deadline, it takes one last look: what the port holds and what one read then finds in the
// driver (whatever count it was asked to wake for) is tested as of just before the deadline, so a
// reply coming in at the deadline counts in full; and a poll first takes every byte that came
// before it, ahead of its reset, so nothing of one poll passes for the next one's echo or reply.
//
// What the line did, for a program's status display: the last poll's exchange (every byte sent
// and heard, with its time, in the form aldl::judge_probe reads), the device's trouble, and
// while line bytes are dropped (the viewer's replay, which must not be spoilt by the line) how
// many were read and thrown away. Recording costs a store per byte into room reserved once.
//
// serial_exit_procedure runs once on every way out (end_program, runtime_error, SIGTERM/SIGHUP,
// return from main, or the destructor, whichever comes first): the console's line end, delivery
// stopped, pending input discarded, device unlocked and closed, then the program's last step.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "aldl/com_port.h"
#include "aldl/echo_watch.h"
#include "aldl/frame_receiver.h"
#include "aldl/frames.h"
#include "aldl/key_probe.h"
#include "aldl/link.h"
#include "aldl/link_judge.h"
#include "aldl/reply_end.h"
#include "process/host_loop.h"
#include "serial/serial_port.h"
#include "serial/serial_syscalls.h"

namespace serial {

struct SerialLinkOptions {
  // select_com_port: the label ("COM1") and a line end on the console. A write that fails here
  // is fatal, as any console write is. Default: the label and CR LF on standard output.
  std::function<void(std::string_view label)> write_label_line;
  // serial_exit_procedure's line end. Must not end the program; its failure is ignored.
  // Default: CR LF on standard output.
  std::function<void()> write_line_end;
  // The program's own last exit step (the viewer's close_replay); may be empty.
  std::function<void()> last_exit_step;
  // First word of every reported line, e.g. "dtcview". Default: the program's own name.
  std::string program_name;
  // Where the one-line messages go. Default: process::diagnostic.
  SerialPort::Report report;
  // System calls of the port; tests pass one that fails on purpose. Default: the kernel's.
  SerialSyscalls* syscalls = nullptr;
};

// $ALDL_PORT when set and not empty, else /dev/ttyS0 for COM1 and /dev/ttyS1 for COM2.
std::string device_for_port(const aldl::ComPortSetting& setting, const char* aldl_port_env);

class SerialLink final : private aldl::LinkHost {
 public:
  // loop, receiver and keys outlive the link.
  SerialLink(process::HostLoop& loop, aldl::FrameReceiver& receiver, aldl::KeyProbe& keys,
             SerialLinkOptions options = {});
  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Picks the port and its device, writes the label line. A device that is the program's own
  // terminal is refused: one line, exit code 1 (serial/own_terminal.h).
  void select_com_port(char selector = '1');
  // Installs serial_exit_procedure and opens the device; never fails (see above).
  void open_serial_link();

  // The frame's bytes in order, not waiting for the last to leave; dropped when no line is open.
  void send_frame(const aldl::CommandFrame& frame);
  // (6n + 1) x 65,536 loop units, busy_pause(10) = 15 ms; line bytes keep arriving meanwhile.
  void busy_pause(std::int32_t n);
  // The same pause, ended early by a waiting key (or Ctrl-C), which stays unread.
  void busy_pause_or_key(std::int32_t n);
  // The console's millisecond pause; line bytes keep arriving meanwhile.
  void console_delay(std::int32_t ms);
  // One exchange with the settings of the viewer or the logger. Tries a closed device again
  // first. On return the receiver holds 38 (a frame), 0 or 1..37 bytes; a key is never taken.
  void poll_message4(const aldl::PollSettings& settings);

  std::int16_t tick_count() const { return link_.tick_count(); }
  std::string_view port_label() const { return setting_.label; }
  const aldl::ComPortSetting& setting() const { return setting_; }
  // The device file chosen by select_com_port.
  const std::string& device_path() const { return device_path_; }
  bool line_open() const { return port_.is_open(); }
  SerialPort& port() { return port_; }

  // While on, every line byte is read and dropped (counted) instead of reaching the receiver.
  void set_line_bytes_dropped(bool dropped) { drop_line_bytes_ = dropped; }
  std::uint64_t dropped_line_bytes() const { return dropped_line_bytes_; }
  // The last poll_message4: bytes sent, bytes heard (at most kMaxRecordedBytes), and whether
  // the device was there throughout.
  static constexpr std::size_t kMaxRecordedBytes = 128;
  const aldl::ProbeRecord& last_exchange() const { return exchange_; }
  SerialPort::Trouble device_trouble() const { return port_.trouble(); }
  int device_errno() const { return port_.trouble_errno(); }

  // Runs from the exit chain (or the destructor), once; later calls do nothing.
  void serial_exit_procedure();

 private:
  aldl::Nanos now() const override { return loop_.clock().now(); }
  void send_bytes(std::span<const std::uint8_t> bytes) override;
  bool wait_until(const Done& done, aldl::Nanos deadline) override;
  bool wait_watching(const Done& done, aldl::Nanos deadline, const aldl::LineWatch& watch) override;
  bool line_echoes() const override { return echo_.line_echoes(); }

  void line_byte(aldl::FrameReceiver& receiver, std::uint8_t b);

  process::HostLoop& loop_;
  SerialLinkOptions options_;
  aldl::EchoWatch echo_;
  aldl::ReplyEnd reply_end_;
  aldl::ProbeRecord exchange_;
  bool recording_ = false;
  bool drop_line_bytes_ = false;
  std::uint64_t dropped_line_bytes_ = 0;
  SerialPort port_;
  aldl::Link link_;
  aldl::ComPortSetting setting_ = aldl::select_com_port('1');
  std::string device_path_;
  bool opened_ = false;
  bool exited_ = false;
  // Shared with the exit chain's entry, which outlives this object.
  std::shared_ptr<SerialLink*> self_;
};

}  // namespace serial
