#include "files/file_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace files {
namespace {

std::string make_dir() {
  char templ[] = "/tmp/dtcview-names-XXXXXX";
  return mkdtemp(templ);
}

// One rule for every program, whatever spelling it asks for: lower case first, else the first
// in byte order; and the note that says which when there are several.
TEST(FindCaseInsensitive, OneRuleWhateverTheSpellingAsked) {
  const struct {
    std::vector<std::string> files;
    std::string found;  // for both abs_4.dat and abs_4.DAT
    std::string note;
  } cases[] = {
      {{}, "", ""},
      {{"ABS_4.dat"}, "ABS_4.dat", ""},
      {{"abs_4.DAT"}, "abs_4.DAT", ""},
      {{"ABS_4.DAT", "abs_4.dat"}, "abs_4.dat", "(ABS_4.DAT, abs_4.dat); abs_4.dat is used"},
      {{"abs_4.DAT", "ABS_4.dat"}, "ABS_4.dat", "(ABS_4.dat, abs_4.DAT); ABS_4.dat is used"},
  };
  for (const auto& c : cases) {
    const std::string dir = make_dir();
    for (const std::string& f : c.files) std::ofstream(dir + "/" + f).put('x');
    for (const char* asked : {"abs_4.dat", "abs_4.DAT"}) {
      const std::string expected = dir + "/" + (c.found.empty() ? asked : c.found);
      EXPECT_EQ(find_case_insensitive(dir, asked), expected)
          << asked << " among " << c.files.size();
      const std::string note = case_choice_note(dir, asked);
      if (c.note.empty()) {
        EXPECT_EQ(note, "");
      } else {
        EXPECT_EQ(note, "several files in " + dir + " differ only in letter case " + c.note);
      }
    }
    std::system(("rm -rf " + dir).c_str());
  }
  EXPECT_EQ(find_case_insensitive("/tmp/no-such-dir-here", "abs_4.dat"),
            "/tmp/no-such-dir-here/abs_4.dat");
}

// An index belongs to the log whose name it shares: in any letter case while the log is alone,
// exactly as soon as another spelling of the log stands beside it.
TEST(FindCompanion, TheIndexOfTheLogThatSharesItsName) {
  const struct {
    std::vector<std::string> files;
    std::string log;
    std::string index;
  } cases[] = {
      {{"abs_4.dat", "abs_4.tim"}, "abs_4.dat", "abs_4.tim"},
      {{"ABS_4.DAT", "abs_4.tim"}, "ABS_4.DAT", "abs_4.tim"},  // alone: any case, as ever
      {{"abs_4.dat", "abs_4.tim", "ABS_4.DAT"}, "abs_4.dat", "abs_4.tim"},
      {{"abs_4.dat", "abs_4.tim", "ABS_4.DAT"}, "ABS_4.DAT", "ABS_4.TIM"},  // not the other's
      {{"abs_4.dat", "ABS_4.DAT", "ABS_4.TIM"}, "ABS_4.DAT", "ABS_4.TIM"},
      {{"abs_4.dat", "ABS_4.DAT", "ABS_4.TIM"}, "abs_4.dat", "abs_4.tim"},
  };
  for (const auto& c : cases) {
    const std::string dir = make_dir();
    for (const std::string& f : c.files) std::ofstream(dir + "/" + f).put('x');
    const std::string stem = c.log.substr(0, c.log.rfind('.'));
    EXPECT_EQ(find_companion(dir + "/" + c.log, stem + ".tim"), dir + "/" + c.index)
        << c.log << " among " << c.files.size();
    std::system(("rm -rf " + dir).c_str());
  }
}

}  // namespace
}  // namespace files
