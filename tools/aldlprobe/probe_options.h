#pragma once
// aldlprobe's command line: [--count N] [--interval MS] [--json], or -h/--help, or
// -V/--version. Values go as the next word or after '=' (--count=20). A pure function of the
// words: nothing is printed and nothing ends the program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace aldlprobe {

inline constexpr std::size_t kDefaultCount = 10;
inline constexpr std::int64_t kDefaultIntervalMs = 100;
inline constexpr std::size_t kMaxCount = 100'000;
inline constexpr std::int64_t kMaxIntervalMs = 600'000;

struct ProbeOptions {
  enum class Action : std::uint8_t { kProbe, kHelp, kVersion, kUsageError };
  Action action = Action::kProbe;
  std::size_t count = kDefaultCount;
  std::int64_t interval_ms = kDefaultIntervalMs;  // pause between two probes
  bool json = false;
  std::string error;  // kUsageError: what is wrong, in a line
  std::optional<std::string> lang;  // --lang de|en (checked); none: $DTCVIEW_LANG or German
};

ProbeOptions parse_probe_options(int argc, const char* const* argv);

// The --help text.
std::string probe_usage();

}  // namespace aldlprobe
