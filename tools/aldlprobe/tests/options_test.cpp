// The command line: defaults, both value forms, and a clear refusal of anything else.
#include <gtest/gtest.h>

#include "tools/aldlprobe/probe_options.h"

namespace aldlprobe {
namespace {

using Action = ProbeOptions::Action;

// The program name goes in front as argv[0], since the parser is handed argc and argv in main's
// form. The array ends at its last word with no null pointer after it, so the parser has to go by
// argc.
ProbeOptions parse(std::vector<const char*> args) {
  args.insert(args.begin(), "aldlprobe");
  return parse_probe_options(static_cast<int>(args.size()), args.data());
}

TEST(Options, ValuesAndDefaults) {
  const ProbeOptions d = parse({});
  EXPECT_EQ(d.action, Action::kProbe);
  EXPECT_EQ(d.count, 10u);
  EXPECT_EQ(d.interval_ms, 100);
  EXPECT_FALSE(d.json);

  // "--count" takes the next word as its value and "--interval=0" carries its own. Zero is the
  // lowest interval accepted, whereas a count starts at 1.
  const ProbeOptions o = parse({"--count", "3", "--interval=0", "--json"});
  EXPECT_EQ(o.action, Action::kProbe);
  EXPECT_EQ(o.count, 3u);
  EXPECT_EQ(o.interval_ms, 0);
  EXPECT_TRUE(o.json);
  // The upper bound itself is still a valid count.
  EXPECT_EQ(parse({"--count=100000"}).count, 100000u);
  EXPECT_EQ(parse({"--json", "--help"}).action, Action::kHelp);
  EXPECT_EQ(parse({"--version"}).action, Action::kVersion);
  EXPECT_EQ(parse({"-V"}).action, Action::kVersion);
  // Help wins even after a complete, valid option.
  EXPECT_EQ(parse({"--count", "3", "-h"}).action, Action::kHelp);
  EXPECT_FALSE(d.lang);
  EXPECT_EQ(parse({"--lang", "en"}).lang, "en");
}

TEST(Options, Refusals) {
  // The messages are compared whole, so any change of wording has to be made here too.
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"--count", "0"}, "--count needs a whole number from 1 to 100000, not '0'"},
      {{"--count", "10x"}, "--count needs a whole number from 1 to 100000, not '10x'"},
      {{"--count="}, "--count needs a whole number from 1 to 100000, not ''"},
      {{"--count"}, "option '--count' needs a value"},
      {{"--interval", "-5"}, "--interval needs milliseconds from 0 to 600000, not '-5'"},
      {{"--json=yes"}, "option '--json' takes no value"},
      {{"/dev/ttyUSB0"}, "unexpected argument '/dev/ttyUSB0'"},
      {{"--lang", "english"}, "unknown language 'english' for --lang: de or en"},
  };
  for (const auto& c : cases) {
    const ProbeOptions o = parse(c.args);
    EXPECT_EQ(o.action, Action::kUsageError);
    EXPECT_EQ(o.error, c.error);
  }
}

}  // namespace
}  // namespace aldlprobe
