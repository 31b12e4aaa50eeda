// The lock between our programs and the /proc look-ups that name who holds a file.
#include "files/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace files {
namespace {

class FileLock : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/file_lock_XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override { unlink(path_.c_str()); }
  int open_it() const { return ::open(path_.c_str(), O_RDWR | O_CLOEXEC); }

  std::string path_;
};

TEST_F(FileLock, ASecondOpenIsRefusedWhileTheFirstHoldsItAndTheHolderIsNamed) {
  const int first = open_it(), second = open_it();
  EXPECT_EQ(lock_exclusive(first), 0);
  EXPECT_EQ(lock_exclusive(second), EWOULDBLOCK);
  EXPECT_EQ(lock_holder(path_), describe_process(getpid()));
  EXPECT_NE(lock_holder(path_).find("(pid " + std::to_string(getpid()) + ")"), std::string::npos);
  close(first);  // the lock goes with its file, as it goes with a killed process
  EXPECT_EQ(lock_holder(path_), "");
  EXPECT_EQ(lock_exclusive(second), 0);
  close(second);
}

// Others' locks come and go while the holder is looked for, as on a busy machine: the list of
// locks moves under the reads, and the holder is named every time all the same.
TEST_F(FileLock, TheHolderIsNamedWhileOtherLocksComeAndGo) {
  const int mine = open_it();
  ASSERT_EQ(lock_exclusive(mine), 0);
  char dir[] = "/tmp/file_lock_others_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::vector<int> others;  // enough for a list of several pages
  for (int i = 0; i < 300; ++i) {
    const std::string name = std::string(dir) + "/" + std::to_string(i);
    others.push_back(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(others.back(), 0);
  }
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done) {
      for (int fd : others) lock_exclusive(fd);
      for (int fd : others) ::flock(fd, LOCK_UN);
    }
  });
  int missed = 0;
  for (int i = 0; i < 200; ++i) missed += lock_holder(path_).empty();
  done = true;
  churn.join();
  EXPECT_EQ(missed, 0);
  for (int i = 0; i < 300; ++i) {
    close(others[static_cast<std::size_t>(i)]);
    unlink((std::string(dir) + "/" + std::to_string(i)).c_str());
  }
  rmdir(dir);
  close(mine);
}

TEST_F(FileLock, OpenHoldersNamesOtherProcessesButNotThisOne) {
  const int mine = open_it();
  EXPECT_TRUE(open_holders(path_).empty());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open_it();
    char b = fd >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &b, 1);
    for (;;) pause();  // until killed
  }
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  const auto holders = open_holders(path_);
  const std::string child_name = describe_process(child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  close(mine);
  EXPECT_EQ(holders, std::vector<std::string>{child_name});
}

// Any process may name itself, another user's too, and the holder's name goes into the messages
// of the viewer and the recorder: what is not printable must not reach the terminal as it is.
TEST_F(FileLock, AHoldersNameShowsOnlyPrintableText) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"\x1b[2J\x1b]0;pwn\x07", "?[2J?]0;pwn?"},
      {"\x9b"
       "31mred",
       "?31mred"},
      {"caf\xc3\xa9 tab\t", "caf?? tab?"},
      {"datrak", "datrak"},
  };
  for (const Case& c : cases) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_NAME, c.name);
      const int fd = open_it();
      char b = fd >= 0 && lock_exclusive(fd) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &b, 1);
      for (;;) pause();  // until killed
    }
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    const std::string holder = lock_holder(path_);
    const std::vector<std::string> holders = open_holders(path_);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    const std::string expected = std::string(c.shown) + " (pid " + std::to_string(child) + ")";
    EXPECT_EQ(b, 'y');
    EXPECT_EQ(holder, expected);
    EXPECT_EQ(holders, std::vector<std::string>{expected});
  }
}

}  // namespace
}  // namespace files
