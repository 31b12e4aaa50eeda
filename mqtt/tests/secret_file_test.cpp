#include "mqtt/secret_file.h"
#include "mqtt/place_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace mqtt {
namespace {

TEST(SecretFile, OnlyAPrivateRegularFileOfOursIsRead) {
  testsupport::TempDir tmp;
  const std::string ok = tmp.path() + "/pw";
  testsupport::write_file(ok, "s3cret\nrest\n");
  chmod(ok.c_str(), 0600);
  const Secret s = read_secret_file(ok);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.value, "s3cret");

  const std::string open_to_all = tmp.path() + "/pw644";
  testsupport::write_file(open_to_all, "x\n");
  chmod(open_to_all.c_str(), 0644);
  EXPECT_NE(read_secret_file(open_to_all).error.find("may be read by others (mode 0644"),
            std::string::npos);
  EXPECT_EQ(read_secret_file(open_to_all).value, "");

  const std::string link = tmp.path() + "/link";
  ASSERT_EQ(symlink(ok.c_str(), link.c_str()), 0);
  EXPECT_NE(read_secret_file(link).error.find("symbolic link"), std::string::npos);

  EXPECT_NE(read_secret_file(tmp.path()).error.find("not a regular file"), std::string::npos);
  EXPECT_EQ(read_secret_file(tmp.path() + "/none").error,
            "cannot be opened: no such file or directory");
  const std::string empty = tmp.path() + "/empty";
  testsupport::write_file(empty, "\n");
  chmod(empty.c_str(), 0600);
  EXPECT_EQ(read_secret_file(empty).error, "is empty");
  EXPECT_EQ(check_secret_file(ok), "");
}

TEST(StateDir, MadePrivateOurOwnFollowedThroughOurLinkNeverOneOpenToOthers) {
  testsupport::TempDir tmp;
  const std::string made = tmp.path() + "/a/b";
  EXPECT_EQ(prepare_state_dir(made), "");
  struct stat st{};
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // As systemd hands a dynamic user its folder: a link (of root's or ours) into the real one.
  const std::string link = tmp.path() + "/link";
  ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
  EXPECT_EQ(prepare_state_dir(link), "");
  const std::string open_dir = tmp.path() + "/open";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
  EXPECT_EQ(prepare_state_dir(open_dir), "may be written by others");
  const std::string file = tmp.path() + "/file";
  testsupport::write_file(file, "x");
  EXPECT_EQ(prepare_state_dir(file), "is not a folder");
}

}  // namespace
}  // namespace mqtt
