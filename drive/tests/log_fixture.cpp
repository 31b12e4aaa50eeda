#include "drive/tests/log_fixture.h"

#include <algorithm>

namespace drive::fixture {
namespace {
constexpr std::uint8_t stored(std::uint8_t value) {
  return static_cast<std::uint8_t>(255 - value);
}
}  // namespace

void fix_checksum(aldl::Message4Frame& f) {
  unsigned sum = 0;
  // Stops before byte 37, so an old checksum does not count. A sum of 0x1234 stores 0x100 - 0x34 =
  // 0xCC; a low byte of 0 gives 0x100, which the cast turns into 0.
  for (std::size_t i = 0; i + 1 < f.size(); ++i) sum += f[i];
  f[37] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

aldl::Message4Frame frame(const Memory& m, std::uint8_t data) {
  aldl::Message4Frame f{};
  std::copy(aldl::kMessage4Header.begin(), aldl::kMessage4Header.end(), f.begin());
  for (std::size_t i = 4; i <= 12; ++i) f[i] = static_cast<std::uint8_t>(data + i);
  for (std::size_t n = 0; n < 5; ++n) {
    // Grouped by field, not by slot: slot 0 lands in bytes 13, 18, 23 and 28. A counter of 0 is
    // stored as 0xFF.
    f[13 + n] = m.slots[n].code_byte;
    f[18 + n] = stored(m.slots[n].occurrences);
    f[23 + n] = stored(m.slots[n].first);
    f[28 + n] = stored(m.slots[n].last);
  }
  f[33] = m.last_code_byte;
  f[34] = m.flags;
  f[35] = m.velocity_byte;
  f[36] = stored(m.last_starts_ago);
  fix_checksum(f);
  return f;
}

void append(std::vector<std::uint8_t>& log, const aldl::Message4Frame& f) {
  log.insert(log.end(), f.begin(), f.end());
}

std::vector<std::uint8_t> sample_log() {
  std::vector<std::uint8_t> log;
  const Memory nothing;
  append(log, frame(nothing, 0));
  append(log, frame(nothing, 1));

  Memory m21;
  m21.slots[0] = {0x21, 1, 0, 0};
  m21.last_code_byte = 0x21;
  m21.flags = 0x41;
  m21.velocity_byte = 16;
  append(log, frame(m21, 2));

  aldl::Message4Frame bad_sum = frame(m21, 3);
  bad_sum[37] = static_cast<std::uint8_t>(bad_sum[37] + 1);
  append(log, bad_sum);

  // Changed before the bad header is built, so that record differs in memory too, and the next one
  // starts from a count of 2.
  m21.slots[0].occurrences = 2;
  aldl::Message4Frame bad_header = frame(m21, 4);
  bad_header[3] = 0x05;
  // Keeps the header the only thing wrong with this record.
  fix_checksum(bad_header);
  append(log, bad_header);

  Memory more = m21;
  more.slots[0] = {0x21, 2, 1, 1};
  more.slots[1] = {0x35, 1, 0, 0};
  more.slots[2] = {0x05, 1, 0, 0};
  more.slots[3] = {0x20, 1, 0, 0};
  more.last_code_byte = 0x35;
  more.flags = 0xFF;
  more.velocity_byte = 255;
  append(log, frame(more, 5));

  append(log, frame(nothing, 6));

  const aldl::Message4Frame cut = frame(nothing, 7);
  log.insert(log.end(), cut.begin(), cut.begin() + 17);
  return log;
}

std::vector<std::uint8_t> damaged_log() {
  Memory m21;
  m21.slots[0] = {0x21, 1, 0, 0};
  m21.last_code_byte = 0x21;
  m21.flags = 0x41;
  m21.velocity_byte = 16;
  Memory m44 = m21;
  m44.slots[1] = {0x44, 1, 0, 0};
  m44.last_code_byte = 0x44;
  m44.velocity_byte = 200;
  std::vector<std::uint8_t> log;
  for (std::uint8_t k = 1; k <= 10; ++k) {
    if (k >= 4 && k <= 6) {
      aldl::Message4Frame f = frame(m44, k);
      f[37] = static_cast<std::uint8_t>(f[37] ^ 0x20);
      append(log, f);
    } else if (k == 8) {
      aldl::Message4Frame f = frame(m44, k);
      f[3] = 0x06;
      fix_checksum(f);
      append(log, f);
    } else {
      append(log, frame(m21, k));
    }
  }
  return log;
}

std::vector<drive::TimeEntry> damaged_index() {
  std::vector<drive::TimeEntry> entries;
  for (std::uint32_t poll : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 10u, 11u, 12u})
    entries.push_back({kSampleStartUs + kPollUs * (poll - 1), 1, poll});
  return entries;
}

std::vector<std::uint8_t> drive_log(std::uint64_t records, std::uint64_t change_every) {
  static constexpr std::uint8_t kCodes[] = {0x21, 0x35, 0x44, 0x91, 0x86};
  std::vector<std::uint8_t> log;
  log.reserve(records * aldl::kMessage4Length);
  Memory m;
  for (std::uint64_t k = 0; k < records; ++k) {
    // The change falls on the last record of each stretch: with 4000, record 4000 is event 0.
    // change_every is a divisor and must not be 0.
    if (k % change_every == change_every - 1) {
      const std::uint64_t event = k / change_every;
      if (event % 7 == 6) {
        m = Memory{};
      } else {
        // Events 0 to 4 fill the five slots, event 5 counts slot 0 again and event 6 clears all.
        // Event 7 then starts at slot 2, not slot 0.
        Slot& s = m.slots[event % 5];
        s.code_byte = kCodes[event % 5];
        s.occurrences = static_cast<std::uint8_t>(s.occurrences + 1);
        m.last_code_byte = s.code_byte;
        m.flags = static_cast<std::uint8_t>(event * 37);
        m.velocity_byte = static_cast<std::uint8_t>(event * 11);
      }
    }
    append(log, frame(m, static_cast<std::uint8_t>(k * 13)));
  }
  return log;
}

std::vector<std::uint8_t> index_bytes(const std::vector<drive::TimeEntry>& entries) {
  std::vector<std::uint8_t> bytes(entries.size() * drive::kTimeEntrySize);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    drive::encode_time_entry(entries[k],
                             std::span<std::uint8_t, drive::kTimeEntrySize>(
                                 bytes.data() + k * drive::kTimeEntrySize, drive::kTimeEntrySize));
  }
  return bytes;
}

