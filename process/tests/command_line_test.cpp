// The shared command-line reader: getopt_long's conventions, one table of words and what the
// reader hands over for them. Every case runs on a fresh reader after the one before, some of
// which stop inside a word, so the table also shows that getopt's state is reset each time.
#include "process/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace process {
namespace {

enum Id { kHelp = 'h', kVersion = 'V', kFormat = 'f', kCount = 300, kChanges = 301, kJson = 302 };

constexpr OptionSpec kOptions[] = {
    {"help", 'h', false, kHelp}, {"version", 'V', false, kVersion}, {"format", 'f', true, kFormat},
    {"count", 0, true, kCount},  {"changes", 0, false, kChanges},   {"json", 0, false, kJson},
};

std::string name_of(int id) {
  switch (id) {
    case kHelp:
      return "help";
    case kVersion:
      return "version";
    case kFormat:
      return "format";
    case kCount:
      return "count";
    case kChanges:
      return "changes";
    case kJson:
      return "json";
  }
  return "?" + std::to_string(id);
}

// Everything the reader hands over, as text: "help", "format=csv", "op:x", "error:...".
std::vector<std::string> read_all(const std::vector<const char*>& words, bool numbers) {
  std::vector<const char*> argv{"prog"};
  argv.insert(argv.end(), words.begin(), words.end());
  OptionReader reader(static_cast<int>(argv.size()), argv.data(), kOptions, numbers);
  std::vector<std::string> seen;
  for (int id = reader.next(); id != OptionReader::kEnd; id = reader.next()) {
    if (id == OptionReader::kError) {
      seen.push_back("error:" + reader.error());
      break;
    }
    if (id == OptionReader::kOperand) {
      seen.push_back("op:" + std::string(reader.value()));
    } else {
      const bool with_value = id == kFormat || id == kCount;
      seen.push_back(name_of(id) + (with_value ? "=" + std::string(reader.value()) : ""));
    }
  }
  return seen;
}

TEST(OptionReader, FollowsGetoptLongConventions) {
  const struct {
    std::vector<const char*> words;
    bool numbers;
    std::vector<std::string> seen;
  } cases[] = {
      {{}, false, {}},
      {{"-hV"}, false, {"help", "version"}},
      {{"-hx", "-V"}, false, {"help", "error:unknown option '-x'"}},
      {{"-fcsv"}, false, {"format=csv"}},
      {{"-f", "csv"}, false, {"format=csv"}},
      {{"-hf", "json"}, false, {"help", "format=json"}},
      {{"--format=csv"}, false, {"format=csv"}},
      {{"--format", "csv"}, false, {"format=csv"}},
      {{"--form", "csv"}, false, {"format=csv"}},
      {{"--format="}, false, {"format="}},
      {{"--count", "-5"}, false, {"count=-5"}},
      {{"a", "--json", "b"}, false, {"op:a", "json", "op:b"}},
      {{"-", "--", "--json", "-h"}, false, {"op:-", "op:--json", "op:-h"}},
      {{"-x"}, false, {"error:unknown option '-x'"}},
      {{"--bogus=1", "-h"}, false, {"error:unknown option '--bogus'"}},
      {{"--json=yes"}, false, {"error:option '--json' takes no value"}},
      {{"--help=x"}, false, {"error:option '--help' takes no value"}},
      {{"-f"}, false, {"error:option '-f' needs a value"}},
      {{"-hf"}, false, {"help", "error:option '-f' needs a value"}},
      {{"--format"}, false, {"error:option '--format' needs a value"}},
      {{"--c", "1"}, false, {"error:option '--c' is ambiguous"}},
      {{"-0.5"}, false, {"error:unknown option '-0'"}},
      // Odd words a fuzzer finds: each is an operand or a clear refusal.
      {{""}, false, {"op:"}},
      {{"--"}, false, {}},
      {{"-:"}, false, {"error:unknown option '-:'"}},
      {{"--=x"}, false, {"error:option '--' is ambiguous"}},
      {{"-f", "--", "x"}, false, {"format=--", "op:x"}},
      {{"-0.5"}, true, {"op:-0.5"}},
      {{"-h", "-3", "-.5e1"}, true, {"help", "op:-3", "op:-.5e1"}},
      {{"--count", "-1", "x"}, true, {"count=-1", "op:x"}},
      {{"-hV", "-2"}, true, {"help", "version", "op:-2"}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const char* w : c.words) label += std::string(w) + " ";
    EXPECT_EQ(read_all(c.words, c.numbers), c.seen) << label << (c.numbers ? "(numbers)" : "");
  }
}

TEST(OptionReader, NoWordsAtAll) {
  OptionReader reader(0, nullptr, kOptions);
  EXPECT_EQ(reader.next(), OptionReader::kEnd);
}

TEST(OptionReader, LeavesTheCallersWordsAlone) {
  const char* argv[] = {"prog", "a", "--json", "b", "-h", nullptr};
  OptionReader reader(5, argv, kOptions);
  while (reader.next() > OptionReader::kEnd) {
  }
  EXPECT_STREQ(argv[1], "a");
  EXPECT_STREQ(argv[2], "--json");
  EXPECT_STREQ(argv[3], "b");
}

TEST(UsageError, OneLineAndWhereToLook) {
  EXPECT_EQ(usage_error_text("datrak", "unknown option '--x'"),
            "datrak: unknown option '--x'\nTry 'datrak --help'.\n");
}

}  // namespace
}  // namespace process
