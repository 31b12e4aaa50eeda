#include "viewer/viewer_options.h"

#include <sys/stat.h>

#include <cstdlib>

#include "process/command_line.h"
#include "process/language.h"
#include "viewer/replay_factor.h"

namespace viewer {

bool looks_like_file_name(std::string_view word) {
  if (word.find_first_of("./") == std::string_view::npos || is_replay_number(word)) return false;
  // ".5" or "5." is no factor (the factor then is 0, as ever) but is meant as a number, not a file.
  const std::string text(word);
  char* end = nullptr;
  (void)std::strtod(text.c_str(), &end);
  return end != text.c_str() + text.size();
}

bool names_existing_file(const std::string& word) {
  struct stat st {};
  return ::stat(word.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

ViewerCommandLine parse_viewer_command_line(
    int argc, const char* const* argv, const std::function<bool(const std::string&)>& names_file) {
  enum Id { kHelp = 'h', kVersion = 'V', kLog = 'l', kLang = 256 };
  static constexpr process::OptionSpec kOptions[] = {
      {"help", 'h', false, kHelp},
      {"version", 'V', false, kVersion},
      {"log", 'l', true, kLog},
      {"lang", 0, true, kLang},
  };
  ViewerCommandLine c;
  int operands = 0;
  // A first operand that is no number, and the one after it: the log and its factor when the
  // first names a file.
  std::optional<std::string> word, after_word;
  process::OptionReader reader(argc, argv, kOptions, /*numbers_are_operands=*/true);
  for (int id = reader.next(); id != process::OptionReader::kEnd; id = reader.next()) {
    switch (id) {
      case process::OptionReader::kError:
        c.action = ViewerCommandLine::Action::kUsageError;
        c.error = reader.error();
        return c;
      case process::OptionReader::kOperand:
        if (operands == 0) {
          c.factor = parse_replay_factor(reader.value());
          if (!is_replay_number(reader.value())) word = std::string(reader.value());
        } else if (operands == 1 && word) {
          after_word = std::string(reader.value());
        }
        ++operands;
        break;
      case kHelp:
        c.action = ViewerCommandLine::Action::kHelp;
        return c;
      case kVersion:
        c.action = ViewerCommandLine::Action::kVersion;
        return c;
      case kLang:
        if (!process::language_named(reader.value())) {
          c.action = ViewerCommandLine::Action::kUsageError;
          c.error = process::unknown_language(reader.value());
          return c;
        }
        c.lang = std::string(reader.value());
        break;
      case kLog:
        c.log = std::string(reader.value());
        if (c.log == "-" || c.log.empty()) {
          c.action = ViewerCommandLine::Action::kUsageError;
          c.error = c.log.empty()
                        ? "--log needs the log's file name"
                        : "--log cannot read standard input: replay reads the log again from "
                          "its start, so it must be a file (save the pipe to one first)";
          return c;
        }
        break;
    }
  }
  // A word that names a file, or looks like the name of one (a '.' or a '/' in it), is the log:
  // a mistyped customer file then gets the error box with its own name at PgUp, never the
  // abs_4.DAT of the working directory at full speed.
  if (word && c.log.empty() && (names_file(*word) || looks_like_file_name(*word))) {
    c.log = *word;
    c.factor = after_word ? parse_replay_factor(*after_word) : 1.0;
  }
  return c;
}

}  // namespace viewer
