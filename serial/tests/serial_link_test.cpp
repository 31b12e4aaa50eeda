// SerialLink end to end: a real pseudo-terminal at 8192 baud with the simulated module on it.
#include "serial/serial_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/sim_process.h"

namespace serial {
namespace {

using testsupport::SimProcess;
using testsupport::TraceLine;

constexpr double kTickMs = 1000.0 / 18.2065;

class FakeKeys : public aldl::KeyProbe {
 public:
  bool key_waiting() override { return waiting; }
  bool waiting = false;
};

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The kernel's calls, with the time of every write kept.
class TimedWrites : public SerialSyscalls {
 public:
  ssize_t write(int fd, const void* buffer, std::size_t length) override {
    const ssize_t n = SerialSyscalls::write(fd, buffer, length);
    if (n > 0) sent_ms.push_back(testsupport::monotonic_ms());
    return n;
  }
  std::vector<double> sent_ms;
};

// One program's view of the line: its loop, receiver, keys, console and messages.
struct Program {
  explicit Program(const std::string& device, bool logger = false, SerialSyscalls* sys = nullptr)
      : receiver(logger ? aldl::FrameReceiver::logger() : aldl::FrameReceiver::viewer()) {
    setenv("ALDL_PORT", device.c_str(), 1);
    SerialLinkOptions o;
    o.write_label_line = [this](std::string_view l) { console += std::string(l) + "\n"; };
    o.write_line_end = [this] { console += "<line end>"; };
    o.last_exit_step = [this] { console += "<last step>"; };
    o.program_name = "test";
    o.syscalls = sys;
    o.report = [this](const std::string& line) { reports.push_back(line); };
    link = std::make_unique<SerialLink>(loop, receiver, keys, o);
    link->select_com_port('1');
    link->open_serial_link();
  }
  // Milliseconds one poll took.
  double poll(const aldl::PollSettings& s) {
    const double t0 = testsupport::monotonic_ms();
    link->poll_message4(s);
    return testsupport::monotonic_ms() - t0;
  }

