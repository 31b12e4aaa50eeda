#pragma once
// Builds log records the way the controller and datrak produce them, so tests and benchmarks
// describe a log by its meaning (codes, counters, flags) instead of carrying binary files.

#include <array>
#include <cstdint>
#include <vector>

#include "aldl/frames.h"
#include "drive/time_index.h"

namespace drive::fixture {

struct Slot {
  std::uint8_t code_byte = 0xFF;  // BCD, 0xFF = empty
  std::uint8_t occurrences = 0;
  std::uint8_t first = 0;  // starts ago
  std::uint8_t last = 0;
};

struct Memory {
  std::array<Slot, 5> slots{};
  std::uint8_t last_code_byte = 0xFF;
  std::uint8_t flags = 0;
  std::uint8_t velocity_byte = 0;
  std::uint8_t last_starts_ago = 0;
};

// A reply with the right header, `memory` stored as the controller stores it (counters as
// 255 - value), `data` in the nine unused bytes 4..12, and a correct checksum.
aldl::Message4Frame frame(const Memory& memory, std::uint8_t data = 0);
// Makes the 38 bytes sum to 0 modulo 256 again after a change.
void fix_checksum(aldl::Message4Frame& f);
void append(std::vector<std::uint8_t>& log, const aldl::Message4Frame& f);

// The tests' log: 7 records and a 17-byte tail.
//  1, 2  nothing stored
//  3     DTC 21 appears (last DTC 21, flags 0x41, velocity byte 16)
//  4     the same memory, checksum wrong
//  5     DTC 21 counted again; header F9 78 01 05 (checksum right)
//  6     DTC 35 joins, slot 3 holds the unlisted code byte 0x05, slot 4 DTC 20 (no text);
//        last DTC 35 with every flag set and velocity byte 255
//  7     all codes cleared
//  tail  the first 17 bytes of a record, as left by a write cut short
std::vector<std::uint8_t> sample_log();

// A drive on a noisy line, where one code shows only in replies that failed: 10 records, DTC
// 21 stored in every sound one.
//  1-3   DTC 21 (last DTC 21, flags 0x41, velocity byte 16)
//  4-6   checksum wrong; they show DTC 44 beside 21, as last DTC, velocity byte 200
//  7     DTC 21 as in 1-3
//  8     header F9 78 01 06 (checksum right), showing 44 as in 4-6
//  9-10  DTC 21 as in 1-3
std::vector<std::uint8_t> damaged_log();

// A long drive of `records` records: the unused bytes change every record, and every
// `change_every` records a code appears, is counted again, or everything is cleared (a real
// recording changes its stored codes only every few thousand records, if at all).
std::vector<std::uint8_t> drive_log(std::uint64_t records, std::uint64_t change_every = 4000);

// Time index entries, 16 bytes each, in file order.
std::vector<std::uint8_t> index_bytes(const std::vector<drive::TimeEntry>& entries);

// The sample log's capture times: 2026-06-01 10:00:00 UTC (kSampleStartUs) and an hour later.
inline constexpr std::int64_t kSampleStartUs = 1'780'308'000'000'000;
inline constexpr std::int64_t kPollUs = 61'000;
// Two runs of datrak: records 1-4 in run 1 at polls 1, 2, 4, 5 (poll 3 brought nothing), taken
// kPollUs * (poll - 1) after kSampleStartUs; records 5-7 in run 2, an hour later, at polls 2,
// 3, 4. The record cut short at the end has no entry.
std::vector<drive::TimeEntry> sample_index();

// damaged_log()'s index: one run of datrak, 61 ms a poll from kSampleStartUs, records 1-7 at
// polls 1-7, records 8-10 at polls 10-12 (polls 8 and 9 brought nothing).
std::vector<drive::TimeEntry> damaged_index();

// The entries of drive_log(records): a run every `run_length` records, one poll in 50 without
// a record, polls 61 ms apart.
std::vector<std::uint8_t> drive_index(std::uint64_t records, std::uint64_t run_length = 300000);

}  // namespace drive::fixture
