#pragma once
// A check that cannot run on this machine (no root, no tmpfs, no second user): a failure under
// CI=true, where a green run must mean that every check ran; elsewhere a skip that says in one
// line what was not checked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testsupport {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace testsupport

// Ends the test: FAIL() under CI=true, GTEST_SKIP() elsewhere, with `why` either way.
#define TESTSUPPORT_CANNOT_RUN(why)                                                           \
  do {                                                                                        \
    if (::testsupport::in_ci()) {                                                             \
      FAIL() << "not checked: " << (why) << " (under CI=true a check that cannot run fails)"; \
    } else {                                                                                  \
      GTEST_SKIP() << "not checked: " << (why);                                               \
    }                                                                                         \
  } while (0)