  process::MonotonicClock clock;
  process::HostLoop loop{clock};
  aldl::FrameReceiver receiver;
  FakeKeys keys;
  std::string console;
  std::vector<std::string> reports;
  std::unique_ptr<SerialLink> link;
};

std::vector<std::string> names(const std::vector<TraceLine>& trace) {
  std::vector<std::string> n;
  for (const auto& t : trace) n.push_back(t.name);
  return n;
}

TEST(SerialLink, PollCapturesTheModulesFrameWithEitherProgramsSettings) {
  const std::string frame =
      "F9 78 01 04 01 02 03 04 05 06 07 08 09 11 22 33 44 55 FE FD FC FB FA F0 E0 D0 C0 B0 "
      "FF FF FF FF FF 44 41 20 FD 10";
  SimProcess sim({"--frame", frame});
  ASSERT_TRUE(sim.ok());
  for (bool logger : {false, true}) {
    Program p(sim.link(), logger);
    EXPECT_EQ(p.console, "COM1\n");
    EXPECT_EQ(p.link->device_path(), sim.link());
    ASSERT_TRUE(p.link->line_open()) << (p.reports.empty() ? "" : p.reports[0]);
    p.poll(logger ? aldl::kLoggerPollSettings : aldl::kViewerPollSettings);
    ASSERT_EQ(p.receiver.write_index(), 38);
    const aldl::Message4Frame got = p.receiver.frame_copy();
    TraceLine as_line;
    as_line.bytes.assign(got.begin(), got.end());
    EXPECT_EQ(as_line.hex(), frame);
    EXPECT_TRUE(p.reports.empty());
  }
}

// The last poll's exchange is recorded as the judge reads it, and line bytes can be set aside
// (the viewer's replay) without reaching the receiver.
TEST(SerialLink, RecordsTheExchangeForTheJudgeAndDropsLineBytesOnRequest) {
  SimProcess sim({"--bad-checksum"});
  ASSERT_TRUE(sim.ok());
  Program p(sim.link());
  p.poll(aldl::kViewerPollSettings);
  ASSERT_EQ(p.receiver.write_index(), 38);
  const aldl::ProbeRecord& r = p.link->last_exchange();
  EXPECT_EQ(r.sent.size(), 9u);
  EXPECT_TRUE(r.line_open);
  const aldl::Judgement j = aldl::judge_probe(r, false);
  EXPECT_EQ(j.verdict, aldl::Verdict::kBadChecksum);
  EXPECT_TRUE(j.echo_heard);

  p.receiver.mark_frame_present();
  p.link->set_line_bytes_dropped(true);
  p.link->send_frame(aldl::kClearCodesFrame);  // its echo comes back: four line bytes
  p.loop.wait_until([&] { return p.link->dropped_line_bytes() >= 4; },
                    p.clock.now() + 5'000 * process::kNanosPerMilli);
  EXPECT_EQ(p.link->dropped_line_bytes(), 4u);
  EXPECT_EQ(p.receiver.write_index(), 38);  // the marker stands
}

TEST(SerialLink, LineCarriesExactlyThePollsFramesInOrderWithThePauseBetween) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  TimedWrites writes;
  Program p(sim.link(), false, &writes);
  p.poll(aldl::kViewerPollSettings);
  EXPECT_EQ(p.receiver.write_index(), 38);
  // busy_pause(10) lies between mode 8 and the request: at least 15 ms, generous above.
  ASSERT_EQ(writes.sent_ms.size(), 2u);
  EXPECT_GE(writes.sent_ms[1] - writes.sent_ms[0], 15.0);
  EXPECT_LT(writes.sent_ms[1] - writes.sent_ms[0], 1'000.0);
  p.link->send_frame(aldl::kClearCodesFrame);
  p.link->busy_pause(10);
  p.link->send_frame(aldl::kMode9Frame);
  ASSERT_TRUE(sim.wait_for_trace([](const auto& t) { return t.size() >= 4; }));
  const auto trace = sim.trace();
  ASSERT_EQ(names(trace), (std::vector<std::string>{"mode8", "message4", "clear", "mode9"}));
  EXPECT_EQ(trace[0].hex(), "F4 56 08 AE");
  EXPECT_EQ(trace[1].hex(), "F9 57 01 04 AB");
  EXPECT_EQ(trace[2].hex(), "F9 56 0A A7");
  EXPECT_EQ(trace[3].hex(), "F4 56 09 AD");
  // After the clear the module's memory is empty.
  p.poll(aldl::kViewerPollSettings);
  ASSERT_EQ(p.receiver.write_index(), 38);
  EXPECT_EQ(p.receiver.frame_copy()[13], 0xFF);
  EXPECT_EQ(p.receiver.frame_copy()[33], 0xFF);
}

TEST(SerialLink, SilentModuleTimesOutAfterTheTickLimit) {
  SimProcess sim({"--silent"});
  ASSERT_TRUE(sim.ok());
  struct Case {
    aldl::PollSettings settings;
    bool logger;
  };
  for (const Case& c :
       {Case{aldl::kViewerPollSettings, false}, Case{aldl::kLoggerPollSettings, true}}) {
    Program p(sim.link(), c.logger);
    const double took = p.poll(c.settings);
    EXPECT_EQ(p.receiver.write_index(), 0);
    // 15 ms pause + (limit - 1) to limit tick periods; the upper bound is generous for slow runs.
    EXPECT_GE(took, 15.0 + (c.settings.tick_limit - 1) * kTickMs - 1.0);
    EXPECT_LT(took, 15.0 + c.settings.tick_limit * kTickMs + 2'000.0);
    EXPECT_EQ(p.link->tick_count(), c.settings.tick_limit);
  }
}

// The poll first looks at the line when this line's replies have been over: a slow adapter's
// replies and a quick one's are captured whole poll after poll.
TEST(SerialLink, RepliesOfEveryPaceAreCapturedWholePollAfterPoll) {
  for (const char* delay : {"100", "2"}) {
    SCOPED_TRACE(delay);
    SimProcess sim({"--reply-delay", delay});
    ASSERT_TRUE(sim.ok());
    Program p(sim.link(), true);
    for (int poll = 0; poll < 4; ++poll) {
      p.poll(aldl::kLoggerPollSettings);
      EXPECT_EQ(p.receiver.write_index(), 38) << "poll " << poll;
      EXPECT_EQ(aldl::judge_probe(p.link->last_exchange(), false).verdict, aldl::Verdict::kOk);
    }
  }
}

// A reply cut short is counted in full in its own poll, however late its bytes come, and
// nothing of it is left in the driver for the next poll to take as its echo or its reply.
TEST(SerialLink, CutReplyLeavesThePartialCountAndNothingForTheNextPoll) {
  struct Case {
    std::vector<std::string> flags;
    bool logger;
    std::size_t count;
  } cases[] = {
      {{"--cut-after", "21"}, true, 21},
      {{"--cut-after", "37"}, false, 37},
      {{"--cut-after", "37"}, true, 37},
      {{"--cut-after", "30"}, false, 30},
      {{"--cut-after", "1"}, true, 1},
      // A slow adapter: the whole cut reply comes after the line is first looked at.
      {{"--reply-delay", "50", "--cut-after", "37"}, true, 37},
      {{"--reply-delay", "50", "--cut-after", "36"}, false, 36},
      {{"--reply-delay", "200", "--cut-after", "20"}, true, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags[c.flags.size() - 1] + (c.logger ? " logger" : " viewer"));
    SimProcess sim(c.flags);
    ASSERT_TRUE(sim.ok());
    Program p(sim.link(), c.logger);
    for (int poll = 0; poll < 2; ++poll) {
      p.poll(c.logger ? aldl::kLoggerPollSettings : aldl::kViewerPollSettings);
      EXPECT_EQ(p.receiver.write_index(), c.count) << "poll " << poll;
      const aldl::Judgement j = aldl::judge_probe(p.link->last_exchange(), false);
      EXPECT_EQ(aldl::verdict_text(j),
                "reply cut short after " + std::to_string(c.count) +
                    (c.count == 1 ? " byte" : " bytes"))
          << "poll " << poll;
    }
  }
}

TEST(SerialLink, WaitingKeyEndsTheWaitAtOnceAfterBothFramesAndThePause) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  Program p(sim.link());
  p.keys.waiting = true;
  const double took = p.poll(aldl::kViewerPollSettings);
  EXPECT_GE(took, 14.0);
  EXPECT_LT(took, 15.0 + 9 * kTickMs);  // ended before the earliest timeout could
  ASSERT_TRUE(sim.wait_for_trace([](const auto& t) { return t.size() >= 2; }));
  EXPECT_EQ(names(sim.trace()), (std::vector<std::string>{"mode8", "message4"}));
}

// A keyboard on a pipe, watched by the loop like standard input.
class PipeKeys final : public aldl::KeyProbe, public process::EventSource {
 public:
  PipeKeys() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  ~PipeKeys() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  bool key_waiting() override { return ready_; }
  int poll_fd() const override { return ready_ ? -1 : fds_[0]; }
  void on_ready(short) override { ready_ = true; }
  void press() { EXPECT_EQ(write(fds_[1], "k", 1), 1); }

 private:
  int fds_[2] = {-1, -1};
  bool ready_ = false;
};

TEST(SerialLink, KeyPressedWhileTheLineIsLeftAloneEndsTheWaitAtOnce) {
  // A silent module: only the key can end the wait before its timeout.
  SimProcess sim({"--silent"});
  ASSERT_TRUE(sim.ok());
  setenv("ALDL_PORT", sim.link().c_str(), 1);
  for (const double press_ms : {5.0, 40.0}) {  // in the pause; before the reply could be whole
    process::MonotonicClock clock;
    process::HostLoop loop(clock);
    aldl::FrameReceiver receiver = aldl::FrameReceiver::logger();
    PipeKeys keys;
    loop.add(keys);
    SerialLinkOptions o;
    o.write_label_line = [](std::string_view) {};
    o.write_line_end = [] {};
    o.report = [](const std::string&) {};
    SerialLink link(loop, receiver, keys, o);
    link.select_com_port('1');
    link.open_serial_link();
    const double t0 = testsupport::monotonic_ms();
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(press_ms * 1000)));
      keys.press();
    });
    link.poll_message4(aldl::kLoggerPollSettings);
    const double took = testsupport::monotonic_ms() - t0;
    typist.join();
    EXPECT_TRUE(keys.key_waiting());
    EXPECT_GE(took, std::max(14.0, press_ms)) << press_ms;
    EXPECT_LT(took, 15.0 + 6 * kTickMs) << "the key ended it, not the timeout: " << press_ms;
  }
}

