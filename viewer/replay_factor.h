#pragma once
// The replay pacing factor from the command line, and the pause count it gives.

#include <cstdint>
#include <optional>
#include <string_view>

namespace viewer {

inline constexpr double kReplayPauseUnits = 20.0;

// The first argument as a real number. Accepted, after any leading blanks: "2", "-0.5",
// "+1.25", "5e-1", "1.5E2" (a digit must stand on both sides of a point; the exponent needs
// digits). Any other text, or one too large for a double, gives 0, silently.
double parse_replay_factor(std::string_view text);
// True when the text is such a number as a whole (in range or not).
bool is_replay_number(std::string_view text);

// The busy_pause argument after each replayed frame: kReplayPauseUnits x factor rounded to
// the nearest integer, halfway away from zero. Empty when that does not fit a signed 32-bit
// integer (the viewer then ends with run-time error 207 at its first replay pass).
std::optional<std::int32_t> replay_pause_count(double factor);

}  // namespace viewer
