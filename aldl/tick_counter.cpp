#include "aldl/tick_counter.h"

namespace aldl {
namespace {

// Floor division and its remainder, correct for negative numerators too.
struct DivMod {
  std::int64_t quot;
  std::int64_t rem;
};
DivMod floor_divmod(std::int64_t a, std::int64_t d) {
  std::int64_t q = a / d;
  std::int64_t r = a % d;
  if (r < 0) {
    --q;
    r += d;
  }
  return {q, r};
}

}  // namespace

std::int64_t TickCounter::tick_index(Nanos t) {
  // t = q x 10^13 + r: the product r x 182,065 stays below 2^63.
  const DivMod s = floor_divmod(t, kNanosPerUnit);
  return s.quot * kTicksPerUnit + s.rem * kTicksPerUnit / kNanosPerUnit;
}

Nanos TickCounter::tick_time(std::int64_t k) {
  // k = q x 182,065 + r: t = q x 10^13 + ceil(r x 10^13 / 182,065).
  const DivMod s = floor_divmod(k, kTicksPerUnit);
  return s.quot * kNanosPerUnit + (s.rem * kNanosPerUnit + kTicksPerUnit - 1) / kTicksPerUnit;
}

}  // namespace aldl
