// A log of an older recorder that appended behind a full disk's tail, end to end: datrak names
// where its records stop lining up and writes nothing into it, dtcdump reads it lined up again
// and names the stray bytes, and the copy that --realign writes is one datrak records to.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/sim_process.h"
#include "testing/temp_dir.h"
#include "testing/test_frame.h"

namespace {

using testsupport::run_to_end;

using testsupport::frame_bytes;
using testsupport::kFrameHex;
using testsupport::repeat;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OlderRecordersLog, DatrakNamesItDtcdumpReadsItAndTheRealignedCopyIsRecordedTo) {
  testsupport::TempDir tmp;
  const std::string old_dir = tmp.path() + "/misal";
  const std::string copy_dir = tmp.path() + "/copy";
  std::filesystem::create_directory(old_dir);
  std::filesystem::create_directory(copy_dir);
  // head -c 114 abs_4.dat; head -c 20 abs_4.dat; head -c 190 abs_4.dat
  const std::string log = repeat(frame_bytes(), 10);
  const std::string old_log = log.substr(0, 114) + log.substr(0, 20) + log.substr(0, 190);
  const std::string old_path = old_dir + "/abs_4.dat";
  testsupport::write_file(old_path, old_log);

  {
    testsupport::SimProcess sim({"--frame", kFrameHex});
    ASSERT_TRUE(sim.ok());
    testsupport::ChildProcess datrak({DATRAK_PATH},
                                     {"ALDL_PORT=" + sim.link(), "ALDL_DRIVE_A=" + old_dir});
    EXPECT_EQ(datrak.wait_exit(), 1) << datrak.err();
    EXPECT_NE(datrak.err().find(old_path + ": its records stop lining up at byte 114: 20 stray "
                                           "bytes, and the 5 whole replies behind them are "
                                           "displaced"),
              std::string::npos)
        << datrak.out() << datrak.err();
    sim.stop();
    EXPECT_TRUE(sim.trace().empty());  // nothing was sent on the line
  }
  EXPECT_EQ(testsupport::file_bytes(old_path), old_log);
  EXPECT_EQ(entries(old_dir), std::vector<std::string>{"abs_4.dat"});

  // Read lined up again: 8 records, the stray bytes named where they lie.
  const testsupport::Outcome text = run_to_end({DTCDUMP_PATH, "--lang", "en", old_path});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("damaged: 20 stray bytes at 114 of the file, no whole reply"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("No:8  offset 266"), std::string::npos);
  EXPECT_EQ(text.out.find("No:9"), std::string::npos);
  EXPECT_EQ(text.out.find("bad header"), std::string::npos);
  EXPECT_NE(text.err.find("the records stop lining up at byte 114"), std::string::npos) << text.err;

  const std::string copy_path = copy_dir + "/abs_4.dat";
  const testsupport::Outcome realigned =
      run_to_end({DTCDUMP_PATH, "--realign", old_path, copy_path});
  EXPECT_EQ(realigned.code, 0) << realigned.err;
  EXPECT_NE(realigned.err.find("left out: 20 stray bytes (20 at byte 114)"), std::string::npos)
      << realigned.err;
  const std::string lined = old_log.substr(0, 114) + old_log.substr(134);
  EXPECT_EQ(testsupport::file_bytes(copy_path), lined);
  // Never written over a file.
  EXPECT_EQ(run_to_end({DTCDUMP_PATH, "--realign", old_path, copy_path}).code, 1);
  EXPECT_EQ(testsupport::file_bytes(copy_path), lined);

  {
    testsupport::SimProcess sim({"--frame", kFrameHex});
    ASSERT_TRUE(sim.ok());
    testsupport::ChildProcess datrak({DATRAK_PATH},
                                     {"ALDL_PORT=" + sim.link(), "ALDL_DRIVE_A=" + copy_dir});
    ASSERT_TRUE(sim.wait_for_trace([](const auto& t) {
      return std::count_if(t.begin(), t.end(),
                           [](const auto& l) { return l.name == "message4"; }) >= 3;
    }));
    datrak.signal(SIGTERM);
    EXPECT_EQ(datrak.wait_exit(), 0) << datrak.err();
  }
  const std::string recorded = testsupport::file_bytes(copy_path);
  ASSERT_GT(recorded.size(), lined.size());
  EXPECT_EQ(recorded.substr(0, lined.size()), lined);
  EXPECT_EQ(recorded.size() % 38, 0u);
  EXPECT_EQ(recorded.substr(lined.size()),
            repeat(frame_bytes(), (recorded.size() - lined.size()) / 38));

  const testsupport::Outcome summary = run_to_end({DTCDUMP_PATH, "--lang", "en", "--summary", copy_path});
  EXPECT_EQ(summary.code, 0) << summary.err;
  EXPECT_NE(summary.out.find("records: " + std::to_string(recorded.size() / 38) + " ("),
            std::string::npos)
      << summary.out;
  EXPECT_NE(summary.out.find("damaged records: none"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("incomplete tail: none"), std::string::npos) << summary.out;
  EXPECT_EQ(summary.err, "");
}

}  // namespace
