// The English catalogue and the lookup: German unless English is asked for, and every English
// text fits the field its German text fills, so the 80 x 50 screen keeps its layout.
#include "process/language.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace process {
namespace {

struct Entry {
  std::string german, english;
  int line = 0;
};

// A quoted PO string's text, escapes undone.
std::string unquoted(const std::string& s) {
  std::string out;
  for (std::size_t i = s.find('"') + 1; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      out += s[i] == 'n' ? '\n' : s[i] == 't' ? '\t' : s[i];
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<Entry> read_catalogue(const std::string& path) {
  std::ifstream in(path);
  std::vector<Entry> entries;
  std::string line, *into = nullptr;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.starts_with("msgid ")) {
      entries.push_back({"", "", n});
      into = &entries.back().german;
    } else if (line.starts_with("msgstr ")) {
      into = &entries.back().english;
    } else if (!line.starts_with("\"")) {
      continue;
    }
    if (into) *into += unquoted(line);
  }
  return entries;
}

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
    EXPECT_LE(e.english.size(), e.german.size()) << e.english;
    // The text around a field starts and ends where the German does.
    EXPECT_EQ(leading_blanks(e.english), leading_blanks(e.german)) << e.english;
    EXPECT_EQ(e.english.ends_with(' '), e.german.ends_with(' ')) << e.english;
    // The screen is code page 437: the texts stay plain ASCII, as the German ones are.
    for (const char c : e.english) EXPECT_TRUE(c >= ' ' && c <= '~') << e.english;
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

}  // namespace
}  // namespace process
