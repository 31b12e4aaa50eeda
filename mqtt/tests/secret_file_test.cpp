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

}  // namespace
}  // namespace mqtt
