/*
 * Tests the code-byte classification on its own, then whole-frame decoding. The frame tests start
 * from a frame filled with 0xFF, which decodes as empty slots with zero counters, and overwrite
 * just the bytes under test. No header or checksum is set up, since decoding reads neither.
 */
#include "dtc/stored_dtc.h"

#include <gtest/gtest.h>

namespace dtc {
namespace {

aldl::Message4Frame all_ff() {
  aldl::Message4Frame f;
  f.fill(0xFF);
  return f;
}

struct CodeCase {
  std::uint8_t byte;
  int number;
  DtcSlotState state;
};

TEST(BcdCodes, DecodeAndClassify) {
  // The cases sit on both sides of the listed range 11..96 and include bytes that are not proper
  // BCD. 0x1A gives 1 * 10 + 10 = 20 and counts as listed, while 0xA0 gives 100 and does not.
  const CodeCase cases[] = {
      {0xFF, 165, DtcSlotState::empty},    {0xFE, 164, DtcSlotState::unlisted},
      {0x97, 97, DtcSlotState::unlisted},  {0x96, 96, DtcSlotState::listed},
      {0x11, 11, DtcSlotState::listed},    {0x10, 10, DtcSlotState::unlisted},
      {0x00, 0, DtcSlotState::unlisted},   {0x09, 9, DtcSlotState::unlisted},
      {0x0B, 11, DtcSlotState::listed},    {0x1A, 20, DtcSlotState::listed},
      {0xA0, 100, DtcSlotState::unlisted}, {0x21, 21, DtcSlotState::listed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bcd_to_code(c.byte), c.number) << std::hex << int(c.byte);
    EXPECT_EQ(dtc_slot_state(c.byte), c.state) << std::hex << int(c.byte);
  }
}

TEST(DecodeStoredDtcs, FieldMapOfEverySlot) {
  aldl::Message4Frame f = all_ff();
  for (int n = 0; n < 5; ++n) {
    // Each array gets its own range of values, so a wrong offset or swapped slots would show up.
    // The codes stay within 0x21..0x25, where BCD reads as 21..25.
    f[13 + n] = static_cast<std::uint8_t>(0x21 + n);
    f[18 + n] = static_cast<std::uint8_t>(0xFE - n);  // occurrences 1+n
    f[23 + n] = static_cast<std::uint8_t>(0xF0 - n);  // first 15+n
    f[28 + n] = static_cast<std::uint8_t>(0x00 + n);  // last 255-n
  }
  f[33] = 0x86;
  // 0x41 is 0x01 | 0x40, the brake switch and ABS mode flags.
  f[34] = 0x41;
  f[35] = 2;
  f[36] = 0xFE;
  const StoredDtcRecord r = decode_stored_dtcs(f);
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(r.slots[n].code_byte, 0x21 + n);
    EXPECT_EQ(r.slots[n].code, 21 + n);
    EXPECT_EQ(r.slots[n].occurrences, 1 + n);
    EXPECT_EQ(r.slots[n].first_starts_ago, 15 + n);
    EXPECT_EQ(r.slots[n].last_starts_ago, 255 - n);
  }
  EXPECT_EQ(r.last_code, 86);
  EXPECT_EQ(r.status_flags, 0x41);
  EXPECT_TRUE(r.flag(kBrakeSwitchOn));
  EXPECT_TRUE(r.flag(kAbsMode));
  EXPECT_FALSE(r.flag(kRedWarningLampOn));
  EXPECT_DOUBLE_EQ(r.reference_velocity_kmh, 3.5);
  EXPECT_EQ(r.last_dtc_starts_ago, 1);
}

TEST(DecodeStoredDtcs, AllFfFrameIsEmpty) {
  const StoredDtcRecord r = decode_stored_dtcs(all_ff());
  for (const auto& s : r.slots) {
    EXPECT_EQ(dtc_slot_state(s.code_byte), DtcSlotState::empty);
    EXPECT_EQ(s.occurrences, 0);
  }
  EXPECT_EQ(dtc_slot_state(r.last_code_byte), DtcSlotState::empty);
  // The velocity byte has no empty marker, so 0xFF is scaled like any other value: 255 * 1.75 =
  // 446.25.
  EXPECT_DOUBLE_EQ(r.reference_velocity_kmh, 446.25);
}

TEST(DecodeStoredDtcs, CutAfterByte33KeepsLastDtcWithFfStatus) {
  aldl::Message4Frame f = all_ff();
  f[33] = 0x55;
  const StoredDtcRecord r = decode_stored_dtcs(f);
  EXPECT_EQ(dtc_slot_state(r.last_code_byte), DtcSlotState::listed);
  // With 0xFF left in the status byte, every flag reads as set.
  EXPECT_EQ(r.status_flags, 0xFF);
  EXPECT_EQ(r.last_dtc_starts_ago, 0);
  EXPECT_DOUBLE_EQ(r.reference_velocity_kmh, 446.25);
}

TEST(DecodeStoredDtcs, CountersVelocityAndIndependentSlots) {
  aldl::Message4Frame f = all_ff();
  f[14] = 0x35;  // slot 2 holds a code while slot 1 is empty
  f[19] = 0x00;
  f[35] = 0;
  const StoredDtcRecord r = decode_stored_dtcs(f);
  EXPECT_EQ(dtc_slot_state(r.slots[0].code_byte), DtcSlotState::empty);
  EXPECT_EQ(dtc_slot_state(r.slots[1].code_byte), DtcSlotState::listed);
  EXPECT_EQ(r.slots[1].occurrences, 255);
  EXPECT_DOUBLE_EQ(r.reference_velocity_kmh, 0.0);
  // Only bit 3 is set, which must not show up as the brake switch flag. The frame is decoded again
  // because r holds values from before this change.
  f[34] = 0x08;
  EXPECT_FALSE(decode_stored_dtcs(f).flag(kBrakeSwitchOn));
}

}  // namespace
}  // namespace dtc