std::vector<drive::TimeEntry> sample_index() {
  constexpr std::int64_t kRun2 = kSampleStartUs + 3'600'000'000;
  const auto at = [](std::int64_t start, std::uint32_t poll) {
    return start + kPollUs * (poll - 1);
  };
  std::vector<drive::TimeEntry> entries;
  for (std::uint32_t poll : {1u, 2u, 4u, 5u})
    entries.push_back({at(kSampleStartUs, poll), 1, poll});
  for (std::uint32_t poll : {2u, 3u, 4u}) entries.push_back({at(kRun2, poll), 2, poll});
  return entries;
}

std::vector<std::uint8_t> drive_index(std::uint64_t records, std::uint64_t run_length) {
  std::vector<drive::TimeEntry> entries;
  entries.reserve(records);
  std::int64_t time = kSampleStartUs;
  std::uint32_t poll = 0;
  for (std::uint64_t k = 0; k < records; ++k) {
    if (k % run_length == 0) {
      poll = 0;
      time += 3'600'000'000;
    }
    const std::uint32_t step = k % 50 == 49 ? 2 : 1;
    poll += step;
    time += kPollUs * step;
    entries.push_back({time, static_cast<std::uint32_t>(k / run_length + 1), poll});
  }
  return index_bytes(entries);
}

}  // namespace drive::fixture
