#pragma once
// The line side of aldlprobe (and of dtcdump --live): the serial device opened as the programs
// open it, and one probe
// run exactly as the logger polls (mode 8, a 15 ms pause, the request, a wait of 7 ticks that
// ends early once a reply has been captured), with every byte heard recorded with its time.
//
// Before each probe the line is given a moment to fall quiet (the module's idle frames come
// about every 100 ms, a byte every 1.2 ms within one), so that the probe starts between frames
// and not in the middle of one; a line that never falls quiet is probed anyway.
//
// All waiting is in the program's HostLoop. The wait also ends when SIGINT is pending, so that
// Ctrl-C stops a run within one probe; the caller then sends mode 9 and closes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "aldl/frame_receiver.h"
#include "aldl/key_probe.h"
#include "aldl/link.h"
#include "aldl/link_judge.h"
#include "process/host_loop.h"
#include "serial/serial_port.h"

namespace probe {

class ProbeLine final : private aldl::LinkHost {
 public:
  // Bytes heard beyond this many in one probe are not recorded (a reply is 47 with the echo).
  static constexpr std::size_t kMaxHeard = 512;
  // Silence that counts as a gap between frames, and the longest wait for one.
  static constexpr aldl::Nanos kQuietGap = 10'000'000;
  static constexpr aldl::Nanos kMaxQuietWait = 250'000'000;

  // loop outlives the line; report gets each one-line message about the device, which begins
  // with program_name.
  ProbeLine(process::HostLoop& loop, serial::SerialPort::Report report,
            std::string program_name = "aldlprobe");
  ~ProbeLine() override;
  ProbeLine(const ProbeLine&) = delete;
  ProbeLine& operator=(const ProbeLine&) = delete;

  // Locks and opens `path` at 8192 baud; false after one reported line when it cannot.
  bool open(const std::string& path);
  // The port's messages speak for programs that keep polling; one that gives up at once when
  // the device cannot be opened leaves that promise off its line.
  static std::string without_retry_promise(std::string line);
  // One probe. A device that went away is tried again first; if it stays away the record
  // says so and nothing is sent. Returns nothing when Ctrl-C cut the probe short.
  std::optional<aldl::ProbeRecord> probe();
  // Mode 9 on the line (the module's normal traffic may resume), once a probe has sent mode 8.
  void end_probing();
  // Sleeps for `ms`, ending early on Ctrl-C; line bytes meanwhile are discarded.
  void pause(std::int64_t ms);
  // Leaves the device; mode 9 goes out first if it is still owed.
  void close();

  // The reply the last probe captured, when it came whole (38 bytes from F9 78 01 04 on).
  std::optional<aldl::Message4Frame> reply() const;

  std::uint32_t actual_baud() const { return port_.actual_baud(); }
  // After a failed open: another program holds the device (a recorder among them).
  bool in_use() const { return port_.trouble() == serial::SerialPort::Trouble::kInUse; }
  bool interrupted() const { return loop_.interrupt_pending(); }

 private:
  class InterruptProbe final : public aldl::KeyProbe {
   public:
    explicit InterruptProbe(const process::HostLoop& loop) : loop_(loop) {}
    bool key_waiting() override { return loop_.interrupt_pending(); }

   private:
    const process::HostLoop& loop_;
  };

  void heard(std::uint8_t b);
  void wait_for_quiet();
  aldl::Nanos now() const override { return loop_.clock().now(); }
  void send_bytes(std::span<const std::uint8_t> bytes) override;
  bool wait_until(const Done& done, aldl::Nanos deadline) override;

  process::HostLoop& loop_;
  serial::SerialPort port_;
  aldl::FrameReceiver receiver_ = aldl::FrameReceiver::logger();
  InterruptProbe keys_;
  aldl::Link link_;
  aldl::ProbeRecord* recording_ = nullptr;
  bool mode9_owed_ = false;
  aldl::Nanos last_heard_at_ = 0;
};

}  // namespace probe