TEST(SerialLink, ChatterBeforeModeEightDoesNotSpoilTheCapture) {
  SimProcess sim({"--chatter"});
  ASSERT_TRUE(sim.ok());
  Program p(sim.link());
  p.link->console_delay(250);  // let the idle frames run on the line first
  for (int k = 0; k < 3; ++k) {
    p.poll(aldl::kViewerPollSettings);
    EXPECT_EQ(p.receiver.write_index(), 38) << "poll " << k;
  }
}

TEST(SerialLink, MissingDeviceIsOneMessageThenSilentPollsThenWorksWhenItAppears) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  const std::string later = sim.dir() + "/plugged-in-later";
  Program p(later);
  EXPECT_FALSE(p.link->line_open());
  ASSERT_EQ(p.reports.size(), 1u);
  EXPECT_NE(p.reports[0].find(later), std::string::npos) << p.reports[0];
  EXPECT_NE(p.reports[0].find("no such file"), std::string::npos) << p.reports[0];
  for (int k = 0; k < 2; ++k) {
    p.poll(aldl::kLoggerPollSettings);
    EXPECT_EQ(p.receiver.write_index(), 0);
  }
  EXPECT_EQ(p.reports.size(), 1u);  // no flood
  ASSERT_EQ(symlink(sim.device().c_str(), later.c_str()), 0);
  p.poll(aldl::kLoggerPollSettings);
  EXPECT_EQ(p.receiver.write_index(), 38);
  ASSERT_EQ(p.reports.size(), 2u);
  EXPECT_NE(p.reports[1].find("open again"), std::string::npos) << p.reports[1];
}

