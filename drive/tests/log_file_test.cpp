#include "drive/log_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drive/time_index.h"
#include "drive/time_index_file.h"
#include "testing/cannot_run.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace drive {
namespace {

namespace fs = std::filesystem;

aldl::Message4Frame record(std::uint8_t fill) {
  aldl::Message4Frame r{};
  r.fill(fill);
  r[0] = 0xF9;
  r[1] = 0x78;
  r[2] = 0x01;
  r[3] = 0x04;
  return r;
}

// `n` records of 0x11, 0x12, ... then the first `tail` bytes of another (a full disk's).
std::string log_bytes(int n, int tail) {
  std::string s;
  for (int k = 0; k < n; ++k) {
    const auto r = record(static_cast<std::uint8_t>(0x11 + k));
    s.append(r.begin(), r.end());
  }
  const auto t = record(0xEE);
  return s + std::string(t.begin(), t.begin() + tail);
}

std::string as_string(const aldl::Message4Frame& r) {
  return {r.begin(), r.end()};
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int k = 0; k < n; ++k) r += s;
  return r;
}

TEST(LogFile, DriveADirectoryComesFromTheEnvironment) {
  ::setenv(kDriveEnvVar, "/media/usb", 1);
  EXPECT_EQ(drive_a_directory(), "/media/usb");
  ::setenv(kDriveEnvVar, "", 1);
  EXPECT_EQ(drive_a_directory(), ".");
  ::unsetenv(kDriveEnvVar);
  EXPECT_EQ(drive_a_directory(), ".");
}

TEST(LogFile, OpenOutcomes) {
  testsupport::TempDir tmp;
  const bool root = geteuid() == 0;  // root opens read-only files and directories anyway
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> prepare;  // returns the directory to open
    OpenOutcome outcome;
    bool needs_permissions;
  } cases[] = {
      {"missing file is created", [](const std::string& d) { return d; }, OpenOutcome::kCreated,
       false},
      {"existing log",
       [](const std::string& d) {
         testsupport::write_file(d + "/abs_4.dat", "");
         return d;
       },
       OpenOutcome::kOpened, false},
      {"missing directory", [](const std::string& d) { return d + "/gone"; },
       OpenOutcome::kNoDiskette, false},
      {"directory is a file",
       [](const std::string& d) {
         testsupport::write_file(d + "/plain", "x");
         return d + "/plain";
       },
       OpenOutcome::kNoDiskette, false},
      {"log is a directory",
       [](const std::string& d) {
         fs::create_directory(d + "/abs_4.dat");
         return d;
       },
       OpenOutcome::kNoDiskette, false},
      {"read-only log",
       [](const std::string& d) {
         testsupport::write_file(d + "/abs_4.dat", "");
         chmod((d + "/abs_4.dat").c_str(), 0444);
         return d;
       },
       OpenOutcome::kNoDiskette, true},
      {"unsearchable directory",
       [](const std::string& d) {
         chmod(d.c_str(), 0600);
         return d;
       },
       OpenOutcome::kNoDiskette, true},
      {"log links into a missing directory",
       [](const std::string& d) {
         std::filesystem::create_symlink(d + "/gone/abs_4.dat", d + "/abs_4.dat");
         return d;
       },
       OpenOutcome::kCreateFailed, false},
      {"read-only directory without a log",
       [](const std::string& d) {
         chmod(d.c_str(), 0500);
         return d;
       },
       OpenOutcome::kCreateFailed, true},
  };
  for (const Case& c : cases) {
    if (c.needs_permissions && root) continue;
    const std::string dir = tmp.path() + "/" + std::to_string(&c - cases);
    fs::create_directory(dir);
    const std::string open_dir = c.prepare(dir);
    LogFile log;
    EXPECT_EQ(log.open(open_dir).outcome, c.outcome) << c.what;
    EXPECT_EQ(log.is_open(),
              c.outcome == OpenOutcome::kOpened || c.outcome == OpenOutcome::kCreated)
        << c.what;
    if (c.outcome == OpenOutcome::kCreated) {
      EXPECT_EQ(testsupport::file_bytes(dir + "/abs_4.dat"), "") << c.what;
    }
    chmod(dir.c_str(), 0700);
  }
}

