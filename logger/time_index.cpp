#include "logger/time_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace logger {
namespace {

template <class T>
T load_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) v = (v << 8) | p[i];
  return static_cast<T>(v);
}

template <class T>
void store_le(std::uint8_t* p, T value) {
  auto v = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

int ftruncate_retrying(int fd, off_t size) {
  while (::ftruncate(fd, size) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

void encode_time_entry(const TimeEntry& e, std::span<std::uint8_t, kTimeEntrySize> out) {
  store_le(out.data(), e.time_us);
  store_le(out.data() + 8, e.run);
  store_le(out.data() + 12, e.poll);
}

TimeEntry decode_time_entry(std::span<const std::uint8_t, kTimeEntrySize> in) {
  return {load_le<std::int64_t>(in.data()), load_le<std::uint32_t>(in.data() + 8),
          load_le<std::uint32_t>(in.data() + 12)};
}

TimeIndexRepair plan_time_index_repair(std::uint64_t index_bytes, std::uint64_t log_records) {
  const std::uint64_t whole = index_bytes / kTimeEntrySize;
  TimeIndexRepair r;
  r.keep_entries = std::min(whole, log_records);
  r.fill_entries = log_records - r.keep_entries;
  return r;
}

std::uint32_t highest_run(std::span<const std::uint8_t> entries) {
  for (std::size_t n = entries.size() / kTimeEntrySize; n-- > 0;) {
    const std::uint32_t run = load_le<std::uint32_t>(entries.data() + n * kTimeEntrySize + 8);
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
    if (const int err = ftruncate_retrying(fd, static_cast<off_t>(full))) {
      out.error = err;
      return out;
    }
  }
  // Backwards from the last kept entry, a block at a time, until one has a known run.
  std::vector<std::uint8_t> block(kTimeEntrySize * 4096);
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
