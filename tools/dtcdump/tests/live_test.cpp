// dtcdump --live end to end: the real program against the simulated controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/sim_process.h"

namespace {

using testsupport::run_to_end;
using testsupport::SimProcess;

// Runs the built program as a child process, with ALDL_PORT naming the link of a simulator started
// for that test, and judges it by exit code, standard output and standard error. The simulator's
// trace of received frames is a second witness: it shows what the program sent, which its own
// output can't prove. The simulator is a process of its own, so its trace can lag behind the
// program's exit.
testsupport::Outcome live(const SimProcess& sim, const std::string& format) {
  return run_to_end({DTCDUMP_PATH, "--live", "--format", format}, {"ALDL_PORT=" + sim.link()});
}

TEST(DtcdumpLive, PrintsOneSoundReplyWithItsTimeInEachFormat) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  struct Case {
    const char* format;
    std::vector<std::string> parts;
  } cases[] = {
      {"text", {"Nr:1  ab Byte 0  20", "  Abfrage 1\n", "34=Left rear wheel speed sensor"}},
      {"csv", {"slot1_code,", ",time,run,poll,sound\n1,0,1,1,34,5,87,2,95,", "+", ",,1,1\n"}},
      {"json",
       {"{\"type\":\"record\",\"record\":1,", "\"time_us\":1", "\"poll\":1", "\"sound\":true",
        "\"code\":34"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const testsupport::Outcome r = live(sim, c.format);
    EXPECT_EQ(r.code, 0) << r.err;
    for (const std::string& part : c.parts) EXPECT_NE(r.out.find(part), std::string::npos) << part;
    EXPECT_EQ(r.err, "");
  }
  // Each read left the line with mode 9, as every program does. The program may end before
  // the simulator has read its last frame, so the trace is awaited, not read at once.
  auto mode9s = [](const std::vector<testsupport::TraceLine>& t) {
    return std::count_if(t.begin(), t.end(), [](const auto& l) { return l.name == "mode9"; });
  };
  sim.wait_for_trace([&](const auto& t) { return mode9s(t) == 3 && t.back().name == "mode9"; });
  const auto trace = sim.trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(mode9s(trace), 3);
  EXPECT_EQ(trace.back().name, "mode9");
}

TEST(DtcdumpLive, TheTextLabelsFollowTheCatalogueInEnglish) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  const testsupport::Outcome r =
      run_to_end({DTCDUMP_PATH, "--live", "--lang", "en"},
                 {"ALDL_PORT=" + sim.link(), "DTCVIEW_LOCALEDIR=" DTCVIEW_LOCALE_BUILD_DIR});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* part : {"No:1  offset 0  20", "\n  occurred 5 times\n",
                           "  first occurred 87 starts ago,  last occurred 2 starts ago",
                           "\nlast stored ABS DTC:\n", "\nStatus at the last stored DTC:\n"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST(DtcdumpLive, NamesTheFaultOfASilentLineAndExits1) {
  SimProcess sim({"--silent"});
  ASSERT_TRUE(sim.ok());
  const testsupport::Outcome r = live(sim, "text");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(": no sound reply in 5 polls; the last: echo, no reply - the module is off"),
            std::string::npos)
      << r.err;
  // The message says 5 polls; the trace confirms that as many requests really went out. Counting
  // by name leaves other frames out.
  int polls = 0;
  for (const auto& t : sim.trace()) polls += t.name == "message4";
  EXPECT_EQ(polls, 5);
}

TEST(DtcdumpLive, RefusesWhileDatrakRecordsAndNamesIt) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  testsupport::ChildProcess datrak({DATRAK_PATH},
                                   {"ALDL_PORT=" + sim.link(), "ALDL_DRIVE_A=" + sim.dir()});
  ASSERT_TRUE(sim.wait_for_trace([](const auto& t) { return !t.empty(); }));
  const std::size_t before = sim.trace().size();
  const testsupport::Outcome r = live(sim, "text");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("in use by another program (datrak (pid"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("trying again"), std::string::npos) << r.err;
  // Where the recorder's view of the link is: not found from here, so where to look.
  EXPECT_NE(r.err.find("; if it is datrak, its view of the link is in abs_4.sta beside its log "
                       "(ALDL_DRIVE_A names the folder) and on dtcweb's page\n"),
            std::string::npos)
      << r.err;
  // Found beside the log this environment names: what it sees, from which file.
  const testsupport::Outcome beside = run_to_end(
      {DTCDUMP_PATH, "--live"}, {"ALDL_PORT=" + sim.link(), "ALDL_DRIVE_A=" + sim.dir()});
  EXPECT_EQ(beside.code, 1);
  EXPECT_NE(beside.err.find(") records from " + sim.link() + " and sees: "), std::string::npos)
      << beside.err;
  EXPECT_NE(beside.err.find("(from " + sim.dir() + "/abs_4.sta, which dtcweb shows too)\n"),
            std::string::npos)
      << beside.err;
  // datrak goes on recording (its next poll may reach the trace a moment later).
  EXPECT_TRUE(sim.wait_for_trace([&](const auto& t) { return t.size() > before; }))
      << sim.trace().size() << " frames, as before";
  datrak.signal(SIGTERM);
  EXPECT_EQ(datrak.wait_exit(), 0);
}

}  // namespace
