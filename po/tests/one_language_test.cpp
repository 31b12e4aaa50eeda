// Every artefact a mechanic reads is in the one language of the run: dtcdump's text records,
// its summary, the picture and the job card, made by the real program in German (the default)
// and with --lang en. A German one holds no English word and an English one no German word;
// the fault texts and the status panel's labels and words stay English in both, as on the
// screen. The words of each language are the catalogue's own (those of its German texts that
// no English text has, and the other way round) and a few common ones a text written past the
// catalogue would hold.
//
// The picture is read from its PDF: cairo writes an SVG's letters as outlines, not as text,
// and the PDF is the same drawing. The SVG is checked to differ between the languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dtc/dtc_texts.h"
#include "dtc/flag_labels.h"
#include "dtc/status_flags.h"
#include "po/tests/catalogue_entries.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// The words of `text`: runs of letters (umlauts and ß included), in lower case.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
    if (std::isalpha(c) || c >= 0x80) {
      word += static_cast<char>(std::tolower(c));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

struct Vocabulary {
  std::set<std::string> english_only;  // words no German text of ours holds
  std::set<std::string> german_only;
};

Vocabulary vocabulary() {
  std::set<std::string> german, english;
  for (const testsupport::Entry& e : testsupport::read_catalogue(DTCVIEW_EN_PO)) {
    for (std::string& w : words_of(e.german)) german.insert(std::move(w));
    for (std::string& w : words_of(e.english)) english.insert(std::move(w));
  }
  for (const char* w :
       {"the",   "of",      "and",   "or",      "with",    "without", "record",  "records",
        "run",   "runs",    "poll",  "polls",   "damaged", "stored",  "none",    "bad",
        "first", "last",    "seen",  "time",    "offset",  "tail",    "reply",   "replies",
        "link",  "changes", "entry", "entries", "ignored", "elapsed", "recorded"})
    english.insert(w);
  for (const char* w : {"der", "die", "das", "und", "oder", "nicht", "keine", "mit", "ohne",
                        "datensatz", "datensaetze", "datensätze", "aufnahme", "abfrage",
                        "beschaedigt", "beschädigt", "gespeichert", "zuerst", "zuletzt"})
    german.insert(w);
  Vocabulary v;
  std::set_difference(english.begin(), english.end(), german.begin(), german.end(),
                      std::inserter(v.english_only, v.english_only.end()));
  std::set_difference(german.begin(), german.end(), english.begin(), english.end(),
                      std::inserter(v.german_only, v.german_only.end()));
  return v;
}

// The controller's own English: the fault texts, the status panel's labels (cut as on the
// screen and whole) and words, and the velocity's label.
std::vector<std::string> controller_texts() {
  std::vector<std::string> texts;
  const dtc::DtcTextTable& table = dtc::standard_dtc_texts();
  for (int code = dtc::kFirstListedCode; code <= dtc::kLastListedCode; ++code) {
    const std::string text(table.dtc_text(static_cast<std::uint8_t>(code)));
    if (!text.empty()) texts.push_back(text);
  }
  for (const dtc::StatusFlag& f : dtc::kStatusFlags) {
    texts.emplace_back(f.label);
    texts.emplace_back(f.set_word);
    texts.emplace_back(f.clear_word);
  }
  for (std::string_view l : dtc::kWholeFlagLabels) texts.emplace_back(l);
  for (const char* t : {"ABS REFERENCE VELOCITY (KMH)", "ABS REFERENCE VELOCITY", "KMH"})
    texts.emplace_back(t);
  std::sort(texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return texts;
}

// `text` without the controller's English: its texts taken out whole, and the words of a
// text the picture cut short ("44 Left front ABS channel will no...") as they stand there.
std::string without_controller_texts(std::string text) {
  const std::vector<std::string> texts = controller_texts();
  for (const std::string& t : texts) {
    for (std::size_t at = text.find(t); at != std::string::npos; at = text.find(t, at))
      text.replace(at, t.size(), " ");
  }
  std::set<std::string> cut_words;
  for (const std::string& t : texts) {
    std::istringstream in(t);
    for (std::string w; in >> w;) cut_words.insert(w);
  }
  std::string kept;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    if (cut_words.contains(w)) continue;
    // A word cut with "..." is the start of one of theirs.
    if (w.ends_with("...")) {
      const std::string start = w.substr(0, w.size() - 3);
      if (std::any_of(cut_words.begin(), cut_words.end(),
                      [&](const std::string& c) { return c.starts_with(start); }))
        continue;
    }
    kept += w + " ";
  }
  return kept;
}

// The words of `text` (an artefact in `language`) that are the other language's.
std::vector<std::string> foreign_words(const std::string& text, const std::string& language,
                                       const Vocabulary& v) {
  const std::set<std::string>& foreign = language == "de" ? v.english_only : v.german_only;
  std::vector<std::string> found;
  for (const std::string& w : words_of(without_controller_texts(text)))
    if (foreign.contains(w) && std::find(found.begin(), found.end(), w) == found.end())
      found.push_back(w);
  return found;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class OneLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    make("damaged", "abs_4.dat");
    make("damaged-index", "abs_4.tim");
    make("sample", "abs_5.dat");  // a bad header, a cut tail, no index
    // A log that is its own index: an index damaged from its second entry on.
    make_drive("abs_6.dat");
    make_drive("abs_6.tim");
  }

  void make(const std::string& kind, const std::string& name) {
    const testsupport::Outcome o = testsupport::run_to_end({MAKE_LOG_PATH, kind, at(name)});
    ASSERT_EQ(o.code, 0) << o.err;
  }
  void make_drive(const std::string& name) {
    const testsupport::Outcome o =
        testsupport::run_to_end({MAKE_LOG_PATH, "drive", "5000", at(name)});
    ASSERT_EQ(o.code, 0) << o.err;
  }
  std::string at(const std::string& name) const { return dir_.path() + "/" + name; }

  // dtcdump in `language` on the logs of the folder (abs_4.dat on standard input), run from
  // within it so that only the logs' own names are named; standard output, or the text of the
  // PDF it wrote to `pdf`.
  std::string dtcdump(const std::string& language, std::vector<std::string> args,
                      const std::string& pdf = "") {
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" < abs_4.dat",
                                     dir_.path(), DTCDUMP_PATH};
    if (language == "en") argv.insert(argv.end(), {"--lang", "en"});
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::Outcome o =
        testsupport::run_to_end(argv, {"DTCVIEW_LOCALEDIR=" DTCVIEW_LOCALE_BUILD_DIR});
    EXPECT_EQ(o.code, 0) << o.err;
    if (pdf.empty()) return o.out;
    const testsupport::Outcome text = testsupport::run_to_end({"/usr/bin/pdftotext", at(pdf), "-"});
    EXPECT_EQ(text.code, 0) << "pdftotext (poppler-utils) reads the PDF: " << text.err;
    return text.out;
  }

  testsupport::TempDir dir_;
};

