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
// The port is an EventSource on the program's HostLoop. What one read brings stays held in the
// port and goes to the sink one byte at a time, in order:
// - normally one byte per dispatch of the loop, so the loop tests its waiter's condition
//   between any two bytes, as the PC program could between two interrupts;
// - while a caller takes them itself (set_caller_delivers), only through deliver_held() and
//   deliver_one(): the poll's wait hands them over in a plain loop with its tests between
//   bytes, without a dispatch per byte.
// The poll may leave the device unwatched for a while (unwatch_until): nothing can end its wait
// by a line byte then, and the kernel gathers the bytes meanwhile; when that time comes the
// port reads at once. And it may ask the driver to wake the loop only once a number of bytes
// has come (wake_after: termios VMIN, which the tty layer applies to poll(2)); a driver seen
// to wake it with fewer is asked no more until the next open (another cable may be another
// driver), and any wait still ends at its deadline, so a count that never comes costs time, not
// a hang.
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

#include "process/host_loop.h"
#include "serial/serial_syscalls.h"

namespace serial {

inline constexpr std::uint32_t kAldlBaud = 8192;

class SerialPort final : public process::EventSource {
 public:
  using ByteSink = std::function<void(std::uint8_t)>;
  using Report = std::function<void(const std::string&)>;

  // program_name starts every reported line ("dtcview: ..."); report defaults to
  // process::diagnostic. clock: readings for unwatch_until (default: the monotonic clock).
  SerialPort(ByteSink sink, std::string program_name,
             SerialSyscalls& syscalls = SerialSyscalls::real(), Report report = {},
             const process::Clock* clock = nullptr);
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
  // Hands one held byte to the sink, reading nothing; false when none is held.
  bool deliver_held();
  // Bytes read from the device and not yet handed to the sink.
  std::size_t held() const { return held_end_ - held_begin_; }
  // The clock reading at the last read that brought bytes: when the held ones were taken.
  process::Nanos last_read_at() const { return last_read_at_; }

  // While on, held bytes wait for deliver_held()/deliver_one(); off hands them over per
  // dispatch again.
  void set_caller_delivers(bool on) { caller_delivers_ = on; }
  // The device is not watched before the reading `from`; then the port reads what came at
  // once. A reading already past watches it again.
  void unwatch_until(process::Nanos from);
  // Asks the driver to report the device readable only once `count` bytes (1 to 255) are
  // there. One ioctl when the count changes; none once the driver of this open has shown it
  // ignores it.
  // The count stays while the caller delivers; the first watch after that sets 1 again.
  void wake_after(std::size_t count);
  // The device is watched now (no unwatch_until pending).
  bool watched() const { return watch_from_ == 0; }
  std::size_t wake_count() const { return wake_count_; }

  // What keeps the line closed after the last attempt, for a status display: kNone while the
  // port is open or before any attempt; trouble_errno() is the system's error number.
  enum class Trouble : std::uint8_t { kNone, kCannotOpen, kInUse, kNotSerial, kRate, kGone };
  Trouble trouble() const;
  int trouble_errno() const { return trouble() == Trouble::kNone ? 0 : last_errno_; }

  // A raised wake count left by the poll's wait goes back to 1 for any other wait that
  // watches the line.
  void before_poll() override;
  int poll_fd() const override;
  void on_ready(short revents) override;
  std::optional<process::Nanos> next_timer() const override;
  void on_timer(process::Nanos now) override;

 private:
  enum class Stage : std::uint8_t { kOpen, kLock, kNotSerial, kRate, kLost };
  void fail(Stage stage, int err);
  bool configure(int fd, int& err);
  void lost(int err);
  bool fill();  // reads what the device has; false when nothing came (or the device is gone)
  int set_vmin(std::size_t count);  // the one ioctl for the wake count: 0 or -1 with errno

  ByteSink sink_;
  std::string program_name_;
  SerialSyscalls& sys_;
  Report report_;
  std::string path_;
  int fd_ = -1;
  const process::Clock& clock_;
  process::Nanos watch_from_ = 0;  // the device is watched again from this reading on
  process::Nanos last_read_at_ = 0;
  bool caller_delivers_ = false;
  std::size_t wake_count_ = 1;       // the driver's VMIN now
  bool wake_count_honoured_ = true;  // not yet seen ignored by the driver of this open
  // The kernel's termios2 as configured (opaque here: its header clashes with <termios.h>),
  // so VMIN alone can be changed with one ioctl.
  alignas(8) std::array<unsigned char, 64> settings_{};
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

}  // namespace serial
