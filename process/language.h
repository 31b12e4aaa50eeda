#pragma once
// The programs' own texts in the language asked for.
//
// German is the system's own language and the default in every locale: the German text is the
// message id, and nothing is looked up unless English was asked for (--lang en, or
// DTCVIEW_LANG=en for a service or a script). English then comes from the GNU gettext
// catalogue dtcview.mo (msgfmt builds it from po/en.po; it is installed under
// share/locale/en/LC_MESSAGES), looked for in $DTCVIEW_LOCALEDIR when that is set, else
// relative to the program (the install prefix's share/locale, the build tree's locale) and
// last in the configured locale folder. Without a catalogue one line on standard error says
// so and the run stays German, so the questions and the keys that answer them agree. A text
// the catalogue lacks stays German, so a missing catalogue never loses a word.
// Each English text fits the field its German text fills, so the screens keep their layout.
//
// Call use_language once, before the first text is shown and before any thread starts; tr()
// may then be called from any thread (gettext's lookup is thread-safe), as dtcweb's workers do
// when they draw a picture.

#include <optional>
#include <string>
#include <string_view>

namespace process {

enum class Language { kGerman, kEnglish };

inline constexpr const char* kLanguageEnvVar = "DTCVIEW_LANG";

// "de" or "en"; nullopt for any other word.
std::optional<Language> language_named(std::string_view word);
// The language asked for: the option's word when given (nullopt if it names none), else
// $DTCVIEW_LANG when it names one, else German.
std::optional<Language> language_asked(std::optional<std::string_view> option_word,
                                       const char* env_value);

// The usage error for a --lang word that names no language.
std::string unknown_language(std::string_view word);
// Chooses the language of the run from the --lang word (already checked) and $DTCVIEW_LANG.
void use_language_asked(const std::optional<std::string>& option_word);

// English only when its catalogue is found (see above); language() tells what the run got.
void use_language(Language language);
Language language();

// The one lookup: `german` itself, or its English in an English run.
const char* tr(const char* german);
// The one lookup of a text with a count: German `one` for 1 and `other` for any other count,
// or the English form the catalogue's plural rule picks for `n`.
const char* trn(const char* one, const char* other, unsigned long n);
// Marks a text kept in a table for the catalogue; tr() looks it up where it is used.
constexpr const char* tr_later(const char* german) {
  return german;
}

// A text with a count kept in a table; trn() looks it up where it is used.
struct Plural {
  const char* one;
  const char* other;
};
constexpr Plural tr_later_n(const char* one, const char* other) {
  return {one, other};
}

// Appends `text` with its first "%u" replaced by `n`: the catalogue places the number, so an
// English text can put it where English wants it ("occurred 3 times").
void append_with_number(std::string& out, std::string_view text, unsigned long n);
// The same as a string of its own: with_number(trn("%u Datensatz", "%u Datensaetze", n), n).
std::string with_number(std::string_view text, unsigned long n);

}  // namespace process
