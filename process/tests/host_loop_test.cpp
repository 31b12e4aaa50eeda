#include "process/host_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace process {
namespace {

// Reads whatever a pipe holds, one byte per call of the sink, like the serial source does.
class PipeSource : public EventSource {
 public:
  PipeSource() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~PipeSource() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int poll_fd() const override { return fds_[0]; }
  void on_ready(short) override {
    char c;
    while (read(fds_[0], &c, 1) == 1) got += c;
  }
  void send(const std::string& s) {
    ASSERT_EQ(write(fds_[1], s.data(), s.size()), ssize_t(s.size()));
  }
  std::string got;

 private:
  int fds_[2];
};

TEST(HostLoop, DeliversReadyBytesAndStopsWhenDone) {
  MonotonicClock clock;
  HostLoop loop(clock);
  PipeSource src;
  loop.add(src);
  src.send("abc");
  EXPECT_TRUE(
      loop.wait_until([&] { return src.got.size() == 3; }, clock.now() + 5'000 * kNanosPerMilli));
  EXPECT_EQ(src.got, "abc");
}

TEST(HostLoop, DeadlineEndsTheWaitAndPendingBytesStillArrive) {
  MonotonicClock clock;
  HostLoop loop(clock);
  PipeSource src;
  loop.add(src);
  const Nanos start = clock.now();
  EXPECT_FALSE(loop.wait_until([] { return false; }, start + 30 * kNanosPerMilli));
  const Nanos took = clock.now() - start;
  EXPECT_GE(took, 30 * kNanosPerMilli);
  EXPECT_LT(took, 3'000 * kNanosPerMilli);  // generous: a loaded machine is slow, not wrong
  src.send("x");
  loop.pause_until(clock.now());  // an expired deadline still pumps once
  EXPECT_EQ(src.got, "x");
}

TEST(HostLoop, RemovedSourceIsNotCalled) {
  MonotonicClock clock;
  HostLoop loop(clock);
  PipeSource src;
  loop.add(src);
  loop.remove(src);
  src.send("z");
  loop.pump();
  EXPECT_EQ(src.got, "");
}

class SetClock : public Clock {
 public:
  Nanos now() const override { return t; }
  Nanos t = 1'000 * kNanosPerMilli;
};

TEST(HostLoop, AnswerOfADispatchThatWatchedASourceStandsForAMillisecond) {
  SetClock clock;
  HostLoop loop(clock);
  PipeSource watched, other;
  loop.add(watched);
  EXPECT_FALSE(loop.answered_recently(watched)) << "no dispatch yet";
  loop.pump();
  EXPECT_TRUE(loop.answered_recently(watched));
  EXPECT_FALSE(loop.answered_recently(other)) << "not in that dispatch";
  clock.t += kFreshAnswer - 1;
  EXPECT_TRUE(loop.answered_recently(watched));
  clock.t += 1;
  EXPECT_FALSE(loop.answered_recently(watched));
}

// A stop signal only marks the stop; the other of SIGTERM/SIGHUP still ends the program at once.
TEST(HostLoopDeathTest, StopSignalsMarkAStopInsteadOfEnding) {
  const auto run = [](int stop_signal, int sent) {
    MonotonicClock clock;
    HostLoop loop(clock);
    loop.catch_signals();
    loop.stop_on(stop_signal);
    raise(sent);
    loop.pump();
    std::_Exit(loop.stop_requested() ? 7 : 8);
  };
  EXPECT_EXIT(run(SIGTERM, SIGTERM), testing::ExitedWithCode(7), "");
  EXPECT_EXIT(run(SIGHUP, SIGHUP), testing::ExitedWithCode(7), "");
  EXPECT_EXIT(run(SIGTERM, SIGHUP), testing::ExitedWithCode(128 + SIGHUP), "");
}

// A routed signal runs its handler from the loop, once for several; taken back, the signal has
// its old action again and a byte still in the pipe for it is dropped, not taken for an end.
TEST(HostLoopDeathTest, RoutedSignalRunsItsHandlerFromTheLoopUntilTakenBack) {
  const auto run = [] {
    MonotonicClock clock;
    HostLoop loop(clock);
    loop.catch_signals();
    signal(SIGWINCH, SIG_IGN);
    int calls = 0;
    struct sigaction previous {};
    loop.route_signal(
        SIGWINCH, [&calls] { ++calls; }, &previous);
    raise(SIGWINCH);
    raise(SIGWINCH);
    const int before_pump = calls;
    loop.pump();
    if (before_pump != 0 || calls != 1) std::_Exit(1);
    raise(SIGWINCH);  // its byte waits in the pipe
    loop.unroute_signal(SIGWINCH, previous);
    loop.pump();
    struct sigaction now {};
    sigaction(SIGWINCH, nullptr, &now);
    std::_Exit(calls == 1 && now.sa_handler == SIG_IGN ? 7 : 2);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace process
