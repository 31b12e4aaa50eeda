#include "tools/ebcmsim/scenario.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tools/ebcmsim/script_words.h"

namespace ebcmsim {
namespace {

// Parsed at start-up like a user's file, so it must keep to the grammar of parse_scenario. Its
// flag names combine to 0x01 | 0x04 | 0x80 = 0x85, and 61.25 km/h becomes 61.25 / 1.75 = 35.
constexpr std::string_view kDefault =
    "# Built-in fault memory: a left rear wheel-speed sensor that came and went, a brake switch\n"
    "# fault, and the red lamp the module lit for it.\n"
    "slot1 = 34 5 87 2\n"
    "slot2 = 95 2 40 31\n"
    "slot3 = 86 1 12 12\n"
    "slot4 = empty\n"
    "slot5 = empty\n"
    "last = 34\n"
    "last_starts_ago = 2\n"
    "flags = brake_switch_on red_warning_lamp_on reached_44_kmh_this_ignition\n"
    "velocity_kmh = 61.25\n";

struct FlagName {
  std::string_view name;
  std::uint8_t mask;
};
// Bit 0x08 has no name here; a scenario can still set it by giving the flags as a number.
constexpr FlagName kFlagNames[] = {
    {"brake_switch_on", 0x01},
    {"brake_switch_circuit_open", 0x02},
    {"red_warning_lamp_on", 0x04},
    {"brake_switch_on_this_ignition", 0x10},
    {"red_lamp_circuit_open", 0x20},
    {"abs_mode", 0x40},
    {"reached_44_kmh_this_ignition", 0x80},
};

// A whole number 0..max, decimal or 0x-hex.
std::optional<unsigned> number(std::string_view w, unsigned max) {
  int base = 10;
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    w.remove_prefix(2);
    base = 16;
  }
  unsigned v = 0;
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
  // from_chars stops at the first character it cannot use, so the end pointer must be checked too:
  // "12a" stops at 'a' and is refused. A minus sign or an overflow sets ec. A leading zero does
  // not mean octal: "010" is ten.
  if (ec != std::errc() || p != w.data() + w.size() || v > max) return std::nullopt;
  return v;
}

// A DTC code: decimal 0..99 as BCD, or a raw 0xNN byte, or "empty".
std::optional<std::uint8_t> code(std::string_view w) {
  if (w == "empty") return std::uint8_t{0xFF};
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    auto v = number(w, 255);
    if (!v) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
  }
  auto v = number(w, 99);
  if (!v) return std::nullopt;
  // Puts each decimal digit in its own half byte: 34 gives 3 << 4 | 4 = 0x34.
  return static_cast<std::uint8_t>((*v / 10) << 4 | (*v % 10));
}

}  // namespace

aldl::Message4Frame encode(const Scenario& s) {
  aldl::Message4Frame f{};
  for (std::size_t k = 0; k < 4; ++k) f[k] = aldl::kMessage4Header[k];
  for (std::size_t k = 0; k < 9; ++k) f[4 + k] = s.data[k];
  // The frame groups the slots by column: five codes, then five of each counter. Slot 2 (n = 1)
  // fills bytes 14, 19, 24 and 29; the built-in "95 2 40 31" puts 0x95, 253, 215 and 224 there.
  for (std::size_t n = 0; n < 5; ++n) {
    f[13 + n] = s.slots[n].code_byte;
    f[18 + n] = static_cast<std::uint8_t>(255 - s.slots[n].occurrences);
    f[23 + n] = static_cast<std::uint8_t>(255 - s.slots[n].first_starts_ago);
    f[28 + n] = static_cast<std::uint8_t>(255 - s.slots[n].last_starts_ago);
  }
  f[33] = s.last_code_byte;
  f[34] = s.flags;
  f[35] = s.velocity_byte;
  f[36] = static_cast<std::uint8_t>(255 - s.last_starts_ago);
  unsigned sum = 0;
  for (std::size_t k = 0; k < 37; ++k) sum += f[k];
  // The low byte of the negated sum brings the total to a multiple of 256: a sum ending in 0x34
  // gives 0xCC, and 0x34 + 0xCC = 0x100.
  f[37] = static_cast<std::uint8_t>(-sum & 0xFFu);
  return f;
}

