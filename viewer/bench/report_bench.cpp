// Time to draw one report into the console model, and what the terminal console sends to an
// xterm for it: a full report over another screen, and the same report drawn again.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "aldl/frames.h"
#include "dtc/stored_dtc.h"
#include "process/clock.h"
#include "process/host_loop.h"
#include "terminal/console_model.h"
#include "terminal/terminal_console.h"
#include "viewer/report_screen.h"

namespace {

// Every slot listed and the status panel drawn: the report with the most on it.
dtc::StoredDtcRecord busy_record() {
  // Starts as an all-empty memory. Only the slot and status bytes are filled in, since the record
  // is decoded directly and not received over a line.
  aldl::Message4Frame frame;
  frame.fill(0xFF);
  const std::uint8_t codes[5] = {0x21, 0x23, 0x25, 0x41, 0x86};
  // Each slot has its code at 13 + k and its three counters at 18, 23 and 28 + k. Counters are
  // stored as 255 minus the value, so the first slot's 0xF0 means 15 occurrences and its 0xFE
  // means one start ago.
  for (std::size_t k = 0; k < 5; ++k) {
    frame[13 + k] = codes[k];
    frame[18 + k] = static_cast<std::uint8_t>(0xF0 - k);
    frame[23 + k] = static_cast<std::uint8_t>(0x80 + k);
    frame[28 + k] = static_cast<std::uint8_t>(0xFE - k);
  }
  frame[33] = 0x21;
  frame[34] = 0x41;
  frame[35] = 0x10;
  frame[36] = 0xFE;
  return dtc::decode_stored_dtcs(frame);
}

terminal::ConsoleModel viewer_screen() {
  terminal::ConsoleModel m(terminal::kTextMode80x50);
  m.set_text_colour(14);
  m.set_background(1);
  m.clear_window();
  return m;
}

void BM_DrawReportIntoModel(benchmark::State& state) {
  terminal::ConsoleModel m = viewer_screen();
  const dtc::StoredDtcRecord record = busy_record();
  for (auto _ : state) {
    viewer::draw_report(m, record, 123);
    benchmark::DoNotOptimize(m.cell(1, 1));
    m.clear_changes();
  }
}
BENCHMARK(BM_DrawReportIntoModel);

// A terminal console on a pseudo-terminal whose master side counts what arrives.
class PtyConsole {
 public:
  PtyConsole() : loop_(clock_) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 50;
    ioctl(master_, TIOCSWINSZ, &ws);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    model_.set_text_mode(terminal::kTextMode80x50);
    std::string error;
    console_ = terminal::TerminalConsole::open(model_, loop_, error, {slave_, slave_, false});
    if (!console_) std::fprintf(stderr, "report_bench: %s\n", error.c_str());
    model_.set_text_colour(14);
    model_.set_background(1);
  }
  ~PtyConsole() {
    console_.reset();
    drain();
    close(slave_);
    close(master_);
  }
  bool ok() const { return console_ != nullptr; }
  terminal::ConsoleModel& model() { return model_; }
  // Shows the model and returns the bytes the terminal received for it.
  std::size_t flush() {
    console_->flush();
    return drain();
  }

 private:
  // Reads until 5 ms pass without data. That wait is part of every flush, so it is also in the
  // measured times; the byte counters are not affected by it.
  std::size_t drain() {
    std::size_t total = 0;
    char buffer[16384];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) return total;  // the pty hands data on asynchronously
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return total;
      total += static_cast<std::size_t>(n);
    }
  }

  process::MonotonicClock clock_;
  process::HostLoop loop_;
  terminal::ConsoleModel model_;
  int master_ = -1, slave_ = -1;
  std::unique_ptr<terminal::TerminalConsole> console_;
};

void BM_BytesForFullReport(benchmark::State& state) {
  PtyConsole pty;
  if (!pty.ok()) return state.SkipWithError("no terminal console");
  const dtc::StoredDtcRecord record = busy_record();
  // Takes away what opening the console sent, so that it is not counted with a report.
  pty.flush();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Putting another screen up and discarding its bytes, untimed, makes each report start from
    // the same different picture.
    state.PauseTiming();
    viewer::draw_no_connection(pty.model());
    pty.flush();
    state.ResumeTiming();
    viewer::draw_report(pty.model(), record, 123);
    bytes += pty.flush();
  }
  // kAvgIterations divides the sum by the number of iterations, which gives the bytes for one
  // report.
  state.counters["bytes_per_report"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BytesForFullReport)->Iterations(50)->Unit(benchmark::kMicrosecond);

void BM_BytesForUnchangedReport(benchmark::State& state) {
  PtyConsole pty;
  if (!pty.ok()) return state.SkipWithError("no terminal console");
  const dtc::StoredDtcRecord record = busy_record();
  // The first drawing is flushed uncounted, so the loop measures only what repeating an identical
  // report costs.
  viewer::draw_report(pty.model(), record, 123);
  pty.flush();
  std::size_t bytes = 0;
  for (auto _ : state) {
    viewer::draw_report(pty.model(), record, 123);
    bytes += pty.flush();
  }
  state.counters["bytes_per_report"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BytesForUnchangedReport)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
