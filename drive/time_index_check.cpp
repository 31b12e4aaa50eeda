#include "drive/time_index_check.h"

#include "process/language.h"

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
      // Whole hours, cut off: 50.5 hours back reads 50. TimeIndexCheck reports only steps beyond
      // two days, so the difference is positive.
      return "the time goes back " +
             n(static_cast<std::uint64_t>((before.time_us - at.time_us) / 3'600'000'000)) +
             " hours in run " + n(at.run);
    case Kind::too_many_runs:
      return "more than " + n(kMaxIndexRuns) + " runs";
  }
  return "";
}

std::string IndexDamage::said() const {
  using process::tr;
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  switch (kind) {
    case Kind::none:
      return "";
    case Kind::run_goes_down:
      return tr("Aufnahme ") + n(at.run) + tr(" nach Aufnahme ") + n(before.run);
    case Kind::run_cannot_go_on:
      return tr("Aufnahme ") + n(at.run) + tr(", auf die keine folgen kann");
    case Kind::poll_goes_back:
      return tr("Abfrage ") + n(at.poll) + tr(" nach Abfrage ") + n(before.poll) +
             tr(" in Aufnahme ") + n(at.run);
    case Kind::time_goes_back:
      return process::with_number(
                 tr("die Zeit geht um %u Stunden zurueck"),
                 static_cast<unsigned long>((before.time_us - at.time_us) / 3'600'000'000)) +
             tr(" in Aufnahme ") + n(at.run);
    case Kind::too_many_runs:
      return process::with_number(tr("mehr als %u Aufnahmen"), kMaxIndexRuns);
  }
  return "";
}

}  // namespace drive
