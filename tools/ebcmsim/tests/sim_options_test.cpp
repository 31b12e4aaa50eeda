// ebcmsim's command line as a pure function: values in both forms, and each refusal in a line.
#include "tools/ebcmsim/sim_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace ebcmsim {
namespace {

// Puts the program name in front, since parsing starts after argv[0]. The result keeps its own
// strings, so it outlives this vector.
SimCommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "ebcmsim");
  return parse_sim_command_line(static_cast<int>(args.size()), args.data());
}

// Covers both "--seed=7" and "--cut-after 10". The 1500 for the replug is in milliseconds, and
// comparing the optional with a value also fails if it was never set.
TEST(SimCommandLine, ValuesInBothForms) {
  const SimCommandLine p =
      parse({"--reply-delay=5", "--cut-after", "10", "--no-pace", "--noise", "0.25", "--seed=7",
             "--link", "/tmp/aldl", "--replug-after", "1500", "--exit-with-parent"});
  ASSERT_EQ(p.action, SimCommandLine::Action::kRun) << p.error;
  EXPECT_EQ(p.args.sim.reply_delay, 5 * kMs);
  EXPECT_EQ(p.args.sim.cut_after, 10);
  EXPECT_FALSE(p.args.sim.pace);
  EXPECT_DOUBLE_EQ(p.args.sim.noise, 0.25);
  EXPECT_EQ(p.args.sim.seed, 7u);
  EXPECT_EQ(p.args.link, "/tmp/aldl");
  EXPECT_EQ(p.args.replug_after, 1500 * kMs);
  EXPECT_TRUE(p.args.exit_with_parent);
  // Help wins although an ordinary option came before it.
  EXPECT_EQ(parse({"--silent", "-h"}).action, SimCommandLine::Action::kHelp);
  EXPECT_EQ(parse({"-V"}).action, SimCommandLine::Action::kVersion);
}

// The messages are compared whole, so their wording is fixed here. "-1" is taken as the value of
// --reply-delay and refused for its range, not read as an option. The scenario "x" need not exist,
// because parsing never opens it.
TEST(SimCommandLine, Refusals) {
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"--reply-delay", "-1"}, "--reply-delay needs a whole number from 0 to 60000"},
      {{"--cut-after=x"}, "--cut-after needs a whole number from 0 to 1000"},
      {{"--drop", "1.5"}, "--drop needs a rate from 0 to 1"},
      {{"--trace"}, "option '--trace' needs a value"},
      {{"--silent=1"}, "option '--silent' takes no value"},
      {{"--frame", "F9", "--scenario", "x"}, "--frame and --scenario exclude each other"},
      {{"pty"}, "unexpected argument 'pty'"},
  };
  for (const auto& c : cases) {
    const SimCommandLine p = parse(c.args);
    EXPECT_EQ(p.action, SimCommandLine::Action::kUsageError) << c.args[0];
    EXPECT_EQ(p.error, c.error) << c.args[0];
  }
}

}  // namespace
}  // namespace ebcmsim
