#include "files/io_result.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace files {
namespace {

TEST(IoResult, ErrnoTable) {
  struct Case {
    int err, code;
  } cases[] = {{0, 0},     {ENOENT, 2},   {ENOTDIR, 3}, {EMFILE, 4},  {EACCES, 5},
               {EPERM, 5}, {ENOSPC, 101}, {EROFS, 150}, {ENXIO, 152}, {EIO, 162}};
  for (auto c : cases) EXPECT_EQ(io_code_from_errno(c.err), c.code) << c.err;
  EXPECT_EQ(os_reason(EACCES), "permission denied");
}

}  // namespace
}  // namespace files