TEST(LogFile, MatchesTheNameWithoutRegardToCase) {
  testsupport::TempDir tmp;
  testsupport::write_file(tmp.path() + "/ABS_4.DAT", log_bytes(1, 0));
  LogFile log;
  ASSERT_EQ(log.open(tmp.path()).outcome, OpenOutcome::kOpened);
  ASSERT_EQ(log.seek_end(), 0);
  ASSERT_EQ(log.append(record(0x55)), 0);
  log.close();
  EXPECT_EQ(testsupport::file_bytes(tmp.path() + "/ABS_4.DAT"),
            log_bytes(1, 0) + as_string(record(0x55)));
  EXPECT_FALSE(fs::exists(tmp.path() + "/abs_4.dat"));
}

TEST(LogFile, NewRecordsStartAtAMultipleOf38) {
  struct Case {
    int records, tail;
  } cases[] = {{0, 0}, {3, 0}, {3, 5}, {0, 37}, {2, 1}};
  for (const Case& c : cases) {
    testsupport::TempDir tmp;
    const std::string path = tmp.path() + "/abs_4.dat";
    testsupport::write_file(path, log_bytes(c.records, c.tail));
    LogFile log;
    ASSERT_EQ(log.open(tmp.path()).outcome, OpenOutcome::kOpened);
    ASSERT_EQ(log.seek_end(), 0);
    EXPECT_EQ(log.end_offset(), 38 * c.records);
    // The tail stays until something is appended: a run that records nothing changes nothing.
    EXPECT_EQ(testsupport::file_bytes(path).size(), std::size_t(38 * c.records + c.tail));
    ASSERT_EQ(log.append(record(0x77)), 0);
    ASSERT_EQ(log.append(record(0x78)), 0);
    log.close();
    EXPECT_EQ(testsupport::file_bytes(path),
              log_bytes(c.records, 0) + as_string(record(0x77)) + as_string(record(0x78)))
        << c.records << " records, tail " << c.tail;
  }
}

