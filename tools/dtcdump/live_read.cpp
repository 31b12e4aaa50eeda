#include "tools/dtcdump/live_read.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "aldl/com_port.h"
#include "aldl/link_judge.h"
#include "drive/log_file.h"
#include "files/file_lock.h"
#include "probe/probe_line.h"
#include "probe/probe_report.h"
#include "probe/probe_summary.h"
#include "probe/recorder_view.h"
#include "process/clock.h"
#include "process/exit_chain.h"
#include "process/host_loop.h"
#include "serial/own_terminal.h"
#include "serial/serial_link.h"
#include "tools/dtcdump/dump.h"

namespace dtcdump {
namespace {

constexpr int kExitFailure = 1;

// write() may take only part of the text, so the rest is sent again from where it stopped. A
// signal's interruption is retried, and any other error or a count of 0 gives false.
bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int run_live(const DumpOptions& options) {
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  loop.catch_signals();

  bool opened = false;
  probe::ProbeLine line(
      loop,
      [&opened](const std::string& message) {
        write_all(STDERR_FILENO,
                  (opened ? message : probe::ProbeLine::without_retry_promise(message)) + "\n");
      },
      "dtcdump");
  // SIGTERM and SIGHUP end the program through the exit chain: mode 9 still goes out.
  auto live = std::make_shared<probe::ProbeLine*>(&line);
  process::install_exit_procedure([live] {
    if (*live) (*live)->close();
  });
  struct Forget {
    std::shared_ptr<probe::ProbeLine*> live;
    ~Forget() { *live = nullptr; }
  } forget{live};

  const std::string device =
      serial::device_for_port(aldl::select_com_port('1'), std::getenv("ALDL_PORT"));
  serial::refuse_own_terminal(device, "dtcdump");
  if (!line.open(device)) {
    if (line.in_use()) {
      write_all(STDERR_FILENO, "dtcdump: " +
                                   probe::recorder_view_line(device, files::lock_holder(device),
                                                             drive::drive_a_directory()) +
                                   "\n");
    }
    return kExitFailure;
  }
  opened = true;

  probe::ProbeSummary summary;
  std::optional<aldl::Judgement> last;
  for (int n = 1; n <= kLiveTries; ++n) {
    if (n > 1) line.pause(kLivePauseMs);
    if (line.interrupted()) break;
    const std::optional<aldl::ProbeRecord> record = line.probe();
    if (!record) break;
    const std::int64_t at = process::realtime_micros();
    const aldl::Judgement j = aldl::judge_probe(*record, summary.adapter_silent());
    summary.add(j);
    last = j;
    const std::optional<aldl::Message4Frame> reply = line.reply();
    if (j.verdict != aldl::Verdict::kOk || !reply) continue;
    line.close();
    const std::string report =
        live_report(options.format, *reply, at, static_cast<std::uint32_t>(n));
    if (!write_all(STDOUT_FILENO, report)) {
      write_all(STDERR_FILENO, "dtcdump: cannot write the output\n");
      return kExitFailure;
    }
    return 0;
  }
  line.close();
  if (line.interrupted()) return 128 + 2;
  std::string why = "dtcdump: " + device + ": no sound reply in " +
                    std::to_string(summary.probes()) + (summary.probes() == 1 ? " poll" : " polls");
  if (last) {
    // The last poll's verdict, with its particulars and what it usually means on the car.
    std::string verdict = probe::text_probe(summary.probes(), *last, summary.adapter_silent());
    verdict = verdict.substr(verdict.find(": ") + 2);
    if (verdict.ends_with('\n')) verdict.pop_back();
    why += "; the last: " + verdict;
    const std::string_view meaning = aldl::verdict_meaning(last->verdict);
    if (!meaning.empty()) why += " - " + std::string(meaning);
  }
  write_all(STDERR_FILENO, why + "\n");
  return kExitFailure;
}

}  // namespace dtcdump
