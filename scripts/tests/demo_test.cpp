// scripts/demo.sh on a terminal, with the programs of this build: a clear in the demo (Del, J)
// is recorded in the demo's own state folder, which the demo names, and leaves the user's own
// log of clears exactly as it was, whether XDG_STATE_HOME is set or not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/terminal_harness.h"

namespace {

namespace fs = std::filesystem;
namespace keys = testsupport::keys;
using testsupport::file_bytes;

// A record as the viewer keeps it before a clear: the reply's header, code 21 in slot 1, the
// other slots empty, and a right checksum.
std::string real_clear_record() {
  std::string r(38, '\xFF');
  r[0] = '\xF9', r[1] = '\x78', r[2] = '\x01', r[3] = '\x04';
  r[13] = '\x21';
  unsigned sum = 0;
  for (std::size_t i = 0; i < 37; ++i) sum += static_cast<unsigned char>(r[i]);
  r[37] = static_cast<char>(-sum);
  return r;
}

TEST(Demo, AClearGoesToTheDemosFolderNeverTheUsers) {
  for (const bool xdg : {false, true}) {
    SCOPED_TRACE(xdg ? "XDG_STATE_HOME set" : "HOME only");
    testsupport::TempDir tmp;
    // A build folder as the demo lays it out, holding this build's programs.
    const std::string build = tmp.path() + "/build";
    fs::create_directories(build + "/viewer");
    fs::create_directories(build + "/tools/ebcmsim");
    fs::create_symlink(DTCVIEW_PATH, build + "/viewer/dtcview");
    fs::create_symlink(EBCMSIM_PATH, build + "/tools/ebcmsim/ebcmsim");
    // The user's own log of clears, from a real clear, where the viewer keeps it.
    const std::string home = tmp.path() + "/home";
    const std::string user_state = xdg ? tmp.path() + "/xdg" : home + "/.local/state";
    fs::create_directories(user_state + "/dtcview");
    const std::string user_log = user_state + "/dtcview/loeschprotokoll.dat";
    testsupport::write_file(user_log, real_clear_record());
    const std::string before = file_bytes(user_log);

    testsupport::TerminalOptions o;
    o.argv = {"/bin/bash", DEMO_SCRIPT};
    o.env = {"DTCVIEW_DEMO_BUILD=" + build, "HOME=" + home,
             xdg ? "XDG_STATE_HOME=" + user_state : std::string("XDG_STATE_HOME"), "ALDL_PORT"};
    o.cwd = tmp.path();
    testsupport::TerminalHarness term(o);
    ASSERT_TRUE(term.wait_for_text("M E N U E"));
    const std::string demo_state = build + "/state/dtcview";
    EXPECT_NE(term.output().find("demo: the demo's own records (its log of clears) go to " +
                                 demo_state + ", not to ~/.local/state"),
              std::string::npos)
        << term.output().substr(0, 400);
    term.send(keys::kPgDn);
    ASSERT_TRUE(term.wait_for_text("33=Right front wheel speed"));  // the demo van's first code
    term.send(keys::kDel);
    ASSERT_TRUE(term.wait_for_text("<J><N>???"));
    term.send("J");
    ASSERT_TRUE(term.wait_for([&] {
      const std::string row = term.row_text(49);
      return row.find("geloescht - gesichert: ") != std::string::npos &&
             row.find("state/dtcview/loeschprotokoll.dat") != std::string::npos;
    })) << term.row_text(49);
    term.send(keys::kEsc);
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(file_bytes(user_log), before);  // the workshop's record of real clears
    const std::string demo_log = file_bytes(demo_state + "/loeschprotokoll.dat");
    ASSERT_EQ(demo_log.size(), 38u);
    EXPECT_EQ(static_cast<unsigned char>(demo_log[13]), 0x33);  // the demo van's report
    EXPECT_NE(term.output().find("demo: the demo's log of clears is " + demo_state +
                                 "/loeschprotokoll.dat"),
              std::string::npos);
  }
}

}  // namespace