// A power cut can store the log's new size before its data: the last records read as zeros,
// and the last reply can be torn (its header written, its rest zeros from or to a sector's
// edge). That is cut before the first append, within the last 64 KiB; every reply datrak
// received stays, a bad checksum and all. A reply that looks torn is cut only when the index
// and the last run say it was being written when the power went. Anything else at the end is
// no log: refused and left as it is.
TEST(LogFile, OnlyWhatAPowerCutLeavesIsCutAndAFileThatIsNoLogIsLeftAlone) {
  const std::string zeros(38, '\0');
  aldl::Message4Frame other_message = record(0x33);
  other_message[3] = 0x05;  // F9 78 01 xx: the logger stores it too
  aldl::Message4Frame torn = record(0x44);
  std::fill(torn.begin() + 24, torn.end(), std::uint8_t{0});  // 14 zeros at its end
  auto stamped = [](std::uint32_t run) {
    std::array<std::uint8_t, kTimeEntrySize> e{};
    encode_time_entry({1'700'000'000'000'000, run, 7}, e);
    return std::string(e.begin(), e.end());
  };
  const std::string entry = stamped(1);  // run 1's
  const std::string no_entry(16, '\0');  // time unknown, or never reached the disk
  // 255 replies and the torn one end at 38 x 256 = 9728, a sector's edge.
  const std::string before_edge = log_bytes(255, 0);
  const std::string entries = repeat(entry, 255);
  constexpr int kReach = 65536 / 38;
  // How the last run ended, as its state file says.
  const LastRun none;                             // no state file
  const LastRun cut{true, false, 2, 255};         // run 2 began behind 255 records, never ended
  const LastRun cut_older{true, false, 2, {}};    // the same, from an older datrak's file
  const LastRun ended{true, true, 2, 255};        // run 2 ended: everything synced
  const LastRun cut_silent{true, false, 2, 256};  // run 2 began behind the reply, stored nothing
  struct Case {
    const char* what;
    std::string before;
    std::optional<std::string> index;  // nullopt: none beside the log
    LastRun last;
    std::size_t kept;  // bytes of `before` that stay; npos: no log
    std::uint64_t zero_records;
    bool torn;
  } cases[] = {
      {"one zero record", log_bytes(3, 0) + zeros, std::nullopt, none, 114, 1, false},
      {"two zero records and a reply's first bytes", log_bytes(3, 0) + zeros + zeros + "\xF9\x78",
       std::nullopt, none, 114, 2, false},
      {"a tail of zeros", log_bytes(2, 0) + std::string(20, '\0'), std::nullopt, none, 76, 0,
       false},
      {"a first run left as zeros only", zeros + zeros + zeros, std::nullopt, none, 0, 3, false},
      {"zeros inside stay", log_bytes(1, 0) + zeros + log_bytes(1, 0), std::nullopt, none, 114, 0,
       false},
      {"F9 78 01 05 stays", log_bytes(1, 0) + as_string(other_message), std::nullopt, none, 76, 0,
       false},
      {"a reply just within reach", log_bytes(1, 0) + repeat(zeros, kReach - 1), std::nullopt, none,
       38, std::uint64_t(kReach - 1), false},
      // Torn: the run that never ended wrote it, and the index does not say otherwise.
      {"a torn last reply whose entry is lost", before_edge + as_string(torn), entries + no_entry,
       cut, before_edge.size(), 0, true},
      {"a torn last reply with its run's entry (the index synced first)",
       before_edge + as_string(torn), entries + stamped(2), cut, before_edge.size(), 0, true},
      {"... whose entry the index never reached, behind zeros",
       before_edge + as_string(torn) + zeros, entries, cut, before_edge.size(), 1, true},
      {"... the same with no state file", before_edge + as_string(torn), entries, none,
       before_edge.size(), 0, true},
      {"... with an older datrak's state file", before_edge + as_string(torn), entries + stamped(2),
       cut_older, before_edge.size(), 0, true},
      // Each of these may be a reply datrak really received: kept.
      {"a reply like it, its time unknown, no run known to be cut", before_edge + as_string(torn),
       entries + no_entry, none, before_edge.size() + 38, 0, false},
      {"a reply like it, its time unknown, from an older datrak's run",
       before_edge + as_string(torn), entries + no_entry, cut_older, before_edge.size() + 38, 0,
       false},
      {"a reply like it, the last run ended", before_edge + as_string(torn), entries + no_entry,
       ended, before_edge.size() + 38, 0, false},
      {"a reply like it, before the run that was cut began", before_edge + as_string(torn),
       entries + no_entry, cut_silent, before_edge.size() + 38, 0, false},
      {"a reply like it, stamped by an earlier run", before_edge + as_string(torn), entries + entry,
       cut, before_edge.size() + 38, 0, false},
      {"a reply like it, no index to tell", before_edge + as_string(torn), std::nullopt, cut,
       before_edge.size() + 38, 0, false},
      {"a reply like it, its zeros at no sector's edge", log_bytes(2, 0) + as_string(torn),
       repeat(entry, 2), LastRun{true, false, 2, 2}, 114, 0, false},
      {"a reply like it, with a later reply begun behind it",
       before_edge + as_string(torn) + "\xF9", entries, cut, before_edge.size() + 38, 0, false},
      // No log of ours.
      {"a text file", std::string(379, 'x'), std::nullopt, none, std::string::npos, 0, false},
      {"bytes that are no reply after replies", log_bytes(2, 0) + std::string(38, '\xA5'),
       std::nullopt, none, std::string::npos, 0, false},
      {"a tail that begins no reply", log_bytes(2, 0) + "\xEE\xEE", std::nullopt, none,
       std::string::npos, 0, false},
      {"zeros reaching further back than a cut", log_bytes(1, 0) + repeat(zeros, kReach),
       std::nullopt, none, std::string::npos, 0, false},
      {"zeros alone, more than a cut leaves", repeat(zeros, kReach + 1), std::nullopt, none,
       std::string::npos, 0, false},
      {"a torn reply behind bytes that are no reply",
       log_bytes(254, 0) + std::string(38, 'x') + as_string(torn), entries + no_entry, cut,
       std::string::npos, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir tmp;
    const std::string path = tmp.path() + "/abs_4.dat";
    testsupport::write_file(path, c.before);
    if (c.index) testsupport::write_file(tmp.path() + "/abs_4.tim", *c.index);
    LogFile log;
    ASSERT_EQ(log.open(tmp.path()).outcome, OpenOutcome::kOpened);
    ASSERT_EQ(log.seek_end(tmp.path() + "/abs_4.tim", c.last), 0);
    if (c.kept == std::string::npos) {
      EXPECT_TRUE(log.no_log());
      EXPECT_NE(log.append(record(0x77)), 0);
      log.close();
      EXPECT_EQ(testsupport::file_bytes(path), c.before);
      continue;
    }
    EXPECT_FALSE(log.no_log());
    EXPECT_EQ(log.non_replies_cut(), c.zero_records);
    EXPECT_EQ(log.torn_cut(), c.torn);
    EXPECT_EQ(log.end_offset(), static_cast<std::int64_t>(c.kept));
    ASSERT_EQ(log.append(record(0x77)), 0);
    log.close();
    EXPECT_EQ(testsupport::file_bytes(path), c.before.substr(0, c.kept) + as_string(record(0x77)));
  }
}

// One recorder per log: a second open is refused while the first holds the log, and changes
// nothing; once the first is closed the log opens again.
TEST(LogFile, ASecondOpenIsRefusedWhileTheFirstRecords) {
  testsupport::TempDir tmp;
  LogFile first;
  ASSERT_EQ(first.open(tmp.path()).outcome, OpenOutcome::kCreated);
  ASSERT_EQ(first.seek_end(), 0);
  ASSERT_EQ(first.append(record(0x11)), 0);
  LogFile second;
  const OpenResult refused = second.open(tmp.path());
  EXPECT_EQ(refused.outcome, OpenOutcome::kLocked);
  EXPECT_FALSE(second.is_open());
  EXPECT_NE(second.lock_holder().find("(pid " + std::to_string(getpid()) + ")"), std::string::npos);
  ASSERT_EQ(first.append(record(0x12)), 0);
  first.close();
  ASSERT_EQ(second.open(tmp.path()).outcome, OpenOutcome::kOpened);
  ASSERT_EQ(second.seek_end(), 0);
  EXPECT_EQ(second.end_offset(), 76);
}

// Appending is the file's business, not a remembered offset: bytes that something else added
// meanwhile are never overwritten.
TEST(LogFile, EveryRecordLandsAtTheEndOfTheFile) {
  testsupport::TempDir tmp;
  const std::string path = tmp.path() + "/abs_4.dat";
  LogFile log;
  ASSERT_EQ(log.open(tmp.path()).outcome, OpenOutcome::kCreated);
  ASSERT_EQ(log.seek_end(), 0);
  ASSERT_EQ(log.append(record(0x11)), 0);
  std::ofstream(path, std::ios::binary | std::ios::app) << as_string(record(0x12));
  ASSERT_EQ(log.append(record(0x13)), 0);
  log.close();
  EXPECT_EQ(testsupport::file_bytes(path), log_bytes(3, 0));
}

TEST(LogFile, AFailedWriteLeavesOnlyWholeRecords) {
  // A file-size limit inside the third record gives a short write; one at its start, EFBIG
  // (SIGXFSZ ignored, as each program that writes files does at start-up).
  std::signal(SIGXFSZ, SIG_IGN);
  for (rlim_t limit : {rlim_t(38 * 2 + 10), rlim_t(38 * 2)}) {
    testsupport::TempDir tmp;
    const std::string path = tmp.path() + "/abs_4.dat";
    testsupport::write_file(path, log_bytes(1, 0));
    LogFile log;
    ASSERT_EQ(log.open(tmp.path()).outcome, OpenOutcome::kOpened);
    ASSERT_EQ(log.seek_end(), 0);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int first = log.append(record(0x21));
    const int second = log.append(record(0x22));
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 101) << limit;
    log.close();
    EXPECT_EQ(testsupport::file_bytes(path), log_bytes(1, 0) + as_string(record(0x21))) << limit;
  }
}

TEST(LogFile, AFullDiskReportsDiskFullAndKeepsWholeRecords) {
  testsupport::SmallDisk disk;
  if (!disk.mounted()) TESTSUPPORT_CANNOT_RUN("a full disk: no small tmpfs can be mounted here");
  const std::string path = disk.path() + "/abs_4.dat";
  testsupport::write_file(path, log_bytes(1, 0));
  LogFile log;
  ASSERT_EQ(log.open(disk.path()).outcome, OpenOutcome::kOpened);
  ASSERT_EQ(log.seek_end(), 0);
  disk.fill();
  // The log's first page still has room for records; the first one past it fails.
  int code = 0;
  int appended = 0;
  while (appended < 1000 && (code = log.append(record(0x31))) == 0) ++appended;
  EXPECT_EQ(code, 101);
  log.close();
  EXPECT_EQ(testsupport::file_bytes(path).size(), 38u * static_cast<std::size_t>(1 + appended));
}

// Whatever is planted at the names of the files we write, nothing is written through it: a
// link of another user is not followed (dangling or not, nothing is created), and nothing but
// a regular file is opened. Our own link to our own file is followed.
TEST(LogFile, OnlyOurOwnFilesAreWrittenWhateverIsPlantedAtTheirNames) {
  const std::string kept = "root:x:0:0:root:/root:/bin/bash\n";
  enum Plant { kLinkToVictim, kLinkToNothing, kLinkToDevice, kPipe };
  struct Case {
    const char* what;
    Plant plant;
    bool foreign;         // the link belongs to another user (needs root to make)
    const char* refusal;  // nullptr: opened
  } cases[] = {
      {"a link of another user to a file", kLinkToVictim, true,
       "is a symbolic link of another user (uid 65534), not followed"},
      {"a dangling link of another user", kLinkToNothing, true,
       "is a symbolic link of another user (uid 65534), not followed"},
      {"our own link to a device", kLinkToDevice, false,
       "is not a regular file (a character device)"},
      {"a named pipe", kPipe, false, "is not a regular file (a named pipe)"},
      {"our own link to our own file", kLinkToVictim, false, nullptr},
  };
  for (const bool is_log : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(is_log ? "log: " : "index: ") + c.what);
      if (c.foreign && geteuid() != 0) continue;
      testsupport::TempDir tmp;
      const std::string at = tmp.path() + (is_log ? "/abs_4.dat" : "/abs_4.tim");
      const std::string victim = tmp.path() + "/victim";
      if (c.plant == kLinkToVictim) testsupport::write_file(victim, kept);
      if (c.plant == kPipe) {
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
      } else {
        fs::create_symlink(c.plant == kLinkToDevice ? "/dev/null" : victim.c_str(), at);
      }
      if (c.foreign) {
        ASSERT_EQ(lchown(at.c_str(), 65534, 65534), 0);
      }
      std::string refusal;
      if (is_log) {
        LogFile log;
        const OpenOutcome outcome = log.open(tmp.path()).outcome;
        EXPECT_EQ(outcome, c.refusal ? OpenOutcome::kRefused : OpenOutcome::kOpened);
        refusal = log.refusal();
      } else {
        TimeIndexFile index;
        EXPECT_EQ(index.open(tmp.path(), 3), c.refusal ? TimeIndexFile::kRefused : 0);
        refusal = index.refusal();
      }
      EXPECT_EQ(refusal, c.refusal ? c.refusal : "");
      if (c.plant == kLinkToNothing) {
        EXPECT_FALSE(fs::exists(victim));
      } else if (c.plant == kLinkToVictim && c.refusal) {
        EXPECT_EQ(testsupport::file_bytes(victim), kept);
      } else if (c.plant == kLinkToVictim && !is_log) {
        // Followed: the index was brought to the log's 3 records through our own link.
        EXPECT_EQ(testsupport::file_bytes(victim).size(), 3u * 16u);
      }
    }
  }
}

