// State folders under the ownership rule: real folders, links and owners in a fresh folder.
#include "files/state_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "files/file_replace.h"
#include "testing/temp_dir.h"

namespace files {
namespace {

constexpr uid_t kOther = 65534;  // nobody: a user that is not the one running

TEST(StateFolder, FoldersOnTheWayAndTheFolderItselfFollowTheOwnershipRule) {
  const bool root = ::geteuid() == 0;
  const struct Case {
    const char* name;
    bool needs_root;  // plants something of another user
    std::function<void(const std::string& t)> plant;
    const char* path;    // below the test's folder
    const char* failed;  // "" when it is taken
    const char* reason;
  } cases[] = {
      {"missing folders are made", false, [](const std::string&) {}, "a/b/c", "", ""},
      {"a sticky folder on the way", false,
       [](const std::string& t) {
         mkdir((t + "/tmp").c_str(), 0700);
         chmod((t + "/tmp").c_str(), 01777);
       },
       "tmp/mine", "", ""},
      {"our own link on the way", false,
       [](const std::string& t) {
         mkdir((t + "/real").c_str(), 0700);
         symlink((t + "/real").c_str(), (t + "/state").c_str());
       },
       "state/dtcview", "", ""},
      {"a folder on the way others may write", false,
       [](const std::string& t) {
         mkdir((t + "/open").c_str(), 0700);
         chmod((t + "/open").c_str(), 0777);
       },
       "open/dtcview", "open", "may be written by other users (mode 0777)"},
      {"the state folder others may write", false,
       [](const std::string& t) {
         mkdir((t + "/dtcview").c_str(), 0700);
         chmod((t + "/dtcview").c_str(), 0770);
       },
       "dtcview", "dtcview", "may be written by other users (mode 0770)"},
      {"a sticky state folder is still others'", false,
       [](const std::string& t) {
         mkdir((t + "/dtcview").c_str(), 0700);
         chmod((t + "/dtcview").c_str(), 01777);
       },
       "dtcview", "dtcview", "may be written by other users (mode 1777)"},
      {"a file in the way", false,
       [](const std::string& t) { testsupport::write_file(t + "/file", "x"); }, "file/dtcview/x",
       "file/dtcview", "not a directory"},
      {"a 0777 state folder of another user", true,
       [](const std::string& t) {
         mkdir((t + "/dtcview").c_str(), 0700);
         chmod((t + "/dtcview").c_str(), 0777);
         chown((t + "/dtcview").c_str(), kOther, kOther);
       },
       "dtcview", "dtcview", "belongs to another user (uid 65534)"},
      {"a link of another user at the parent", true,
       [](const std::string& t) {
         mkdir((t + "/theirs").c_str(), 0700);
         symlink((t + "/theirs").c_str(), (t + "/state").c_str());
         lchown((t + "/state").c_str(), kOther, kOther);
       },
       "state/dtcview", "state", "is a symbolic link of another user (uid 65534), not followed"},
      {"a folder of another user on the way", true,
       [](const std::string& t) {
         mkdir((t + "/home").c_str(), 0755);
         chown((t + "/home").c_str(), kOther, kOther);
       },
       "home/dtcview", "home", "belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !root) {
      if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
        ADD_FAILURE() << c.name << ": needs root to plant a file of another user";
      continue;
    }
    testsupport::TempDir t;
    c.plant(t.path());
    const StateFolder f = make_state_folder(t.path() + "/" + c.path);
    if (*c.failed == '\0') {
      EXPECT_EQ(f.failed, "") << c.name << ": " << f.reason;
      struct stat st {};
      ASSERT_EQ(stat((t.path() + "/" + c.path).c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
      EXPECT_EQ(st.st_mode & 077, 0u) << c.name;
    } else {
      EXPECT_EQ(f.failed, t.path() + "/" + c.failed) << c.name;
      EXPECT_EQ(f.reason, c.reason) << c.name;
      EXPECT_NE(f.error, 0) << c.name;
    }
  }
}

TEST(StateFolder, AStateFileIsARegularFileOnlyItsOwnerMayWrite) {
  struct stat st {};
  st.st_uid = ::geteuid();
  const struct {
    mode_t mode;
    uid_t uid;
    const char* problem;
  } cases[] = {
      {S_IFREG | 0600, st.st_uid, ""},
      {S_IFREG | 0644, st.st_uid, ""},
      {S_IFREG | 0600, 0, ""},
      {S_IFREG | 0620, st.st_uid, "may be written by other users (mode 0620)"},
      {S_IFREG | 0602, st.st_uid, "may be written by other users (mode 0602)"},
      {S_IFREG | 0600, kOther, "belongs to another user (uid 65534)"},
      {S_IFIFO | 0600, st.st_uid, "is not a regular file"},
  };
  for (const auto& c : cases) {
    st.st_mode = c.mode;
    st.st_uid = c.uid;
    EXPECT_EQ(state_file_problem(st), c.problem) << std::oct << c.mode << " " << c.uid;
  }
}

// The folder held once checked: a file replaced in it lands there, even when its path names
// another folder meanwhile (swapped for a link to elsewhere); a relative path works too.
TEST(StateFolder, AHeldFolderIsTheOneWrittenWhateverItsPathNamesLater) {
  testsupport::TempDir t;
  char was[4096];
  ASSERT_NE(::getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  int held = -1;
  const StateFolder r = make_state_folder("s/van", held);
  EXPECT_EQ(r.failed, "") << r.reason;
  ASSERT_GE(held, 0);
  ASSERT_EQ(::rename("s/van", "s/moved"), 0);
  ASSERT_EQ(::mkdir("elsewhere", 0700), 0);
  ASSERT_EQ(::symlink("../elsewhere", "s/van"), 0);
  FileReplacement out(held, "place");
  ASSERT_EQ(out.error(), 0);
  ASSERT_EQ(::write(out.fd(), "x\n", 2), 2);
  EXPECT_EQ(out.commit(), 0);
  ::close(held);
  EXPECT_EQ(::access("s/moved/place", F_OK), 0);
  EXPECT_NE(::access("elsewhere/place", F_OK), 0);
  int none = 7;
  EXPECT_NE(make_state_folder("s/moved/place/x", none).failed, "");
  EXPECT_EQ(none, -1);
  ASSERT_EQ(::chdir(was), 0);
}

}  // namespace
}  // namespace files
