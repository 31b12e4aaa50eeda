#pragma once
// The replay pacing factor from the command line, and the pause count it gives.

#include <cstdint>
#include <optional>
#include <string_view>

namespace viewer {

inline constexpr double kReplayPauseUnits = 20.0;

// The first argument as a real number: leading blanks, an optional sign, digits with an
// optional decimal point and fraction digits, an optional exponent (E or e, optional sign,
// digits). Anything else, as a whole, or a value out of range gives 0; nothing is reported.
double parse_replay_factor(std::string_view text);
// True when the text is such a number as a whole (in range or not).
bool is_replay_number(std::string_view text);

// The busy_pause argument after each replayed frame: kReplayPauseUnits x factor rounded to
// the nearest integer, halfway away from zero. Empty when that does not fit a signed 32-bit
// integer (the viewer then ends with run-time error 207 at its first replay pass).
std::optional<std::int32_t> replay_pause_count(double factor);

}  // namespace viewer
