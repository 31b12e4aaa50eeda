// The English catalogue and the lookup: German unless English is asked for, and every English
// text fits the field its German text fills, so the 80 x 50 screen keeps its layout.
#include "process/language.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "po/tests/catalogue_entries.h"

namespace process {
namespace {

using testsupport::Entry;
using testsupport::Place;
using testsupport::read_catalogue;

std::size_t leading_blanks(const std::string& s) {
  return s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' ');
}

TEST(Catalogue, EveryEnglishTextFitsTheFieldOfItsGermanText) {
  const std::vector<Entry> entries = read_catalogue(DTCVIEW_EN_PO);
  ASSERT_GT(entries.size(), 50u);
  for (const Entry& e : entries) {
    if (e.german.empty()) continue;  // the header
    SCOPED_TRACE("en.po line " + std::to_string(e.line) + ": " + e.german);
    ASSERT_FALSE(e.english.empty());
    // Where the catalogue places a count or a time, the English places it too.
    EXPECT_EQ(e.english.find("%u") != std::string::npos, e.german.find("%u") != std::string::npos);
    EXPECT_EQ(e.english.find("%s") != std::string::npos, e.german.find("%s") != std::string::npos);
    // The text around a count or a field starts and ends where the German does.
    EXPECT_EQ(leading_blanks(e.english), leading_blanks(e.german)) << e.english;
    EXPECT_EQ(e.english.ends_with(' '), e.german.ends_with(' ')) << e.english;
    if (e.place == Place::drawn) continue;  // a real font, and the words wrap
    // The screen is code page 437, and the text outputs write its German: plain ASCII.
    for (const char c : e.english) EXPECT_TRUE(c >= ' ' && c <= '~') << e.english;
    for (const char c : e.german) EXPECT_TRUE(c >= ' ' && c <= '~') << e.german;
    if (e.place == Place::text) continue;  // lines that run on: no field to fit
    EXPECT_LE(e.english.size(), e.german.size()) << e.english;
    // A question asks for the key that answers it.
    if (e.german.find("<J><N>") != std::string::npos) {
      EXPECT_NE(e.english.find("<Y><N>"), std::string::npos) << e.english;
    }
  }
}

TEST(Language, GermanUnlessEnglishIsAskedFor) {
  const struct {
    std::optional<std::string_view> option;
    const char* env;
    std::optional<Language> asked;
  } cases[] = {
      {std::nullopt, nullptr, Language::kGerman},
      {std::nullopt, "en", Language::kEnglish},
      {std::nullopt, "de", Language::kGerman},
      {std::nullopt, "en_GB.UTF-8", Language::kGerman},  // a locale is not a choice
      {"de", "en", Language::kGerman},                   // the option wins
      {"en", nullptr, Language::kEnglish},
      {"fr", nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(language_asked(c.option, c.env), c.asked);
  EXPECT_EQ(unknown_language("fr"), "unknown language 'fr' for --lang: de or en");
}

// The real lookup through gettext and the catalogue msgfmt built.
TEST(Language, EnglishComesFromTheBuiltCatalogue) {
  ::setenv("LANGUAGE", "en", 1);  // a user's own setting must not matter in a German run
  EXPECT_STREQ(tr("keine Verbindung !!"), "keine Verbindung !!");
  ::setenv("DTCVIEW_LOCALEDIR", DTCVIEW_LOCALE_BUILD_DIR, 1);
  use_language(Language::kEnglish);
  EXPECT_EQ(language(), Language::kEnglish);
  EXPECT_STREQ(tr("keine Verbindung !!"), "no connection !!");
  EXPECT_STREQ(tr("Wirklich alle gespeicherte ABS-DTCs loeschen <J><N>???"),
               "Really clear all stored ABS DTCs <Y><N>???");
  EXPECT_STREQ(tr("ein Text, den es nicht gibt"), "ein Text, den es nicht gibt");
}

// A count picks its English form by the catalogue's plural rule, and the catalogue places the
// number; German keeps the screen's own words whatever the count.
TEST(Language, CountsPickTheirFormAndPlace) {
  const char* one = "%u mal aufgetreten";
  const struct {
    Language language;
    unsigned long n;
    const char* text;
  } cases[] = {
      {Language::kGerman, 1, "1 mal aufgetreten"}, {Language::kGerman, 7, "7 mal aufgetreten"},
      {Language::kEnglish, 0, "occurred 0 times"}, {Language::kEnglish, 1, "occurred 1 time"},
      {Language::kEnglish, 7, "occurred 7 times"}, {Language::kEnglish, 255, "occurred 255 times"},
  };
  ::setenv("DTCVIEW_LOCALEDIR", DTCVIEW_LOCALE_BUILD_DIR, 1);
  for (const auto& c : cases) {
    use_language(c.language);
    std::string out = "[";
    append_with_number(out, trn(one, one, c.n), c.n);
    EXPECT_EQ(out, std::string("[") + c.text) << c.n;
  }
  use_language(Language::kEnglish);
  std::string out;
  append_with_number(out, trn("vor %u Tag", "vor %u Tagen", 1), 1);
  append_with_number(out, trn("vor %u Tag", "vor %u Tagen", 3), 3);
  EXPECT_EQ(out, "1 day ago3 days ago");
  use_language(Language::kGerman);
  out.clear();
  append_with_number(out, trn("vor %u Tag", "vor %u Tagen", 1), 1);
  append_with_number(out, trn("vor %u Tag", "vor %u Tagen", 3), 3);
  EXPECT_EQ(out, "vor 1 Tagvor 3 Tagen");
}

}  // namespace
}  // namespace process
