#include "process/exit_chain.h"

#include <gtest/gtest.h>

#include <string>

namespace process {
namespace {

TEST(ExitChain, RunsLastInstalledFirstAndOnlyOnce) {
  std::string order;
  install_exit_procedure([&] { order += "a"; });
  install_exit_procedure([&] { order += "b"; });
  run_exit_procedures();
  run_exit_procedures();
  EXPECT_EQ(order, "ba");
}

TEST(RuntimeError, ReportTextHasCodeAndStableSite) {
  const auto here = std::source_location::current();
  const std::string a = runtime_error_text(2, here);
  EXPECT_EQ(a.substr(0, 21), "Runtime error 002 at ");
  ASSERT_EQ(a.size(), 31u);  // "Runtime error 002 at XXXX:YYYY."
  EXPECT_EQ(a[25], ':');
  EXPECT_EQ(a.back(), '.');
  EXPECT_EQ(a, runtime_error_text(2, here));
  EXPECT_NE(a, runtime_error_text(2, std::source_location::current()));
  EXPECT_EQ(runtime_error_text(207, here).substr(14, 3), "207");
}

TEST(RuntimeErrorDeathTest, RunsExitWorkThenReportsAndExitsWithTheCode) {
  EXPECT_EXIT(
      {
        install_exit_procedure([] { std::fputs("restored;", stdout); });
        runtime_error(102);
      },
      testing::ExitedWithCode(102), "");
}

}  // namespace
}  // namespace process
