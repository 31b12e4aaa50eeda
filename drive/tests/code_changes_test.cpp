// The stored codes' changes between two memories, and along a run of the fixture logs.
#include "drive/code_changes.h"

#include <gtest/gtest.h>

#include <vector>

#include "drive/tests/log_fixture.h"

namespace drive {
namespace {

using K = CodeChangeKind;
namespace fx = fixture;

dtc::StoredDtcRecord decoded(const fx::Memory& m) {
  return dtc::decode_stored_dtcs(fx::frame(m));
}

TEST(CodeChanges, BetweenTwoMemories) {
  fx::Memory base;
  base.slots[0] = {0x33, 7, 41, 3};
  base.slots[1] = {0x36, 1, 77, 77};
  base.last_code_byte = 0x33;
  base.velocity_byte = 30;
  struct Case {
    const char* what;
    fx::Memory before;
    fx::Memory after;
    std::vector<CodeChange> want;
  };
  std::vector<Case> cases;
  cases.push_back({"the same", base, base, {}});
  fx::Memory m = base;
  m.slots[0].first = 42;
  m.slots[0].last = 0;
  m.velocity_byte = 0;
  m.flags = 0xFF;
  cases.push_back({"starts, flags and velocity are no code change", base, m, {}});
  m = base;
  m.slots[2] = {0x21, 1, 0, 0};
  cases.push_back({"stored", base, m, {{K::stored, 0x21, 0, 1}}});
  m = base;
  m.slots[0].occurrences = 8;
  cases.push_back({"counted again", base, m, {{K::counted, 0x33, 7, 8}}});
  m = base;
  m.slots[1] = {};
  cases.push_back({"gone", base, m, {{K::gone, 0x36, 1, 0}}});
  m = base;
  m.slots[0] = {0x36, 2, 77, 0};  // moved up a slot and counted; 33 cleared
  m.slots[1] = {0x05, 1, 0, 0};   // an unlisted byte is a code of its own
  m.slots[2] = {0x05, 9, 0, 0};   // and counts once, at its first slot
  cases.push_back({"all at once",
                   base,
                   m,
                   {{K::counted, 0x36, 1, 2}, {K::stored, 0x05, 0, 1}, {K::gone, 0x33, 7, 0}}});
  fx::Memory full = base;
  full.slots = {
      {{0x33, 7, 41, 3}, {0x36, 1, 77, 77}, {0x56, 1, 18, 18}, {0x92, 2, 9, 4}, {0x21, 1, 1, 1}}};
  m = full;
  m.last_code_byte = 0x44;
  cases.push_back({"a sixth code, the slots full: only the last code names it",
                   full,
                   m,
                   {{K::stored, 0x44, 0, 0}}});
  m = base;
  m.last_code_byte = 0x36;  // a code the slots hold becomes the last: no new code
  cases.push_back({"the last code moves to a stored one", base, m, {}});
  for (const Case& c : cases) {
    std::vector<CodeChange> got;
    code_changes(decoded(c.before), decoded(c.after), got);
    EXPECT_EQ(got, c.want) << c.what;
  }
  EXPECT_EQ(code_change_key(K::stored), "code_stored");
  EXPECT_EQ(code_change_key(K::counted), "code_counted");
  EXPECT_EQ(code_change_key(K::gone), "code_gone");
}

struct Told {
  std::uint64_t record;
  CodeChange change;
  bool operator==(const Told&) const = default;
};

std::vector<Told> history(const std::vector<std::uint8_t>& log, CodeHistory& h) {
  LogScanner scanner;
  scanner.feed(log, [&](const LogRecord& r) { h.add(r, TimeEntry{}); });
  std::vector<Told> told;
  for (const CodeHistory::Event& e : h.events()) told.push_back({e.record, e.change});
  return told;
}

// Damaged replies tell nothing: the sample's record 5 (a wrong header) shows 21 counted, and
// only record 6, sound, says so, against record 3.
TEST(CodeHistory, SoundRepliesOnly) {
  CodeHistory h;
  const std::vector<Told> want = {
      {3, {K::stored, 0x21, 0, 1}}, {6, {K::counted, 0x21, 1, 2}}, {6, {K::stored, 0x35, 0, 1}},
      {6, {K::stored, 0x05, 0, 1}}, {6, {K::stored, 0x20, 0, 1}},  {7, {K::gone, 0x21, 2, 0}},
      {7, {K::gone, 0x35, 1, 0}},   {7, {K::gone, 0x05, 1, 0}},    {7, {K::gone, 0x20, 1, 0}}};
  EXPECT_EQ(history(fx::sample_log(), h), want);
  ASSERT_NE(h.basis(), nullptr);
  EXPECT_EQ(h.basis_record(), 1u);
  EXPECT_EQ(h.basis()->slots[0].code_byte, dtc::kEmptyCodeByte);

  // 44 only in damaged replies: never a change; 21 was stored before the run began.
  CodeHistory noisy;
  EXPECT_EQ(history(fx::damaged_log(), noisy), std::vector<Told>{});
  ASSERT_NE(noisy.basis(), nullptr);
  EXPECT_EQ(noisy.basis()->slots[0].code_byte, 0x21);

  // No sound reply: no basis, nothing told.
  std::vector<std::uint8_t> bad = fx::sample_log();
  bad.resize(38 * 2);
  for (std::size_t i = 0; i < bad.size(); i += 38) bad[i + 37] ^= 1;
  CodeHistory none;
  EXPECT_EQ(history(bad, none), std::vector<Told>{});
  EXPECT_EQ(none.basis(), nullptr);
}

// A log whose codes change at every record keeps the first kMaxEvents and counts the rest.
TEST(CodeHistory, Bounded) {
  std::vector<std::uint8_t> log;
  for (unsigned n = 0; n < CodeHistory::kMaxEvents + 11; ++n) {
    fx::Memory m;
    m.slots[0] = {0x21, static_cast<std::uint8_t>(1 + n % 200), 0, 0};
    fx::append(log, fx::frame(m));
  }
  CodeHistory h;
  history(log, h);
  EXPECT_EQ(h.events().size(), CodeHistory::kMaxEvents);
  EXPECT_EQ(h.events_left_out(), 10u);
}

}  // namespace
}  // namespace drive