TEST(LogFile, NotOpenIsCode103) {
  LogFile log;
  EXPECT_EQ(log.seek_end(), 103);
  EXPECT_EQ(log.append(record(0)), 103);
  log.close();
  log.close();
}

TEST(LogFile, RecordsAreSyncedInTheBackgroundAndAtClose) {
  testsupport::TempDir tmp;
  std::promise<void> synced;
  std::atomic<int> calls{0};
  LogFile log([&](int, LogFile::SyncOf) {
    if (calls++ == 0) synced.set_value();
    return 0;
  });
  ASSERT_EQ(log.open(tmp.path()).outcome, OpenOutcome::kCreated);
  ASSERT_EQ(log.seek_end(), 0);
  ASSERT_EQ(log.append(record(0x41)), 0);
  // At most a second after the write; the bound is generous for a loaded machine.
  EXPECT_EQ(synced.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(log.append(record(0x42)), 0);
  log.close();  // syncs what the background sync has not
  EXPECT_GE(calls.load(), 2);
}

TEST(LogFile, AFailedSyncStopsTheRecording) {
  testsupport::TempDir tmp;
  LogFile log([](int, LogFile::SyncOf) { return EIO; });
  ASSERT_EQ(log.open(tmp.path()).outcome, OpenOutcome::kCreated);
  ASSERT_EQ(log.seek_end(), 0);
  ASSERT_EQ(log.append(record(0x51)), 0);
  EXPECT_EQ(log.sync_now(), 162);
  EXPECT_EQ(log.append(record(0x52)), 162);
  EXPECT_EQ(log.sync_error(), EIO);
  log.close();
  EXPECT_EQ(testsupport::file_bytes(tmp.path() + "/abs_4.dat"), as_string(record(0x51)));
}

// Every sync the log store asks for, from whichever thread: what it was for and which file.
class SyncCount {
 public:
  LogFile::Sync layer() {
    return [this](int fd, LogFile::SyncOf what) {
      struct stat st {};
      fstat(fd, &st);
      std::lock_guard lock(mutex_);
      seen_.push_back({what, st.st_ino});
      return 0;
    };
  }
  int of(LogFile::SyncOf what, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) {
      return s.what == what && s.inode == st.st_ino;
    }));
  }

 private:
  struct Seen {
    LogFile::SyncOf what;
    ino_t inode;
  };
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The clear record's way: append to a new log (which starts the background sync, whose first
// sync runs at once) and sync at once. The two syncs take turns: the folder of the new log is
// synced once, its descriptor closed once, and ThreadSanitizer sees no race.
TEST(LogFile, ASyncNowBesideTheBackgroundSyncTakesItsTurn) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    testsupport::TempDir tmp;
    SyncCount syncs;
    LogFile log(syncs.layer());
    ASSERT_EQ(log.open(tmp.path()).outcome, OpenOutcome::kCreated);
    ASSERT_EQ(log.seek_end(), 0);
    ASSERT_EQ(log.append(record(0x61)), 0);
    EXPECT_EQ(log.sync_now(), 0);
    log.close();
    EXPECT_EQ(syncs.of(LogFile::SyncOf::kFolder, tmp.path()), 1);
    EXPECT_GE(syncs.of(LogFile::SyncOf::kData, tmp.path() + "/abs_4.dat"), 1);
  }
}

