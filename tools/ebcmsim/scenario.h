#pragma once
// The simulated module's fault memory: a small text scenario and the message-4 frame it makes.
//
// A scenario is one `key = value` per line; '#' starts a comment. Keys:
//   slot1 .. slot5 = CODE OCCURRENCES FIRST_STARTS_AGO LAST_STARTS_AGO   (or: slotN = empty)
//   last = CODE            (or: last = empty)   the last stored DTC
//   last_starts_ago = N
//   flags = N | NAME...    status flags at the last DTC: a number (0x85) or flag names
//   velocity_kmh = KMH     ABS reference velocity, stored in steps of 1.75 km/h (0 to 446.25)
//   velocity_byte = N      the same as the raw byte
//   data = HEX x 9         frame bytes 4..12, which no program reads
// CODE is a DTC number 0..99 (stored as BCD: 34 is the byte 0x34) or a raw byte 0xNN; counters
// are 0..255 and stored as 255 - value. Keys left out mean empty slots, no last DTC and zeros.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aldl/frames.h"

namespace ebcmsim {

struct StoredSlot {
  std::uint8_t code_byte = 0xFF;
  std::uint8_t occurrences = 0;
  std::uint8_t first_starts_ago = 0;
  std::uint8_t last_starts_ago = 0;
};

struct Scenario {
  std::array<std::uint8_t, 9> data{};
  std::array<StoredSlot, 5> slots{};
  std::uint8_t last_code_byte = 0xFF;
  std::uint8_t last_starts_ago = 0;
  std::uint8_t flags = 0;
  std::uint8_t velocity_byte = 0;
};

// The 38 bytes the module sends: header F9 78 01 04, the field map, a correct checksum.
aldl::Message4Frame encode(const Scenario& scenario);

// Parses a scenario; on failure returns nothing and sets `error` to "line N: what". A text
// without a single key (empty, or only comments) is refused too.
std::optional<Scenario> parse_scenario(std::string_view text, std::string& error);

// Hex bytes with or without blanks ("F9 78 01 04", "F9780104"); nothing on a bad digit or an
// odd count.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);

// The built-in realistic fault memory, as scenario text (also shown by --help).
std::string_view default_scenario_text();

// What the module's memory holds after F9 56 0A A7: every slot and the last DTC empty, counters
// zero, flags and velocity zero, checksum made right again. Frames not 38 bytes long are left.
void clear_stored_codes(std::vector<std::uint8_t>& reply);

// Sets byte 37 so that all 38 bytes sum to 0 mod 256.
void fix_checksum(std::vector<std::uint8_t>& reply);

}  // namespace ebcmsim
