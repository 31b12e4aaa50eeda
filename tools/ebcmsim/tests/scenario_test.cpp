/*
 * Checks the path from scenario text to the 38-byte message 4 frame and back. Text goes through
 * parse_scenario and encode, and the result is compared either byte by byte or through the
 * project's own decoder, so that simulator and viewer agree on the layout. The rest covers the
 * error texts, the clearing of a reply in place, and the hex reader. parse_scenario returns
 * nothing on a mistake and explains it in the error string.
 */
#include "tools/ebcmsim/scenario.h"

#include <gtest/gtest.h>

#include "dtc/stored_dtc.h"

namespace ebcmsim {
namespace {

TEST(Scenario, DefaultMemoryDecodesToItsScenario) {
  std::string error;
  auto s = parse_scenario(default_scenario_text(), error);
  ASSERT_TRUE(s) << error;
  const aldl::Message4Frame f = encode(*s);
  EXPECT_TRUE(aldl::follows_frame_rule(f));
  const dtc::StoredDtcRecord r = dtc::decode_stored_dtcs(f);
  EXPECT_EQ(r.slots[0].code, 34);
  EXPECT_EQ(r.slots[0].occurrences, 5);
  EXPECT_EQ(r.slots[0].first_starts_ago, 87);
  EXPECT_EQ(r.slots[0].last_starts_ago, 2);
  EXPECT_EQ(r.slots[1].code, 95);
  EXPECT_EQ(r.slots[2].code, 86);
  EXPECT_EQ(dtc::dtc_slot_state(r.slots[3].code_byte), dtc::DtcSlotState::empty);
  EXPECT_EQ(dtc::dtc_slot_state(r.slots[4].code_byte), dtc::DtcSlotState::empty);
  EXPECT_EQ(r.last_code, 34);
  EXPECT_EQ(r.last_dtc_starts_ago, 2);
  EXPECT_EQ(r.status_flags, 0x85);
  // 61.25 is 35 steps of 1.75 km/h; 255 such steps give 446.25, the limit named in the error test
  // below.
  EXPECT_DOUBLE_EQ(r.reference_velocity_kmh, 61.25);
}

// Codes, occurrences, first and last counters lie in four runs of five bytes from 13, 18, 23 and
// 28, so slot 5 is at 17, 22, 27 and 32. Counters are stored as 255 minus the value.
TEST(Scenario, EveryKeyLandsInItsFrameBytes) {
  std::string error;
  auto s = parse_scenario(
      "# comment line\n"
      "slot5 = 0x0B 255 0 1   # raw code byte\n"
      "last = empty\n"
      "last_starts_ago = 254\n"
      "flags = 0x08 abs_mode\n"
      "velocity_byte = 2\n"
      "data = 01 02 03 04 05 06 07 08 09\n",
      error);
  ASSERT_TRUE(s) << error;
  const aldl::Message4Frame f = encode(*s);
  EXPECT_EQ(f[4], 0x01);
  EXPECT_EQ(f[12], 0x09);
  EXPECT_EQ(f[13], 0xFF);  // untouched slots are empty
  EXPECT_EQ(f[17], 0x0B);
  EXPECT_EQ(f[22], 0x00);  // 255 - 255
  EXPECT_EQ(f[27], 0xFF);  // 255 - 0
  EXPECT_EQ(f[32], 0xFE);  // 255 - 1
  EXPECT_EQ(f[33], 0xFF);
  EXPECT_EQ(f[34], 0x48);
  // The raw 0x08 and the named flag are combined: 0x08 | 0x40.
  EXPECT_EQ(f[35], 0x02);
  EXPECT_EQ(f[36], 0x01);
  // last_starts_ago is inverted like the slot counters: 255 - 254.
  EXPECT_TRUE(aldl::follows_frame_rule(f));
}

TEST(Scenario, MistakesNameTheLineAndWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"slot1 = 34 1 2\n", "line 1: slot1 needs CODE OCCURRENCES FIRST LAST"},
      {"\nslot6 = empty\n", "line 2: unknown key 'slot6'"},
      {"slot1 = 100 1 2 3\n", "line 1: bad code '100'"},
      {"slot1 = 34 256 2 3\n", "line 1: counters are whole numbers 0..255"},
      {"flags = loud\n", "line 1: unknown flag 'loud'"},
      {"velocity_kmh = 450\n", "line 1: velocity_kmh is 0 to 446.25"},
      {"data = 01 02\n", "line 1: data is nine hex bytes"},
      {"last 34\n", "line 1: expected key = value"},
      {"last =\n", "line 1: no value for last"},
      {"", "no key in the scenario"},
      {"# only a comment\n\n", "no key in the scenario"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_scenario(c.text, error)) << c.text;
    // rfind from position 0 matches only at the start, so a message may go on after the expected
    // text.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(Scenario, ClearEmptiesTheMemoryAndKeepsTheChecksumRight) {
  std::string error;
  const aldl::Message4Frame f = encode(*parse_scenario(default_scenario_text(), error));
  std::vector<std::uint8_t> reply(f.begin(), f.end());
  clear_stored_codes(reply);
  // Clearing changes the bytes that the checksum covers, so it has to be worked out again for the
  // reply to stay valid.
  EXPECT_TRUE(aldl::follows_frame_rule(reply));
  aldl::Message4Frame g{};
  std::copy(reply.begin(), reply.end(), g.begin());
  const dtc::StoredDtcRecord r = dtc::decode_stored_dtcs(g);
  for (const auto& slot : r.slots) {
    EXPECT_EQ(dtc::dtc_slot_state(slot.code_byte), dtc::DtcSlotState::empty);
    EXPECT_EQ(slot.occurrences, 0);
  }
  EXPECT_EQ(dtc::dtc_slot_state(r.last_code_byte), dtc::DtcSlotState::empty);
  std::vector<std::uint8_t> odd{0xF9, 0x01};
  clear_stored_codes(odd);  // not a message 4: left as it is
  EXPECT_EQ(odd, (std::vector<std::uint8_t>{0xF9, 0x01}));
}

TEST(Scenario, HexBytes) {
  EXPECT_EQ(parse_hex("F9 78 01 04"), (std::vector<std::uint8_t>{0xF9, 0x78, 0x01, 0x04}));
  EXPECT_EQ(parse_hex("f97801"), (std::vector<std::uint8_t>{0xF9, 0x78, 0x01}));
  // An odd number of digits is refused rather than read as a short byte.
  EXPECT_FALSE(parse_hex("F9 7"));
  EXPECT_FALSE(parse_hex("G9"));
}

}  // namespace
}  // namespace ebcmsim
