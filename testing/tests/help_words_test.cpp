// What the programs say about themselves where a user was misled before: a help text that
// broke a sentence, named a port as required or an exit status that never comes, and a
// message without its colon. One table, run against the real programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/child_process.h"

namespace {

TEST(HelpWords, SayWhatTheProgramsDo) {
  const struct Case {
    std::vector<std::string> argv;
    int code;
    std::vector<std::string> said;      // each stands in standard output or error
    std::vector<std::string> not_said;  // none does
  } cases[] = {
      {{DTCMQTT_PATH, "--help"},
       0,
       {"Usage: dtcmqtt --broker HOST[:PORT] --id VAN", "-b, --broker HOST[:PORT]",
        "A DIR that is missing or cannot be read is waited for",
        "a state folder that cannot be\nused"},
       {"HOST:PORT", "unreadable folder"}},
      {{DTCMQTT_PATH, "--id", "v"}, 2, {"'--broker HOST[:PORT]' is needed"}, {}},
      {{DTCMQTT_PATH, "--broker", "h:x", "--id", "v"}, 2, {"(HOST[:PORT])"}, {}},
      {{DTCMQTT_PATH, "--broker", "127.0.0.1:9", "--id", "v", "--user", "u", "--password-file",
        "/nowhere/nosuch.pw", "/nowhere"},
       1,
       {"password file /nowhere/nosuch.pw cannot be opened: no such file or directory"},
       {}},
      {{DATRAK_PATH, "--help"},
       0,
       {"3\nanother datrak is recording to the log, 103 a log that cannot be created"},
       {"recording\nto the log"}},
      {{ALDLPROBE_PATH, "--help"},
       0,
       {"--lang de|en", "the probe's report is always in English"},
       {"English in either language"}},
  };
  for (const Case& c : cases) {
    const std::string label = c.argv[0] + " " + c.argv[1];
    const testsupport::Outcome r = testsupport::run_to_end(c.argv);
    EXPECT_EQ(r.code, c.code) << label << "\n" << r.err;
    const std::string both = r.out + r.err;
    for (const std::string& s : c.said)
      EXPECT_NE(both.find(s), std::string::npos) << label << ": " << s << "\n" << both;
    for (const std::string& s : c.not_said)
      EXPECT_EQ(both.find(s), std::string::npos) << label << ": " << s;
  }
}

}  // namespace
