// aldlprobe: probes the ALDL line a number of times and names what is wrong with it. The
// judging and the output are in the library; this file owns the device, the loop and stdout.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "aldl/com_port.h"
#include "aldl/link_judge.h"
#include "drive/log_file.h"
#include "dtcview_version.h"
#include "files/file_lock.h"
#include "probe/probe_line.h"
#include "probe/probe_report.h"
#include "probe/probe_summary.h"
#include "probe/recorder_view.h"
#include "process/clock.h"
#include "process/command_line.h"
#include "process/exit_chain.h"
#include "process/host_loop.h"
#include "process/language.h"
#include "process/standard_streams.h"
#include "serial/own_terminal.h"
#include "serial/serial_link.h"
#include "tools/aldlprobe/probe_options.h"

namespace {

constexpr int kExitAllOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = process::kExitUsage;
constexpr int kExitInterrupted = 128 + SIGINT;

// False when standard output is gone (a closed pipe): the run stops.
bool put(const std::string& text) {
  return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  process::open_standard_streams();  // before anything else takes descriptor 0, 1 or 2
  const aldlprobe::ProbeOptions options = aldlprobe::parse_probe_options(argc, argv);
  switch (options.action) {
    case aldlprobe::ProbeOptions::Action::kHelp:
      std::fputs(aldlprobe::probe_usage().c_str(), stdout);
      return kExitAllOk;
    case aldlprobe::ProbeOptions::Action::kVersion:
      std::printf("aldlprobe %s\n", DTCVIEW_VERSION);
      return kExitAllOk;
    case aldlprobe::ProbeOptions::Action::kUsageError:
      std::fputs(process::usage_error_text("aldlprobe", options.error).c_str(), stderr);
      return kExitUsage;
    case aldlprobe::ProbeOptions::Action::kProbe:
      break;
  }
  process::use_language_asked(options.lang);
  std::signal(SIGPIPE, SIG_IGN);

  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  loop.catch_signals();

  bool opened = false;
  auto report = [&opened](const std::string& line) {
    process::diagnostic(opened ? line : probe::ProbeLine::without_retry_promise(line));
  };
  probe::ProbeLine line(loop, report);
  // SIGTERM and SIGHUP end the program through the exit chain: mode 9 still goes out. The
  // entry outlives `line`, so it holds the line through a pointer that `forget` clears.
  auto live = std::make_shared<probe::ProbeLine*>(&line);
  process::install_exit_procedure([live] {
    if (*live) (*live)->close();
  });
  struct Forget {
    std::shared_ptr<probe::ProbeLine*> live;
    ~Forget() { *live = nullptr; }
  } forget{live};

  probe::RunInfo run;
  run.device = serial::device_for_port(aldl::select_com_port('1'), std::getenv("ALDL_PORT"));
  serial::refuse_own_terminal(run.device, "aldlprobe");
  run.count = options.count;
  if (!line.open(run.device)) {
    if (line.in_use()) {
      process::diagnostic("aldlprobe: " + probe::recorder_view_line(run.device,
                                                                    files::lock_holder(run.device),
                                                                    drive::drive_a_directory()));
    }
    return kExitUsage;
  }
  opened = true;
  run.baud = line.actual_baud();

  bool output_ok = options.json || put(probe::text_start(run));
  probe::ProbeSummary summary;
  for (std::size_t n = 1; n <= options.count && output_ok; ++n) {
    if (n > 1) line.pause(options.interval_ms);
    if (line.interrupted()) break;
    const std::optional<aldl::ProbeRecord> record = line.probe();
    if (!record) break;
    const aldl::Judgement j = aldl::judge_probe(*record, summary.adapter_silent());
    summary.add(j);
    output_ok = put(options.json ? probe::json_probe(n, j, summary.adapter_silent())
                                 : probe::text_probe(n, j, summary.adapter_silent()));
  }
  line.close();
  if (output_ok) {
    put(options.json ? probe::json_summary(run, summary) : probe::text_summary(run, summary));
  }
  if (line.interrupted()) return kExitInterrupted;
  if (!output_ok) return kExitFailed;
  return summary.all_ok() ? kExitAllOk : kExitFailed;
}
