// The dump's tests read its words in English, from the catalogue the build made: the texts
// they quote are those a reader of the English outputs meets. German, the default, is held to
// its words by DumpGolden.ReportCode21RecordInGerman and by the catalogue's one-language test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "process/language.h"

namespace {

class InEnglish : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("DTCVIEW_LOCALEDIR", DTCVIEW_LOCALE_BUILD_DIR, 1);
    process::use_language(process::Language::kEnglish);
    ASSERT_EQ(process::language(), process::Language::kEnglish)
        << "no English catalogue in " << DTCVIEW_LOCALE_BUILD_DIR;
  }
};

[[maybe_unused]] ::testing::Environment* const kInEnglish =
    ::testing::AddGlobalTestEnvironment(new InEnglish);

}  // namespace
