// The terminal console on a real pseudo-terminal, read back through libvterm.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>

#include "testing/terminal_harness.h"

namespace {

using testsupport::TerminalHarness;
using testsupport::TerminalOptions;
namespace keys = testsupport::keys;

constexpr int kCursesBlue = 4;
constexpr int kCursesRed = 1;
constexpr int kBrightYellow = 11;

TerminalOptions probe(std::vector<std::string> env = {}, int columns = 80, int rows = 50) {
  return {.argv = {CONSOLE_PROBE}, .env = std::move(env), .columns = columns, .rows = rows};
}

TEST(TerminalConsole, DrawsFrameGlyphsArrowsAndPcColours) {
  TerminalHarness term(probe());
  // The screen may arrive in several writes: wait for its last row too.
  ASSERT_TRUE(term.wait_for([&] {
    return term.screen_contains("Tasten:") && term.cell(80, 50).utf8 == "#";
  })) << term.screen_text();
  EXPECT_TRUE(term.alternate_screen());
  EXPECT_FALSE(term.cursor_visible());
  struct Glyph {
    int x, y;
    const char* utf8;
  };
  for (const Glyph& g : {Glyph{2, 2, "┌"}, Glyph{20, 2, "┐"}, Glyph{2, 6, "└"}, Glyph{20, 6, "┘"},
                         Glyph{3, 2, "─"}, Glyph{19, 6, "─"}, Glyph{2, 3, "│"}, Glyph{20, 5, "│"},
                         Glyph{10, 4, "↑"}, Glyph{11, 4, "↓"}, Glyph{80, 50, "#"}}) {
    EXPECT_EQ(term.cell(g.x, g.y).utf8, g.utf8) << g.x << "," << g.y;
  }
  const auto p = term.cell(4, 4);
  EXPECT_EQ(p.utf8, "P");
  EXPECT_EQ(p.fg, kBrightYellow);
  EXPECT_EQ(p.bg, kCursesBlue);
  EXPECT_EQ(term.cell(2, 2).bg, kCursesBlue) << "the frame takes the current attribute";
  EXPECT_EQ(term.cell(13, 4).bg, kCursesRed);
  EXPECT_EQ(term.cell(13, 4).fg, kBrightYellow);
  EXPECT_EQ(term.cell(79, 49).bg, kCursesBlue) << "the cleared screen is blue to its corner";
  term.send("q");
  EXPECT_EQ(term.wait_exit(), 0);
}

TEST(TerminalConsole, KeysArriveAsPcCodesAndWaitingNeverTakesThem) {
  TerminalHarness term(probe());
  ASSERT_TRUE(term.wait_for_text("Tasten:"));
  struct Key {
    std::string_view bytes;
    std::string shown;
  };
  const Key presses[] = {
      {keys::kPgUp, " W0 W73"}, {keys::kEsc, " W27"},     {"j", " W106"},
      {keys::kEnter, " W13"},   {keys::kDel, " W0 W83"},  {keys::kBackspace, " W8"},
      {keys::kF12, " W0 W134"}, {keys::kPgDn, " W0 W81"}, {"\xc3\xa4", " W132"},
  };
  std::string expected = "Tasten:";
  for (const Key& k : presses) {
    term.send(k.bytes);
    expected += k.shown;
    ASSERT_TRUE(term.wait_for_text(expected)) << "after " << k.shown << ":\n" << term.row_text(10);
  }
  term.send("q");
  EXPECT_EQ(term.wait_exit(), 0);
}

TEST(TerminalConsole, GivesTheTerminalBackOnEveryWayOut) {
  struct Way {
    const char* name;
    std::string_view keys;
    int signal;
    int status;
    const char* trailer;  // written after the normal screen is back
  };
  const Way ways[] = {
      {"normal end", "q", 0, 0, nullptr},
      {"end with an exit code", "x", 0, 3, nullptr},
      {"run-time error report", "e", 0, 2, "Runtime error 002 at "},
      {"Ctrl-C", keys::kCtrlC, 0, 255, "^C"},
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM, nullptr},
      {"SIGHUP", "", SIGHUP, 128 + SIGHUP, nullptr},
      {"crash", "a", 0, 128 + SIGABRT, nullptr},
  };
  // A terminal without a second screen (a Linux console, a vt100) gets a cleared screen back,
  // or the shell would write over what the program drew.
  struct Terminal {
    const char* term;
    const char* leave;  // what gives the terminal its screen back
  };
  const Terminal terminals[] = {{"TERM=xterm-256color", "\x1b[?1049l"},
                                {"TERM=linux", "\x1b[H\x1b[J"},
                                {"TERM=vt100", "\x1b[H\x1b[J"}};
  for (const Terminal& t : terminals) {
    for (const Way& w : ways) {
      const std::string label = std::string(t.term) + ", " + w.name;
      TerminalHarness term(probe({t.term}));
      ASSERT_TRUE(term.wait_for_text("Tasten:")) << label;
      term.send(w.keys);
      if (w.signal != 0) term.signal(w.signal);
      EXPECT_EQ(term.wait_exit(), w.status) << label;
      EXPECT_FALSE(term.alternate_screen()) << label;
      EXPECT_TRUE(term.cursor_visible()) << label;
      EXPECT_FALSE(term.screen_contains("Tasten:")) << label << "\n" << term.screen_text();
      EXPECT_FALSE(term.screen_contains("PROBE")) << label;
      const termios before = term.initial_modes(), after = term.current_modes();
      EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN),
                before.c_lflag & (ICANON | ECHO | ISIG | IEXTEN))
          << label;
      EXPECT_EQ(after.c_iflag & (ICRNL | IXON), before.c_iflag & (ICRNL | IXON)) << label;
      EXPECT_EQ(after.c_cc[VQUIT], before.c_cc[VQUIT]) << label;
      const auto normal_screen = term.output().rfind(t.leave);
      ASSERT_NE(normal_screen, std::string::npos) << label;
      if (w.status != 128 + SIGABRT) {  // a crash has no exit work that could write them
        const auto held = term.output().find("console_probe: a line held back");
        EXPECT_NE(held, std::string::npos) << label;
        EXPECT_GT(held, normal_screen) << label << ": diagnostics wait for the normal screen";
      }
      if (w.trailer != nullptr) {
        const auto trailer = term.output().rfind(w.trailer);
        ASSERT_NE(trailer, std::string::npos) << label;
        EXPECT_GT(trailer, normal_screen) << label;
      }
    }
  }
}

