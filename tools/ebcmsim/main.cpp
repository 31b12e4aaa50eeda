// ebcmsim: the ABS module on a pseudo-terminal, for bench work and the end-to-end tests.
// The line itself is LineModel; this file parses the options, owns the pseudo-terminal and
// sleeps in ppoll until a byte from the tool, the model's next deadline or a signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "dtcview_version.h"
#include "process/command_line.h"
#include "process/standard_streams.h"
#include "tools/ebcmsim/drive_script.h"
#include "tools/ebcmsim/line_model.h"
#include "tools/ebcmsim/scenario.h"
#include "tools/ebcmsim/sim_options.h"

namespace {

using ebcmsim::Nanos;

constexpr const char* kUsage = R"(Usage: ebcmsim [OPTION]...
Simulates the ABS module (EBCM, device F9) on a single-wire ALDL line, on a pseudo-terminal.
Prints the device path as the first line of standard output, then runs until SIGINT or SIGTERM.
Point a program at it with ALDL_PORT=<path> (or use --link for a fixed path).

The line: every byte the tool sends comes back as an echo; bytes are paced at 8192 baud
(1.22 ms a byte). F9 57 01 04 AB (message 4) is answered with the 38-byte fault memory once
the request's echo has ended plus the reply delay. F9 56 0A A7 clears the stored codes.

Options:
  --link PATH        also make PATH a symbolic link to the device (removed at exit)
  --scenario FILE    fault memory from a scenario file (format below)
  --frame HEX        answer with exactly these bytes instead ("F9 78 01 04 ...")
  --no-pace          no pacing: bytes go out as soon as they are due
  --reply-delay MS   pause between the request's echo and the reply (default 2)
  --chatter          device F4 sends its idle frame (F4 57 00 00 B5) every 100 ms until
                     mode 8 (F4 56 08 AE) is heard, and again after mode 9 (F4 56 09 AD)
                     or 2 s without a byte from the tool
  --silent           never reply (the echo still comes: it is the wire)
  --ignore-clear     hear F9 56 0A A7 (it is traced) but keep the stored codes
  --cut-after K      the reply stops after K bytes
  --cut-on-signal    with --cut-after: replies are whole until SIGUSR1 turns the cut on, and
                     again after SIGUSR2 (a harness that cannot start a new device cuts them)
  --bad-checksum     the reply's last byte is wrong
  --noise RATE       chance (0 to 1) of 1 to 3 random bytes before each frame the module sends
  --drop RATE        chance (0 to 1) of each reply byte being lost
  --hangup-after N   the line goes away after N replies, as when the cable is pulled
  --replug-after MS  after a hang-up, a new device appears MS later (its path is printed as a
                     new line; --link follows it)
  --seed N           seed for --noise and --drop (default 1), for repeatable runs
  --drive FILE       a drive over time: codes stored and counted, flags and velocity, the
                     line degrading and recovering, at given seconds (format below)
  --trace FILE       one line per frame heard from the tool (see below), flushed at once
  --exit-with-parent end when the process that started ebcmsim ends (for test harnesses)
  -h, --help         this text
  -V, --version      the version

Trace lines:  <monotonic ms> <bytes in hex> <name>
  e.g.  "81234.567 F4 56 08 AE mode8". The time is CLOCK_MONOTONIC in milliseconds when the
  frame's last byte arrived. Names: mode8, mode9, message4, clear, frame (another frame that
  follows the frame rule), unknown (bytes that form no frame). At the end one line
  "# replies R intact I noise N dropped D hangups H" counts what the faults did: replies
  sent, those with no byte dropped and no noise before them, noise bursts, reply bytes
  dropped, and hang-ups.

Scenario file: one "key = value" per line, '#' starts a comment.
  slot1 .. slot5 = CODE OCCURRENCES FIRST_STARTS_AGO LAST_STARTS_AGO   (or: slotN = empty)
  last = CODE                  the last stored DTC (or: last = empty)
  last_starts_ago = N
  flags = N or names           brake_switch_on brake_switch_circuit_open red_warning_lamp_on
                               brake_switch_on_this_ignition red_lamp_circuit_open abs_mode
                               reached_44_kmh_this_ignition
  velocity_kmh = KMH           0 to 446.25, stored in steps of 1.75 (velocity_byte = N: raw)
  data = 9 hex bytes           frame bytes 4..12
  CODE is a DTC number 0..99 or a raw byte 0xNN; counters are 0..255.

