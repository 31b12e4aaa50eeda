#include "mqtt/secret_file.h"
#include "mqtt/place_file.h"

#include <fcntl.h>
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
  for (const std::string& text : {std::string(64, '\0'), std::string("pa\0ss\n", 6)}) {
    const std::string nul = tmp.path() + "/nul";
    testsupport::write_file(nul, text);
    chmod(nul.c_str(), 0600);
    EXPECT_EQ(read_secret_file(nul).error, "holds a NUL byte: no password");
    EXPECT_EQ(read_secret_file(nul).value, "");
  }
  EXPECT_EQ(check_secret_file(ok), "");
  std::string why;
  const int fd = open_secret_file(ok, why);
  ASSERT_GE(fd, 0) << why;
  // The file held stays the one read through /proc/self/fd, whatever comes to the name.
  ASSERT_EQ(rename(open_to_all.c_str(), ok.c_str()), 0);
  const int again = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  char buf[6] = {};
  EXPECT_EQ(read(again, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "s3cret");
  close(again);
  close(fd);
  EXPECT_EQ(open_secret_file(open_to_all, why), -1);
  EXPECT_NE(why.find("cannot be opened"), std::string::npos);
}

}  // namespace
}  // namespace mqtt
