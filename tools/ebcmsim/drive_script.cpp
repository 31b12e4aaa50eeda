#include "tools/ebcmsim/drive_script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "aldl/frames.h"
#include "tools/ebcmsim/scenario.h"
#include "tools/ebcmsim/script_words.h"

namespace ebcmsim {
namespace {

// Where the fault memory lies in the reply (see scenario.h); counters are stored as 255 - n.
constexpr std::size_t kCodes = 13, kCounts = 18, kFirstAgo = 23, kLastAgo = 28, kLastCode = 33,
                      kFlags = 34, kVelocity = 35, kLastCodeAgo = 36;
constexpr double kLongestDrive = 7 * 24 * 3600.0;  // a week of seconds, in steps

std::optional<double> decimal(std::string_view w, double max) {
  const std::string s(w);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || !(v >= 0.0) || v > max) return std::nullopt;
  return v;
}

// A scenario's value read as the scenario reads it, so both accept the same words.
std::optional<Scenario> as_scenario(const std::string& key, std::string_view value,
                                    std::string& why) {
  std::string error;
  auto s = parse_scenario(key + " = " + std::string(value), error);
  if (!s) why = error.substr(error.find(": ") + 2);
  return s;
}

void counted(std::vector<std::uint8_t>& r, std::size_t slot) {
  if (r[kCounts + slot] > 0) --r[kCounts + slot];  // one time more, up to 255
  r[kLastAgo + slot] = 0xFF;                       // 0 starts ago
}

}  // namespace

std::optional<std::vector<DriveStep>> parse_drive_script(std::string_view text,
                                                         std::string& error) {
  std::vector<DriveStep> steps;
  int line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    auto bad = [&](const std::string& what) {
      error = "line " + std::to_string(line_no) + ": " + what;
      return std::nullopt;
    };
    const std::vector<std::string_view> w = words(line);
    const std::optional<double> seconds = decimal(w[0], kLongestDrive);
    if (!seconds) return bad("a step begins with its second (0 or more, e.g. 12.5)");
    if (w.size() < 2) return bad("no action after the second");
    DriveStep step;
    step.at = static_cast<Nanos>(std::llround(*seconds * 1e9));
    step.text = std::string(trim(line.substr(w[0].size())));
    const std::string_view action = w[1];
    const std::string_view rest =
        trim(line.substr(static_cast<std::size_t>(w[1].data() - line.data()) + w[1].size()));
    std::string why;
    if (action == "store" || action == "count") {
      step.kind = action == "store" ? DriveStep::Kind::kStore : DriveStep::Kind::kCount;
      const auto s = w.size() == 3 && w[2] != "empty" ? as_scenario("last", w[2], why)
                                                      : std::optional<Scenario>();
      if (!s) return bad(std::string(action) + " needs one code (0..99 or 0xNN)");
      step.value = s->last_code_byte;
    } else if (action == "flags") {
      step.kind = DriveStep::Kind::kFlags;
      const auto s = as_scenario("flags", rest, why);
      if (!s) return bad(why.empty() ? "flags needs names or a number" : why);
      step.value = s->flags;
    } else if (action == "velocity") {
      step.kind = DriveStep::Kind::kVelocity;
      const auto s = as_scenario("velocity_kmh", rest, why);
      if (!s) return bad("velocity is 0 to 446.25 km/h");
      step.value = s->velocity_byte;
    } else if (action == "ignore_clear") {
      if (w.size() != 3 || w[2] != "once") return bad("ignore_clear takes one word: once");
      step.kind = DriveStep::Kind::kIgnoreClearOnce;
    } else if (action == "link") {
      step.kind = DriveStep::Kind::kLink;
      if (w.size() == 3 && w[2] == "ok") {
        steps.push_back(step);
        continue;
      }
      if (w.size() < 3)
        return bad("link needs ok, or cut K, drop RATE, noise RATE, silent, bad_checksum");
      for (std::size_t k = 2; k < w.size(); ++k) {
        const std::string_view f = w[k];
        if (f == "silent") {
          step.faults.silent = true;
        } else if (f == "bad_checksum") {
          step.faults.bad_checksum = true;
        } else if (f == "cut" || f == "drop" || f == "noise") {
          if (k + 1 >= w.size()) return bad(std::string(f) + " needs a value");
          const std::string_view v = w[++k];
          if (f == "cut") {
            unsigned n = 0;
            const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || p != v.data() + v.size() || n > 37)
              return bad("cut needs the bytes that still come, 0 to 37");
            step.faults.cut_after = static_cast<int>(n);
          } else {
            const auto rate = decimal(v, 1.0);
            if (!rate) return bad(std::string(f) + " needs a rate from 0 to 1");
            (f == "drop" ? step.faults.drop : step.faults.noise) = *rate;
          }
        } else {
          return bad("unknown link fault '" + std::string(f) + "'");
        }
      }
    } else {
      return bad("unknown action '" + std::string(action) +
                 "' (store, count, flags, velocity, link, ignore_clear)");
    }
    steps.push_back(step);
  }
  if (steps.empty()) {
    error = "no step in the drive (an empty file?)";
    return std::nullopt;
  }
  std::stable_sort(steps.begin(), steps.end(),
                   [](const DriveStep& a, const DriveStep& b) { return a.at < b.at; });
  return steps;
}

void apply_to_memory(const DriveStep& step, std::vector<std::uint8_t>& r) {
  if (r.size() != aldl::kMessage4Length) return;
  switch (step.kind) {
    case DriveStep::Kind::kStore:
    case DriveStep::Kind::kCount: {
      const auto begin = r.begin() + kCodes;
      auto slot = std::find(begin, begin + 5, step.value);
      if (slot == begin + 5) {
        // A new code takes the first empty slot; with five stored it is only the last.
        slot = std::find(begin, begin + 5, std::uint8_t{0xFF});
        if (slot != begin + 5) {
          const auto n = static_cast<std::size_t>(slot - begin);
          r[kCodes + n] = step.value;
          r[kCounts + n] = 0xFF;    // counted below to 1 time
          r[kFirstAgo + n] = 0xFF;  // first 0 starts ago
        }
      }
      if (slot != begin + 5) counted(r, static_cast<std::size_t>(slot - begin));
      r[kLastCode] = step.value;
      r[kLastCodeAgo] = 0xFF;
      break;
    }
    case DriveStep::Kind::kFlags:
      r[kFlags] = step.value;
      break;
    case DriveStep::Kind::kVelocity:
      r[kVelocity] = step.value;
      break;
    case DriveStep::Kind::kLink:
    case DriveStep::Kind::kIgnoreClearOnce:
      return;
  }
  fix_checksum(r);
}

}  // namespace ebcmsim
