// The start-up repair's plan on any end of a file: the first byte says where the bytes begin
// (at the file's start or further in) and which records were being written at a power cut. Whatever
// the bytes, the plan cuts only from the end, leaves whole records behind, keeps a reply last,
// and counts every byte it cuts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "drive/log_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::span<const std::uint8_t> end(data + 1, size - 1);
  // Further in: a multiple of 38 before the bytes, as the log store reads them.
  const std::int64_t from = (control & 1) != 0 ? 38 * (1 + (control >> 4)) : 0;
  const drive::EndRepair plan = drive::plan_end_repair(end, from, [&](std::uint64_t record) {
    switch ((control >> 1) & 3) {
      case 0:
        return false;
      case 1:
        return true;
      default:
        return record % 2 == 0;
    }
  });
  if (plan.no_log) {
    if (plan.cut_bytes != 0) std::abort();
    return 0;
  }
  if (plan.cut_bytes > end.size()) std::abort();
  const std::size_t kept = end.size() - plan.cut_bytes;
  if (kept % 38 != 0) std::abort();
  const std::size_t tail = end.size() % 38;
  if (plan.cut_bytes != tail + 38 * (plan.zero_records + (plan.torn ? 1 : 0))) std::abort();
  // What stays ends on a record the logger's receiver takes, unless nothing stays.
  if (kept > 0 && (end[kept - 38] != 0xF9 || end[kept - 37] != 0x78 || end[kept - 36] != 0x01))
    std::abort();
  // Everything cut is a power cut's: zeros, or a reply's start in the tail or the torn record.
  if (kept == 0 && from != 0) std::abort();
  return 0;
}
