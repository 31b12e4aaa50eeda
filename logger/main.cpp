// datrak: records the ABS controller's message-4 replies to the log on drive A:.
#include <unistd.h>

#include <memory>
#include <string>

#include <csignal>
#include <cstdio>

#include "aldl/frame_receiver.h"
#include "drive/log_file.h"
#include "dtcview_version.h"
#include "logger/clear_desk.h"
#include "logger/logger.h"
#include "logger/serial_logger_link.h"
#include "logger/usage.h"
#include "process/command_line.h"
#include "process/exit_chain.h"
#include "process/host_loop.h"
#include "process/language.h"
#include "process/standard_streams.h"
#include "terminal/line_console.h"

int main(int argc, char** argv) {
  process::open_standard_streams();  // before anything else takes descriptor 0, 1 or 2
  // A file-size limit (ulimit -f) must end in a failed write that we report, not a killed program.
  std::signal(SIGXFSZ, SIG_IGN);
  const logger::CommandLine command_line = logger::parse_command_line(argc, argv);
  switch (command_line.action) {
    case logger::CommandLine::Action::kHelp:
      std::fputs(logger::usage_text().data(), stdout);
      return 0;
    case logger::CommandLine::Action::kVersion:
      std::puts("datrak " DTCVIEW_VERSION);
      return 0;
    case logger::CommandLine::Action::kUsageError:
      std::fputs(process::usage_error_text("datrak", command_line.error).c_str(), stderr);
      return process::kExitUsage;
    case logger::CommandLine::Action::kRun:
      break;
  }
  process::use_language_asked(command_line.lang);
  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  terminal::LineConsole console(loop, STDIN_FILENO, STDOUT_FILENO);
  console.start();  // the terminal's restore is the first exit work, so it runs last
  loop.catch_signals();
  // A service manager stops a service with SIGTERM; without a terminal SIGHUP can only be meant
  // the same way. Both then end the recording as a key does. With a terminal, SIGHUP means the
  // terminal has gone, and Ctrl-C stays the hard stop (exit code 255, no mode 9).
  loop.stop_on(SIGTERM);
  if (!isatty(STDIN_FILENO) && !isatty(STDOUT_FILENO)) loop.stop_on(SIGHUP);
  aldl::FrameReceiver receiver = aldl::FrameReceiver::logger();
  logger::SerialLoggerLink link(loop, receiver, console);
  drive::LogFile log;
  logger::LoggerOptions options;
  options.status_lines = !console.output_is_terminal();
  options.stop_requested = [&loop] { return loop.stop_requested(); };
  options.clock = &clock;
  // Clear requests from dtcweb, unless switched off: each request is one line among the
  // journal's (or on standard error beside the marks).
  std::unique_ptr<logger::ClearDesk> desk;
  if (command_line.clear_requests) {
    logger::ClearDeskOptions d = logger::clear_desk_options_from_environment();
    d.journal = [&console](const std::string& line) {
      // A journal's line; once standard output is lost, datrak records on without output.
      if (!console.output_is_terminal()) {
        if (!console.output_lost()) console.message_line(line);
        return;
      }
      console.before_message();
      process::diagnostic("datrak: " + line);
    };
    d.quiet_start = console.output_is_terminal();
    desk = std::make_unique<logger::ClearDesk>(loop, std::move(d));
    options.clear_desk = desk.get();  // opened once the log is (Logger's start-up)
  }
  logger::Logger datrak(console, link, receiver, log, drive::drive_a_directory(), options);
  process::end_program(datrak.run());
}
