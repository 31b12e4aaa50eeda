#pragma once
// busy_pause: the pause the controller's timing was tuned with, as loop units and as time.
//
// The PC program spins (6n + 1) x 65,536 empty iterations, its length set by the processor.
// Here the count is computed exactly as there (32-bit wrapping product, a negative limit means
// no pause) and each unit is given a fixed length, chosen so that busy_pause(10) lasts 15 ms,
// the logger's corresponding pause. The host sleeps for that long instead of spinning.

#include <cstdint>

namespace aldl {

inline constexpr std::int64_t kInnerLoopCount = 65'536;
// busy_pause(10) = 61 x 65,536 units = 15 ms.
inline constexpr std::int64_t kReferenceUnits = 61 * kInnerLoopCount;
inline constexpr std::int64_t kReferenceNanos = 15'000'000;

// Loop units of busy_pause(n): (limit + 1) x 65,536 with limit = 6n wrapped to 32 bits, or 0
// when that limit is negative.
constexpr std::int64_t busy_pause_units(std::int32_t n) {
  const auto limit = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) * 6u);
  if (limit < 0) return 0;
  return (static_cast<std::int64_t>(limit) + 1) * kInnerLoopCount;
}

// Length of `units` loop units in nanoseconds, rounded down; exact without overflow for every
// count busy_pause_units can return.
constexpr std::int64_t busy_pause_nanos_for_units(std::int64_t units) {
  return units / kReferenceUnits * kReferenceNanos +
         units % kReferenceUnits * kReferenceNanos / kReferenceUnits;
}

constexpr std::int64_t busy_pause_nanos(std::int32_t n) {
  return busy_pause_nanos_for_units(busy_pause_units(n));
}

static_assert(busy_pause_nanos(10) == kReferenceNanos);

}  // namespace aldl
