#include "process/language.h"

#include <libintl.h>

#include <charconv>
#include <clocale>
#include <cstdlib>

// The build names the installed locale folder; a target that compiles this file alone (a
// fuzzer) gets Debian's.
#ifndef DTCVIEW_LOCALEDIR
#define DTCVIEW_LOCALEDIR "/usr/share/locale"
#endif

namespace process {
namespace {

constexpr const char* kDomain = "dtcview";
Language current = Language::kGerman;

}  // namespace

std::optional<Language> language_named(std::string_view word) {
  if (word == "de") return Language::kGerman;
  if (word == "en") return Language::kEnglish;
  return std::nullopt;
}

std::optional<Language> language_asked(std::optional<std::string_view> option_word,
                                       const char* env_value) {
  if (option_word) return language_named(*option_word);
  if (env_value) {
    if (const std::optional<Language> l = language_named(env_value)) return l;
  }
  return Language::kGerman;  // a word the variable does not know never stops a service
}

std::string unknown_language(std::string_view word) {
  return "unknown language '" + std::string(word) + "' for --lang: de or en";
}

void use_language_asked(const std::optional<std::string>& option_word) {
  const std::optional<std::string_view> word =
      option_word ? std::optional<std::string_view>(*option_word) : std::nullopt;
  use_language(language_asked(word, std::getenv(kLanguageEnvVar)).value_or(Language::kGerman));
}

void use_language(Language language) {
  current = language;
  if (language != Language::kEnglish) return;
  // gettext translates only outside the plain C locale, and LANGUAGE picks the catalogue
  // whatever the user's locale is: English was asked for by name.
  std::setlocale(LC_MESSAGES, "C.UTF-8");
  ::setenv("LANGUAGE", "en", 1);
  const char* dir = std::getenv("DTCVIEW_LOCALEDIR");
  ::bindtextdomain(kDomain, dir && *dir ? dir : DTCVIEW_LOCALEDIR);
  ::bind_textdomain_codeset(kDomain, "UTF-8");
}

Language language() {
  return current;
}

const char* tr(const char* german) {
  return current == Language::kEnglish ? ::dgettext(kDomain, german) : german;
}

const char* trn(const char* one, const char* other, unsigned long n) {
  if (current == Language::kEnglish) return ::dngettext(kDomain, one, other, n);
  return n == 1 ? one : other;
}

void append_with_number(std::string& out, std::string_view text, unsigned long n) {
  const auto at = text.find("%u");
  if (at == std::string_view::npos) {
    out.append(text);
    return;
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(text.substr(0, at)).append(digits, end).append(text.substr(at + 2));
}

}  // namespace process
