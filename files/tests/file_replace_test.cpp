// A file written beside its target and renamed over it: the mode a create gives it or the
// replaced file's own, any legal name, and nothing left over or removed on the way.
#include "files/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
}  // namespace files
