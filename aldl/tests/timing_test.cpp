#include <gtest/gtest.h>

#include "aldl/busy_pause.h"
#include "aldl/com_port.h"
#include "aldl/tick_counter.h"

namespace aldl {
namespace {

TEST(BusyPause, LoopUnitsFollowTheWrappingProduct) {
  struct Case {
    std::int32_t n;
    std::int64_t units;
  };
  const Case cases[] = {
      {0, 65'536},
      {1, 7 * 65'536},
      {10, 3'997'696},
      {-1, 0},
      {-357'913'941, 0},
      // 6n wraps: 0x40000000 x 6 = 0x1'80000000 -> 0x80000000, negative: no pause.
      {0x4000'0000, 0},
      // 0x2AAAAAAB x 6 = 0x1'00000002 -> 2: a short pause of 3 x 65,536.
      {0x2AAA'AAAB, 3 * 65'536},
      // The largest limit that stays positive: 6 x 357,913,941 = 2,147,483,646.
      {357'913'941, (2'147'483'646LL + 1) * 65'536},
  };
  for (const Case& c : cases) EXPECT_EQ(busy_pause_units(c.n), c.units) << "n = " << c.n;
}

TEST(BusyPause, UnitIsSetSoThatTenLastsFifteenMilliseconds) {
  EXPECT_EQ(busy_pause_nanos(10), 15'000'000);
  EXPECT_EQ(busy_pause_nanos(-1), 0);
  EXPECT_EQ(busy_pause_nanos(0), 15'000'000 / 61);
  // Scales linearly with the unit count and never overflows at the top of the range.
  EXPECT_EQ(busy_pause_nanos_for_units(10 * kReferenceUnits), 150'000'000);
  EXPECT_GT(busy_pause_nanos(357'913'941), 500'000LL * 1'000'000'000);
}

TEST(SelectComPort, TableOfTheTwoPorts) {
  struct Case {
    char selector;
    std::uint16_t base;
    std::uint8_t vector;
    std::uint8_t irq;
    const char* label;
  };
  const Case cases[] = {
      {'1', 0x3F8, 0x0C, 4, "COM1"},
      {'2', 0x2F8, 0x0B, 3, "COM2"},
      {'0', 0x2F8, 0x0B, 3, "COM2"},
      {'\0', 0x2F8, 0x0B, 3, "COM2"},
  };
  for (const Case& c : cases) {
    const ComPortSetting s = select_com_port(c.selector);
    EXPECT_EQ(s.selector, c.selector);
    EXPECT_EQ(s.base_port, c.base);
    EXPECT_EQ(s.vector, c.vector);
    EXPECT_EQ(s.irq, c.irq);
    EXPECT_EQ(s.label, c.label);
    EXPECT_NE(kComIrqBits & (1u << s.irq), 0u);
  }
}

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kPeriod = 54'925'438;  // 10^9 / 18.2065 = 54,925,438.7 ns, rounded down

TEST(TickCounter, CountsAtTheClocksOwnPhase) {
  // Ticks fall at k x 54.925 ms of the clock, whenever the clear happens.
  EXPECT_EQ(TickCounter::tick_index(0), 0);
  EXPECT_EQ(TickCounter::tick_index(kPeriod), 0);
  EXPECT_EQ(TickCounter::tick_index(kPeriod + 1), 1);
  EXPECT_EQ(TickCounter::tick_time(1), kPeriod + 1);
  EXPECT_EQ(TickCounter::tick_index(1'000'000'000LL * 10'000), 182'065);  // exact after 10^4 s
  const Nanos late = 86'400LL * 365 * 1'000'000'000;  // a year of uptime: no overflow
  for (std::int64_t k : {TickCounter::tick_index(late), std::int64_t{-5}, std::int64_t{7}}) {
    EXPECT_EQ(TickCounter::tick_index(TickCounter::tick_time(k)), k);
    EXPECT_EQ(TickCounter::tick_index(TickCounter::tick_time(k) - 1), k - 1);
  }

  struct Case {
    Nanos clear_at;  // phase of the clear within a tick period
    Nanos read_at;   // after the clear
    std::int16_t count;
  };
  const Case cases[] = {
      {0, kPeriod, 0},  // clear right on a tick: next tick a full period later
      {0, kPeriod + 1, 1},
      {kPeriod, 2, 1},  // clear just before a tick: it counts at once
      {kPeriod - 10 * kMs, 10 * kMs + 1, 1},
      {5 * kMs, 10 * kPeriod, 10},
  };
  for (const Case& c : cases) {
    TickCounter t(0);
    t.clear(c.clear_at);
    EXPECT_EQ(t.count(c.clear_at), 0);
    EXPECT_EQ(t.count(c.clear_at + c.read_at), c.count) << c.clear_at << " + " << c.read_at;
  }
}

TEST(TickCounter, TimeOfTheLimitLiesBetweenLimitMinusOneAndLimitPeriods) {
  for (Nanos phase = 0; phase < kPeriod; phase += 7 * kMs) {
    TickCounter t(0);
    const Nanos cleared = 1000 * kPeriod + phase;
    t.clear(cleared);
    const Nanos at = t.time_of_tick(10);
    EXPECT_EQ(t.count(at), 10);
    EXPECT_EQ(t.count(at - 1), 9);
    EXPECT_GT(at - cleared, 9 * kPeriod - 1);
    EXPECT_LE(at - cleared, 10 * kPeriod + 10);
  }
}

TEST(TickCounter, WrapsAsSixteenBitSigned) {
  TickCounter t(0);
  t.clear(0);
  EXPECT_EQ(t.count(TickCounter::tick_time(32'767)), 32'767);
  EXPECT_EQ(t.count(TickCounter::tick_time(32'768)), -32'768);
  EXPECT_EQ(t.count(TickCounter::tick_time(65'536)), 0);
}

}  // namespace
}  // namespace aldl
