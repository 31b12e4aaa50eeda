// A file written beside its target and renamed over it: the mode a create gives it or the
// replaced file's own, any legal name, and nothing left over or removed on the way.
#include "files/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace files {
namespace {

std::size_t entries(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

TEST(FileReplacement, NewFilesHonourTheUmaskAndReplacedOnesKeepTheirMode) {
  struct Case {
    const char* what;
    mode_t umask;
    int existing_mode;  // -1: no file there
    mode_t expected;
  } cases[] = {
      {"new, umask 022", 022, -1, 0644},
      {"new, umask 077", 077, -1, 0600},
      {"new, umask 002", 002, -1, 0664},
      {"replacing a private file", 022, 0600, 0600},
      {"replacing a group-readable file under a tight umask", 077, 0640, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/drive.png";
    if (c.existing_mode >= 0) {
      std::ofstream(path) << "old\n";
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
    }
    const mode_t old_umask = ::umask(c.umask);
    {
      FileReplacement f(path);
      ASSERT_EQ(f.error(), 0);
      ASSERT_EQ(::write(f.fd(), "new", 3), 3);
      EXPECT_EQ(f.commit(), 0);
    }
    ::umask(old_umask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

TEST(FileReplacement, AnyLegalNameAndNoTargetThatIsNotAFile) {
  testsupport::TempDir dir;
  // The longest name the directory takes: its temporary name must be shortened to fit.
  const std::string longest = dir.path() + "/" + std::string(250, 'd') + ".png";
  {
    FileReplacement f(longest);
    ASSERT_EQ(f.error(), 0) << std::strerror(f.error());
    EXPECT_LE(f.partial_path().size() - dir.path().size() - 1, 255u);
    EXPECT_EQ(f.commit(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(longest));

  const std::string sub = dir.path() + "/sub";
  const std::string fifo = dir.path() + "/fifo";
  std::filesystem::create_directory(sub);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& target : {sub, fifo, std::string("/dev/null")}) {
    FileReplacement f(target);
    EXPECT_EQ(f.error(), ENOTSUP) << target;
    EXPECT_EQ(replacement_reason(f.error()), "not a regular file");
  }
  EXPECT_TRUE(std::filesystem::is_directory(sub));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));

  // Given up before commit(): the target stays as it was, and nothing is left beside it.
  {
    FileReplacement f(longest);
    ASSERT_EQ(::write(f.fd(), "half", 4), 4);
  }
  EXPECT_EQ(std::filesystem::file_size(longest), 0u);
  EXPECT_EQ(entries(dir.path()), 3u);
}

// What replacements of abs_4.sta leave after a power cut is removed at the next start: exactly
// the regular files of this user named as its temporary files are, nothing else beside them.
TEST(FileReplacement, StaleTemporaryFilesAreRemovedAndNothingElse) {
  testsupport::TempDir dir;
  const std::string target = dir.path() + "/abs_4.sta";
  const std::string elsewhere = dir.path() + "/elsewhere";
  std::filesystem::create_directory(elsewhere);
  { std::ofstream(elsewhere + "/kept") << "x"; }
  struct Case {
    const char* name;
    enum { kFile, kLink, kFolder, kOthersFile } kind;
    bool removed;
  } cases[] = {
      {"abs_4.sta.a1B2c3", Case::kFile, true},    {"abs_4.sta.ZZZZZZ", Case::kFile, true},
      {"abs_4.sta.a1B2c", Case::kFile, false},    // five letters
      {"abs_4.sta.a1B2c3d", Case::kFile, false},  // seven
      {"abs_4.sta.a1-2c3", Case::kFile, false},   // no letter or digit
      {"abs_4.sta_a1B2c3", Case::kFile, false},   // no dot
      {"ABS_4.sta.a1B2c3", Case::kFile, false},   // another name's
      {"abs_4.tim.a1B2c3", Case::kFile, false},   {"abs_4.sta.linkto", Case::kLink, false},
      {"abs_4.sta.folder", Case::kFolder, false}, {"abs_4.sta.others", Case::kOthersFile, false},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    const std::string at = dir.path() + "/" + c.name;
    switch (c.kind) {
      case Case::kFile:
        std::ofstream(at) << "partial";
        break;
      case Case::kLink:
        std::filesystem::create_symlink(elsewhere + "/kept", at);
        break;
      case Case::kFolder:
        std::filesystem::create_directory(at);
        break;
      case Case::kOthersFile:
        std::ofstream(at) << "theirs";
        // Only root can give a file away; as anybody else the case is the own-file one's twin.
        if (root) {
          ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
        }
        break;
    }
  }
  { std::ofstream(target) << "state"; }
  EXPECT_EQ(remove_stale_replacements(target), 2);
  for (const Case& c : cases) {
    if (c.kind == Case::kOthersFile && !root) continue;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.path() + "/" + c.name)),
              !c.removed)
        << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::exists(elsewhere + "/kept"));
  EXPECT_EQ(remove_stale_replacements(dir.path() + "/gone/abs_4.sta"), 0);  // no folder
}

// A folder sync that fails is a failure of the replacement (the rename may not outlast a power
// cut), reported as its errno; the target already holds the new text, and nothing else is left.
TEST(FileReplacement, AFailedSyncOfTheFolderIsReturned) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The shim comes before the sanitizer's runtime in the list of libraries: that is intended.
  const std::string asan_options = std::string("ASAN_OPTIONS=") +
                                   (asan ? std::string(asan) + ":" : "") +
                                   "verify_asan_link_order=0";
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string says;
  } cases[] = {
      {"folder syncs", {}, "commit 0\n"},
      {"folder syncs fail",
       {std::string("LD_PRELOAD=") + FAIL_FOLDER_SYNC_PATH, asan_options},
       "commit " + std::to_string(EIO) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string target = dir.path() + "/abs_4.sta";
    { std::ofstream(target) << "old"; }
    const testsupport::Outcome o =
        testsupport::run_to_end({REPLACE_ONCE_PATH, target, "new"}, c.env);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, c.says) << o.err;
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

}  // namespace
}  // namespace files
