#include "drive/time_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace drive {
namespace {

// Returns 0 or the errno value. Growing a file this way makes the new bytes read as zeros, which
// is what an unknown entry looks like.
int ftruncate_retrying(int fd, off_t size) {
  while (::ftruncate(fd, size) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool write_exactly(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    // pwrite may take only part of the bytes, so each pass continues after what was put.
    const ssize_t n =
        ::pwrite(fd, bytes.data() + put, bytes.size() - put, static_cast<off_t>(at + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of nothing sets no errno, so one is supplied for the caller to report.
      if (n == 0) errno = EIO;
      return false;
    }
    put += static_cast<std::size_t>(n);
  }
  return true;
}

struct Region {
  std::uint64_t begin;
  std::uint64_t end;
};

// The stretches of [0, size) that hold data, on whole entries; all of it where the file system
// cannot tell holes from data, or has too many stretches to list.
std::vector<Region> data_regions(int fd, std::uint64_t size) {
  constexpr std::size_t kMaxRegions = 4096;
  const std::vector<Region> whole{{0, size}};
  std::vector<Region> regions;
  std::uint64_t at = 0;
  while (at < size) {
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    // ENXIO means no data from here to the end of the file, so the list is complete; other errors
    // fall back to reading everything.
    if (data < 0) return errno == ENXIO ? regions : whole;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || regions.size() == kMaxRegions) return whole;
    // Rounded outwards so that no entry is split: data from 4100 to a hole at 8200 becomes 4096 to
    // 8208.
    const std::uint64_t begin = static_cast<std::uint64_t>(data) / kTimeEntrySize * kTimeEntrySize;
    const std::uint64_t end =
        std::min(size, (static_cast<std::uint64_t>(hole) + kTimeEntrySize - 1) / kTimeEntrySize *
                           kTimeEntrySize);
    if (begin >= size) break;
    regions.push_back({begin, end});
    at = static_cast<std::uint64_t>(hole);
  }
  return regions;
}

}  // namespace

std::vector<TimeEntry> decode_time_entries(std::span<const std::uint8_t> bytes) {
  std::vector<TimeEntry> entries;
  entries.reserve(bytes.size() / kTimeEntrySize);
  // An incomplete entry at the end is dropped: 37 bytes give two entries.
  for (std::size_t at = 0; at + kTimeEntrySize <= bytes.size(); at += kTimeEntrySize)
    entries.push_back(decode_time_entry(bytes.subspan(at).first<kTimeEntrySize>()));
  return entries;
}

TimeIndexRepair plan_time_index_repair(std::uint64_t index_bytes, std::uint64_t log_records) {
  const std::uint64_t whole = index_bytes / kTimeEntrySize;
  TimeIndexRepair r;
  // With 37 bytes and 3 records, 2 entries are kept and 1 is filled. Keeping no more than
  // log_records also stops the subtraction below from wrapping.
  r.keep_entries = std::min(whole, log_records);
  r.fill_entries = log_records - r.keep_entries;
  return r;
}

std::uint32_t highest_run(std::span<std::uint8_t> entries, std::uint64_t& cleared,
                          std::size_t* at) {
  for (std::size_t n = entries.size() / kTimeEntrySize; n-- > 0;) {
    std::uint8_t* const entry = entries.data() + n * kTimeEntrySize;
    const std::uint32_t run = detail::load_le<std::uint32_t>(entry + 8);
    if (run != 0 && run < kLastRun) {
      if (at) *at = n;
      return run;
    }
    if (run != 0) {
      std::fill_n(entry, kTimeEntrySize, std::uint8_t{0});
      ++cleared;
    }
  }
  return 0;
}

TimeIndexRepaired repair_time_index(int fd, std::uint64_t log_records) {
  TimeIndexRepaired out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.error = errno;
    return out;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  out.repair = plan_time_index_repair(size, log_records);
  const std::uint64_t kept_bytes = out.repair.keep_entries * kTimeEntrySize;
  // Cut to whole entries first, so that the fill never completes a torn entry with zeros.
  if (size != kept_bytes) {
    out.cut = size > kept_bytes;
    if (const int err = ftruncate_retrying(fd, static_cast<off_t>(kept_bytes))) {
      out.error = err;
      return out;
    }
  }
  if (out.repair.fill_entries > 0) {
    const std::uint64_t full = log_records * kTimeEntrySize;
    if (const int err = ftruncate_retrying(fd, static_cast<off_t>(full))) {
      out.error = err;
      return out;
    }
  }
  // Backwards from the last kept entry, a block at a time, until one has a known run; holes
  // (entries filled in by a repair) read as zeros and are skipped without reading them.
  std::vector<std::uint8_t> block(kTimeEntrySize * 4096);
  const std::vector<Region> regions = data_regions(fd, kept_bytes);
  for (auto region = regions.rbegin(); region != regions.rend() && out.highest_run == 0; ++region) {
    std::uint64_t end = region->end;
    while (end > region->begin && out.highest_run == 0) {
      const std::uint64_t begin =
          end - region->begin > block.size() ? end - block.size() : region->begin;
      const std::size_t want = static_cast<std::size_t>(end - begin);
      std::size_t got = 0;
      while (got < want) {
        const ssize_t n =
            ::pread(fd, block.data() + got, want - got, static_cast<off_t>(begin + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          out.error = n < 0 ? errno : EIO;
          return out;
        }
        got += static_cast<std::size_t>(n);
      }
      const std::uint64_t cleared = out.cleared;
      std::size_t at = 0;
      out.highest_run = highest_run({block.data(), want}, out.cleared, &at);
      if (out.highest_run != 0)
        out.unknown_behind = log_records - (begin / kTimeEntrySize + at + 1);
      if (out.cleared != cleared && !write_exactly(fd, {block.data(), want}, begin)) {
        out.error = errno != 0 ? errno : EIO;
        return out;
      }
      end = begin;
    }
  }
  if (out.highest_run == 0) out.unknown_behind = log_records;
  return out;
}

}  // namespace drive