Drive file: one step per line, SECONDS ACTION [ARGS], '#' starts a comment. The seconds
(decimals allowed) count from the first message-4 request heard (steps at 0: at once);
steps of one second run in their order.
  20   store 21              a new code in the first empty slot, 1 time, 0 starts ago, and
                             the last stored code (a code already stored is counted)
  95   count 33              a stored code counted again, 0 starts ago, the last stored
  35   flags abs_mode        the flags stored with the last code (names as above, or N)
  35   velocity 61.25        the velocity stored with it, km/h
  60   link cut 30           from now on the line: cut K, drop RATE, noise RATE, silent,
  70   link drop 0.05 noise 0.2      bad_checksum, in any combination (they replace the
  90   link ok                       faults before, the command line's too); ok: sound again
  100  ignore_clear once     the next clear (its frames in a row) is heard and traced but keeps the codes
Each step is also a line "# drive S: STEP" in the trace.
The built-in fault memory:
)";

// The pty loop, the model's deadlines and the trace times share this one clock, so they can be
// compared and subtracted directly. A reading of 81 s and 234,567,000 ns becomes 81,234,567,000.
Nanos monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void usage_error(const std::string& what) {
  std::fputs(process::usage_error_text("ebcmsim", what).c_str(), stderr);
  std::exit(process::kExitUsage);
}

// A scenario is a few lines; anything larger is the wrong file (or /dev/zero), refused before
// it can fill the memory.
constexpr std::size_t kMaxScenarioBytes = 64 * 1024;

// Reads at most one buffer past the limit, then refuses: a file of exactly 65,536 bytes is
// accepted, and the text never grows beyond 65,536 + 4,096 bytes even when the source has no end.
std::string read_scenario(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal given as the path from becoming our controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) usage_error("cannot read " + path + ": " + std::strerror(errno));
  struct stat st {};
  // Opening a directory read-only succeeds, so it has to be recognised here rather than by the
  // open above.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    usage_error("cannot read " + path + ": it is a directory, not a scenario file");
  }
  // Only the open had to be non-blocking. With the flag left on, a pipe whose writer is slow would
  // give EAGAIN, which the loop below treats as a read error.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string text;
  char buf[4096];
  while (text.size() <= kMaxScenarioBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno before the message is built.
      const int err = errno;
      ::close(fd);
      usage_error("cannot read " + path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > kMaxScenarioBytes)
    usage_error(path + ": larger than 64 KiB; a scenario is a few lines of text");
  return text;
}

// Makes the bytes the model answers with. --frame wins over --scenario and is passed on as given,
// with no length or checksum made right, so malformed replies can be served on purpose. Otherwise
// the scenario text, built in or from a file, goes through the same parser and encode, which gives
// a 38-byte frame.
std::vector<std::uint8_t> fault_memory(const ebcmsim::SimArgs& a) {
  if (a.have_frame) {
    auto bytes = ebcmsim::parse_hex(a.frame_hex);
    if (!bytes || bytes->empty() || bytes->size() > 255)
      usage_error("--frame needs 1 to 255 hex bytes");
    return *bytes;
  }
  std::string text(ebcmsim::default_scenario_text());
  if (!a.scenario.empty()) text = read_scenario(a.scenario);
  std::string error;
  auto s = ebcmsim::parse_scenario(text, error);
  if (!s) usage_error(a.scenario + ": " + error);
  const aldl::Message4Frame f = ebcmsim::encode(*s);
  return {f.begin(), f.end()};
}

// The pseudo-terminal: the master we serve, and a slave we hold open ourselves so that the
// master never sees a hang-up while no program has the device open.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;

  bool open_new() {
    // The master is non-blocking so that a write into a full pty returns at once instead of
    // stalling the loop in main, which also has to serve signals and deadlines.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    if (!name) return false;
    // Copied at once: ptsname returns a static buffer that a later call may overwrite.
    path = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
    termios t{};
    // A new slave starts with echo on. Left that way, the bytes we write to the master would come
    // back on it and be taken for bytes from the tool.
    if (tcgetattr(slave, &t) == 0) {
      cfmakeraw(&t);  // no echo, no line editing until the tool sets the line up itself
      tcsetattr(slave, TCSANOW, &t);
    }
    return true;
  }
  // Resetting both descriptors to -1 makes a second call do nothing, which main needs: it closes
  // at a hang-up and again at exit. The value -1 in master is also how the loop knows that no
  // device is present.
  void close_all() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
    slave = master = -1;
  }
};

