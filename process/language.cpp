#include "process/language.h"

#include <errno.h>
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The build names the installed locale folder, and where it lies from the programs' folder;
// a target that compiles this file alone (a fuzzer) gets Debian's.
#ifndef DTCVIEW_LOCALEDIR
#define DTCVIEW_LOCALEDIR "/usr/share/locale"
#endif
#ifndef DTCVIEW_LOCALEDIR_FROM_BINDIR
#define DTCVIEW_LOCALEDIR_FROM_BINDIR "../share/locale"
#endif

namespace process {
namespace {

constexpr const char* kDomain = "dtcview";
constexpr const char* kCatalogue = "/en/LC_MESSAGES/dtcview.mo";
Language current = Language::kGerman;

// The folder of the running program, "" when the system will not say.
std::string program_folder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return "";
  const std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

// `folder` (absolute, without links: the program's own) joined with `relative`, its ".."
// taken off as it goes, so that a message names the folder plainly.
std::string joined(std::string folder, std::string_view relative) {
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? "" : relative.substr(slash + 1);
    if (part == "..") {
      const std::size_t up = folder.rfind('/');
      folder.resize(up == std::string::npos || up == 0 ? 1 : up);
    } else if (!part.empty() && part != ".") {
      if (folder.back() != '/') folder += '/';
      folder += part;
    }
  }
  return folder;
}

// Where the English catalogue may lie, in the order looked at. $DTCVIEW_LOCALEDIR alone when
// it is set. Otherwise relative to the program, so that any install prefix and the package
// find their own: the prefix's locale folder beside bin/, then the build tree's (where the
// programs lie one or two folders below its top, viewer/dtcview, tools/dtcdump/dtcdump, and
// its CMakeCache.txt says it is one); last the folder the build was configured to install into.
std::vector<std::string> catalogue_folders() {
  const char* dir = std::getenv("DTCVIEW_LOCALEDIR");
  if (dir && *dir) return {dir};
  std::vector<std::string> folders;
  const std::string here = program_folder();
  if (!here.empty()) {
    folders.push_back(joined(here, DTCVIEW_LOCALEDIR_FROM_BINDIR));
    for (const char* up : {"..", "../.."}) {
      const std::string top = joined(here, up);
      if (::access((top + "/CMakeCache.txt").c_str(), F_OK) == 0)
        folders.push_back(top + "/locale");
    }
  }
  folders.emplace_back(DTCVIEW_LOCALEDIR);
  // An installed program's own folder is often the configured one: each is looked at once.
  std::vector<std::string> once;
  for (std::string& f : folders) {
    if (std::find(once.begin(), once.end(), f) == once.end()) once.push_back(std::move(f));
  }
  return once;
}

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
  current = Language::kGerman;
  if (language != Language::kEnglish) return;
  const std::vector<std::string> folders = catalogue_folders();
  const std::string* found = nullptr;
  for (const std::string& f : folders) {
    if (::access((f + kCatalogue).c_str(), R_OK) == 0) {
      found = &f;
      break;
    }
  }
  if (!found) {
    // German throughout, questions and their keys included, rather than a mix of the two.
    std::string looked;
    for (const std::string& f : folders) looked += (looked.empty() ? "" : ", ") + f;
    std::fprintf(stderr, "%s: no English catalogue (dtcview.mo) in %s: the texts stay German\n",
                 program_invocation_short_name, looked.c_str());
    return;
  }
  current = Language::kEnglish;
  // gettext translates only outside the plain C locale, and LANGUAGE picks the catalogue
  // whatever the user's locale is: English was asked for by name.
  std::setlocale(LC_MESSAGES, "C.UTF-8");
  ::setenv("LANGUAGE", "en", 1);
  ::bindtextdomain(kDomain, found->c_str());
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

std::string with_number(std::string_view text, unsigned long n) {
  std::string out;
  append_with_number(out, text, n);
  return out;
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
