// The follower of the recorder's folder over real files, written as datrak writes them (the
// record, then its entry): what it hands on, and the restarts it tells before any record of
// the new contents.
#include "drive/log_follow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "drive/tests/log_fixture.h"
#include "testing/temp_dir.h"

namespace drive {
namespace {

namespace fx = fixture;
constexpr std::size_t kRecord = aldl::kMessage4Length;

// Record `n` of the test logs: its number in the unused bytes, so every record differs, and
// `tag` telling two logs apart.
std::string record_bytes(std::uint64_t n, std::uint8_t tag = 0) {
  fx::Memory m;
  aldl::Message4Frame f = fx::frame(m, static_cast<std::uint8_t>(n));
  f[5] = static_cast<std::uint8_t>(n >> 8);
  f[6] = tag;
  fx::fix_checksum(f);
  return {f.begin(), f.end()};
}

std::string records(std::uint64_t first, std::uint64_t last, std::uint8_t tag = 0) {
  std::string out;
  for (std::uint64_t n = first; n <= last; ++n) out += record_bytes(n, tag);
  return out;
}

std::string entries(std::uint64_t first, std::uint64_t last, std::uint32_t run = 1,
                    std::int64_t start_us = fx::kSampleStartUs) {
  std::vector<TimeEntry> e;
  for (std::uint64_t n = first; n <= last; ++n)
    e.push_back({start_us + static_cast<std::int64_t>(n) * fx::kPollUs, run,
                 static_cast<std::uint32_t>(n)});
  const std::vector<std::uint8_t> b = fx::index_bytes(e);
  return {b.begin(), b.end()};
}

void append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

void write_at(const std::string& path, std::uint64_t at, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Keeps what was handed on, in order: "restart cut 301", then the records' numbers with the
// poll of their entry.
struct Seen : LogReader {
  std::vector<std::string> said;
  std::vector<std::uint64_t> numbers;
  std::uint64_t entries_from = 0, entries_to = 0;  // the entries handed, as one stretch
  std::int64_t seek_to = -1;                       // where to seek at a restart
  LogFollow* follow = nullptr;
  void restarted(const LogRestart& r) override {
    const char* kind = r.kind == RestartKind::kReplaced ? "replaced"
                       : r.kind == RestartKind::kCut    ? "cut"
                                                        : "rewritten";
    said.push_back(std::string("restart ") + kind + " " + std::to_string(r.first_changed));
    if (seek_to >= 0) follow->seek(static_cast<std::uint64_t>(seek_to));
  }
  void entries(std::uint64_t first, std::span<const std::uint8_t> bytes) override {
    if (entries_to != 0 && first != entries_to + 1) said.push_back("entries out of order");
    if (entries_to == 0 || first <= entries_from) entries_from = first;
    entries_to = first + bytes.size() / kTimeEntrySize - 1;
  }
  void record(const LogRecord& r, const TimeEntry& e) override {
    said.push_back("record " + std::to_string(r.number) + (e.poll != 0 ? " e" : ""));
    numbers.push_back(r.number);
    if (r.bytes[6] != tag && !said.empty()) said.back() += " tag" + std::to_string(r.bytes[6]);
  }
  std::uint8_t tag = 0;
};

std::vector<std::string> range(std::uint64_t first, std::uint64_t last, const char* tail = " e") {
  std::vector<std::string> out;
  for (std::uint64_t n = first; n <= last; ++n) out.push_back("record " + std::to_string(n) + tail);
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LogFollowTest : public ::testing::Test {
 public:
  std::string log() const { return dir_.path() + "/ABS_4.DAT"; }  // any letter case
  std::string index() const { return dir_.path() + "/abs_4.tim"; }
  void write_log(std::uint64_t n, std::uint8_t tag = 0, std::int64_t start_us = fx::kSampleStartUs) {
    testsupport::write_file(log(), records(1, n, tag));
    testsupport::write_file(index(), entries(1, n, 1, start_us));
  }
  testsupport::TempDir dir_;
  LogFollow* follow = nullptr;
};

// What changes under the follower between two looks, and what it then hands on: a restart
// first (with the first record that may differ), then the records of the new contents from
// there, never a record again that is as it was.
TEST_F(LogFollowTest, EachChangeOfWhatWasReadIsToldFirst) {
  struct Case {
    const char* name;
    void (*change)(LogFollowTest&);
    std::vector<std::string> then;
  };
  const Case cases[] = {
      {"appended", [](LogFollowTest& t) {
         append(t.log(), records(11, 12));
         append(t.index(), entries(11, 12));
       }, range(11, 12)},
      {"cut in place, then grown anew",
       [](LogFollowTest& t) {
         ASSERT_EQ(::truncate(t.log().c_str(), 6 * kRecord), 0);
         ASSERT_EQ(::truncate(t.index().c_str(), 6 * kTimeEntrySize), 0);
         append(t.log(), records(7, 8, 9));
         append(t.index(), entries(7, 8, 2));
       },
       std::vector<std::string>{"restart cut 7"} + range(7, 8, " e tag9")},
      {"cut to its first records only",
       [](LogFollowTest& t) {
         ASSERT_EQ(::truncate(t.log().c_str(), 2 * kRecord), 0);
         ASSERT_EQ(::truncate(t.index().c_str(), 2 * kTimeEntrySize), 0);
       },
       {"restart cut 3"}},
      {"cut and grown past its old end between two looks",
       [](LogFollowTest& t) {
         testsupport::write_file(t.log(), records(1, 7) + records(8, 12, 9));
         testsupport::write_file(t.index(), entries(1, 7) + entries(8, 12, 2));
       },
       std::vector<std::string>{"restart rewritten 8"} + range(8, 12, " e tag9")},
      {"its last record written over in place",
       [](LogFollowTest& t) { write_at(t.log(), 9 * kRecord, record_bytes(10, 9)); },
       std::vector<std::string>{"restart rewritten 10"} + range(10, 10, " e tag9")},
      {"its index's end mended in place",
       [](LogFollowTest& t) { write_at(t.index(), 8 * kTimeEntrySize, entries(9, 10, 2)); },
       std::vector<std::string>{"restart rewritten 9"} + range(9, 10)},
      {"written over from its first record",
       [](LogFollowTest& t) { write_at(t.log(), 0, records(1, 10, 9)); },
       std::vector<std::string>{"restart replaced 1"} + range(1, 10, " e tag9")},
      {"replaced by another log",
       [](LogFollowTest& t) {
         testsupport::write_file(t.dir_.path() + "/new", records(1, 3, 9));
         testsupport::write_file(t.dir_.path() + "/new.tim", entries(1, 3, 1, fx::kSampleStartUs + 1));
         ASSERT_EQ(std::rename((t.dir_.path() + "/new").c_str(), t.log().c_str()), 0);
         ASSERT_EQ(std::rename((t.dir_.path() + "/new.tim").c_str(), t.index().c_str()), 0);
       },
       std::vector<std::string>{"restart replaced 1"} + range(1, 3, " e tag9")},
      {"replaced by another log of the same first record, begun at another time",
       [](LogFollowTest& t) {
         testsupport::write_file(t.dir_.path() + "/new", records(1, 3));
         testsupport::write_file(t.dir_.path() + "/new.tim", entries(1, 3, 1, fx::kSampleStartUs + 5));
         ASSERT_EQ(std::rename((t.dir_.path() + "/new").c_str(), t.log().c_str()), 0);
         ASSERT_EQ(std::rename((t.dir_.path() + "/new.tim").c_str(), t.index().c_str()), 0);
       },
       std::vector<std::string>{"restart replaced 1"} + range(1, 3)},
      {"copied whole to a new file at its name, and grown (a stick mounted again)",
       [](LogFollowTest& t) {
         testsupport::write_file(t.dir_.path() + "/new", records(1, 11));
         testsupport::write_file(t.dir_.path() + "/new.tim", entries(1, 11));
         ASSERT_EQ(std::rename((t.dir_.path() + "/new").c_str(), t.log().c_str()), 0);
         ASSERT_EQ(std::rename((t.dir_.path() + "/new.tim").c_str(), t.index().c_str()), 0);
       },
       range(11, 11)},
      {"gone for a while, then back as it was",
       [](LogFollowTest& t) {
         const std::string away = t.dir_.path() + "/away";
         ASSERT_EQ(std::rename(t.log().c_str(), away.c_str()), 0);
         t.follow->find_files();
         Seen none;
         EXPECT_EQ(t.follow->read(none, 0), 0u);
         EXPECT_TRUE(none.said.empty());
         ASSERT_EQ(std::rename(away.c_str(), t.log().c_str()), 0);
       },
       {}},
  };
  for (const Case& c : cases) {
    write_log(10);
    LogFollow f(dir_.path());
    follow = &f;
    Seen first;
    ASSERT_EQ(f.read(first, 0), 10u) << c.name;
    EXPECT_EQ(first.said, range(1, 10)) << c.name;
    c.change(*this);
    f.find_files();
    Seen then;
    f.read(then, 0);
    EXPECT_EQ(then.said, c.then) << c.name;
    Seen again;
    EXPECT_EQ(f.read(again, 0), 0u) << c.name;
    EXPECT_TRUE(again.said.empty()) << c.name;
    std::remove(log().c_str());
    std::remove(index().c_str());
  }
}

// The reader may go back further at a restart (to build its state up again), and the entries
// come again from there, in order.
TEST_F(LogFollowTest, AReaderThatSeeksAtARestartIsReadFromThere) {
  write_log(10);
  LogFollow f(dir_.path());
  Seen s;
  s.follow = &f;
  f.read(s, 0);
  ASSERT_EQ(::truncate(log().c_str(), 8 * kRecord), 0);
  s.said.clear();
  s.entries_to = 0;
  s.seek_to = 5;
  f.read(s, 0);
  EXPECT_EQ(s.said, std::vector<std::string>{"restart cut 9"} + range(5, 8));
  EXPECT_EQ(s.entries_from, 5u);
  EXPECT_EQ(s.entries_to, 8u);
}

// A seek beyond the log's end (a place kept for a longer log) is a cut, told at the next look.
TEST_F(LogFollowTest, APlaceBeyondTheEndIsACut) {
  write_log(10);
  LogFollow f(dir_.path());
  f.seek(14);
  Seen s;
  f.read(s, 0);
  EXPECT_EQ(s.said, std::vector<std::string>{"restart cut 11"});
  append(log(), records(11, 11));
  append(index(), entries(11, 11));
  s.said.clear();
  f.read(s, 0);
  EXPECT_EQ(s.said, range(11, 11));
}

TEST_F(LogFollowTest, ARecordWaitsForItsEntryAWhile) {
  write_log(2);
  append(log(), records(3, 4));
  LogFollow f(dir_.path());
  Seen s;
  f.read(s, 0);
  EXPECT_EQ(s.said, range(1, 2));
  EXPECT_TRUE(f.waiting());
  ASSERT_TRUE(f.waiting_until());
  EXPECT_EQ(*f.waiting_until(), LogFollow::kEntryWaitNs);
  s.said.clear();
  f.read(s, LogFollow::kEntryWaitNs - 1);
  EXPECT_TRUE(s.said.empty());
  append(index(), entries(3, 3));
  f.read(s, LogFollow::kEntryWaitNs - 1);
  EXPECT_EQ(s.said, range(3, 3));
  s.said.clear();
  f.read(s, LogFollow::kEntryWaitNs);
  EXPECT_EQ(s.said, range(4, 4, ""));
  EXPECT_FALSE(f.waiting());
  // Its entry comes late: handed on all the same, after the one before.
  append(index(), entries(4, 4));
  f.read(s, LogFollow::kEntryWaitNs);
  EXPECT_EQ(s.entries_to, 4u);
  // Taken at once when the caller asks for all.
  append(log(), records(5, 5));
  s.said.clear();
  f.read(s, LogFollow::kEntryWaitNs, true);
  EXPECT_EQ(s.said, range(5, 5, ""));
}

// What a power cut leaves at the log's end (the blocks never written, as zeros; a reply torn
// at a sector's edge, its entry never written) is not handed on, whether a recorder has started
// or not: datrak's next start cuts it before its first append, and then the log goes on with no
// restart.
TEST_F(LogFollowTest, APowerCutsEndIsNotTaken) {
  for (const bool recorder : {false, true}) {
    for (const bool torn : {false, true}) {
      // 13 records end at byte 494; the 14th is torn where the sector ends, at byte 512.
      const std::uint64_t kept = torn ? 13 : 5;
      write_log(kept);
      if (torn) {
        std::string half = record_bytes(14);
        std::fill(half.begin() + (512 - 494), half.end(), '\0');
        append(log(), half);
      } else {
        append(log(), std::string(3 * kRecord, '\0'));
        append(index(), std::string(3 * kTimeEntrySize, '\0'));
      }
      LogFollow f(dir_.path());
      f.set_recorder_running(recorder);
      EXPECT_EQ(f.records(), kept) << recorder << torn;
      Seen s;
      f.read(s, 0, true);
      EXPECT_EQ(s.said, range(1, kept)) << recorder << torn;
      // datrak starts: what the cut left is cut and its new run appended.
      ASSERT_EQ(::truncate(log().c_str(), kept * kRecord), 0);
      ASSERT_EQ(::truncate(index().c_str(), kept * kTimeEntrySize), 0);
      append(log(), records(kept + 1, kept + 2, 9));
      append(index(), entries(kept + 1, kept + 2, 2));
      s.said.clear();
      f.read(s, 0, true);
      EXPECT_EQ(s.said, range(kept + 1, kept + 2, " e tag9")) << recorder << torn;
    }
  }
  // A damaged reply that came (its entry written) is a record like any other.
  write_log(5);
  std::string bad = record_bytes(6);
  bad[37] = static_cast<char>(bad[37] + 1);
  append(log(), bad);
  append(index(), entries(6, 6));
  LogFollow f(dir_.path());
  Seen s;
  f.read(s, 0);
  EXPECT_EQ(s.said, range(1, 6));
}

// The identity: the same across a copy of the log, another for a log begun at another time.
TEST_F(LogFollowTest, TheIdentityIsTheFirstRecordAndEntry) {
  LogFollow empty(dir_.path());
  EXPECT_FALSE(empty.identity().known());
  write_log(3);
  LogFollow a(dir_.path());
  Seen s;
  a.read(s, 0);
  ASSERT_TRUE(a.identity().known());
  testsupport::write_file(index(), entries(1, 3, 1, fx::kSampleStartUs + 1));
  LogFollow b(dir_.path());
  b.read(s, 0);
  EXPECT_FALSE(a.identity().same_log(b.identity()));
  write_log(5);
  LogFollow c(dir_.path());
  c.read(s, 0);
  EXPECT_EQ(a.identity(), c.identity());
  std::remove(index().c_str());
  LogFollow d(dir_.path());
  d.read(s, 0);
  EXPECT_TRUE(a.identity().same_log(d.identity()));  // the index missing says nothing
}

TEST_F(LogFollowTest, TheRecordersLockIsSeen) {
  write_log(1);
  LogFollow f(dir_.path());
  EXPECT_FALSE(f.lock_held());
  const int fd = ::open(log().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(f.lock_held());
  f.recheck_recorder();
  EXPECT_TRUE(f.recording());
  ::close(fd);
  EXPECT_FALSE(f.lock_held());
}

TEST_F(LogFollowTest, TheRunOfARecordStartsAtItsFirstEntry) {
  testsupport::write_file(log(), records(1, 9));
  testsupport::write_file(index(), entries(1, 3, 1) + entries(4, 7, 2));
  LogFollow f(dir_.path());
  EXPECT_EQ(f.records(), 9u);
  EXPECT_EQ(f.entries(), 7u);
  EXPECT_EQ(f.run_start(7), 4u);
  EXPECT_EQ(f.run_start(9), 9u);  // no entry: a run of its own
  EXPECT_EQ(f.run_start(3), 1u);
  EXPECT_EQ(f.entry_of(5).run, 2u);
  EXPECT_EQ(f.entry_of(12).run, 0u);
}

}  // namespace
}  // namespace drive
