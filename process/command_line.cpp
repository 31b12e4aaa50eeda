#include "process/command_line.h"

#include <algorithm>
#include <cctype>

namespace process {
namespace {

// What getopt sees in place of a negative number: a word that is plainly an operand.
char kNumberStandIn[] = "0";

bool looks_like_number(const char* word) {
  return word[0] == '-' && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

std::string up_to_equals(const std::string& word) {
  return word.substr(0, word.find('='));
}

// What getopt gives for the option: its short name when it has one, for both spellings.
int getopt_key(const OptionSpec& o) {
  return o.short_name != 0 ? static_cast<unsigned char>(o.short_name) : o.id;
}

}  // namespace

OptionReader::OptionReader(int argc, const char* const* argv, std::span<const OptionSpec> options,
                           bool numbers_are_operands)
    : options_(options) {
  for (int i = 0; i < argc; ++i) {
    words_.push_back(argv[i]);
    // getopt never writes to the words; it may only reorder the array, which is our copy.
    getopt_words_.push_back(i > 0 && numbers_are_operands && looks_like_number(argv[i])
                                ? kNumberStandIn
                                : const_cast<char*>(argv[i]));
  }
  getopt_words_.push_back(nullptr);
  // '-': operands come back in their place, whatever POSIXLY_CORRECT says; ':': a missing
  // value is told apart from an unknown option.
  short_options_ = "-:";
  for (const OptionSpec& o : options) {
    if (o.long_name)
      long_options_.push_back(
          {o.long_name, o.takes_value ? required_argument : no_argument, nullptr, getopt_key(o)});
    if (o.short_name == 0) continue;
    short_options_ += o.short_name;
    if (o.takes_value) short_options_ += ':';
  }
  long_options_.push_back({nullptr, 0, nullptr, 0});
  options_done_ = argc < 2;
  next_operand_ = argc;
  optind = 0;  // a fresh start, even after a reader that stopped inside a word
  opterr = 0;
}

std::string OptionReader::word_at(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= words_.size()) return {};
  return words_[static_cast<std::size_t>(index)];
}

int OptionReader::fail(std::string problem) {
  error_ = std::move(problem);
  options_done_ = true;
  next_operand_ = static_cast<int>(words_.size());
  return kError;
}

int OptionReader::next() {
  value_ = {};
  const int argc = static_cast<int>(words_.size());
  if (options_done_) {
    if (next_operand_ >= argc) return kEnd;
    value_ = words_[static_cast<std::size_t>(next_operand_++)];
    return kOperand;
  }
  const int c = getopt_long(argc, getopt_words_.data(), short_options_.c_str(),
                            long_options_.data(), nullptr);
  if (c == -1) {  // the last word, or "--": what follows is operands only
    options_done_ = true;
    next_operand_ = std::clamp(optind, 1, argc);
    return next();
  }
  // A value or an operand that is a whole word is the caller's word (a number's stand-in
  // becomes the number again); one inside a word is already the caller's text.
  if (optarg != nullptr) {
    const auto at = static_cast<std::size_t>(optind - 1);
    value_ = at < words_.size() && optarg == getopt_words_[at] ? words_[at] : optarg;
  }
  if (c == 1) return kOperand;
  if (c == ':') {
    const std::string word = word_at(optind - 1);
    const std::string name =
        word.starts_with("--") ? up_to_equals(word) : std::string{'-', static_cast<char>(optopt)};
    return fail("option '" + name + "' needs a value");
  }
  const auto with_key = [](int key) {
    return [key](const OptionSpec& o) { return getopt_key(o) == key; };
  };
  if (c != '?') {
    const auto found = std::find_if(options_.begin(), options_.end(), with_key(c));
    return found != options_.end() ? found->id : fail("unknown option");
  }
  const bool known = std::any_of(options_.begin(), options_.end(), with_key(optopt));
  if (optopt != 0 && known)  // only a long option can be given a value it does not take
    return fail("option '" + up_to_equals(word_at(optind - 1)) + "' takes no value");
  if (optopt != 0)
    return fail("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
  const std::string name = up_to_equals(word_at(optind - 1));
  const std::string_view typed =
      std::string_view(name).substr(std::min<std::size_t>(2, name.size()));
  const auto begins = [typed](const OptionSpec& o) {
    return o.long_name && std::string_view(o.long_name).starts_with(typed);
  };
  if (std::count_if(options_.begin(), options_.end(), begins) > 1)
    return fail("option '" + name + "' is ambiguous");
  return fail("unknown option '" + name + "'");
}

std::string usage_error_text(std::string_view program, std::string_view problem) {
  std::string text(program);
  text += ": ";
  text += problem;
  text += "\nTry '";
  text += program;
  text += " --help'.\n";
  return text;
}

}  // namespace process