TEST(TerminalConsole, MonochromeAsciiTerminalShowsStandInsBoldAndReverse) {
  TerminalHarness term(probe({"TERM=vt100", "LANG=C"}));
  ASSERT_TRUE(term.wait_for_text("Tasten:")) << term.screen_text();
  EXPECT_EQ(term.row_text(2).substr(1, 19), "+-----------------+");
  EXPECT_EQ(term.cell(2, 4).utf8, "|");
  EXPECT_EQ(term.row_text(4).substr(3, 8), "PROBE ^v");
  EXPECT_TRUE(term.cell(4, 4).bold) << "bright yellow shows bold";
  EXPECT_FALSE(term.cell(4, 4).reverse) << "blue counts as a plain background";
  EXPECT_TRUE(term.cell(13, 4).reverse) << "red background shows reverse";
  EXPECT_EQ(term.cell(4, 4).fg, -1);
  term.send("q");
  EXPECT_EQ(term.wait_exit(), 0);
}

TEST(TerminalConsole, SmallTerminalShowsTheTopLeftPartAndANoticeUntilResized) {
  TerminalHarness term(probe({}, 80, 24));
  ASSERT_TRUE(term.wait_for_text("Fenster zu klein: 80 x 50 Zeichen noetig, jetzt 80 x 24"))
      << term.screen_text();
  EXPECT_TRUE(term.row_text(24).find("Fenster zu klein") != std::string::npos);
  EXPECT_EQ(term.cell(2, 2).utf8, "┌");
  EXPECT_TRUE(term.screen_contains("Tasten:"));
  // The request follows the drawn screen, so it may come a moment after the notice shows.
  EXPECT_TRUE(term.wait_for([&] {
    return term.output().find("\x1b[8;50;80t") != std::string::npos;
  })) << "asks an xterm to grow";
  term.resize(80, 50);
  ASSERT_TRUE(term.wait_for([&] { return term.cell(80, 50).utf8 == "#"; })) << term.screen_text();
  EXPECT_FALSE(term.screen_contains("Fenster zu klein"));
  EXPECT_EQ(term.cell(2, 2).utf8, "┌");
  EXPECT_EQ(term.cell(4, 4).fg, kBrightYellow);
  term.send("q");
  EXPECT_EQ(term.wait_exit(), 0);
  EXPECT_NE(term.output().rfind("\x1b[8;24;80t"), std::string::npos) << "and back at the end";
}

