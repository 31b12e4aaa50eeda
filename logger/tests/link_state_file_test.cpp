// The link-state file is written on changes only, a fault at most once a second, a recovery at
// once.
#include "logger/link_state_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace logger {
namespace {

drive::LinkState with(drive::LinkCondition link, aldl::Verdict fault = aldl::Verdict::kOk) {
  drive::LinkState s;
  s.link = link;
  s.fault = fault;
  return s;
}

TEST(LinkStateFile, AFaultWaitsForItsSecondARecoveryDoesNot) {
  using drive::LinkCondition;
  testsupport::TempDir tmp;
  const std::string path = tmp.path() + "/abs_4.sta";
  auto on_disk = [&] {
    const drive::LinkStateRead r = drive::read_link_state(path);
    return r.state ? drive::link_text(*r.state) : std::string("none");
  };
  constexpr process::Nanos ms = process::kNanosPerMilli;
  LinkStateFile file;
  ASSERT_EQ(file.start(path, with(LinkCondition::kWaiting), 0), 0);
  EXPECT_EQ(on_disk(), "waiting for the first reply");
  const struct {
    const char* what;
    process::Nanos at;
    std::optional<drive::LinkState> update;  // nullopt: a poll without a change
    const char* on_disk;
  } steps[] = {
      {"sound at once", 100 * ms, with(LinkCondition::kSound), "sound replies"},
      {"a fault within the second waits", 300 * ms,
       with(LinkCondition::kFault, aldl::Verdict::kReplyCutShort), "sound replies"},
      {"another meanwhile replaces it", 600 * ms,
       with(LinkCondition::kFault, aldl::Verdict::kEchoNoReply), "sound replies"},
      {"still within the second", 1'099 * ms, std::nullopt, "sound replies"},
      {"its second has come: the state by then", 1'100 * ms, std::nullopt, "echo, no reply"},
      {"sound again at once", 1'200 * ms, with(LinkCondition::kSound), "sound replies"},
      {"nothing pending, nothing written", 5'000 * ms, std::nullopt, "sound replies"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(s.update ? file.update(*s.update, s.at) : file.tick(s.at), 0) << s.what;
    EXPECT_EQ(on_disk(), s.on_disk) << s.what;
  }
  drive::LinkState ended = with(LinkCondition::kSound);
  ended.recorder = drive::RecorderState::kEnded;
  EXPECT_EQ(file.finish(ended), 0);
  EXPECT_EQ(drive::read_link_state(path).state->recorder, drive::RecorderState::kEnded);
}

}  // namespace
}  // namespace logger
