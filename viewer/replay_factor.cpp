#include "viewer/replay_factor.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace viewer {
namespace {

bool digits(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  return i > start;
}

// True when s[i..] is exactly: [sign] digits [. digits] [(E|e) [sign] digits].
bool is_real_number(std::string_view s, std::size_t i) {
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Digits are required on both sides of the point, so ".5" and "5." are refused.
  if (!digits(s, i)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits(s, i)) return false;
  }
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits(s, i)) return false;
  }
  return i == s.size();
}

}  // namespace

bool is_replay_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return is_real_number(text, i);
}

double parse_replay_factor(std::string_view text) {
  if (!is_replay_number(text)) return 0.0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::string number(text.substr(i));
  errno = 0;
  const double value = std::strtod(number.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(value)) return 0.0;
  return value;
}

std::optional<std::int32_t> replay_pause_count(double factor) {
  const double n = std::round(kReplayPauseUnits * factor);  // std::round: halfway away from zero
  // Written as a negated range test so that a NaN also ends up empty; casting such a value would
  // be undefined. Factor 0.5 gives 10.
  if (!(n >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
        n <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
    return std::nullopt;
  return static_cast<std::int32_t>(n);
}

}  // namespace viewer