// curses is never asked for more than the 80 x 50 cells the console draws: a window of 40000
// columns or 32768 rows, at the start or by a resize, shows the screen as any big window does.
TEST(TerminalConsole, AnAbsurdWindowSizeIsDrawnAsABigWindow) {
  struct Case {
    const char* name;
    int columns, rows;                // at the start
    int resized_columns, resized_rows;  // 0: no resize
  };
  const Case cases[] = {
      {"starts 40000 columns wide", 40000, 50, 0, 0},
      {"starts 32768 rows high", 80, 32768, 0, 0},
      {"resized to 40000 columns", 80, 50, 40000, 50},
      {"resized to 32768 rows", 80, 50, 80, 32768},
  };
  for (const Case& c : cases) {
    TerminalHarness term(probe({}, c.columns, c.rows));
    ASSERT_TRUE(term.wait_for([&] { return term.cell(80, 50).utf8 == "#"; }))
        << c.name << "\n" << term.row_text(1);
    if (c.resized_columns != 0) {
      const std::size_t before = term.output().size();
      term.resize(c.resized_columns, c.resized_rows);
      ASSERT_TRUE(term.wait_for([&] { return term.output().size() > before; })) << c.name;
      term.settle();
    }
    EXPECT_EQ(term.cell(2, 2).utf8, "┌") << c.name;
    EXPECT_EQ(term.cell(80, 50).utf8, "#") << c.name;
    EXPECT_EQ(term.cell(4, 4).fg, kBrightYellow) << c.name;
    EXPECT_FALSE(term.screen_contains("Fenster zu klein")) << c.name;
    term.send("q");
    EXPECT_EQ(term.wait_exit(), 0) << c.name;
  }
}

// curses scrolls within the 50 rows it is told of; a taller window gets all its rows back for
// the shell's scrolling on the way out, a crash included.
TEST(TerminalConsole, ATallWindowGetsItsWholeHeightBackForScrolling) {
  for (std::string_view key : {"q", "a"}) {
    TerminalHarness term(probe({}, 80, 60));
    ASSERT_TRUE(term.wait_for_text("Tasten:")) << key;
    term.send(key);
    EXPECT_EQ(term.wait_exit(), key == "q" ? 0 : 128 + SIGABRT) << key;
    const std::string& out = term.output();
    const auto whole = out.rfind("\x1b[1;60r");
    ASSERT_NE(whole, std::string::npos) << key;
    const auto fifty = out.rfind("\x1b[1;50r");
    EXPECT_TRUE(fifty == std::string::npos || fifty < whole) << key;
  }
}

TEST(TerminalConsole, RefusesClearlyWhatIsNoUsableTerminal) {
  struct Case {
    const char* name;
    TerminalOptions options;
    const char* message;
  };
  const Case cases[] = {
      {"unknown terminal type", probe({"TERM=no-such-terminal"}),
       "console_probe: terminal type \"no-such-terminal\" is unknown"},
      // A terminal that cannot place the cursor (an editor's shell window) would only ever
      // show a stream of blanks.
      {"no cursor addressing", probe({"TERM=dumb"}),
       "console_probe: terminal type \"dumb\" cannot place the cursor"},
      {"input not a terminal",
       {.argv = {"/bin/sh", "-c", std::string(CONSOLE_PROBE) + " </dev/null"}},
       "console_probe: standard input is not a terminal"},
  };
  for (const Case& c : cases) {
    TerminalHarness term(c.options);
    EXPECT_EQ(term.wait_exit(), 1) << c.name;
    EXPECT_TRUE(term.screen_contains(c.message)) << c.name << "\n" << term.screen_text();
    EXPECT_FALSE(term.alternate_screen()) << c.name;
    EXPECT_EQ(term.current_modes().c_lflag & (ICANON | ECHO),
              term.initial_modes().c_lflag & (ICANON | ECHO))
        << c.name;
  }
}

}  // namespace
