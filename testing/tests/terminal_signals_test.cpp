// Every program that runs at a terminal gives it back, whatever signal ends or stops it: one
// table of programs and signals, run against the real programs and the simulated module.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>
#include <vector>

#include "testing/sim_process.h"
#include "testing/terminal_harness.h"

namespace {

using testsupport::TerminalHarness;
namespace keys = testsupport::keys;

struct Program {
  const char* name;
  const char* path;
  std::vector<std::string> args;
  std::string_view start_keys;  // what takes it to its running state
  const char* running;          // a text on screen once it runs
  const char* again;            // a text it writes again once it runs on after "fg"
  std::string_view quit_keys;   // what ends it after "fg"
  int quit_status;
};

const Program kPrograms[] = {
    {"dtcview", DTCVIEW_PATH, {}, keys::kPgDn, "Nr:0", "Nr:0", keys::kEsc, 0},
    {"datrak", DATRAK_PATH, {}, "", "    1#", "#", "k", 0},
    {"aldlprobe", ALDLPROBE_PATH, {"--count", "100000"}, "", "probe 1", "probe ", keys::kCtrlC,
     128 + SIGINT},
};

testsupport::TerminalOptions options(const Program& p, const testsupport::SimProcess& sim,
                                     const std::string& shell_line = "") {
  testsupport::TerminalOptions o;
  if (shell_line.empty()) {
    o.argv = {p.path};
    o.argv.insert(o.argv.end(), p.args.begin(), p.args.end());
  } else {
    o.argv = {"/bin/sh", "-c", shell_line};
  }
  o.env = {"ALDL_PORT=" + sim.link(), "ALDL_DRIVE_A=" + sim.dir(), std::string("PROG=") + p.path};
  o.cwd = sim.dir();
  return o;
}

// The terminal as the shell needs it: its line modes, the normal screen, a cursor.
void expect_sane(const TerminalHarness& term, const std::string& label) {
  const termios before = term.initial_modes(), now = term.current_modes();
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG))
      << label;
  EXPECT_EQ(now.c_iflag & (ICRNL | IXON), before.c_iflag & (ICRNL | IXON)) << label;
  EXPECT_FALSE(term.alternate_screen()) << label;
  EXPECT_TRUE(term.cursor_visible()) << label;
}

TEST(TerminalSignals, EverySignalLeavesASaneTerminal) {
  const int fatal[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGRTMIN};
  for (const Program& p : kPrograms) {
    for (int signo : fatal) {
      const char* abbrev = sigabbrev_np(signo);
      const std::string label = std::string(p.name) + " SIG" + (abbrev ? abbrev : "RTMIN");
      testsupport::SimProcess sim;
      ASSERT_TRUE(sim.ok());
      TerminalHarness term(options(p, sim));
      term.send(p.start_keys);
      ASSERT_TRUE(term.wait_for_text(p.running)) << label << "\n" << term.screen_text();
      term.signal(signo);
      EXPECT_EQ(term.wait_exit(), 128 + signo) << label;
      expect_sane(term, label);
    }
    // Ctrl-Z under a shell with job control: stopped with the shell's terminal, and after
    // "fg" the program runs on (a curses screen drawn again) until its own way out.
    const std::string label = std::string(p.name) + " Ctrl-Z";
    testsupport::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    std::string line = "set -m; \"$PROG\"";
    for (const auto& a : p.args) line += " " + a;
    line += "; echo \"stopped $?\"; IFS= read -r answer; fg >/dev/null; echo \"ended $?\"";
    TerminalHarness term(options(p, sim, line));
    term.send(p.start_keys);
    ASSERT_TRUE(term.wait_for_text(p.running)) << label << "\n" << term.screen_text();
    term.send("\x1a");
    ASSERT_TRUE(term.wait_for_text("stopped 148")) << label << "\n" << term.screen_text();
    expect_sane(term, label);
    const std::size_t stopped_at = term.output().size();
    term.send("\r");
    // Its own output again: it runs in the foreground, so the quit keys reach it, not the shell.
    EXPECT_TRUE(term.wait_for([&] {
      return term.output().find(p.again, stopped_at) != std::string::npos;
    })) << label << ": runs on";
    if (p.name == std::string("dtcview")) {
      EXPECT_TRUE(term.wait_for([&] {
        return term.alternate_screen() && term.screen_contains("Nr:0");
      })) << label << ": drawn again";
    }
    term.send(p.quit_keys);
    EXPECT_TRUE(term.wait_for_text("ended " + std::to_string(p.quit_status)))
        << label << "\n" << term.screen_text();
    EXPECT_EQ(term.wait_exit(), 0) << label;
  }
}

}  // namespace
