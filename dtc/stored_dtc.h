#pragma once
// Decoding of the controller's stored-trouble-code memory from a message-4 frame.
//
// Frame bytes 13..32 hold four arrays of five bytes each, one after the other: the code bytes
// (BCD, 0xFF = empty slot), the occurrence counters, the first-seen counters and the last-seen
// counters; slot n (1..5) thus takes one byte of each: 12+n, 17+n, 22+n, 27+n. Bytes 33..36
// describe the DTC stored last: its code, the brake-system status flags, the ABS reference
// velocity and its last-seen counter. The controller stores every counter inverted (shown value = 255 - byte).
// Nothing here looks at the header or the checksum: replayed records are decoded as they are.

#include <array>
#include <cstdint>
#include <span>

#include "aldl/frames.h"

namespace dtc {

inline constexpr std::uint8_t kEmptyCodeByte = 0xFF;
inline constexpr std::uint8_t kFirstListedCode = 11;
inline constexpr std::uint8_t kLastListedCode = 96;
inline constexpr std::size_t kDtcSlotCount = 5;
inline constexpr double kKmhPerVelocityCount = 1.75;

// Frame positions of the field map.
inline constexpr std::size_t kSlotCodeOffset = 13;
inline constexpr std::size_t kSlotOccurrencesOffset = 18;
inline constexpr std::size_t kSlotFirstSeenOffset = 23;
inline constexpr std::size_t kSlotLastSeenOffset = 28;
inline constexpr std::size_t kLastCodeOffset = 33;
inline constexpr std::size_t kStatusFlagsOffset = 34;
inline constexpr std::size_t kVelocityOffset = 35;
inline constexpr std::size_t kLastDtcLastSeenOffset = 36;

// Status flag masks of frame byte 34 (bit 3 carries nothing the programs show).
inline constexpr std::uint8_t kBrakeSwitchOn = 0x01;
inline constexpr std::uint8_t kBrakeSwitchCircuitOpen = 0x02;
inline constexpr std::uint8_t kRedWarningLampOn = 0x04;
inline constexpr std::uint8_t kBrakeSwitchOnThisIgnition = 0x10;
inline constexpr std::uint8_t kRedLampCircuitOpen = 0x20;
inline constexpr std::uint8_t kAbsMode = 0x40;
inline constexpr std::uint8_t kReached44KmhThisIgnition = 0x80;

enum class DtcSlotState { empty, unlisted, listed };

struct DtcSlot {
  std::uint8_t code_byte = kEmptyCodeByte;
  std::uint8_t code = 0;  // meaningful only when the slot is not empty
  std::uint8_t occurrences = 0;
  std::uint8_t first_starts_ago = 0;
  std::uint8_t last_starts_ago = 0;
};

struct StoredDtcRecord {
  std::array<DtcSlot, kDtcSlotCount> slots{};
  std::uint8_t last_code_byte = kEmptyCodeByte;
  std::uint8_t last_code = 0;
  std::uint8_t last_dtc_starts_ago = 0;
  std::uint8_t status_flags = 0;
  std::uint8_t velocity_byte = 0;
  double reference_velocity_kmh = 0.0;

  bool flag(std::uint8_t mask) const { return (status_flags & mask) == mask; }
};

// Decimal number of a BCD code byte; nibbles above 9 are not rejected (0x0B gives 11, 0xFF 165).
constexpr std::uint8_t bcd_to_code(std::uint8_t byte) {
  return static_cast<std::uint8_t>((byte >> 4) * 10 + (byte & 0x0F));
}

constexpr DtcSlotState dtc_slot_state(std::uint8_t code_byte) {
  if (code_byte == kEmptyCodeByte) return DtcSlotState::empty;
  const std::uint8_t n = bcd_to_code(code_byte);
  return (n > 10 && n < 97) ? DtcSlotState::listed : DtcSlotState::unlisted;
}

// Pure function of frame bytes 13..36; never fails.
StoredDtcRecord decode_stored_dtcs(const aldl::Message4Frame& frame);

}  // namespace dtc
