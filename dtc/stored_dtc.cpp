/*
 * Copies the fault memory out of one message-4 frame into a StoredDtcRecord, keeping each raw code
 * byte beside its decoded number.
 */
#include "dtc/stored_dtc.h"

namespace dtc {
namespace {
// Cannot wrap for any byte: 0xFE gives 1 and 0x00 gives 255.
constexpr std::uint8_t inverted(std::uint8_t b) { return static_cast<std::uint8_t>(255 - b); }
}  // namespace

StoredDtcRecord decode_stored_dtcs(const aldl::Message4Frame& frame) {
  StoredDtcRecord r;
  for (std::size_t n = 0; n < kDtcSlotCount; ++n) {
    DtcSlot& s = r.slots[n];
    s.code_byte = frame[kSlotCodeOffset + n];
    // An empty slot's 0xFF turns into 165 here, so emptiness must be judged from code_byte.
    s.code = bcd_to_code(s.code_byte);
    s.occurrences = inverted(frame[kSlotOccurrencesOffset + n]);
    s.first_starts_ago = inverted(frame[kSlotFirstSeenOffset + n]);
    s.last_starts_ago = inverted(frame[kSlotLastSeenOffset + n]);
  }
  r.last_code_byte = frame[kLastCodeOffset];
  r.last_code = bcd_to_code(r.last_code_byte);
  r.status_flags = frame[kStatusFlagsOffset];
  r.velocity_byte = frame[kVelocityOffset];
  r.reference_velocity_kmh = static_cast<double>(r.velocity_byte) * kKmhPerVelocityCount;
  r.last_dtc_starts_ago = inverted(frame[kLastDtcLastSeenOffset]);
  return r;
}

}  // namespace dtc
