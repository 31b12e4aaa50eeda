#pragma once
// The poll cycle: command frames out, the timed wait for the controller's reply, the pauses.
//
// Link holds the decisions; the host supplies the line and the waiting through LinkHost. One
// poll (poll_message4) is: reset the receiver, mode 8 on the line (the chatter of device F4
// stops), the pause between frames, the message-4 request, tick_count := 0, then a wait. Each
// time it wakes it asks, in this order: a key pressed? 38 bytes captured? the tick limit
// reached? The key stays unread. The ticks start from 0 only once the request has been sent,
// so the time allowed for the reply starts there too.
//
// Nothing here spins or reads a clock of its own: the host sleeps until a line byte, a key or
// the next deadline, and every line byte reaches the FrameReceiver in the meantime.
//
// Nothing on the line can end the poll's pause, nor the wait before the reply can have come
// in full: the request's echo and the 38 reply bytes take 43 byte times after the request (38
// when the adapter cancels the echo). So the poll tells the host, through a LineWatch, that the
// line need not be looked at until then: its bytes wait in the driver and reach the receiver
// afterwards, in order. The key is watched throughout, and every byte still reaches the
// receiver on its own with the three tests between bytes, so what the wait decides is the
// same; only the wakeups are fewer.

#include <cstdint>
#include <functional>
#include <span>

#include "aldl/frame_receiver.h"
#include "aldl/frames.h"
#include "aldl/key_probe.h"
#include "aldl/tick_counter.h"

namespace aldl {

// One byte on the line: start bit, 8 data bits, stop bit at 8192 baud.
inline constexpr Nanos kLineByteNanos = 10 * 1'000'000'000LL / 8192;
// Byte times from the request handed over to the earliest end of the reply: the request's
// echo (5) and the reply (38); without an echo the reply alone.
inline constexpr std::int64_t kReplyByteTimesEchoed = 43;
inline constexpr std::int64_t kReplyByteTimesUnechoed = 38;

// How a wait may treat the line.
struct LineWatch {
  // The line is not looked at before this reading (kNever: not in this wait at all, and what
  // came stays for the next wait).
  Nanos from = 0;
  // When set, done() can turn true by a line byte only once this receiver has its 38 bytes, so
  // the host may sleep until that many more bytes have come (38 - write_index), where its
  // driver can wake it so.
  const FrameReceiver* reply = nullptr;
};

class LinkHost {
 public:
  // A wait's condition, given the clock reading it is to be judged at.
  using Done = std::function<bool(Nanos now)>;

  virtual ~LinkHost() = default;
  // Monotonic clock reading in nanoseconds.
  virtual Nanos now() const = 0;
  // Hands every byte to the line in order and returns without waiting for the last to leave.
  // A line that is not there takes the bytes and drops them.
  virtual void send_bytes(std::span<const std::uint8_t> bytes) = 0;
  // Sleeps until done holds or the reading `deadline` has passed, delivering line bytes to the
  // receiver meanwhile; done is tested before every sleep, with the reading it stands for (the
  // bytes of one read share the reading they were taken at). Returns the last value of done.
  virtual bool wait_until(const Done& done, Nanos deadline) = 0;
  // wait_until with the hints of `watch` (see LineWatch); a host may ignore them.
  virtual bool wait_watching(const Done& done, Nanos deadline, const LineWatch& /*watch*/) {
    return wait_until(done, deadline);
  }
  // Whether the line was seen to give our bytes back (EchoWatch); decides only the guess of
  // when a reply can be complete.
  virtual bool line_echoes() const { return true; }
};

struct PollSettings {
  enum class Pause : std::uint8_t { kBusyPause, kConsoleDelay };
  Pause pause = Pause::kBusyPause;
  std::int32_t pause_amount = 0;  // busy_pause's n, or the console delay in milliseconds
  std::int16_t tick_limit = 0;
};

// Viewer: busy_pause(10) between the frames, 10 ticks (494 to 549 ms) for the reply.
inline constexpr PollSettings kViewerPollSettings{PollSettings::Pause::kBusyPause, 10, 10};
// Logger: a 15 ms console delay, 7 ticks (330 to 384 ms).
inline constexpr PollSettings kLoggerPollSettings{PollSettings::Pause::kConsoleDelay, 15, 7};

class Link {
 public:
  // All three outlive the link.
  Link(LinkHost& host, FrameReceiver& receiver, KeyProbe& keys)
      : host_(host), receiver_(receiver), keys_(keys), ticks_(host.now()) {}

  void send_frame(const CommandFrame& frame) { host_.send_bytes(frame.view()); }
  // (6n + 1) x 65,536 loop units, 15 ms for n = 10; none when 6n wraps negative.
  void busy_pause(std::int32_t n);
  // busy_pause(n) that a waiting key (Ctrl-C included) ends early, leaving the key unread: the
  // replay's pause after each record, which a large factor makes minutes or days long.
  void busy_pause_or_key(std::int32_t n);
  // The console's millisecond pause; 0 or less returns at once.
  void console_delay(std::int32_t ms);
  // One exchange; on return the caller reads the receiver's write_index and buffer.
  void poll_message4(const PollSettings& settings);

  std::int16_t tick_count() const { return ticks_.count(host_.now()); }
  void clear_tick_count() { ticks_.clear(host_.now()); }

 private:
  void pause_for(Nanos length, const LineWatch& watch);

  LinkHost& host_;
  FrameReceiver& receiver_;
  KeyProbe& keys_;
  TickCounter ticks_;
};

}  // namespace aldl
