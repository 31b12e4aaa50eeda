// Every program reads its command line by the same conventions: one table of command lines,
// run against each real program, with the exit code and both outputs checked exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtcview_version.h"
#include "testing/child_process.h"

namespace {

using testsupport::Outcome;

Outcome run(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return testsupport::run_to_end(std::move(args));
}

struct Program {
  const char* name;
  const char* path;
};

constexpr Program kPrograms[] = {
    {"dtcview", DTCVIEW_PATH},     {"datrak", DATRAK_PATH},   {"ebcmsim", EBCMSIM_PATH},
    {"aldlprobe", ALDLPROBE_PATH}, {"dtcdump", DTCDUMP_PATH},   {"dtcweb", DTCWEB_PATH},
};

std::string try_help(const std::string& prog, const std::string& problem) {
  return prog + ": " + problem + "\nTry '" + prog + " --help'.\n";
}

TEST(CommandLineConvention, SameForEveryProgram) {
  enum Expect { kUsage, kHelp, kVersion };
  const struct {
    std::vector<std::string> args;
    Expect expect;
    const char* problem;  // kUsage: the line naming it
  } cases[] = {
      {{"--help"}, kHelp, ""},
      {{"-h"}, kHelp, ""},
      {{"-hV"}, kHelp, ""},
      {{"--version"}, kVersion, ""},
      {{"-V"}, kVersion, ""},
      {{"--vers"}, kVersion, ""},
      {{"--bogus"}, kUsage, "unknown option '--bogus'"},
      {{"-x"}, kUsage, "unknown option '-x'"},
      {{"-Vx"}, kVersion, ""},
      {{"-xV"}, kUsage, "unknown option '-x'"},
      {{"--help=yes"}, kUsage, "option '--help' takes no value"},
      {{"--bogus", "--help"}, kUsage, "unknown option '--bogus'"},
  };
  for (const Program& p : kPrograms) {
    for (const auto& c : cases) {
      const Outcome r = run(p.path, c.args);
      const std::string label = std::string(p.name) + " " + c.args[0];
      switch (c.expect) {
        case kHelp:
          EXPECT_EQ(r.code, 0) << label;
          EXPECT_TRUE(r.out.starts_with("Usage: " + std::string(p.name))) << label << r.out;
          EXPECT_EQ(r.err, "") << label;
          break;
        case kVersion:
          EXPECT_EQ(r.code, 0) << label;
          EXPECT_EQ(r.out, std::string(p.name) + " " DTCVIEW_VERSION "\n") << label;
          EXPECT_EQ(r.err, "") << label;
          break;
        case kUsage:
          EXPECT_EQ(r.code, 2) << label;
          EXPECT_EQ(r.out, "") << label;
          EXPECT_EQ(r.err, try_help(p.name, c.problem)) << label;
          break;
      }
    }
  }
}

// Every program with texts of its own takes --lang de|en, and refuses another word alike.
TEST(CommandLineConvention, LangNamesGermanOrEnglish) {
  for (const Program& p : kPrograms) {
    if (std::string(p.name) == "ebcmsim") continue;  // the simulator speaks for the tests only
    const Outcome bad = run(p.path, {"--lang", "fr"});
    EXPECT_EQ(bad.code, 2) << p.name;
    EXPECT_EQ(bad.err, try_help(p.name, "unknown language 'fr' for --lang: de or en")) << p.name;
    const Outcome help = run(p.path, {"--lang", "en", "--help"});
    EXPECT_EQ(help.code, 0) << p.name;
    EXPECT_NE(help.out.find("--lang"), std::string::npos) << p.name;  // and --help tells of it
  }
}

// What each program does with words that are no option, and with values.
TEST(CommandLineConvention, OperandsAndValues) {
  const struct {
    const char* name;
    const char* path;
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {"datrak", DATRAK_PATH, {"/dev/ttyUSB0"}, "unexpected argument '/dev/ttyUSB0'"},
      {"aldlprobe", ALDLPROBE_PATH, {"--count"}, "option '--count' needs a value"},
      {"aldlprobe",
       ALDLPROBE_PATH,
       {"--count=0"},
       "--count needs a whole number from 1 to 100000, not '0'"},
      {"ebcmsim", EBCMSIM_PATH, {"--noise", "2"}, "--noise needs a rate from 0 to 1"},
      {"ebcmsim", EBCMSIM_PATH, {"extra"}, "unexpected argument 'extra'"},
      {"dtcdump", DTCDUMP_PATH, {"-cf"}, "option '-f' needs a value"},
      {"dtcdump", DTCDUMP_PATH, {"a", "b"}, "more than one FILE ('b')"},
      {"dtcview", DTCVIEW_PATH, {"-0.5", "--bogus"}, "unknown option '--bogus'"},
      {"dtcweb", DTCWEB_PATH, {"a", "b"}, "more than one DIR ('b')"},
      {"dtcweb",
       DTCWEB_PATH,
       {"--listen", "8080"},
       "--listen needs ADDR:PORT, such as 0.0.0.0:8080 or [::1]:8080, not '8080'"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.path, c.args);
    EXPECT_EQ(r.code, 2) << c.name << " " << c.args[0];
    EXPECT_EQ(r.err, try_help(c.name, c.problem)) << c.name << " " << c.args[0];
  }
  // A negative replay factor is the factor, not options: help still answers after it.
  EXPECT_EQ(run(DTCVIEW_PATH, {"-0.5", "-h"}).code, 0);
}

}  // namespace
