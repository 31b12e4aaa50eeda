// The time index's entry layout and its repair against the log's record count.
#include "drive/time_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "drive/time_index_file.h"
#include "testing/temp_dir.h"

namespace drive {
namespace {

std::string entry_bytes(const TimeEntry& e) {
  std::array<std::uint8_t, kTimeEntrySize> b{};
  encode_time_entry(e, b);
  return {b.begin(), b.end()};
}

TEST(TimeIndex, EntryIsLittleEndianTimeRunPoll) {
  const TimeEntry e{0x0102030405060708, 0x11223344, 0xA1B2C3D4};
  EXPECT_EQ(entry_bytes(e), std::string("\x08\x07\x06\x05\x04\x03\x02\x01"
                                        "\x44\x33\x22\x11"
                                        "\xD4\xC3\xB2\xA1",
                                        16));
  const std::string before_1970 = entry_bytes({-1, 1, 2});
  std::array<std::uint8_t, kTimeEntrySize> raw{};
  std::copy(before_1970.begin(), before_1970.end(), raw.begin());
  EXPECT_EQ(decode_time_entry(raw), (TimeEntry{-1, 1, 2}));
}

std::string read_all(int fd) {
  struct stat st {};
  fstat(fd, &st);
  std::string s(static_cast<std::size_t>(st.st_size), '\0');
  EXPECT_EQ(pread(fd, s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
  return s;
}

TEST(TimeIndex, RepairBringsTheIndexToTheLogsRecordCount) {
  const std::string e1 = entry_bytes({1'700'000'000'000'000, 1, 1});
  const std::string e2 = entry_bytes({1'700'000'000'060'000, 1, 2});
  const std::string e3 = entry_bytes({1'700'000'100'000'000, 2, 7});
  const std::string zero(kTimeEntrySize, '\0');
  const std::string last = entry_bytes({1'700'000'200'000'000, kLastRun, 1});
  const std::string top = entry_bytes({1'700'000'300'000'000, 0xFFFFFFFF, 1});
  struct Case {
    const char* what;
    std::string index;
    std::uint64_t log_records;
    std::string after;
    std::uint32_t highest_run;
  } cases[] = {
      {"missing (empty) for an empty log", "", 0, "", 0},
      {"in line", e1 + e2 + e3, 3, e1 + e2 + e3, 2},
      {"longer: cut", e1 + e2 + e3, 2, e1 + e2, 1},
      {"shorter: zero entries added", e1, 3, e1 + zero + zero, 1},
      {"missing for an old log: all unknown", "", 2, zero + zero, 0},
      {"torn tail: cut", e1 + e2 + e3.substr(0, 5), 2, e1 + e2, 1},
      {"torn tail and shorter: cut, then filled", e1 + e3.substr(0, 9), 3, e1 + zero + zero, 1},
      {"run found behind unknown entries", e3 + zero + zero, 3, e3 + zero + zero, 2},
      // A damaged index: no run could follow these, so they become unknown and the run before
      // them is the highest.
      {"a run no run can follow: set to unknown", e3 + last + zero + top, 4,
       e3 + zero + zero + zero, 2},
      {"nothing but such runs", top + top, 2, zero + zero, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = memfd_create("tim", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.index.data(), c.index.size()), static_cast<ssize_t>(c.index.size()));
    const TimeIndexRepaired r = repair_time_index(fd, c.log_records);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(read_all(fd), c.after);
    EXPECT_EQ(r.highest_run, c.highest_run);
    close(fd);
  }
}

TEST(TimeIndex, TheHighestRunIsFoundBehindAFilledHole) {
  // An old log of a million records got a zero-filled index; its last run left no entry, an
  // earlier one did. The fill is a hole that the search skips; the run is found all the same.
  const int fd = memfd_create("tim", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string run2 = entry_bytes({1'700'000'000'000'000, 2, 9});
  ASSERT_EQ(pwrite(fd, run2.data(), run2.size(), 16 * 1000), 16);
  EXPECT_EQ(repair_time_index(fd, 1'000'000).highest_run, 2u);
  EXPECT_EQ(repair_time_index(fd, 1'000'000).highest_run, 2u);
  close(fd);
}

TEST(TimeIndex, ARunsNumberIsAboveEveryRunTheLogAndItsIndexHaveSeen) {
  const std::string run4 = entry_bytes({1'700'000'000'000'000, 4, 1});
  const std::string zero(kTimeEntrySize, '\0');
  const struct {
    const char* what;
    std::optional<std::string> index;  // nullopt: no index file before the start
    std::uint64_t log_records;
    std::uint32_t runs_seen;
    std::uint32_t run;
  } cases[] = {
      {"a new log", std::nullopt, 0, 0, 1},
      {"an older program's log, no index", std::nullopt, 2, 0, 1},
      {"in line", run4 + run4, 2, 0, 5},
      // A power cut kept the records but not their entries: they may be a run 5 of their own.
      {"the last entries lost", run4, 3, 0, 6},
      {"every entry lost", "", 3, 0, 2},
      {"zeros where the entries were", zero + zero, 2, 0, 2},
      // A run that stored nothing left no entry, only its number in the link state.
      {"a run without records before", run4 + run4, 2, 5, 6},
      {"the link state behind the index", run4 + run4, 2, 3, 5},
      {"both", run4 + zero, 2, 7, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir tmp;
    if (c.index) testsupport::write_file(tmp.path() + "/abs_4.tim", *c.index);
    TimeIndexFile index;
    ASSERT_EQ(index.open(tmp.path(), c.log_records, kTimeIndexFileName, nullptr, c.runs_seen), 0);
    EXPECT_EQ(index.run(), c.run);
  }
}

TEST(TimeIndex, RepairReportsAFailure) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_NE(repair_time_index(fd, 3).error, 0);  // a device cannot be cut or grown
  close(fd);
}

}  // namespace
}  // namespace drive
