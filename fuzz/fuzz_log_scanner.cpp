// dtcdump's log scanner on any log, split into chunks of any sizes (the first byte picks
// them): both of its loops must see exactly what a plain 38-byte reading sees, every record
// at its offset with the right header and checksum verdicts, and the same tail; the loop for
// unusual records never skips the record after a damaged one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "drive/log_scanner.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Seen {
  std::uint64_t number, offset;
  bool header_ok, checksum_ok, memory_changed;
};

template <bool kUnusual>
std::vector<Seen> scan(std::span<const std::uint8_t> log, std::uint8_t chunking,
                       drive::LogTail& tail) {
  drive::LogScanner scanner;
  std::vector<Seen> seen;
  auto on_record = [&](const drive::LogRecord& r) {
    seen.push_back({r.number, r.offset, r.header_ok, r.checksum_ok, r.memory_changed});
  };
  std::size_t at = 0, step = 1 + chunking % 97;
  while (at < log.size()) {
    const std::size_t n = std::min(step, log.size() - at);
    if constexpr (kUnusual) {
      scanner.feed_unusual(log.subspan(at, n), on_record);
    } else {
      scanner.feed(log.subspan(at, n), on_record);
    }
    at += n;
    step = 1 + (step * 31 + chunking) % 131;
  }
  check(scanner.records() == log.size() / aldl::kMessage4Length);
  tail = scanner.tail();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t chunking = data[0];
  const std::span<const std::uint8_t> log(data + 1, size - 1);
  const std::size_t whole = log.size() / aldl::kMessage4Length;

  drive::LogTail tail{};
  const std::vector<Seen> seen = scan<false>(log, chunking, tail);
  check(seen.size() == whole);
  check(tail.offset == whole * aldl::kMessage4Length);
  check(tail.length == log.size() % aldl::kMessage4Length);
  for (std::size_t k = 0; k < whole; ++k) {
    const std::uint8_t* r = log.data() + k * aldl::kMessage4Length;
    unsigned sum = 0;
    for (std::size_t b = 0; b < aldl::kMessage4Length; ++b) sum += r[b];
    check(seen[k].number == k + 1);
    check(seen[k].offset == k * aldl::kMessage4Length);
    check(seen[k].header_ok == (r[0] == 0xF9 && r[1] == 0x78 && r[2] == 0x01 && r[3] == 0x04));
    check(seen[k].checksum_ok == (sum % 256 == 0));
    check(seen[k].memory_changed == (k == 0 || !drive::same_memory(r, r - aldl::kMessage4Length)));
  }

  // The loop for unusual logs skips plain repeats: what it reports is a subset, in order.
  drive::LogTail unusual_tail{};
  const std::vector<Seen> unusual = scan<true>(log, chunking, unusual_tail);
  check(unusual_tail.offset == tail.offset && unusual_tail.length == tail.length);
  std::size_t next = 0;
  bool after_damaged = false;
  for (const Seen& s : unusual) {
    // The record after a damaged one is always reported, so a reader sees sound ones resume.
    if (after_damaged) check(s.number == next + 1);
    after_damaged = !(s.header_ok && s.checksum_ok);
    check(s.number >= 1 && s.number <= whole);
    check(s.number > next);
    next = s.number;
    const Seen& plain = seen[s.number - 1];
    check(s.offset == plain.offset && s.header_ok == plain.header_ok &&
          s.checksum_ok == plain.checksum_ok);
  }
  return 0;
}
