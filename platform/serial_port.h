#pragma once
// The ALDL line on a host serial device (a USB-serial cable, a built-in port, a pseudo-terminal).
//
// open() takes the device raw at 8192 baud, 8N1, no flow control, receiver on, modem lines
// ignored, DTR and RTS asserted, anything already received discarded; it locks the device
// with flock (which dies with the process, so a crash leaves nothing locked) and asks for
// low-latency delivery. A device in use is reported with the program holding it where /proc
// shows it, or with what can be done. The
// rate is set through termios2 with a free rate and read back; a device that lands more than
// 1 % away is named once in a warning with the rate it took.
//
// The port is an EventSource on the program's HostLoop. It hands the sink ONE byte per
// dispatch of the loop, so the loop tests the program's wait condition between any two bytes,
// as the PC program could between two interrupts. To spare the CPU a wakeup for every byte
// (one per 1.2 ms at 8192 baud), the port reads what has arrived in one go and then leaves
// the device unwatched for `receive_hold` (a few ms) while the kernel gathers the next bytes;
// the bytes it holds go out one per dispatch without the loop sleeping in between.
//
// A device that cannot be opened, or that goes away (read or write error, hang-up), gives one
// line through `report` naming the device and the reason; the port then stays closed (no fd is
// watched, so nothing spins) until retry_open(). A failure repeated for the same reason is not
// reported again. Sending on a closed port drops the bytes, like a line with nobody on it.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/host_loop.h"
#include "platform/serial_syscalls.h"

namespace platform {

inline constexpr std::uint32_t kAldlBaud = 8192;

class SerialPort final : public EventSource {
 public:
  using ByteSink = std::function<void(std::uint8_t)>;
  using Report = std::function<void(const std::string&)>;

  // program_name starts every reported line ("dtcview: ..."); report defaults to
  // platform::diagnostic.
  // clock: readings for the receive hold (default: the monotonic clock); receive_hold: how long
  // the device stays unwatched after a read (0: every byte wakes the loop).
  SerialPort(ByteSink sink, std::string program_name,
             SerialSyscalls& syscalls = SerialSyscalls::real(), Report report = {},
             const Clock* clock = nullptr, Nanos receive_hold = 0);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens `path` as the line. Returns false, after at most one reported line, when it cannot.
  bool open(const std::string& path);
  // Opens the last path again if the port is closed; true when it is open afterwards.
  bool retry_open();
  // Every byte handed over in order; partial writes and EINTR are retried, and the call does
  // not wait for the last byte to leave. A write error closes the port (reported once).
  void send(std::span<const std::uint8_t> bytes);
  // Discards bytes received but not yet read.
  void discard_input();
  // Unlocks and closes; nothing is reported.
  void close();

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The rate the device reported after the last successful open (0 before).
  std::uint32_t actual_baud() const { return actual_baud_; }

  // Hands one byte that has arrived (held, or read now without waiting) to the sink; false
  // when there is none. For a waiter at its deadline: what came before it still counts.
  bool deliver_one();
  // Bytes read from the device and not yet handed to the sink.
  std::size_t held() const { return held_end_ - held_begin_; }

  // What keeps the line closed after the last attempt, for a status display: kNone while the
  // port is open or before any attempt; trouble_errno() is the system's error number.
  enum class Trouble : std::uint8_t { kNone, kCannotOpen, kInUse, kNotSerial, kRate, kGone };
  Trouble trouble() const;
  int trouble_errno() const { return trouble() == Trouble::kNone ? 0 : last_errno_; }

  int poll_fd() const override;
  void on_ready(short revents) override;
  std::optional<Nanos> next_timer() const override;
  void on_timer(Nanos now) override;

 private:
  enum class Stage : std::uint8_t { kOpen, kLock, kNotSerial, kRate, kLost };
  void fail(Stage stage, int err);
  bool configure(int fd, int& err);
  void lost(int err);
  bool fill();  // reads what the device has; false when nothing came (or the device is gone)

  ByteSink sink_;
  std::string program_name_;
  SerialSyscalls& sys_;
  Report report_;
  std::string path_;
  int fd_ = -1;
  const Clock& clock_;
  Nanos receive_hold_;
  Nanos watch_from_ = 0;  // the device is watched again from this reading on
  std::array<std::uint8_t, 256> held_bytes_{};
  std::size_t held_begin_ = 0, held_end_ = 0;
  std::uint32_t actual_baud_ = 0;
  bool rate_warned_ = false;
  bool failure_reported_ = false;  // the last attempt failed and was reported
  Stage last_stage_ = Stage::kOpen;
  int last_errno_ = 0;
};

// What to do about a device the system refuses as busy: the programs that hold it open (from
// /proc, where readable), or to unplug and replug the cable.
std::string busy_advice(const std::string& path);

// "permission denied" help: the group that owns `path` (e.g. "dialout"), or "" if unknown.
std::string device_group(const std::string& path);
// What to do about "permission denied" on `path`: join its group when that group may read and
// write it, else that only its owner may use it (never "join root's group").
std::string permission_advice(const std::string& path);

}  // namespace platform
