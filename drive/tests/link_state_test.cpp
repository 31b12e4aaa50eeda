#include "drive/link_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/temp_dir.h"

namespace drive {
namespace {

LinkState cut_short() {
  LinkState s;
  s.pid = 4242;
  s.device = "/dev/ttyUSB0";
  s.run = 7;
  s.started_us = 1'767'132'000'000'000;
  s.records_before = 120;
  s.link = LinkCondition::kFault;
  s.fault = aldl::Verdict::kReplyCutShort;
  s.reply_bytes = 30;
  s.since_us = 1'767'132'120'000'000;
  s.last_sound_us = 1'767'132'119'950'000;
  return s;
}

TEST(LinkState, NameBesideTheLog) {
  EXPECT_EQ(link_state_name("abs_4.dat"), "abs_4.sta");
  EXPECT_EQ(link_state_name("/var/lib/datrak/ttyUSB0/ABS_4.DAT"), "ABS_4.sta");
  EXPECT_EQ(link_state_name("fahrt"), "fahrt.sta");
}

TEST(LinkState, EveryStateReadsBackAsWrittenAndIsNamedAsTheProbeNamesIt) {
  LinkState ended = cut_short();
  ended.recorder = RecorderState::kEnded;
  ended.link = LinkCondition::kSound;
  ended.ended_us = 1'767'132'999'000'000;
  LinkState checksum = cut_short();
  checksum.fault = aldl::Verdict::kBadChecksum;
  LinkState silent = cut_short();
  silent.fault = aldl::Verdict::kEchoNoReply;
  LinkState waiting;  // records_before unknown, as an older datrak wrote it
  LinkState gone = cut_short();
  gone.link = LinkCondition::kNoDevice;
  const struct {
    LinkState state;
    const char* text;
  } cases[] = {
      {cut_short(), "reply cut short after 30 bytes"},
      {checksum, "bad checksum"},
      {silent, "echo, no reply"},
      {waiting, "waiting for the first reply"},
      {gone, "no device"},
      {ended, "sound replies"},
  };
  for (const auto& c : cases) {
    const std::string file = format_link_state(c.state);
    EXPECT_NE(file.find("text = " + std::string(c.text) + "\n"), std::string::npos) << file;
    EXPECT_EQ(link_text(c.state), c.text);
    const std::optional<LinkState> back = parse_link_state(file);
    ASSERT_TRUE(back.has_value()) << file;
    // The bytes of a cut reply mean something only with that fault.
    LinkState expected = c.state;
    if (expected.link != LinkCondition::kFault || expected.fault != aldl::Verdict::kReplyCutShort)
      expected.reply_bytes = 0;
    if (expected.link != LinkCondition::kFault) expected.fault = aldl::Verdict::kOk;
    EXPECT_EQ(*back, expected) << file;
  }
}

TEST(LinkState, TextThatIsNoStateFileIsRefused) {
  const struct {
    const char* what;
    std::string text;
    bool taken;
  } cases[] = {
      {"the smallest", "recorder = recording\nlink = sound\n", true},
      {"comments, blanks, CR LF and unknown keys",
       "# x\r\n\n recorder=ended \r\nlink = waiting\nmood = 3\n", true},
      {"no link line", "recorder = recording\n", false},
      {"no recorder line", "link = sound\n", false},
      {"an unknown link", "recorder = recording\nlink = fine\n", false},
      {"a fault without its verdict", "recorder = recording\nlink = fault\n", false},
      {"ok is no fault", "recorder = recording\nlink = fault\nfault = ok\n", false},
      {"a verdict of another state", "recorder = recording\nlink = sound\nfault = no_echo\n",
       false},
      {"a line without '='", "recorder = recording\nlink = sound\nhello\n", false},
      {"a number that is none", "recorder = recording\nlink = sound\nrun = 7x\n", false},
      {"a negative run", "recorder = recording\nlink = sound\nrun = -1\n", false},
      {"records before that are no number",
       "recorder = recording\nlink = sound\nrecords_before = -3\n", false},
      {"more bytes than a reply has",
       "recorder = recording\nlink = fault\nfault = "
       "reply_cut_short\nreply_bytes = 38\n",
       false},
      {"a log's bytes", std::string("\xF9\x78\x01\x04", 4) + std::string(34, '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_link_state(c.text).has_value(), c.taken) << c.what;
}

TEST(LinkState, WrittenWholeAndReadOnlyFromARegularFile) {
  testsupport::TempDir tmp;
  const std::string path = tmp.path() + "/abs_4.sta";
  EXPECT_EQ(read_link_state(path).error, ENOENT);
  ASSERT_EQ(write_link_state(path, cut_short()), 0);
  LinkState next = cut_short();
  next.link = LinkCondition::kSound;
  ASSERT_EQ(write_link_state(path, next), 0);
  const LinkStateRead r = read_link_state(path);
  ASSERT_TRUE(r.state.has_value()) << r.error;
  EXPECT_EQ(r.state->link, LinkCondition::kSound);
  // Only the file itself stands in the folder: no partial file is left beside it.
  EXPECT_EQ(testsupport::file_bytes(path), format_link_state(next));

  const std::string fifo = tmp.path() + "/fifo.sta";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_link_state(fifo).error, EINVAL);  // and it did not hang on the pipe
  const std::string big = tmp.path() + "/big.sta";
  testsupport::write_file(
      big, format_link_state(next) + "# " + std::string(kMaxLinkStateBytes, 'x') + "\n");
  EXPECT_EQ(read_link_state(big).error, EINVAL);
  const std::string log = tmp.path() + "/abs_4.dat";
  testsupport::write_file(log, std::string(38, '\0'));
  EXPECT_EQ(read_link_state(log).error, EINVAL);
  // Under the log's owner: the recorder's file only, never another user's at the name.
  EXPECT_TRUE(read_link_state(path, geteuid()).state.has_value());
  EXPECT_EQ(read_link_state(path, geteuid() + 1).error, EPERM);
  EXPECT_FALSE(read_link_state(path, geteuid() + 1).state.has_value());
}

TEST(LinkState, AnotherUsersLinkAtTheNameIsNotFollowed) {
  if (geteuid() != 0) {
    if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true")
      ADD_FAILURE() << "needs root to plant a link of another user";
    return;
  }
  testsupport::TempDir tmp;
  const std::string secret = tmp.path() + "/secret";
  ASSERT_EQ(write_link_state(secret, cut_short()), 0);
  const std::string own = tmp.path() + "/own.sta";
  ASSERT_EQ(::symlink(secret.c_str(), own.c_str()), 0);
  EXPECT_TRUE(read_link_state(own).state.has_value()) << "a link of root's own is followed";
  const std::string planted = tmp.path() + "/abs_4.sta";
  ASSERT_EQ(::symlink(secret.c_str(), planted.c_str()), 0);
  ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
  const LinkStateRead r = read_link_state(planted);
  EXPECT_FALSE(r.state.has_value());
  EXPECT_EQ(r.error, EPERM);
}

TEST(LinkState, JsonNamesTheFaultAndItsTimes) {
  LinkState s = cut_short();
  s.device = "/dev/tty\"x";
  EXPECT_EQ(link_state_json(s),
            "{\"recorder\":\"recording\",\"pid\":4242,\"device\":\"/dev/tty\\\"x\",\"run\":7,"
            "\"started_us\":1767132000000000,\"link\":\"fault\",\"fault\":\"reply_cut_short\","
            "\"reply_bytes\":30,\"text\":\"reply cut short after 30 bytes\","
            "\"since_us\":1767132120000000,\"last_sound_us\":1767132119950000}");
  s.recorder = RecorderState::kEnded;
  s.link = LinkCondition::kSound;
  s.ended_us = 5;
  EXPECT_EQ(link_state_json(s),
            "{\"recorder\":\"ended\",\"pid\":4242,\"device\":\"/dev/tty\\\"x\",\"run\":7,"
            "\"started_us\":1767132000000000,\"link\":\"sound\",\"text\":\"sound replies\","
            "\"since_us\":1767132120000000,\"last_sound_us\":1767132119950000,\"ended_us\":5}");
}

TEST(LinkState, ADeviceNameCannotAddALine) {
  LinkState s = cut_short();
  s.device = "/dev/x\nlink = sound";
  const std::optional<LinkState> back = parse_link_state(format_link_state(s));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->link, LinkCondition::kFault);
  EXPECT_EQ(back->device, "/dev/x?link = sound");
}

}  // namespace
}  // namespace drive