TEST(SerialLink, UnpluggedLineLeavesThePollsCalmAndRecoversWhenReplugged) {
  SimProcess sim({"--hangup-after", "1", "--replug-after", "700"});
  ASSERT_TRUE(sim.ok());
  Program p(sim.link(), true);
  p.poll(aldl::kLoggerPollSettings);
  EXPECT_EQ(p.receiver.write_index(), 38);
  const double cpu0 = cpu_ms();
  const double wall0 = testsupport::monotonic_ms();
  p.poll(aldl::kLoggerPollSettings);  // the line goes away under this poll or before it
  EXPECT_EQ(p.receiver.write_index(), 0);
  EXPECT_FALSE(p.link->line_open());
  int polls = 0;
  while (p.receiver.write_index() != 38 && ++polls < 60) p.poll(aldl::kLoggerPollSettings);
  EXPECT_EQ(p.receiver.write_index(), 38) << "never recovered";
  // While the line was gone the program slept: a fraction of the wall time on the CPU.
  const double wall = testsupport::monotonic_ms() - wall0;
  EXPECT_LT(cpu_ms() - cpu0, 0.5 * wall);
  // One line per event, "went away" then "open again"; the absent device in between is not
  // news. (A slow run may see the replugged line go away once more before its reply lands.)
  ASSERT_GE(p.reports.size(), 2u);
  EXPECT_LE(p.reports.size(), 4u);
  for (std::size_t k = 0; k < p.reports.size(); ++k)
    EXPECT_NE(p.reports[k].find(k % 2 ? "open again" : "went away"), std::string::npos)
        << p.reports[k];
  EXPECT_EQ(p.reports.size() % 2, 0u);
}

TEST(SerialLink, SecondProgramOnTheSameDeviceIsToldItIsInUse) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  Program first(sim.link());
  Program second(sim.link());
  EXPECT_TRUE(first.link->line_open());
  EXPECT_FALSE(second.link->line_open());
  ASSERT_EQ(second.reports.size(), 1u);
  EXPECT_NE(second.reports[0].find("in use by another program"), std::string::npos)
      << second.reports[0];
  // Once the first is gone, the second's next poll takes the line.
  first.link->serial_exit_procedure();
  second.poll(aldl::kViewerPollSettings);
  EXPECT_EQ(second.receiver.write_index(), 38);
}

TEST(SerialLink, ExitProcedureEndsTheLineOnceAndRunsTheProgramsLastStep) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  Program p(sim.link());
  ASSERT_TRUE(p.link->line_open());
  p.link->serial_exit_procedure();
  EXPECT_EQ(p.console, "COM1\n<line end><last step>");
  EXPECT_FALSE(p.link->line_open());
  p.link->serial_exit_procedure();
  p.link.reset();
  EXPECT_EQ(p.console, "COM1\n<line end><last step>");
  // The device is free again for the next program.
  Program next(sim.link());
  EXPECT_TRUE(next.link->line_open());
}

TEST(SerialLinkDeathTest, SigtermEndsThePollsThroughTheExitProcedure) {
  // Fork without re-running the test, so the child shares the module started here.
  GTEST_FLAG_SET(death_test_style, "fast");
  SimProcess sim({"--silent"});
  ASSERT_TRUE(sim.ok());
  EXPECT_EXIT(
      {
        process::MonotonicClock clock;
        process::HostLoop loop(clock);
        loop.catch_signals();
        aldl::FrameReceiver receiver = aldl::FrameReceiver::logger();
        FakeKeys keys;
        SerialLinkOptions o;
        o.write_label_line = [](std::string_view) {};
        o.write_line_end = [] { std::fputs("<line end>", stderr); };
        o.last_exit_step = [] { std::fputs("<last step>", stderr); };
        setenv("ALDL_PORT", sim.link().c_str(), 1);
        SerialLink link(loop, receiver, keys, o);
        link.select_com_port('1');
        link.open_serial_link();
        if (!link.line_open()) std::_Exit(3);
        kill(getpid(), SIGTERM);
        for (;;) link.poll_message4(aldl::kLoggerPollSettings);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "<line end><last step>");
}

TEST(SerialLink, DeviceComesFromAldlPortOrThePortsDefault) {
  const aldl::ComPortSetting com1 = aldl::select_com_port('1');
  const aldl::ComPortSetting com2 = aldl::select_com_port('2');
  EXPECT_EQ(device_for_port(com1, nullptr), "/dev/ttyS0");
  EXPECT_EQ(device_for_port(com2, nullptr), "/dev/ttyS1");
  EXPECT_EQ(device_for_port(com1, ""), "/dev/ttyS0");
  EXPECT_EQ(device_for_port(com2, "/dev/ttyUSB0"), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace serial
