// Opening our own files through links: every hop judged, each link read once.
#include "files/own_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "testing/cannot_run.h"
#include "testing/temp_dir.h"

namespace files {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;
const std::string kKept = "root:x:0:0:root:/root:/bin/bash\n";

void symlink_at(const std::string& at, const std::string& target, bool foreign = false) {
  fs::create_symlink(target, at);
  if (foreign) {
    ASSERT_EQ(lchown(at.c_str(), kOther, kOther), 0) << at;
  }
}

ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

ino_t inode(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST(OwnFile, EveryLinkOfAChainIsJudged) {
  if (geteuid() != 0) TESTSUPPORT_CANNOT_RUN("links of another user need root");
  enum Outcome { kOpened, kCreated, kRefused, kError };
  struct Case {
    const char* what;
    std::function<void(const std::string& d)> plant;  // makes d/name and what it leads to
    Outcome outcome;
    const char* opened;  // kOpened, kCreated: the file it leads to, under d
    int error;           // kError
  } cases[] = {
      {"two own links to our file",
       [](const std::string& d) {
         symlink_at(d + "/name", d + "/second");
         symlink_at(d + "/second", "file");
       },
       kOpened, "file", 0},
      {"an own link, the second foreign",
       [](const std::string& d) {
         symlink_at(d + "/name", "second");
         symlink_at(d + "/second", d + "/victim", true);
       },
       kRefused, nullptr, 0},
      {"an own link, the second foreign and dangling",
       [](const std::string& d) {
         symlink_at(d + "/name", "second");
         symlink_at(d + "/second", d + "/made", true);
       },
       kRefused, nullptr, 0},
      {"an own link through a foreign link to a folder",
       [](const std::string& d) {
         fs::create_directory(d + "/real");
         fs::rename(d + "/victim", d + "/real/file");
         symlink_at(d + "/name", "sub/file");
         symlink_at(d + "/sub", "real", true);
       },
       kRefused, nullptr, 0},
      {"an own link through an own link to a folder, and back up",
       [](const std::string& d) {
         fs::create_directory(d + "/real");
         symlink_at(d + "/name", "sub/../file");
         symlink_at(d + "/sub", "real");
       },
       kOpened, "file", 0},
      {"an own absolute link to an own dangling link, created",
       [](const std::string& d) {
         symlink_at(d + "/name", d + "/second");
         symlink_at(d + "/second", "made");
       },
       kCreated, "made", 0},
      {"own links in a loop",
       [](const std::string& d) {
         symlink_at(d + "/name", "second");
         symlink_at(d + "/second", "name");
       },
       kError, nullptr, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir tmp;
    const std::string& d = tmp.path();
    testsupport::write_file(d + "/file", "ours");
    testsupport::write_file(d + "/victim", kKept);
    c.plant(d);
    const OwnFile f = open_own_file(d + "/name", O_RDWR | O_APPEND | O_CREAT, 0600);
    if (c.outcome == kOpened || c.outcome == kCreated) {
      ASSERT_GE(f.fd, 0) << f.error << " " << refusal_text(f);
      EXPECT_EQ(inode(f.fd), inode(d + "/" + c.opened));
      EXPECT_EQ(f.created, c.outcome == kCreated);
      ASSERT_EQ(write(f.fd, "+", 1), 1);
      ::close(f.fd);
    } else {
      EXPECT_EQ(f.fd, -1);
      EXPECT_EQ(f.refusal,
                c.outcome == kRefused ? OwnFile::Refusal::kForeignLink : OwnFile::Refusal::kNone);
      if (c.outcome == kRefused) {
        EXPECT_EQ(refusal_text(f), "is a symbolic link of another user (uid 65534), not followed");
      }
      EXPECT_EQ(f.error, c.error);
    }
    EXPECT_FALSE(fs::exists(d + "/made") && c.outcome != kCreated);
    EXPECT_EQ(testsupport::file_bytes(fs::exists(d + "/victim") ? d + "/victim" : d + "/real/file"),
              kKept);
  }
}

// In a folder without the sticky bit anyone who may write it can swap the name between our own
// link and a foreign one as fast as it likes: the file opened is ours or none, never the other.
TEST(OwnFile, ALinkSwappedDuringTheOpenNeverLeadsElsewhere) {
  if (geteuid() != 0) TESTSUPPORT_CANNOT_RUN("links of another user need root");
  testsupport::TempDir tmp;
  const std::string& d = tmp.path();
  testsupport::write_file(d + "/file", "ours");
  testsupport::write_file(d + "/victim", kKept);
  symlink_at(d + "/own", d + "/file");
  symlink_at(d + "/foreign", d + "/victim", true);
  const std::string name = d + "/name", spare = d + "/spare";
  std::atomic<bool> done{false};
  // Each swap is atomic (a second name of the same link, renamed over the first), so the name
  // is always one of the two links.
  std::thread swapper([&] {
    for (bool foreign = false; !done; foreign = !foreign) {
      const std::string from = foreign ? d + "/foreign" : d + "/own";
      if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, spare.c_str(), 0) == 0)
        ::rename(spare.c_str(), name.c_str());
    }
  });
  const ino_t ours = inode(d + "/file");
  int opened = 0, refused = 0, elsewhere = 0;
  for (int k = 0; k < 20000 && elsewhere == 0; ++k) {
    const OwnFile f = open_own_file(name, O_RDWR);
    if (f.fd >= 0) {
      ++opened;
      if (inode(f.fd) != ours) ++elsewhere;
      ::close(f.fd);
    } else if (f.refusal == OwnFile::Refusal::kForeignLink) {
      ++refused;
    }
  }
  done = true;
  swapper.join();
  EXPECT_EQ(elsewhere, 0) << "opened " << opened << ", refused " << refused;
  EXPECT_EQ(testsupport::file_bytes(d + "/victim"), kKept);
}

}  // namespace
}  // namespace files
