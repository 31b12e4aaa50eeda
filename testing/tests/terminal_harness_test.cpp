#include "testing/terminal_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {
namespace {

TerminalOptions shell(std::string script) {
  return {.argv = {"/bin/sh", "-c", std::move(script)}};
}

TEST(TerminalHarness, ReadsGlyphsColoursAndAttributesBack) {
  TerminalHarness term(shell(R"(printf '\033[93;44mAB\033[0m\342\224\200 \033[1;7mR\033[0m\n')"));
  ASSERT_EQ(term.wait_exit(), 0);
  // Nine bytes span seven columns: A, B, three for the edge, a space, R and two blanks beyond the
  // printed text.
  EXPECT_EQ(term.row_text(1).substr(0, 9), "AB─ R  ");  // the edge is 3 bytes of UTF-8
  const ScreenCell a = term.cell(1, 1);
  EXPECT_EQ(a.code_point, U'A');
  // SGR 90-97 are the bright colours 8-15, so 93 reads as 11; 44 is background 4.
  EXPECT_EQ(a.fg, 11);
  EXPECT_EQ(a.bg, 4);
  EXPECT_EQ(term.cell(3, 1).utf8, "─");
  EXPECT_EQ(term.cell(3, 1).fg, -1);
  EXPECT_TRUE(term.cell(5, 1).bold);
  EXPECT_TRUE(term.cell(5, 1).reverse);
  EXPECT_NE(term.output().find("\033[93;44m"), std::string::npos);
}

TEST(TerminalHarness, SendsKeysAndReportsExitCodesAndSignals) {
  struct Case {
    std::string script;
    std::string keys;
    int signal;
    int status;
  };
  const Case cases[] = {
      {"stty raw -echo; head -c 3 | od -An -tx1; exit 3", "\x1b[5", 0, 3},
      {"sleep 60", "\x03", 0, 128 + SIGINT},  // Ctrl-C through the line discipline
      {"sleep 60", "", SIGTERM, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    TerminalHarness term(shell(c.script));
    // Keys sent before `stty raw -echo` has run would still be echoed by the terminal.
    term.settle(std::chrono::milliseconds{100});
    term.send(c.keys);
    if (c.signal != 0) term.signal(c.signal);
    EXPECT_EQ(term.wait_exit(), c.status) << c.script;
    if (c.status == 3) {
      EXPECT_TRUE(term.screen_contains("1b 5b 35"));
    }
  }
}

TEST(TerminalHarness, RunsInTheGivenDirectoryWithTheGivenEnvironmentAndSize) {
  char dir_template[] = "/tmp/harness-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  TerminalHarness term(
      {.argv = {"/bin/sh", "-c", "pwd; echo \"$TERM $FOO\"; stty size; read x; stty size"},
       .env = {"FOO=bar"},
       .cwd = dir,
       .columns = 100,
       .rows = 30});
  // `stty size` prints rows first, so 100 columns by 30 rows reads "30 100".
  ASSERT_TRUE(term.wait_for_text("30 100"));
  EXPECT_TRUE(term.screen_contains(dir));
  EXPECT_TRUE(term.screen_contains("xterm-256color bar"));
  term.resize(90, 40);
  // The second `stty size` waits behind `read x`, so it runs after the resize.
  term.send("\r");
  EXPECT_TRUE(term.wait_for_text("40 90"));
  EXPECT_EQ(term.wait_exit(), 0);
  std::filesystem::remove_all(dir);
}

TEST(TerminalHarness, TellsATimeoutFromTheTextAndCollectsStderrApart) {
  TerminalOptions options = shell("echo out; echo err >&2; read x");
  options.separate_stderr = true;
  TerminalHarness term(options);
  ASSERT_TRUE(term.wait_for_text("out"));
  EXPECT_FALSE(term.wait_for_text("never", std::chrono::milliseconds{200}));
  EXPECT_TRUE(term.running());
  term.send("\r");
  EXPECT_EQ(term.wait_exit(), 0);
  // A bare newline: on the terminal, output processing would normally make it "\r\n".
  EXPECT_EQ(term.stderr_text(), "err\n");
  EXPECT_FALSE(term.screen_contains("err"));
}

}  // namespace
}  // namespace testsupport
