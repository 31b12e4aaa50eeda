#pragma once
// Reading a command line the way every one of our programs does: getopt_long's conventions.
//
// Short options bundle ("-hV"), a value goes in the same word or the next ("-f csv", "-fcsv",
// "--format csv", "--format=csv"), a long option may be shortened to any unique beginning, and
// "--" ends the options. Words that are no option (operands) are handed over in their place
// among the options. A problem is named in one line for usage_error_text, so every program
// refuses a bad command line alike: "PROG: PROBLEM" and "Try 'PROG --help'.", exit code 2.
//
// OptionReader is pure: it works on its own copy of the argument array (getopt may reorder
// it), resets getopt's state when it starts, never prints and never ends the program, so a
// parser built on it can be called again and again (tests, fuzzing). getopt's state is global:
// one reader at a time.

#include <getopt.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace process {

inline constexpr int kExitUsage = 2;

struct OptionSpec {
  const char* long_name;  // without "--"; nullptr: a short option only
  char short_name;        // 0: a long option only
  bool takes_value;
  int id;  // what OptionReader::next() gives for either spelling; > 0, and > 255 for an
           // option without a short name, so that it is never taken for one
};

class OptionReader {
 public:
  static constexpr int kEnd = 0;
  static constexpr int kOperand = -1;
  static constexpr int kError = -2;

  // `numbers_are_operands`: a word such as "-0.5" or "-3" is an operand, not options '0', '.'
  // and '5' (for a program whose operand may be a negative number).
  OptionReader(int argc, const char* const* argv, std::span<const OptionSpec> options,
               bool numbers_are_operands = false);

  // The next option's id, kOperand (value() is the word), kError (error() names the problem;
  // stop reading) or kEnd.
  int next();
  // The option's value (empty for an option without one), or the operand.
  std::string_view value() const { return value_; }
  const std::string& error() const { return error_; }

 private:
  int fail(std::string problem);
  std::string word_at(int index) const;  // the caller's word, "" when out of range

  std::vector<const char*> words_;   // the caller's words
  std::vector<char*> getopt_words_;  // what getopt sees (numbers replaced)
  std::span<const OptionSpec> options_;
  std::string short_options_;
  std::vector<struct option> long_options_;
  bool options_done_ = false;  // after "--" or the last word: the rest are operands
  int next_operand_ = 0;
  std::string_view value_;
  std::string error_;
};

// "PROG: PROBLEM\nTry 'PROG --help'.\n", for standard error.
std::string usage_error_text(std::string_view program, std::string_view problem);

}  // namespace process