// Stops at the first bad line. A key given twice is not an error: the later line wins, also
// between velocity_kmh and velocity_byte, which fill the same field.
std::optional<Scenario> parse_scenario(std::string_view text, std::string& error) {
  Scenario s;
  int line_no = 0;
  bool any_key = false;
  while (!text.empty()) {
    ++line_no;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without '\n' leaves the text empty, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    auto bad = [&](const std::string& what) {
      error = "line " + std::to_string(line_no) + ": " + what;
      return std::nullopt;
    };
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return bad("expected key = value");
    const std::string_view key = trim(line.substr(0, eq));
    const std::vector<std::string_view> v = words(line.substr(eq + 1));
    if (v.empty()) return bad("no value for " + std::string(key));
    any_key = true;

    if (key.size() == 5 && key.substr(0, 4) == "slot" && key[4] >= '1' && key[4] <= '5') {
      StoredSlot& slot = s.slots[static_cast<std::size_t>(key[4] - '1')];
      if (v.size() == 1 && v[0] == "empty") {
        slot = StoredSlot{};
        continue;
      }
      if (v.size() != 4)
        return bad(std::string(key) + " needs CODE OCCURRENCES FIRST LAST, or empty");
      auto c = code(v[0]);
      auto o = number(v[1], 255), f = number(v[2], 255), l = number(v[3], 255);
      if (!c) return bad("bad code '" + std::string(v[0]) + "' (0..99, 0xNN or empty)");
      if (!o || !f || !l) return bad("counters are whole numbers 0..255");
      slot = {*c, static_cast<std::uint8_t>(*o), static_cast<std::uint8_t>(*f),
              static_cast<std::uint8_t>(*l)};
    } else if (key == "last") {
      auto c = v.size() == 1 ? code(v[0]) : std::nullopt;
      if (!c) return bad("last needs one code (0..99, 0xNN or empty)");
      s.last_code_byte = *c;
    } else if (key == "last_starts_ago" || key == "velocity_byte") {
      auto n = v.size() == 1 ? number(v[0], 255) : std::nullopt;
      if (!n) return bad(std::string(key) + " is a whole number 0..255");
      (key == "last_starts_ago" ? s.last_starts_ago : s.velocity_byte) =
          static_cast<std::uint8_t>(*n);
    } else if (key == "flags") {
      std::uint8_t flags = 0;
      for (std::string_view w : v) {
        // Numbers are tried before names, and the words are ORed together, so both may be mixed:
        // "0x80 red_warning_lamp_on" gives 0x84.
        if (auto n = number(w, 255)) {
          flags |= static_cast<std::uint8_t>(*n);
          continue;
        }
        bool found = false;
        for (const FlagName& fn : kFlagNames) {
          if (fn.name == w) flags |= fn.mask, found = true;
        }
        if (!found) return bad("unknown flag '" + std::string(w) + "'");
      }
      s.flags = flags;
    } else if (key == "velocity_kmh") {
      char* end = nullptr;
      const std::string w(v[0]);
      const double kmh = std::strtod(w.c_str(), &end);
      // Written as !(kmh >= 0.0) so that NaN, which strtod accepts, is refused too. The upper
      // limit is 255 * 1.75, so the rounded step fits a byte; 50 km/h gives 28.57, stored as 29.
      if (v.size() != 1 || end != w.c_str() + w.size() || !(kmh >= 0.0) || kmh > 446.25)
        return bad("velocity_kmh is 0 to 446.25");
      s.velocity_byte = static_cast<std::uint8_t>(std::lround(kmh / 1.75));
    } else if (key == "data") {
      std::string joined;
      for (std::string_view w : v) joined += w;
      auto bytes = parse_hex(joined);
      if (!bytes || bytes->size() != 9) return bad("data is nine hex bytes");
      for (std::size_t k = 0; k < 9; ++k) s.data[k] = (*bytes)[k];
    } else {
      return bad("unknown key '" + std::string(key) + "'");
    }
  }
  if (!any_key) {
    // An empty file (or a wrong one) would otherwise serve an empty memory without a word.
    error = "no key in the scenario (an empty file?)";
    return std::nullopt;
  }
  return s;
}

// Separators are skipped wherever they stand, even inside a byte: "F 9" is 0xF9. Empty text gives
// an empty list, not a failure, so callers check the size themselves.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ':' || c == ',') continue;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::string_view default_scenario_text() {
  return kDefault;
}

// Byte 37 is left out of the sum, so its old value does not matter, but the other bytes must be
// final before the call.
void fix_checksum(std::vector<std::uint8_t>& reply) {
  if (reply.size() != aldl::kMessage4Length) return;
  unsigned sum = 0;
  for (std::size_t k = 0; k < 37; ++k) sum += reply[k];
  reply[37] = static_cast<std::uint8_t>(-sum & 0xFFu);
}

void clear_stored_codes(std::vector<std::uint8_t>& reply) {
  if (reply.size() != aldl::kMessage4Length) return;
  // Covers the five codes, the fifteen counters and the last code in one run. One value serves for
  // all, because 0xFF marks an empty code and is also 255 - 0. Byte 36 is an inverted counter as
  // well, while flags and velocity are stored as they are and become 0x00.
  for (std::size_t k = 13; k <= 33; ++k) reply[k] = 0xFF;  // codes empty, counters 0
  reply[34] = 0x00;
  reply[35] = 0x00;
  reply[36] = 0xFF;
  fix_checksum(reply);
}

}  // namespace ebcmsim
