// The timed drive: its steps as written, and what each does to the module's memory.
#include "tools/ebcmsim/drive_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "aldl/link_judge.h"
#include "dtc/stored_dtc.h"
#include "tools/ebcmsim/scenario.h"

namespace ebcmsim {
namespace {

std::vector<DriveStep> steps(const std::string& text) {
  std::string error;
  auto s = parse_drive_script(text, error);
  EXPECT_TRUE(s) << error;
  return s.value_or(std::vector<DriveStep>{});
}

TEST(DriveScript, StepsRunInTheOrderOfTheirSecondsAndKeepTheirText) {
  const std::vector<DriveStep> s = steps(
      "# a short drive\n"
      "60   link cut 30   # the cable works loose\n"
      "0.5  store 21\n"
      "60   link drop 0.05 noise 0.2 bad_checksum\n"
      "75   link ok\n"
      "90   link silent\n"
      "100  ignore_clear once\n");
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].at, 500'000'000);
  EXPECT_EQ(s[0].kind, DriveStep::Kind::kStore);
  EXPECT_EQ(s[0].value, 0x21);
  EXPECT_EQ(s[1].text, "link cut 30");
  EXPECT_EQ(s[1].faults, (LineFaults{false, 30, false, 0.0, 0.0}));
  EXPECT_EQ(s[2].faults, (LineFaults{false, -1, true, 0.2, 0.05}));  // same second: as written
  EXPECT_EQ(s[3].faults, LineFaults{});
  EXPECT_EQ(s[4].faults, (LineFaults{true, -1, false, 0.0, 0.0}));
  EXPECT_EQ(s[5].kind, DriveStep::Kind::kIgnoreClearOnce);
}

TEST(DriveScript, TheShippedDriveIsAFewMinutesOfEveryKindOfStep) {
  std::ifstream in(DEMO_DRIVE);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<DriveStep> s = steps(text);
  ASSERT_FALSE(s.empty());
  EXPECT_GE(s.back().at, 180 * 1'000'000'000LL);
  std::set<DriveStep::Kind> kinds;
  for (const DriveStep& step : s) kinds.insert(step.kind);
  EXPECT_EQ(kinds.size(), 6u);
}

TEST(DriveScript, MistakesNameTheLineAndWhatIsWrong) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "no step in the drive (an empty file?)"},
      {"# only a comment\n", "no step in the drive (an empty file?)"},
      {"ten store 21\n", "line 1: a step begins with its second (0 or more, e.g. 12.5)"},
      {"-1 store 21\n", "line 1: a step begins with its second (0 or more, e.g. 12.5)"},
      {"\n5\n", "line 2: no action after the second"},
      {"5 store\n", "line 1: store needs one code (0..99 or 0xNN)"},
      {"5 count 100\n", "line 1: count needs one code (0..99 or 0xNN)"},
      {"5 flags very_red\n", "line 1: unknown flag 'very_red'"},
      {"5 velocity 500\n", "line 1: velocity is 0 to 446.25 km/h"},
      {"5 link\n", "line 1: link needs ok, or cut K, drop RATE, noise RATE, silent, bad_checksum"},
      {"5 link cut 38\n", "line 1: cut needs the bytes that still come, 0 to 37"},
      {"5 link drop 2\n", "line 1: drop needs a rate from 0 to 1"},
      {"5 link noise\n", "line 1: noise needs a value"},
      {"5 link wobbly\n", "line 1: unknown link fault 'wobbly'"},
      {"5 ignore_clear\n", "line 1: ignore_clear takes one word: once"},
      {"5 honk\n",
       "line 1: unknown action 'honk' (store, count, flags, velocity, link, ignore_clear)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_drive_script(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(DriveScript, CodesAreStoredAndCountedAsTheModuleKeepsThem) {
  std::string error;
  auto scenario = parse_scenario(
      "slot1 = 33 7 41 3\nslot2 = 56 1 18 18\nlast = 56\nlast_starts_ago = 18\n", error);
  ASSERT_TRUE(scenario) << error;
  const aldl::Message4Frame start = encode(*scenario);
  std::vector<std::uint8_t> memory(start.begin(), start.end());
  for (const DriveStep& s : steps("1 store 21\n2 count 33\n3 store 56\n4 flags abs_mode 0x01\n"
                                  "5 velocity 61.25\n6 link cut 3\n"))
    apply_to_memory(s, memory);
  aldl::Message4Frame f{};
  std::copy(memory.begin(), memory.end(), f.begin());
  EXPECT_TRUE(aldl::check_frame(f).checksum_ok);
  const dtc::StoredDtcRecord r = dtc::decode_stored_dtcs(f);
  // 33 counted again, 56 stored again (so counted), 21 new in the first empty slot.
  EXPECT_EQ((std::vector<int>{r.slots[0].code, r.slots[0].occurrences, r.slots[0].first_starts_ago,
                              r.slots[0].last_starts_ago}),
            (std::vector<int>{33, 8, 41, 0}));
  EXPECT_EQ((std::vector<int>{r.slots[1].code, r.slots[1].occurrences, r.slots[1].last_starts_ago}),
            (std::vector<int>{56, 2, 0}));
  EXPECT_EQ((std::vector<int>{r.slots[2].code, r.slots[2].occurrences, r.slots[2].first_starts_ago,
                              r.slots[2].last_starts_ago}),
            (std::vector<int>{21, 1, 0, 0}));
  EXPECT_EQ(dtc::dtc_slot_state(r.slots[3].code_byte), dtc::DtcSlotState::empty);
  EXPECT_EQ(r.last_code, 56);
  EXPECT_EQ(r.last_dtc_starts_ago, 0);
  EXPECT_EQ(r.status_flags, 0x41);
  EXPECT_DOUBLE_EQ(r.reference_velocity_kmh, 61.25);

  // With five codes stored a new one is only the last stored code.
  for (const DriveStep& s : steps("1 store 11\n1 store 12\n1 store 13\n"))
    apply_to_memory(s, memory);
  std::copy(memory.begin(), memory.end(), f.begin());
  const dtc::StoredDtcRecord full = dtc::decode_stored_dtcs(f);
  EXPECT_EQ(full.slots[4].code, 12);
  EXPECT_EQ(full.last_code, 13);
  EXPECT_TRUE(aldl::check_frame(f).checksum_ok);
}

}  // namespace
}  // namespace ebcmsim
