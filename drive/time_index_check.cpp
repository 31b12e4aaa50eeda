#include "drive/time_index_check.h"

namespace drive {

std::string IndexDamage::reason() const {
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  switch (kind) {
    case Kind::none:
      return "";
    case Kind::run_goes_down:
      return "run " + n(at.run) + " after run " + n(before.run);
    case Kind::run_cannot_go_on:
      return "run " + n(at.run) + ", which no run can follow";
    case Kind::poll_goes_back:
      return "poll " + n(at.poll) + " after poll " + n(before.poll) + " in run " + n(at.run);
    case Kind::time_goes_back:
      return "the time goes back " +
             n(static_cast<std::uint64_t>((before.time_us - at.time_us) / 3'600'000'000)) +
             " hours in run " + n(at.run);
    case Kind::too_many_runs:
      return "more than " + n(kMaxIndexRuns) + " runs";
  }
  return "";
}

}  // namespace drive
