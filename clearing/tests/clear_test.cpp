// The record before a clear and the check that it took.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "drive/time_index.h"
#include "testing/cannot_run.h"
#include "clearing/clear_check.h"
#include "clearing/clear_log.h"
#include "clearing/tests/frame_with_codes.h"

namespace clearing {
namespace {

constexpr process::Nanos kSecond = 1'000'000'000;

using clearing::test_frames::frame_with;

TEST(ClearCheck, StoredCodesAreTheSlotsAndALastCodeOfItsOwn) {
  EXPECT_EQ(stored_code_count(frame_with(0)), 0);
  EXPECT_EQ(stored_code_count(frame_with(3)), 3);
  aldl::Message4Frame sixth = frame_with(5);
  sixth[33] = 0x44;  // a sixth code, stored after the first five
  EXPECT_EQ(stored_code_count(sixth), 6);
}

TEST(ClearCheck, TheNextSoundRepliesTell) {
  using Stage = ClearCheck::Stage;
  using Reply = std::optional<aldl::Message4Frame>;
  struct Case {
    const char* name;
    std::vector<std::pair<Reply, process::Nanos>> polls;
    Stage stage;
    int codes;
  } cases[] = {
      {"the first reply is empty", {{frame_with(0), 1}}, Stage::kGone, 3},
      {"one old reply, then empty", {{frame_with(3), 1}, {frame_with(0), 2}}, Stage::kGone, 3},
      {"three replies with codes",
       {{frame_with(3), 1}, {frame_with(3), 2}, {frame_with(2), 3}},
       Stage::kStillStored,
       2},
      {"two polls, nothing sound yet", {{{}, 1}, {{}, 2}}, Stage::kWaiting, 3},
      {"nothing within the wait", {{{}, 1}, {{}, 5 * kSecond}}, Stage::kNoReply, 3},
      {"codes, then silence", {{frame_with(1), 1}, {{}, 6 * kSecond}}, Stage::kStillStored, 1},
  };
  for (const Case& c : cases) {
    ClearCheck check;
    check.start(frame_with(3), 0);
    EXPECT_EQ(check.stage(), Stage::kWaiting);
    for (const auto& [reply, at] : c.polls) check.poll(reply, at);
    EXPECT_EQ(check.stage(), c.stage) << c.name;
    EXPECT_EQ(check.codes(), c.codes) << c.name;
  }
  ClearCheck unknown;
  unknown.start(std::nullopt, 0);
  unknown.poll(frame_with(0), 1);
  EXPECT_EQ(unknown.stage(), Stage::kGone);
  EXPECT_EQ(unknown.codes(), -1);
}

TEST(ClearLog, FolderFromTheEnvironment) {
  EXPECT_EQ(clear_log_directory("/st", "/home/m"), "/st/dtcview");
  EXPECT_EQ(clear_log_directory("relative", "/home/m/"), "/home/m/.local/state/dtcview");
  EXPECT_EQ(clear_log_directory(nullptr, "/home/m"), "/home/m/.local/state/dtcview");
  EXPECT_EQ(clear_log_directory("", nullptr), "");
  EXPECT_EQ(home_shortened("/home/m/.local/x", "/home/m"), "~/.local/x");
  EXPECT_EQ(home_shortened("/home/mx/y", "/home/m"), "/home/mx/y");
  EXPECT_EQ(home_shortened("/srv/y", nullptr), "/srv/y");
}

class TempFolder {
 public:
  TempFolder() {
    std::string t = (std::filesystem::temp_directory_path() / "clear_XXXXXX").string();
    if (mkdtemp(t.data())) path_ = t;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two clears: two records and two entries, each clear its own number, the folders private.
TEST(ClearLog, EachClearAppendsItsRecordAndEntry) {
  TempFolder t;
  const std::string dir = t.path() + "/state/dtcview";
  const aldl::Message4Frame a = frame_with(3), b = frame_with(1);
  const ClearRecord r1 = record_before_clear(dir, a, 1'700'000'000'000'000, 12);
  ASSERT_TRUE(r1.stored) << r1.reason;
  EXPECT_TRUE(r1.timed) << r1.reason;
  EXPECT_EQ(r1.path, dir + "/loeschprotokoll.dat");
  ASSERT_TRUE(record_before_clear(dir, b, 1'700'000'100'000'000, 40).timed);
  const std::string log = bytes_of(r1.path);
  ASSERT_EQ(log.size(), 76u);
  EXPECT_EQ(log.substr(0, 38), std::string(a.begin(), a.end()));
  EXPECT_EQ(log.substr(38), std::string(b.begin(), b.end()));
  const std::string index = bytes_of(dir + "/loeschprotokoll.tim");
  const auto entries = drive::decode_time_entries(
      {reinterpret_cast<const std::uint8_t*>(index.data()), index.size()});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (drive::TimeEntry{1'700'000'000'000'000, 1, 12}));
  EXPECT_EQ(entries[1], (drive::TimeEntry{1'700'000'100'000'000, 2, 40}));
  for (const std::string& d : {t.path() + "/state", dir}) {
    struct stat st {};
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
}

// Nothing is written through a link of another user, and a folder that cannot be made names
// itself.
TEST(ClearLog, FailuresNameTheFolderOrFileAndStoreNothing) {
  TempFolder t;
  const aldl::Message4Frame f = frame_with(2);
  std::ofstream(t.path() + "/file") << "x";
  const ClearRecord not_dir = record_before_clear(t.path() + "/file/dtcview", f, 1, 1);
  EXPECT_FALSE(not_dir.stored);
  EXPECT_EQ(not_dir.path, t.path() + "/file/dtcview");
  EXPECT_EQ(not_dir.reason, "not a directory");

  // A file at the clear log's name that is no log is named and left as it is.
  std::filesystem::create_directory(t.path() + "/notes");
  const std::string notes = t.path() + "/notes/loeschprotokoll.dat";
  std::ofstream(notes) << "Auftrag 4711: Kunde ruft an\n";
  const ClearRecord no_log = record_before_clear(t.path() + "/notes", f, 1, 1);
  EXPECT_FALSE(no_log.stored);
  EXPECT_EQ(no_log.reason,
            "it is no log (its last bytes are neither replies nor what a power cut leaves)");
  std::ifstream in(notes);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Auftrag 4711: Kunde ruft an\n");

  const uid_t other = ::geteuid() == 0 ? 1000 : 0;  // a user that is not the one running
  std::filesystem::create_directory(t.path() + "/elsewhere");
  std::filesystem::create_directory_symlink(t.path() + "/elsewhere", t.path() + "/linked");
  const bool can_chown = ::lchown((t.path() + "/linked").c_str(), other, other) == 0;
  std::filesystem::create_directory(t.path() + "/real");
  std::filesystem::create_symlink(t.path() + "/target", t.path() + "/real/loeschprotokoll.dat");
  if (!can_chown || ::lchown((t.path() + "/real/loeschprotokoll.dat").c_str(), other, other) != 0)
    TESTSUPPORT_CANNOT_RUN("links of another user need root");
  EXPECT_FALSE(record_before_clear(t.path() + "/linked", f, 1, 1).stored);
  const ClearRecord linked_file = record_before_clear(t.path() + "/real", f, 1, 1);
  EXPECT_FALSE(linked_file.stored);
  EXPECT_NE(linked_file.reason.find("symbolic link of another user"), std::string::npos)
      << linked_file.reason;
  EXPECT_FALSE(std::filesystem::exists(t.path() + "/target"));
  EXPECT_TRUE(std::filesystem::is_empty(t.path() + "/elsewhere"));
}

// Another user's state folder, open to all, or their link at the parent of dtcview/: the clear
// is not recorded there.
TEST(ClearLog, AStateFolderOfAnotherUserIsNotWritten) {
  if (::geteuid() != 0) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
      ADD_FAILURE() << "needs root to plant a folder of another user";
    GTEST_SKIP() << "needs root to plant a folder of another user";
  }
  TempFolder t;
  const aldl::Message4Frame f = frame_with(2);
  const std::string theirs = t.path() + "/theirs";
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  std::filesystem::create_directory(t.path() + "/elsewhere");
  std::filesystem::create_directory_symlink(t.path() + "/elsewhere", t.path() + "/state");
  ASSERT_EQ(::lchown((t.path() + "/state").c_str(), 65534, 65534), 0);
  const struct {
    std::string dir;
    std::string failed;
    const char* reason;
  } cases[] = {
      {theirs, theirs, "belongs to another user (uid 65534)"},
      {t.path() + "/state/dtcview", t.path() + "/state",
       "is a symbolic link of another user (uid 65534), not followed"},
  };
  for (const auto& c : cases) {
    const ClearRecord r = record_before_clear(c.dir, f, 1, 1);
    EXPECT_FALSE(r.stored) << c.dir;
    EXPECT_EQ(r.path, c.failed);
    EXPECT_EQ(r.reason, c.reason);
  }
  EXPECT_TRUE(std::filesystem::is_empty(theirs));
  EXPECT_TRUE(std::filesystem::is_empty(t.path() + "/elsewhere"));
}

}  // namespace
}  // namespace clearing
