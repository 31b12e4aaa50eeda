/*
 * Brings the time index back in step with the log, so that entry n again belongs to record n, and
 * finds the run number the next recording has to follow. The repair plans in whole entries, cuts
 * or extends the file to that plan, then reads the kept entries backwards. Entries it adds are
 * zeros, and run 0 means unknown. A failure comes back as an errno value in the result.
 */
#include "logger/time_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace logger {
namespace {

int ftruncate_retrying(int fd, off_t size) {
  while (::ftruncate(fd, size) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

// The log decides. Five entries for three records keep 3 and fill 0; two entries and a torn third
// for five records keep 2 and fill 3.
TimeIndexRepair plan_time_index_repair(std::uint64_t index_bytes, std::uint64_t log_records) {
  const std::uint64_t whole = index_bytes / kTimeEntrySize;
  TimeIndexRepair r;
  r.keep_entries = std::min(whole, log_records);
  r.fill_entries = log_records - r.keep_entries;
  return r;
}

// Gives the last known run in the file's order, not the largest number. The run lies 8 bytes into
// an entry.
std::uint32_t highest_run(std::span<const std::uint8_t> entries) {
  for (std::size_t n = entries.size() / kTimeEntrySize; n-- > 0;) {
    const std::uint32_t run =
        detail::load_le<std::uint32_t>(entries.data() + n * kTimeEntrySize + 8);
    if (run != 0) return run;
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
    // Extending a file with ftruncate adds zero bytes, which read as unknown entries.
    if (const int err = ftruncate_retrying(fd, static_cast<off_t>(full))) {
      out.error = err;
      return out;
    }
  }
  // Backwards from the last kept entry, a block at a time, until one has a known run.
  std::vector<std::uint8_t> block(kTimeEntrySize * 4096);
  // The search starts at the kept entries, as the filled ones hold no run. Both this end and the
  // block size are multiples of the entry size, so no entry is split between two blocks.
  std::uint64_t end = kept_bytes;
  while (end > 0 && out.highest_run == 0) {
    const std::uint64_t begin = end > block.size() ? end - block.size() : 0;
    const std::size_t want = static_cast<std::size_t>(end - begin);
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n =
          ::pread(fd, block.data() + got, want - got, static_cast<off_t>(begin + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A read of 0 bytes means that the file became shorter meanwhile; without an error here
        // the loop would never end.
        out.error = n < 0 ? errno : EIO;
        return out;
      }
      got += static_cast<std::size_t>(n);
    }
    out.highest_run = highest_run({block.data(), want});
    end = begin;
  }
  return out;
}

}  // namespace logger
