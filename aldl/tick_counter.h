#pragma once
// tick_count: the PC timer tick, 18.2065 times a second, as a pure function of clock readings.
//
// The ticks fall at fixed instants of the monotonic clock (every 54.925 ms from its zero), not
// at instants measured from a clear. So the first tick after clear() may come at any moment,
// and a wait for `n` ticks after a clear lasts between n - 1 and n tick periods, as on the PC,
// where the BIOS timer runs on whatever the program does. The count is 16-bit signed and wraps.
//
// Readings are nanoseconds of one monotonic clock; nothing here reads a clock itself.

#include <cstdint>

namespace aldl {

using Nanos = std::int64_t;
// A reading no clock reaches: the time of what never comes.
inline constexpr Nanos kNever = INT64_MAX;

class TickCounter {
 public:
  // Tick frequency 1,193,182 Hz / 65,536 = 18.2065 Hz, as a ratio of whole numbers.
  static constexpr std::int64_t kTicksPerUnit = 182'065;
  static constexpr std::int64_t kNanosPerUnit = 10'000'000'000'000;  // 10^4 s

  // The count starts at 0 at the reading `start`.
  explicit TickCounter(Nanos start = 0) : base_tick_(tick_index(start)) {}

  // tick_count := 0 at the reading `now`.
  void clear(Nanos now) { base_tick_ = tick_index(now); }

  // Ticks since the last clear (or the start), wrapped to 16 bits signed.
  std::int16_t count(Nanos now) const {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>((tick_index(now) - base_tick_) & 0xFFFF));
  }

  // The first reading at which `ticks` ticks have fallen since the last clear (ticks >= 0).
  Nanos time_of_tick(std::int64_t ticks) const { return tick_time(base_tick_ + ticks); }

  // Number of tick instants in (0, t]; floor(t x 18.2065 / 10^9), exact for every reading.
  static std::int64_t tick_index(Nanos t);
  // The instant of tick k: the smallest t with tick_index(t) >= k.
  static Nanos tick_time(std::int64_t k);

 private:
  std::int64_t base_tick_;
};

}  // namespace aldl
