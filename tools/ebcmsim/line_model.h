#pragma once
// The single-wire ALDL line with the ABS module on it, as a pure model: bytes the tool sends
// go in with their arrival time; bytes the line carries back (the echo, the module's replies,
// chatter, noise) come out when their time has come. The program around it only moves bytes
// between the model and a pseudo-terminal and sleeps until next_wakeup().
//
// The line carries one byte at a time: each byte takes kByteTime (10 bits at 8192 baud) unless
// pacing is off, and a byte heard from the tool comes back as an echo when it has crossed the
// line. A message-4 request is answered kReplyDelay after its echo has ended. Everything the
// tool sends is split into frames for the trace: a frame whose length byte and checksum follow
// the frame rule is one entry (named when it is one of the four command frames); anything
// else is traced as unknown bytes.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ebcmsim {

using Nanos = std::int64_t;
inline constexpr Nanos kMs = 1'000'000;

struct SimOptions {
  bool pace = true;
  Nanos reply_delay = 2 * kMs;
  bool chatter = false;
  bool silent = false;
  bool ignore_clear = false;  // a controller that hears the clear frame and keeps its codes
  int cut_after = -1;         // < 0: whole reply; else only the first K bytes
  bool bad_checksum = false;
  double noise = 0.0;     // chance per module frame of 1 to 3 random bytes just before it
  double drop = 0.0;      // chance per reply byte of being lost
  int hangup_after = -1;  // < 0: never; else the line goes away after N replies
  std::uint64_t seed = 1;
};

// How the line spoils the module's replies; a drive script changes these as it goes.
struct LineFaults {
  bool silent = false;
  int cut_after = -1;  // < 0: whole reply; else only the first K bytes
  bool bad_checksum = false;
  double noise = 0.0;  // chance per module frame of 1 to 3 random bytes just before it
  double drop = 0.0;   // chance per reply byte of being lost
  bool operator==(const LineFaults&) const = default;
};

// What the line did to the module's replies over the whole run (replugs included), so a soak
// can tell the polls the faults broke from records the tool lost.
struct FaultCounts {
  long long replies = 0;        // message-4 replies put on the line
  long long intact = 0;         // of those: no byte dropped, no noise just before
  long long noise_bursts = 0;   // random bytes before a module frame (reply or chatter)
  long long dropped_bytes = 0;  // reply bytes lost on the wire
  long long hangups = 0;        // times the line went away
};

struct TraceEntry {
  Nanos at = 0;  // arrival of the frame's last byte
  std::vector<std::uint8_t> bytes;
  std::string name;  // mode8, mode9, message4, clear, frame (other rule-abiding frame), unknown
};

class LineModel {
 public:
  static constexpr Nanos kByteTime = 1'220'703;         // 10 bits at 8192 baud
  static constexpr Nanos kChatterInterval = 100 * kMs;  // gap between two idle frames of F4
  static constexpr Nanos kQuietResume = 2'000 * kMs;    // chatter resumes after this much silence
  static constexpr Nanos kSplitGap = 50 * kMs;    // an unfinished frame is given up after this
  static constexpr Nanos kHangupLag = 100 * kMs;  // from the last reply's end to the hang-up

  LineModel(SimOptions options, std::vector<std::uint8_t> reply, Nanos start);

  // Bytes from the tool, arriving at `now`.
  void heard(std::span<const std::uint8_t> bytes, Nanos now);
  // Runs the model up to `now` and appends every byte due by then to `out`.
  void advance(Nanos now, std::vector<std::uint8_t>& out);
  // When advance next has something to do; nothing when only new bytes can wake the model.
  std::optional<Nanos> next_wakeup() const;
  // The trace entries made since the last call.
  std::vector<TraceEntry> take_trace();

  // From the next reply on: only its first K bytes (< 0: the whole reply).
  void set_cut_after(int k) { options_.cut_after = k; }
  // From the next reply on, the line spoils it this way (and no other).
  void set_faults(const LineFaults& f);
  // The fault memory the next replies carry.
  std::vector<std::uint8_t>& memory() { return reply_; }
  // The next clear is heard (and traced) but keeps the codes: its frames in a row, up to the
  // next frame of another kind.
  void ignore_next_clear() { ++clears_to_ignore_; }

  // The line has gone away (after hangup_after replies, once the last of them is out).
  bool hung_up() const { return hung_up_; }
  // A fresh line after a hang-up: nothing queued, the reply count starts again.
  void replug(Nanos now);

  int replies() const { return replies_; }
  const FaultCounts& faults() const { return faults_; }
  bool chatter_active() const { return chatter_active_; }
  const std::vector<std::uint8_t>& reply() const { return reply_; }

  // The module's idle frame (device F4, mode 0).
  static constexpr std::uint8_t kChatterFrame[] = {0xF4, 0x57, 0x00, 0x00, 0xB5};

 private:
  void split(std::uint8_t b, Nanos now);
  void flush_unknown(Nanos at);
  void on_frame(const TraceEntry& e, Nanos now);
  Nanos byte_time() const { return options_.pace ? kByteTime : 0; }
  // Puts bytes on the line from `start` on; returns when the line is free again.
  Nanos transmit(Nanos start, const std::vector<std::uint8_t>& bytes, bool may_drop);
  // Random bytes before a frame, by chance; true when there were some.
  bool maybe_noise(Nanos& start);
  double random();

  SimOptions options_;
  std::vector<std::uint8_t> reply_;
  std::deque<std::pair<Nanos, std::uint8_t>> out_;  // sorted by time
  Nanos line_free_at_ = 0;
  std::vector<std::uint8_t> pending_;
  Nanos pending_at_ = 0;
  std::vector<TraceEntry> trace_;
  bool chatter_active_ = false;
  Nanos next_chatter_at_ = 0;
  Nanos last_heard_at_ = 0;
  int replies_ = 0;
  int clears_to_ignore_ = 0;
  bool ignoring_clear_ = false;  // the frames of an ignored clear are still coming
  std::optional<Nanos> hangup_at_;
  bool hung_up_ = false;
  std::uint64_t rng_;
  FaultCounts faults_;
};

}  // namespace ebcmsim