// The --link symlink: created (or moved over an old symlink) atomically; removed only if it
// still points at our device.
bool place_link(const std::string& link, const std::string& target) {
  // lstat looks at the link itself. stat would follow it and report the device behind an old link,
  // which would then be refused as not being a symbolic link.
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    std::fprintf(stderr, "ebcmsim: %s exists and is not a symbolic link; not replacing it\n",
                 link.c_str());
    return false;
  }
  // The temporary name lies in the same directory as the link, since rename is atomic only within
  // one file system. Anyone opening the link sees the old target or the new one, not a gap.
  const std::string tmp = link + ".ebcmsim-" + std::to_string(getpid());
  // Clears a leftover from an earlier process with the same pid; symlink would fail with EEXIST on
  // it.
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "ebcmsim: cannot create %s: %s\n", link.c_str(), std::strerror(errno));
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Comparing the target first protects a link that another ebcmsim has since moved to its own
// device.
void remove_link(const std::string& link, const std::string& target) {
  if (link.empty()) return;
  char buf[4096];
  // readlink writes no terminator, so one byte of the buffer is kept free for it.
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = '\0';
  if (target == buf) unlink(link.c_str());
}

// Writes the entries, each flushed at once. False (with errno set) when a line could not be
// written: a trace with holes would mislead whoever reads it.
bool write_trace(std::FILE* f, const std::vector<ebcmsim::TraceEntry>& entries) {
  if (!f) return true;
  for (const auto& e : entries) {
    // Nanoseconds are cut, not rounded, to microseconds: 81,234,567,890 gives 81234 from the first
    // division and 567 from the second, printed as 81234.567.
    std::fprintf(f, "%lld.%03lld", static_cast<long long>(e.at / 1'000'000),
                 static_cast<long long>(e.at / 1'000 % 1'000));
    for (std::uint8_t b : e.bytes) std::fprintf(f, " %02X", b);
    std::fprintf(f, " %s\n", e.name.c_str());
    if (std::fflush(f) != 0 || std::ferror(f)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  process::open_standard_streams();  // before anything else takes descriptor 0, 1 or 2
  const ebcmsim::SimCommandLine command_line = ebcmsim::parse_sim_command_line(argc, argv);
  switch (command_line.action) {
    case ebcmsim::SimCommandLine::Action::kHelp:
      std::fputs(kUsage, stdout);
      std::fputs(std::string(ebcmsim::default_scenario_text()).c_str(), stdout);
      return 0;
    case ebcmsim::SimCommandLine::Action::kVersion:
      std::printf("ebcmsim %s\n", DTCVIEW_VERSION);
      return 0;
    case ebcmsim::SimCommandLine::Action::kUsageError:
      usage_error(command_line.error);
    case ebcmsim::SimCommandLine::Action::kRun:
      break;
  }
  const ebcmsim::SimArgs& args = command_line.args;
  std::vector<std::uint8_t> reply = fault_memory(args);

  std::vector<ebcmsim::DriveStep> drive;
  if (!args.drive.empty()) {
    std::string error;
    auto steps = ebcmsim::parse_drive_script(read_scenario(args.drive), error);
    if (!steps) usage_error(args.drive + ": " + error);
    drive = std::move(*steps);
  }
  std::size_t next_step = 0;
  // A drive's clock starts with the first message-4 request, so a tool started later meets
  // the drive from its beginning; steps at second 0 are taken at once.
  std::optional<Nanos> drive_start;
  auto step_due = [&](const ebcmsim::DriveStep& step) -> std::optional<Nanos> {
    if (step.at == 0) return Nanos{0};
    if (!drive_start) return std::nullopt;
    return *drive_start + step.at;
  };

  std::FILE* trace = nullptr;
  if (!args.trace.empty()) {
    trace = std::fopen(args.trace.c_str(), "we");
    if (!trace) usage_error("cannot write " + args.trace + ": " + std::strerror(errno));
  }

  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int sigfd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (args.exit_with_parent) {
    // A harness that dies without stopping us must not leave us holding its output pipes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 0;  // the parent is already gone
  }
  signal(SIGPIPE, SIG_IGN);

  Pty pty;
  if (!pty.open_new()) {
    std::fprintf(stderr, "ebcmsim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  if (!args.link.empty() && !place_link(args.link, pty.path)) return 1;
  std::printf("%s\n", pty.path.c_str());
  std::fflush(stdout);

  ebcmsim::SimOptions options = args.sim;
  if (args.cut_on_signal) options.cut_after = -1;
  const Nanos started = monotonic();
  ebcmsim::LineModel model(options, std::move(reply), started);
  std::optional<Nanos> replug_at;
  std::vector<std::uint8_t> out;
  bool running = true;
  int status = 0;
  auto trace_failed = [&] {  // once: the trace is given up after the first failure
    std::fprintf(stderr, "ebcmsim: cannot write the trace to %s: %s\n", args.trace.c_str(),
                 std::strerror(errno));
    std::fclose(trace);
    trace = nullptr;
    running = false;
    status = 1;
  };
  while (running) {
    Nanos now = monotonic();
    for (; next_step < drive.size(); ++next_step) {
      const std::optional<Nanos> due = step_due(drive[next_step]);
      if (!due || now < *due) break;
      const ebcmsim::DriveStep& step = drive[next_step];
      if (step.kind == ebcmsim::DriveStep::Kind::kLink) model.set_faults(step.faults);
      if (step.kind == ebcmsim::DriveStep::Kind::kIgnoreClearOnce) model.ignore_next_clear();
      ebcmsim::apply_to_memory(step, model.memory());
      if (trace) {
        std::fprintf(trace, "# drive %lld.%03lld: %s\n",
                     static_cast<long long>(step.at / 1'000'000'000),
                     static_cast<long long>(step.at / 1'000'000 % 1'000), step.text.c_str());
        std::fflush(trace);
      }
    }
    out.clear();
    model.advance(now, out);
    if (!out.empty() && pty.master >= 0) {
      // A tool that does not read fills the pty; what does not fit is lost, as on a wire.
      [[maybe_unused]] ssize_t n = write(pty.master, out.data(), out.size());
    }
    const std::vector<ebcmsim::TraceEntry> entries = model.take_trace();
    for (const ebcmsim::TraceEntry& e : entries) {
      if (!drive_start && e.name == "message4") drive_start = e.at;
    }
    if (!write_trace(trace, entries)) {
      trace_failed();
      break;
    }
    if (model.hung_up() && pty.master >= 0) {
      remove_link(args.link, pty.path);
      pty.close_all();
      if (args.replug_after) replug_at = now + *args.replug_after;
    }
    if (replug_at && now >= *replug_at) {
      replug_at.reset();
      if (pty.open_new()) {
        if (!args.link.empty()) place_link(args.link, pty.path);
        std::printf("%s\n", pty.path.c_str());
        std::fflush(stdout);
        model.replug(now);
      }
    }

    std::optional<Nanos> wake = model.next_wakeup();
    if (replug_at && (!wake || *replug_at < *wake)) wake = replug_at;
    if (next_step < drive.size()) {
      if (const std::optional<Nanos> due = step_due(drive[next_step]);
          due && (!wake || *due < *wake))
        wake = due;
    }
    pollfd fds[2] = {{sigfd, POLLIN, 0}, {pty.master, POLLIN, 0}};
    timespec ts{};
    timespec* timeout = nullptr;
    if (wake) {
      const Nanos left = std::max<Nanos>(0, *wake - monotonic());
      ts = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
      timeout = &ts;
    }
    const int r = ppoll(fds, pty.master >= 0 ? 2 : 1, timeout, nullptr);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
          args.cut_on_signal && (info.ssi_signo == SIGUSR1 || info.ssi_signo == SIGUSR2)) {
        model.set_cut_after(info.ssi_signo == SIGUSR1 ? args.sim.cut_after : -1);
      } else if (info.ssi_signo != SIGUSR1 && info.ssi_signo != SIGUSR2) {
        running = false;
      }
    }
    if (pty.master >= 0 && (fds[1].revents & POLLIN)) {
      std::uint8_t buf[512];
      const ssize_t n = read(pty.master, buf, sizeof buf);
      if (n > 0) model.heard({buf, static_cast<std::size_t>(n)}, monotonic());
    }
  }
  if (trace && !write_trace(trace, model.take_trace())) trace_failed();
  if (trace) {
    // Not a frame line: trace readers skip it; a soak reads what the faults did.
    const ebcmsim::FaultCounts& f = model.faults();
    std::fprintf(trace, "# replies %lld intact %lld noise %lld dropped %lld hangups %lld\n",
                 f.replies, f.intact, f.noise_bursts, f.dropped_bytes, f.hangups);
    if (std::fflush(trace) != 0) trace_failed();
    if (trace) std::fclose(trace);
  }
  remove_link(args.link, pty.path);
  pty.close_all();
  return status;
}
