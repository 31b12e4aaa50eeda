// Every program reads its command line by the same conventions: one table of command lines,
// run against each real program, with the exit code and both outputs checked exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dtcview_version.h"

extern char** environ;

namespace {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `program` with `args`, standard input from /dev/null, both outputs into files.
Outcome run(const std::string& program, const std::vector<std::string>& args) {
  char dir[] = "/tmp/cmdline-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Outcome r;
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&files);
  r.out = slurp(out);
  r.err = slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  rmdir(dir);
  return r;
}

struct Program {
  const char* name;
  const char* path;
};

constexpr Program kPrograms[] = {
    {"dtcview", DTCVIEW_PATH},     {"datrak", DATRAK_PATH},   {"ebcmsim", EBCMSIM_PATH},
    {"aldlprobe", ALDLPROBE_PATH}, {"dtcdump", DTCDUMP_PATH},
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
