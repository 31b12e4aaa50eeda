#pragma once
// Time as an input. Logic takes nanosecond readings of the monotonic clock as arguments or
// through this interface; only MonotonicClock reads the real clock (and realtime_micros the
// time of day, for stamps).

#include <cstdint>

namespace process {

using Nanos = std::int64_t;
inline constexpr Nanos kNanosPerMilli = 1'000'000;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Nanos now() const = 0;
};

// CLOCK_MONOTONIC.
class MonotonicClock final : public Clock {
 public:
  Nanos now() const override;
};

// CLOCK_REALTIME in microseconds since 1970-01-01 UTC: the time of day a record is stamped
// with, never used to measure a wait.
std::int64_t realtime_micros();

}  // namespace process
