// datrak's clear desk on real sockets in a temporary folder, driven through the recorder's own
// loop: the requests that are refused at the door (a table), the decision between two polls,
// and the answer the next replies give.
#include "logger/clear_desk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/cannot_run.h"
#include "clearing/tests/frame_with_codes.h"
#include "testing/temp_dir.h"

namespace logger {
namespace {

using clearing::ClearAnswer;
using clearing::Outcome;
constexpr process::Nanos kSecond = 1'000'000'000;

using clearing::test_frames::frame_with;

// One end of a connection (or a pipe from a child), read inside the loop's waits.
class Reader final : public process::EventSource {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  ~Reader() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int poll_fd() const override { return closed ? -1 : fd_; }
  void on_ready(short /*revents*/) override {
    char buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN)) closed = true;
  }
  int fd() const { return fd_; }
  std::string got;
  bool closed = false;

 private:
  int fd_;
};

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class ClearDeskTest : public testing::Test {
 protected:
  ClearDeskTest() {
    ClearDeskOptions o;
    o.folder = tmp_.path() + "/run";
    o.clear_log_dir = tmp_.path() + "/state";
    o.journal = [this](const std::string& line) { journal_.push_back(line); };
    o.wall_clock = [] { return std::int64_t{1'700'000'100'000'000}; };
    o.uid = ::geteuid();
    o.gid = ::getegid();
    desk_ = std::make_unique<ClearDesk>(loop_, std::move(o));
  }

  // Sends `bytes` on a new connection and waits (in the loop, as datrak does) for the desk to
  // answer and close it.
  std::string ask(const std::string& bytes) {
    Reader r(connect_to(desk_->path()));
    EXPECT_GE(r.fd(), 0);
    if (!bytes.empty()) {
      EXPECT_EQ(::send(r.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(bytes.size()));
    }
    loop_.add(r);
    loop_.wait_until([&] { return r.closed; }, clock_.now() + 10 * kSecond);
    loop_.remove(r);
    return r.got;
  }

  // The latest sound record is `record`, just now.
  void sound(std::uint64_t record, const aldl::Message4Frame& f) {
    desk_->after_poll(f, record, 1'700'000'000'000'000, static_cast<std::uint32_t>(record), true,
                      clock_.now());
  }

  testsupport::TempDir tmp_;
  process::MonotonicClock clock_;
  process::HostLoop loop_{clock_};
  std::vector<std::string> journal_;
  std::unique_ptr<ClearDesk> desk_;
};

TEST(ClearDeskRefusal, OnlyAFreshReplyOfTheSameReport) {
  constexpr process::Nanos now = 100 * kSecond;
  SoundReport latest;
  latest.record = 60;
  latest.since = 50;  // records 50 to 60 all held this report
  latest.frame = frame_with(2);
  latest.at = now - kSecond;
  latest.wall_us = 1'700'000'000'000'000;
  struct Case {
    const char* what;
    std::uint64_t record;
    aldl::Message4Frame frame;
    process::Nanos at;
    std::optional<Outcome> refused;
  } cases[] = {
      {"the latest", 60, frame_with(2), latest.at, std::nullopt},
      {"an earlier record of the same report", 50, frame_with(2), latest.at, std::nullopt},
      {"a record before the report changed", 49, frame_with(2), latest.at, Outcome::kNewer},
      {"a record not yet written", 61, frame_with(2), latest.at, Outcome::kNewer},
      {"other bytes", 60, frame_with(1), latest.at, Outcome::kNewer},
      {"a reply exactly 2 s old", 60, frame_with(2), now - 2 * kSecond, std::nullopt},
      {"a reply older than 2 s", 60, frame_with(2), now - 2 * kSecond - 1, Outcome::kNoReply},
  };
  for (const Case& c : cases) {
    SoundReport l = latest;
    l.at = c.at;
    const auto r = refusal({c.record, c.frame, false}, l, now);
    ASSERT_EQ(r.has_value(), c.refused.has_value()) << c.what;
    if (!r) continue;
    EXPECT_EQ(r->outcome, *c.refused) << c.what;
    if (r->outcome == Outcome::kNewer) {
      EXPECT_EQ(r->record, 60u) << c.what;
      EXPECT_EQ(r->frame, frame_with(2)) << c.what;
    } else {
      EXPECT_EQ(r->time_us, latest.wall_us) << c.what;  // "no sound reply since ..."
    }
  }
  const auto none = refusal({1, frame_with(2), false}, SoundReport{}, now);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->outcome, Outcome::kNoReply);
  EXPECT_EQ(none->time_us, 0);  // none in this run
}

TEST_F(ClearDeskTest, RequestsThatAreNoneAreAnsweredAndClosed) {
  ASSERT_TRUE(desk_->open());
  struct stat st {};
  ASSERT_EQ(::stat(desk_->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  const std::string hex = clearing::frame_hex(frame_with(2));
  struct Case {
    const char* what;
    std::string bytes;
    std::string answer;
  } cases[] = {
      {"not a request", "hello\n", "malformed\n"},
      {"a bad record number", "clear x " + hex + "\n", "malformed\n"},
      {"a frame a byte short", "clear 5 " + hex.substr(2) + "\n", "malformed\n"},
      {"too long, without a line end", std::string(clearing::kRequestMost, 'c'), "too_long\n"},
      {"too long, its line end too late", std::string(200, 'c') + "\n", "too_long\n"},
      {"half a request, then nothing", "clear 5 ", "too_slow\n"},
      {"nothing at all", "", "too_slow\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.bytes), c.answer) << c.what;
  ASSERT_EQ(journal_.size(), 1 + std::size(cases));
  EXPECT_NE(journal_[1].find("Loeschanfrage von uid " + std::to_string(::geteuid())),
            std::string::npos)
      << journal_[1];
  EXPECT_NE(journal_[1].find("abgelehnt: keine Anfrage"), std::string::npos) << journal_[1];
  EXPECT_NE(journal_.back().find("zu langsam"), std::string::npos) << journal_.back();
  EXPECT_FALSE(desk_->busy());
}

TEST_F(ClearDeskTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) TESTSUPPORT_CANNOT_RUN("a peer of another user needs root to become one");
  ASSERT_TRUE(desk_->open());
  // The socket and its folders open to all, so that only the desk's own check stands between.
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((tmp_.path() + "/run").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(desk_->path().c_str(), 0666), 0);
  int to_parent[2];
  ASSERT_EQ(::pipe2(to_parent, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // nobody, with no group of ours.
    const gid_t none = 65534;
    if (::setgroups(1, &none) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    const int fd = connect_to(desk_->path());
    if (fd < 0) _exit(3);
    const std::string request =
        clearing::request_line({5, frame_with(2), false});
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char buf[128];
    ssize_t n = 0;
    if (::poll(&p, 1, 10'000) == 1) n = ::read(fd, buf, sizeof buf);
    if (n > 0) (void)!::write(to_parent[1], buf, static_cast<std::size_t>(n));
    _exit(0);
  }
  ::close(to_parent[1]);
  Reader r(to_parent[0]);
  loop_.add(r);
  loop_.wait_until([&] { return r.closed; }, clock_.now() + 10 * kSecond);
  loop_.remove(r);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(r.got, "another_user 65534\n");
  ASSERT_EQ(journal_.size(), 2u);
  EXPECT_NE(journal_[1].find("Loeschanfrage von uid 65534"), std::string::npos) << journal_[1];
  EXPECT_NE(journal_[1].find("abgelehnt: ein anderer Benutzer"), std::string::npos) << journal_[1];
  EXPECT_FALSE(desk_->busy());
}

TEST_F(ClearDeskTest, TheClearGoesOutBetweenPollsAndTheRepliesTell) {
  ASSERT_TRUE(desk_->open());
  sound(10, frame_with(3));
  // The request comes while a poll waits; it is only decided between two polls.
  Reader first(connect_to(desk_->path()));
  const std::string request = clearing::request_line({10, frame_with(3), false});
  ASSERT_EQ(::send(first.fd(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  loop_.add(first);
  loop_.wait_until([&] { return desk_->busy(); }, clock_.now() + 10 * kSecond);
  ASSERT_TRUE(desk_->busy());
  // A second request meanwhile is refused at once.
  EXPECT_EQ(ask(request), "busy\n");
  int sent = 0;
  EXPECT_TRUE(desk_->between_polls(clock_.now(), [&] { ++sent; }));
  EXPECT_EQ(sent, 1);
  // The clear record holds the report before the clear.
  const aldl::Message4Frame before = frame_with(3);
  EXPECT_EQ(testsupport::file_bytes(tmp_.path() + "/state/loeschprotokoll.dat"),
            std::string(before.begin(), before.end()));
  EXPECT_TRUE(first.got.empty());
  sound(11, frame_with(0));
  loop_.wait_until([&] { return first.closed; }, clock_.now() + 10 * kSecond);
  loop_.remove(first);
  EXPECT_EQ(first.got, "cleared 1700000100000000 3\n");
  EXPECT_NE(journal_.back().find(", fuer Datensatz 10: geloescht um "), std::string::npos)
      << journal_.back();
  EXPECT_NE(journal_.back().find("loeschprotokoll.dat"), std::string::npos) << journal_.back();
}

TEST_F(ClearDeskTest, RefusedBetweenPollsAndCodesStillStored) {
  ASSERT_TRUE(desk_->open());
  const auto one = [&](std::uint64_t record, const aldl::Message4Frame& f,
                       const std::function<void()>& between) {
    Reader r(connect_to(desk_->path()));
    const std::string request = clearing::request_line({record, f, false});
    EXPECT_EQ(::send(r.fd(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    loop_.add(r);
    loop_.wait_until([&] { return desk_->busy(); }, clock_.now() + 10 * kSecond);
    between();
    loop_.wait_until([&] { return r.closed; }, clock_.now() + 10 * kSecond);
    loop_.remove(r);
    return r.got;
  };
  int sent = 0;
  const auto send = [&] { ++sent; };
  // No sound reply in this run.
  EXPECT_EQ(one(1, frame_with(2), [&] { desk_->between_polls(clock_.now(), send); }),
            "no_reply 0\n");
  // A report that has changed since the question.
  sound(20, frame_with(2));
  sound(21, frame_with(3));
  EXPECT_EQ(one(20, frame_with(2), [&] { desk_->between_polls(clock_.now(), send); }),
            "newer 21 " + clearing::frame_hex(frame_with(3)) + "\n");
  // A reply gone stale by the time of the next gap between polls.
  EXPECT_EQ(one(21, frame_with(3),
                [&] { desk_->between_polls(clock_.now() + 3 * kSecond, send); }),
            "no_reply 1700000000000000\n");
  EXPECT_EQ(sent, 0);
  // The controller ignores the clear: three sound replies in a row still hold the codes.
  EXPECT_EQ(one(21, frame_with(3),
                [&] {
                  desk_->between_polls(clock_.now(), send);
                  for (std::uint64_t k = 22; k < 25; ++k) sound(k, frame_with(3));
                }),
            "still_stored 1700000100000000 3\n");
  EXPECT_EQ(sent, 1);
}

TEST_F(ClearDeskTest, AReportThatCannotBeKeptIsNotClearedUnlessAsked) {
  ClearDeskOptions o;
  o.folder = tmp_.path() + "/run";
  // The clear record's folder is a file: nothing can be kept there.
  testsupport::write_file(tmp_.path() + "/file", "x");
  o.clear_log_dir = tmp_.path() + "/file/dtcview";
  o.journal = [this](const std::string& line) { journal_.push_back(line); };
  o.uid = ::geteuid();
  o.gid = ::getegid();
  desk_ = std::make_unique<ClearDesk>(loop_, std::move(o));
  ASSERT_TRUE(desk_->open());
  for (const bool anyway : {false, true}) {
    sound(5, frame_with(1));
    Reader r(connect_to(desk_->path()));
    const std::string request = clearing::request_line({5, frame_with(1), anyway});
    ASSERT_EQ(::send(r.fd(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    loop_.add(r);
    loop_.wait_until([&] { return desk_->busy(); }, clock_.now() + 10 * kSecond);
    int sent = 0;
    EXPECT_EQ(desk_->between_polls(clock_.now(), [&] { ++sent; }), anyway);
    EXPECT_EQ(sent, anyway ? 1 : 0);
    if (anyway) sound(6, frame_with(0));
    loop_.wait_until([&] { return r.closed; }, clock_.now() + 10 * kSecond);
    loop_.remove(r);
    EXPECT_TRUE(r.got.starts_with(anyway ? "cleared " : "unrecorded " + tmp_.path() + "/file"))
        << r.got;
  }
  EXPECT_NE(journal_.back().find("ohne Bericht davor gesendet, wie verlangt"), std::string::npos)
      << journal_.back();
}

TEST_F(ClearDeskTest, AStaleSocketIsReplacedAndAnythingElseLeftAlone) {
  // A socket nobody answers (a recorder that died) is taken over.
  ASSERT_TRUE(desk_->open());
  const std::string path = desk_->path();
  const auto options = [this] {
    ClearDeskOptions o;
    o.folder = tmp_.path() + "/run";
    o.journal = [this](const std::string& l) { journal_.push_back(l); };
    return o;
  };
  {
    ClearDesk second(loop_, options());
    EXPECT_FALSE(second.open());  // the first one answers there
    EXPECT_NE(journal_.back().find("another datrak takes clear requests there"),
              std::string::npos);
  }
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);  // the second left the first one's socket
  desk_.reset();
  EXPECT_NE(::lstat(path.c_str(), &st), 0);  // removed at the end
  testsupport::write_file(path, "not a socket");
  ClearDesk third(loop_, options());
  EXPECT_FALSE(third.open());
  EXPECT_EQ(testsupport::file_bytes(path), "not a socket");
}

}  // namespace
}  // namespace logger
