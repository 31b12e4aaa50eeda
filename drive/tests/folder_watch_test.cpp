// The folder watch over a real folder: removed and made again (a stick pulled and plugged
// back), mounted over, or flooded with events, it is still watched and says so.
#include "drive/folder_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "drive/log_follow.h"
#include "drive/tests/log_fixture.h"
#include "testing/cannot_run.h"
#include "testing/temp_dir.h"

namespace drive {
namespace {

// The events that come within `limit` until `enough` holds (they come at once; the limit is
// for a slow machine).
template <class Enough>
FolderNews events_within(FolderWatch& w, std::chrono::milliseconds limit, Enough enough) {
  FolderNews all;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{w.fd(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return all;
    const FolderNews e = w.read_events();
    all.log_written |= e.log_written;
    all.names_changed |= e.names_changed;
    all.overflow |= e.overflow;
    all.folder_gone = e.folder_gone;
    if (enough(all)) return all;
  }
}

TEST(FolderWatch, AFolderRemovedAndMadeAgainIsWatchedAgain) {
  testsupport::TempDir t;
  const std::string dir = t.path() + "/stick";
  for (const bool by_rename : {false, true}) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    FolderWatch w;
    ASSERT_EQ(w.open(dir + "/"), "");
    EXPECT_TRUE(w.watching());
    std::filesystem::remove_all(dir);
    if (by_rename) {
      ASSERT_EQ(::mkdir((t.path() + "/new").c_str(), 0700), 0);
      ASSERT_EQ(::rename((t.path() + "/new").c_str(), dir.c_str()), 0);
    } else {
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    }
    EXPECT_TRUE(events_within(w, std::chrono::milliseconds(200),
                              [](const FolderNews& n) { return n.names_changed; })
                    .names_changed);
    testsupport::write_file(dir + "/abs_4.dat", std::string(38, 'x'));
    const FolderNews e = events_within(w, std::chrono::seconds(10),
                                       [](const FolderNews& n) { return n.log_written; });
    EXPECT_TRUE(e.log_written) << by_rename;
    EXPECT_TRUE(e.names_changed) << by_rename;
    EXPECT_FALSE(e.folder_gone) << by_rename;
    std::filesystem::remove_all(dir);
  }
}

TEST(FolderWatch, AFolderThatIsNotThereYetIsWatchedOnceItComes) {
  testsupport::TempDir t;
  const std::string dir = t.path() + "/stick";
  FolderWatch w;
  ASSERT_EQ(w.open(dir), "");
  EXPECT_FALSE(w.watching());
  EXPECT_NE(w.retry(), "");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  EXPECT_TRUE(events_within(w, std::chrono::seconds(10),
                            [](const FolderNews& n) { return n.names_changed; })
                  .names_changed);
  EXPECT_TRUE(w.watching());
}

// More events than the queue holds: the loss is said, and the folder is still watched.
TEST(FolderWatch, LostEventsAreSaid) {
  testsupport::TempDir t;
  FolderWatch w;
  ASSERT_EQ(w.open(t.path()), "");
  std::uint64_t queue = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
  for (std::uint64_t k = 0; k <= queue + 10; ++k) {
    const std::string name = t.path() + "/f" + std::to_string(k);
    testsupport::write_file(name, "");
  }
  const FolderNews n = events_within(w, std::chrono::seconds(10),
                                     [](const FolderNews& e) { return e.overflow; });
  EXPECT_TRUE(n.overflow);
  EXPECT_TRUE(n.names_changed);
  EXPECT_TRUE(w.watching());
  testsupport::write_file(t.path() + "/abs_4.dat", std::string(38, 'x'));
  EXPECT_TRUE(events_within(w, std::chrono::seconds(10),
                            [](const FolderNews& e) { return e.log_written; })
                  .log_written);
}

// A stick mounted again at the same place after a lazy unmount (the log still held open, so
// the old mount lives on and its watch hears nothing): the mount table tells it, the folder
// is watched on the new mount, and the follower goes on with the same log there, with no
// restart.
TEST(FolderWatch, AStickMountedAgainAtTheSamePlaceIsFollowed) {
  testsupport::TempDir t;
  const std::string dir = t.path() + "/stick";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
    TESTSUPPORT_CANNOT_RUN("a tmpfs cannot be mounted here (needs root)");
  const std::vector<std::uint8_t> log = fixture::sample_log();
  const std::string bytes(log.begin(), log.begin() + 4 * 38);
  testsupport::write_file(dir + "/abs_4.dat", bytes);
  FolderWatch w;
  ASSERT_EQ(w.open(dir), "");
  LogFollow f(dir);
  struct Count : LogReader {
    int restarts = 0;
    std::uint64_t records = 0;
    void restarted(const LogRestart&) override { ++restarts; }
    void record(const LogRecord&, const TimeEntry&) override { ++records; }
  } c;
  f.read(c, 0);
  ASSERT_EQ(c.records, 4u);
  ASSERT_EQ(::umount2(dir.c_str(), MNT_DETACH), 0);
  ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0);
  testsupport::write_file(dir + "/abs_4.dat", std::string(log.begin(), log.begin() + 6 * 38));
  const FolderNews n = events_within(w, std::chrono::seconds(10),
                                     [](const FolderNews& e) { return e.names_changed; });
  EXPECT_TRUE(n.names_changed);
  if (n.names_changed) f.find_files();
  f.read(c, 0);
  EXPECT_EQ(c.restarts, 0);
  EXPECT_EQ(c.records, 6u);
  // Watched on the new mount: a write there is heard.
  std::ofstream(dir + "/abs_4.dat", std::ios::binary | std::ios::app) << std::string(38, 'x');
  EXPECT_TRUE(events_within(w, std::chrono::seconds(10),
                            [](const FolderNews& e) { return e.log_written; })
                  .log_written);
  ::umount2(dir.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace drive
