// The folder watch over a real folder: removed and made again (a stick pulled and plugged back),
// it is still watched.
#include "web/log_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "testing/temp_dir.h"

namespace web {
namespace {

// The events that come within `limit` (they come at once; the limit is for a slow machine).
WatchEvents events_within(LogWatch& w, std::chrono::milliseconds limit) {
  WatchEvents all;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{w.fd(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return all;
    const WatchEvents e = w.read_events();
    all.log_written |= e.log_written;
    all.names_changed |= e.names_changed;
    all.overflow |= e.overflow;
    if (all.log_written) return all;
  }
}

TEST(LogWatch, AFolderRemovedAndMadeAgainIsWatchedAgain) {
  testsupport::TempDir t;
  const std::string dir = t.path() + "/stick";
  for (const bool by_rename : {false, true}) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    LogWatch w;
    ASSERT_EQ(w.open(dir + "/"), "");
    std::filesystem::remove_all(dir);
    if (by_rename) {
      ASSERT_EQ(::mkdir((t.path() + "/new").c_str(), 0700), 0);
      ASSERT_EQ(::rename((t.path() + "/new").c_str(), dir.c_str()), 0);
    } else {
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    }
    EXPECT_TRUE(events_within(w, std::chrono::milliseconds(200)).names_changed);
    testsupport::write_file(dir + "/abs_4.dat", std::string(38, 'x'));
    const WatchEvents e = events_within(w, std::chrono::seconds(10));
    EXPECT_TRUE(e.log_written) << by_rename;
    EXPECT_TRUE(e.names_changed) << by_rename;
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace web