TEST_F(OneLanguage, EachArtefactHoldsTheWordsOfItsLanguageOnly) {
  const Vocabulary v = vocabulary();
  ASSERT_TRUE(v.english_only.contains("records"));
  ASSERT_TRUE(v.german_only.contains("datensatz"));
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* pdf;  // the PDF the artefact is written to, "" for standard output
  } artefacts[] = {
      {"text records", {"abs_4.dat"}, ""},
      {"text records of a log with a tail", {"abs_5.dat"}, ""},
      {"changes", {"--changes", "abs_4.dat"}, ""},
      {"summary", {"--summary", "abs_4.dat"}, ""},
      {"summary of a log with a tail", {"--summary", "abs_5.dat"}, ""},
      {"summary with a damaged index", {"--summary", "abs_6.dat"}, ""},
      {"summary of standard input", {"--summary", "-"}, ""},
      {"picture", {"--plot", "picture.pdf", "abs_4.dat"}, "picture.pdf"},
      {"picture without an index", {"--plot", "picture.pdf", "abs_5.dat"}, "picture.pdf"},
      {"picture with a damaged index", {"--plot", "picture.pdf", "abs_6.dat"}, "picture.pdf"},
      {"picture of standard input", {"--plot", "picture.pdf", "-"}, "picture.pdf"},
      {"job card", {"--card", "card.pdf", "abs_4.dat"}, "card.pdf"},
      {"job card without an index", {"--card", "card.pdf", "abs_5.dat"}, "card.pdf"},
  };
  for (const auto& a : artefacts) {
    for (const std::string language : {"de", "en"}) {
      SCOPED_TRACE(std::string(a.what) + ", " + language);
      const std::string text = dtcdump(language, a.args, a.pdf);
      const std::vector<std::string> words = words_of(text);
      // It says something in its own language...
      const std::set<std::string>& own = language == "de" ? v.german_only : v.english_only;
      EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const std::string& w) {
        return own.contains(w);
      })) << text;
      // ... and nothing in the other.
      EXPECT_EQ(foreign_words(text, language, v), std::vector<std::string>{}) << text;
    }
  }
}

// The SVG of the same picture carries its letters as outlines: the languages draw different
// pictures, and each is a whole SVG.
TEST_F(OneLanguage, ThePictureAsSvgFollowsTheLanguage) {
  dtcdump("de", {"--plot", "de.svg", "abs_4.dat"});
  dtcdump("en", {"--plot", "en.svg", "abs_4.dat"});
  const std::string de = file_text(at("de.svg"));
  const std::string en = file_text(at("en.svg"));
  EXPECT_TRUE(de.starts_with("<?xml") && de.ends_with("</svg>\n"));
  EXPECT_TRUE(en.starts_with("<?xml") && en.ends_with("</svg>\n"));
  EXPECT_NE(de, en);
}

// The check itself: it finds a word of the other language, and lets the controller's English be.
TEST(OneLanguageCheck, FindsTheOtherLanguagesWords) {
  const Vocabulary v = vocabulary();
  const struct {
    const char* text;
    const char* language;
    std::vector<std::string> found;
  } cases[] = {
      {"Nr:1  ab Byte 0  beschaedigt: Pruefsumme falsch", "de", {}},
      {"Nr:4  offset 114  damaged: bad checksum", "de", {"offset", "damaged", "bad", "checksum"}},
      {"run 1 poll 1389", "de", {"run", "poll"}},
      {"21=Left front wheel speed = 0:\n  3 mal aufgetreten", "de", {}},
      {"44 Left front ABS channel will no...  nur in beschädigten Antworten", "de", {}},
      {"BRAKE SWITCH YET ON IN THIS IGNITION  Balken: YES", "de", {}},
      {"LINK: 214 of 6609 records damaged", "de", {"link", "of", "records", "damaged"}},
      {"records: 7 (283 bytes)", "en", {}},
      {"Datensaetze: 7 (283 Bytes)", "en", {"datensaetze"}},
      {"4 von 10 beschädigt", "en", {"von", "beschädigt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(foreign_words(c.text, c.language, v), c.found) << c.text;
}

}  // namespace
