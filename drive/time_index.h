#pragma once
// The time index abs_4.tim: when each record of the log was taken, in which run of datrak, at
// which poll. The log itself carries no time, so the index lies beside it, in the same
// directory and matched without regard to letter case as the log is.
//
// Entry k describes record k of the log. An entry is 16 bytes, little-endian, no header:
//   0  int64   capture time, microseconds since 1970-01-01 UTC (wall clock when the frame's
//              last byte arrived); 0 = unknown
//   8  uint32  run number: 1 for the first run that wrote the index, one more for each later
//              run; 0 = unknown
//   12 uint32  poll number within its run, 1-based, counting every poll, complete or not
//
// datrak writes every record first and then its entry, so after a crash the index is at most
// one entry short (or, after a lost page cache, longer or shorter). repair_time_index() brings
// it back to one entry per record before the next run appends: a longer index is cut, a torn
// entry at its end is cut, and missing entries are filled with zeros (unknown). Runs only grow
// along the file, so the highest run is that of the last entry with a known run. An entry there
// whose run leaves no number for the next one (kLastRun or above: a damaged index) is set to
// unknown by the repair, so that the next run gets a number every reader takes.
//
// Everything here is a pure function over bytes or over a file descriptor; no clock inside.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drive {

inline constexpr const char* kTimeIndexFileName = "abs_4.tim";

// The name of the index beside a log: the log's file name with its ending replaced by .tim
// ("abs_4.tim" for "abs_4.DAT", "fahrt.tim" for "fahrt"). Matched in any letter case.
inline std::string time_index_name(std::string_view log_name) {
  std::string base(log_name.substr(log_name.rfind('/') + 1));
  if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
  return base + ".tim";
}
inline constexpr std::size_t kTimeEntrySize = 16;

struct TimeEntry {
  std::int64_t time_us = 0;  // 0: unknown
  std::uint32_t run = 0;     // 0: unknown
  std::uint32_t poll = 0;    // 0: unknown
  bool operator==(const TimeEntry&) const = default;
};

// The highest run number an index may hold: 0xFFFFFFFF would leave no number for a run after
// it (readers take it as damage, see time_index_check.h).
inline constexpr std::uint32_t kLastRun = 0xFFFFFFFE;

namespace detail {
// Little-endian on any host; on a little-endian one, a plain load.
template <class T>
T load_le(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    std::uint64_t v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = (v << 8) | p[i];
    return static_cast<T>(v);
  }
}
template <class T>
void store_le(std::uint8_t* p, T value) {
  auto v = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
}  // namespace detail

// The capture times a reader takes as known: years 1 to 9999 (UTC), all that a four-digit
// date can show. A time outside them is garbage (a damaged index), read as unknown (0), so no
// reader does calendar arithmetic that overflows on it.
inline constexpr std::int64_t kEarliestTimeUs = -62'135'596'800'000'000;  // 0001-01-01
inline constexpr std::int64_t kLatestTimeUs = 253'402'300'799'999'999;    // 9999-12-31
inline std::int64_t known_time_or_unknown(std::int64_t time_us) {
  return time_us < kEarliestTimeUs || time_us > kLatestTimeUs ? 0 : time_us;
}

// Inline: dtcdump decodes one per record.
inline void encode_time_entry(const TimeEntry& e, std::span<std::uint8_t, kTimeEntrySize> out) {
  detail::store_le(out.data(), e.time_us);
  detail::store_le(out.data() + 8, e.run);
  detail::store_le(out.data() + 12, e.poll);
}
inline TimeEntry decode_time_entry(std::span<const std::uint8_t, kTimeEntrySize> in) {
  return {known_time_or_unknown(detail::load_le<std::int64_t>(in.data())),
          detail::load_le<std::uint32_t>(in.data() + 8),
          detail::load_le<std::uint32_t>(in.data() + 12)};
}

// Every whole entry of an index's bytes, in order (a torn entry at the end is left out).
std::vector<TimeEntry> decode_time_entries(std::span<const std::uint8_t> bytes);

// What a repair does to an index of `index_bytes` bytes for a log of `log_records` records.
struct TimeIndexRepair {
  std::uint64_t keep_entries = 0;  // whole entries kept from the start
  std::uint64_t fill_entries = 0;  // zero entries added behind them
};
TimeIndexRepair plan_time_index_repair(std::uint64_t index_bytes, std::uint64_t log_records);

// The highest run number among `entries` (whole entries only) that a next run can follow, 0
// when none is known: that of the last entry with a known run below kLastRun. The entries
// behind it whose run is kLastRun or above are set to unknown (zeros) in place, and counted
// into `cleared`. `at`, when given, gets that entry's place (its index in `entries`).
std::uint32_t highest_run(std::span<std::uint8_t> entries, std::uint64_t& cleared,
                          std::size_t* at = nullptr);

struct TimeIndexRepaired {
  int error = 0;  // errno of the failed call, 0 on success
  std::uint32_t highest_run = 0;
  TimeIndexRepair repair;
  bool cut = false;           // bytes were cut from the end
  std::uint64_t cleared = 0;  // entries at the end set to unknown: no run could follow theirs
  // Entries behind the one with the highest run whose run is unknown (all of them when no run
  // is known): records of a run whose entries were lost may lie there.
  std::uint64_t unknown_behind = 0;
};

// Brings the index open on `fd` (read and write) to exactly `log_records` entries and finds its
// highest run. Retries EINTR; on failure the file may be cut but never holds a torn entry that
// was not there before.
TimeIndexRepaired repair_time_index(int fd, std::uint64_t log_records);

}  // namespace drive
