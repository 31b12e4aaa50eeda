// The scanner's word-wise header, checksum and memory tests against a byte-by-byte reading,
// on a log with damage of every kind, fed in chunks of many sizes.
#include "drive/log_scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "drive/tests/log_fixture.h"

namespace drive {
namespace {

struct Seen {
  std::uint64_t number;
  bool header_ok;
  bool checksum_ok;
  bool memory_changed;
  bool operator==(const Seen&) const = default;
};

// Every record as a plain byte-by-byte reading sees it.
std::vector<Seen> reference(const std::vector<std::uint8_t>& log) {
  std::vector<Seen> seen;
  const std::size_t n = log.size() / aldl::kMessage4Length;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t* p = log.data() + k * aldl::kMessage4Length;
    unsigned sum = 0;
    for (std::size_t i = 0; i < aldl::kMessage4Length; ++i) sum += p[i];
    bool header = true;
    for (std::size_t i = 0; i < aldl::kMessage4HeaderLength; ++i)
      header = header && p[i] == aldl::kMessage4Header[i];
    bool changed = k == 0;
    for (std::size_t i = kMemoryFirst; i < kMemoryFirst + kMemoryLength; ++i)
      changed = changed || p[i] != p[i - aldl::kMessage4Length];
    seen.push_back({k + 1, header, sum % 256 == 0, changed});
  }
  return seen;
}

// A drive with its codes changing, then random damage: single bytes overwritten anywhere
// (headers, memory, checksums), some records repaired so that only the memory changed, runs of
// all-zero and all-0xFF records, and an incomplete tail.
std::vector<std::uint8_t> damaged_log(unsigned seed) {
  std::vector<std::uint8_t> log = fixture::drive_log(3000, 50);
  std::mt19937 rng(seed);
  for (int n = 0; n < 300; ++n) {
    const std::size_t at = rng() % log.size();
    log[at] = static_cast<std::uint8_t>(rng());
    if (n % 3 == 0) {  // keep the checksum right: a changed memory or header only
      aldl::Message4Frame f;
      const std::size_t first = at - at % aldl::kMessage4Length;
      std::copy_n(log.begin() + static_cast<std::ptrdiff_t>(first), f.size(), f.begin());
      fixture::fix_checksum(f);
      std::copy(f.begin(), f.end(), log.begin() + static_cast<std::ptrdiff_t>(first));
    }
  }
  std::fill_n(log.begin() + 38 * 100, 38 * 5, std::uint8_t{0});
  std::fill_n(log.begin() + 38 * 200, 38 * 5, std::uint8_t{0xFF});
  log.resize(log.size() - 38 + 21);
  return log;
}

TEST(LogScanner, AgreesWithAByteByByteReading) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::vector<std::uint8_t> log = damaged_log(seed);
    const std::vector<Seen> want = reference(log);
    // The first, every change or damaged record, and the record after each damaged one.
    std::vector<Seen> want_unusual;
    bool after_damaged = false;
    for (const Seen& s : want) {
      if (s.number == 1 || s.memory_changed || !s.header_ok || !s.checksum_ok || after_damaged)
        want_unusual.push_back(s);
      after_damaged = !s.header_ok || !s.checksum_ok;
    }
    for (std::size_t chunk : {1u, 7u, 37u, 38u, 39u, 1000u, 1u << 20}) {
      LogScanner all;
      LogScanner unusual;
      std::vector<Seen> got;
      std::vector<Seen> got_unusual;
      for (std::size_t i = 0; i < log.size(); i += chunk) {
        const std::span<const std::uint8_t> piece(log.data() + i, std::min(chunk, log.size() - i));
        all.feed(piece, [&](const LogRecord& r) {
          got.push_back({r.number, r.header_ok, r.checksum_ok, r.memory_changed});
        });
        unusual.feed_unusual(piece, [&](const LogRecord& r) {
          got_unusual.push_back({r.number, r.header_ok, r.checksum_ok, r.memory_changed});
        });
      }
      EXPECT_TRUE(got == want) << "seed " << seed << ", chunk " << chunk;
      EXPECT_TRUE(got_unusual == want_unusual) << "seed " << seed << ", chunk " << chunk;
      EXPECT_EQ(unusual.records(), want.size());
      EXPECT_EQ(unusual.tail().length, 21u);
      EXPECT_EQ(all.tail().offset, unusual.tail().offset);
    }
  }
}

}  // namespace
}  // namespace drive
