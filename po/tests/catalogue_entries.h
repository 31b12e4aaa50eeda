#pragma once
// Test support: the entries of po/en.po, each German form beside its English, and where the
// text is shown (from the first word of its comment). Read by the catalogue's own tests.

#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// Where a text is shown, from the first word of its comment: the screen's texts fill fields of
// the 80 x 50 screen in code page 437; the text outputs (the dump, the summary, the journal)
// wrap or run on, in ASCII as the screen's German; the page, the picture and the card are
// drawn with a real font, umlauts and all.
enum class Place { screen, text, drawn };

inline Place place_of(const std::string& comment) {
  for (const char* drawn : {"#. page", "#. picture", "#. card"})
    if (comment.starts_with(drawn)) return Place::drawn;
  for (const char* text : {"#. dump", "#. summary", "#. journal"})
    if (comment.starts_with(text)) return Place::text;
  return Place::screen;
}

struct Entry {
  std::string german, english;
  int line = 0;
  Place place = Place::screen;
};

// A quoted PO string's text, escapes undone.
inline std::string unquoted(const std::string& s) {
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

// One entry per form: a text with a count gives one for its singular and one for its plural,
// each German form beside its English.
inline std::vector<Entry> read_catalogue(const std::string& path) {
  std::ifstream in(path);
  std::vector<Entry> entries;
  std::string line, *into = nullptr;
  Place place = Place::screen;
  std::size_t first = 0;  // the entry of the message's first form
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.starts_with("#.")) {
      place = place_of(line);
      continue;
    }
    if (line.starts_with("msgid ")) {
      first = entries.size();
      entries.push_back({"", "", n, place});
      into = &entries.back().german;
    } else if (line.starts_with("msgid_plural ")) {
      entries.push_back({"", "", n, place});
      into = &entries.back().german;
    } else if (line.starts_with("msgstr ") || line.starts_with("msgstr[")) {
      const std::size_t form = line.starts_with("msgstr[") ? std::stoul(line.substr(7)) : 0;
      into = first + form < entries.size() ? &entries[first + form].english : nullptr;
    } else if (!line.starts_with("\"")) {
      if (line.empty()) place = Place::screen;
      continue;
    }
    if (into) *into += unquoted(line);
  }
  return entries;
}

}  // namespace testsupport
