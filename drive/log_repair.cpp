#include "drive/log_repair.h"

#include <algorithm>

#include "aldl/frame_receiver.h"
#include "aldl/frames.h"
#include "aldl/link_judge.h"

namespace drive {
namespace {

constexpr std::size_t kRecord = aldl::kMessage4Length;
constexpr std::int64_t kSector = 512;

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Begins as every record the logger's receiver takes begins, as far as `bytes` go.
bool begins_as_reply(std::span<const std::uint8_t> bytes) {
  const std::size_t tested = aldl::FrameReceiver::logger().tested_header_length();
  const std::size_t n = std::min(tested, bytes.size());
  return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                    aldl::kMessage4Header.begin());
}

// A header, then zeros that meet a sector's edge, and a checksum that cannot be right.
bool torn_at(std::span<const std::uint8_t> record, std::int64_t offset) {
  if (!begins_as_reply(record) || aldl::check_frame(record).checksum_ok) return false;
  std::size_t zeros = 0;
  while (zeros < record.size() && record[record.size() - 1 - zeros] == 0) ++zeros;
  if (zeros == 0) return false;
  const std::int64_t zero_end = offset + static_cast<std::int64_t>(record.size());
  const std::int64_t zero_begin = zero_end - static_cast<std::int64_t>(zeros);
  // The first sector edge at or after the zeros' start lies within them (or at their end).
  const std::int64_t edge = (zero_begin + kSector - 1) / kSector * kSector;
  return edge <= zero_end;
}

}  // namespace

bool written_when_cut(const EntryRead& entry, std::uint64_t record, const LastRun& last) {
  if (entry.state == EntryState::kNoIndex || (last.known && last.ended)) return false;
  const bool that_runs =
      entry.state == EntryState::kWritten && last.run != 0 && entry.run == last.run;
  if (last.known && last.records_before) {
    // One of the records the run began with was synced before it; the run's own are after them.
    if (record <= *last.records_before) return false;
    return entry.state != EntryState::kWritten || that_runs;
  }
  // Without the run's start, zeros may be a start's "time unknown": only a missing entry, or
  // the entry of the run that never ended, tells.
  return entry.state == EntryState::kMissing || (last.known && that_runs);
}

EndRepair plan_end_repair(std::span<const std::uint8_t> end, std::int64_t from,
                          const std::function<bool(std::uint64_t record)>& being_written) {
  EndRepair r;
  const std::size_t tail = end.size() % kRecord;
  const auto tail_bytes = end.last(tail);
  const bool tail_zero = all_zero(tail_bytes);
  if (!tail_zero && !begins_as_reply(tail_bytes)) {
    r.no_log = true;
    return r;
  }
  std::size_t k = end.size() / kRecord;
  auto record = [&](std::size_t n) { return end.subspan(n * kRecord, kRecord); };
  while (k > 0 && all_zero(record(k - 1))) {
    --k;
    ++r.zero_records;
  }
  if (k == 0) {
    // Zeros alone: a first run's, when they reach the file's start; else more than a cut leaves.
    r.no_log = from != 0;
    if (!r.no_log) r.cut_bytes = end.size();
    return r;
  }
  if (!begins_as_reply(record(k - 1))) {
    r.no_log = true;
    return r;
  }
  // The last reply written is torn only with nothing written after it.
  const std::uint64_t number = static_cast<std::uint64_t>(from) / kRecord + k;
  if (tail_zero && torn_at(record(k - 1), from + static_cast<std::int64_t>((k - 1) * kRecord)) &&
      being_written(number)) {
    r.torn = true;
    --k;
    // Before it, a reply again, or the file's start: else it was no reply of ours either.
    if (k > 0 ? !begins_as_reply(record(k - 1)) : from != 0) {
      r = EndRepair{};
      r.no_log = true;
      return r;
    }
  }
  r.cut_bytes = end.size() - k * kRecord;
  return r;
}

}  // namespace drive