// A name this run made is the folder's data: the folder is synced when the log or its index is
// new, once, and never when both were there.
TEST(LogFile, TheFolderIsSyncedWhenTheLogOrItsIndexIsNew) {
  struct Case {
    const char* what;
    bool old_log, old_index;
    int folder_syncs;
  } cases[] = {
      {"a new log and index", false, false, 1},
      {"a new index beside an old log", true, false, 1},
      {"an old log and index", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir tmp;
    if (c.old_log) testsupport::write_file(tmp.path() + "/abs_4.dat", log_bytes(2, 0));
    if (c.old_index) testsupport::write_file(tmp.path() + "/abs_4.tim", std::string(32, '\0'));
    SyncCount syncs;
    LogFile log(syncs.layer());
    ASSERT_EQ(log.open(tmp.path()).outcome,
              c.old_log ? OpenOutcome::kOpened : OpenOutcome::kCreated);
    ASSERT_EQ(log.seek_end(), 0);
    TimeIndexFile index;
    ASSERT_EQ(index.open(tmp.path(), c.old_log ? 2 : 0), 0);
    log.attach_companion(index.fd(), index.created());
    ASSERT_EQ(log.append(record(0x71)), 0);
    ASSERT_EQ(index.write(c.old_log ? 3 : 1, {1, index.run(), 1}), 0);
    log.companion_written();
    log.close();
    EXPECT_EQ(syncs.of(LogFile::SyncOf::kFolder, tmp.path()), c.folder_syncs);
    EXPECT_GE(syncs.of(LogFile::SyncOf::kData, tmp.path() + "/abs_4.tim"), 1);
    EXPECT_GE(syncs.of(LogFile::SyncOf::kData, tmp.path() + "/abs_4.dat"), 1);
  }
}

}  // namespace
}  // namespace drive
