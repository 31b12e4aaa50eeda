#include "drive/log_lineup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "aldl/frame_receiver.h"
#include "aldl/frames.h"
#include "drive/log_repair.h"
#include "files/read_at.h"

namespace drive {
namespace {

constexpr std::size_t kRecord = aldl::kMessage4Length;

struct Walk {
  std::span<const std::uint8_t> bytes;
  std::size_t tested = aldl::FrameReceiver::logger().tested_header_length();

  bool header_at(std::size_t p) const {
    return p + tested <= bytes.size() &&
           std::equal(aldl::kMessage4Header.begin(),
                      aldl::kMessage4Header.begin() + static_cast<std::ptrdiff_t>(tested),
                      bytes.begin() + static_cast<std::ptrdiff_t>(p));
  }
  // What may follow a record: another, the end, a reply's first bytes at the end, zeros to it.
  bool follows_record(std::size_t q) const {
    if (q >= bytes.size() || header_at(q)) return true;
    const auto rest = bytes.subspan(q);
    if (rest.size() < tested && std::equal(rest.begin(), rest.end(), aldl::kMessage4Header.begin()))
      return true;
    return std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; });
  }
  bool record_at(std::size_t p) const {
    return p + kRecord <= bytes.size() && header_at(p) && follows_record(p + kRecord);
  }
};

}  // namespace

LinedUp line_up(std::span<const std::uint8_t> bytes) {
  const Walk w{bytes};
  LinedUp out;
  bool any = false;
  bool fits = true;     // every stretch that does not line up is shorter than a record
  std::size_t gap = 0;  // where the stretch since the last record began
  // The stretch [gap, to) between two records (or before the first).
  auto close_gap = [&](std::size_t to) {
    const std::size_t length = to - gap;
    out.records += length / kRecord;
    if (length % kRecord != 0) {
      // The tail the recorder left lies right behind the last record it had stored.
      out.stray.push_back({gap, length % kRecord});
      fits = fits && length < kRecord;
    }
    if (!out.stray.empty()) out.displaced += length / kRecord;
  };
  std::size_t p = 0;
  while (p + kRecord <= bytes.size()) {
    if (w.record_at(p)) {
      if (p > gap) close_gap(p);
      any = true;
      ++out.records;
      if (!out.stray.empty()) ++out.displaced;
      p += kRecord;
      gap = p;
      continue;
    }
    // Not here: the next place a record lies, a byte at a time.
    std::size_t q = p + 1;
    while (q + kRecord <= bytes.size() && !w.record_at(q)) ++q;
    if (q + kRecord > bytes.size()) break;
    p = q;
  }
  // The end as the 38-byte grid from the last record sees it: whole records and a tail.
  out.records += (bytes.size() - gap) / kRecord;
  if (!out.stray.empty()) out.displaced += (bytes.size() - gap) / kRecord;
  out.lines_up = any && fits;
  return out;
}

std::optional<LinedUp> line_up_file(int fd, std::vector<std::uint8_t>& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kLineUpLimit)
    return std::nullopt;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  if (!files::read_at(fd, bytes.data(), bytes.size(), 0)) return std::nullopt;
  return line_up(bytes);
}

std::optional<LinedUp> displaced_log(int fd, std::vector<std::uint8_t>& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t whole = size - size % kRecord;
  const std::uint64_t from = whole - std::min<std::uint64_t>(whole, kRepairReach);
  std::vector<std::uint8_t> end(static_cast<std::size_t>(size - from));
  if (!files::read_at(fd, end.data(), end.size(), from)) return std::nullopt;
  const EndRepair plan =
      plan_end_repair(end, static_cast<std::int64_t>(from), [](std::uint64_t) { return false; });
  if (!plan.no_log) return std::nullopt;
  std::optional<LinedUp> lined = line_up_file(fd, bytes);
  if (!lined || !lined->lines_up || lined->stray.empty()) return std::nullopt;
  return lined;
}

}  // namespace drive
