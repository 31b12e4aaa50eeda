#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {
namespace {

std::string make_dir() {
  char templ[] = "/tmp/dtcview-names-XXXXXX";
  return mkdtemp(templ);
}

TEST(FindCaseInsensitive, MatchesAnyCaseAndPrefersExact) {
  const std::string dir = make_dir();
  EXPECT_EQ(find_case_insensitive(dir, "abs_4.DAT"), dir + "/abs_4.DAT");  // nothing there yet
  std::ofstream(dir + "/ABS_4.dat").put('x');
  EXPECT_EQ(find_case_insensitive(dir, "abs_4.DAT"), dir + "/ABS_4.dat");
  std::ofstream(dir + "/abs_4.DAT").put('y');
  EXPECT_EQ(find_case_insensitive(dir, "abs_4.DAT"), dir + "/abs_4.DAT");
  EXPECT_EQ(find_case_insensitive(dir + "/missing", "abs_4.dat"), dir + "/missing/abs_4.dat");
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace platform
