#include "terminal/terminal_rescue.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace terminal {
namespace {

constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Default action "terminate" or "core" (signal(7)), the crash signals apart; the real-time
// signals are added at run time.
constexpr std::array<int, 17> kFatalSignals = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGTRAP, SIGUSR1,   SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
    SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS};

struct Rescue {
  volatile sig_atomic_t armed = 0;
  int input_fd = -1, output_fd = -1;
  termios modes{};
  char bytes[kRescueBytes] = {};
  std::size_t length = 0;
  // The action each taken signal had, for handing on and for disarm.
  struct sigaction previous[NSIG] = {};
  bool taken[NSIG] = {};
};
Rescue g_rescue;

bool is_crash(int signo) {
  return std::find(kCrashSignals.begin(), kCrashSignals.end(), signo) != kCrashSignals.end();
}

void give_terminal_back() {
  const int saved = errno;
  if (g_rescue.length > 0) {
    [[maybe_unused]] auto n = write(g_rescue.output_fd, g_rescue.bytes, g_rescue.length);
  }
  if (g_rescue.input_fd >= 0) tcsetattr(g_rescue.input_fd, TCSANOW, &g_rescue.modes);
  errno = saved;
}

void take(int signo, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  g_rescue.taken[signo] = sigaction(signo, &sa, &g_rescue.previous[signo]) == 0;
}

// Taken only where nothing else acts on it: the default action, which is what it would do.
void take_if_default(int signo, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction now {};
  if (sigaction(signo, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) return;
  take(signo, handler);
}

// Ends the program by `signo`'s default action, now: blocked while its handler runs, it is
// delivered as soon as it is unblocked.
void die_by(int signo) {
  signal(signo, SIG_DFL);
  raise(signo);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

extern "C" void on_fatal_signal(int signo, siginfo_t* info, void* context) {
  if (g_rescue.armed != 0) {
    g_rescue.armed = 0;
    give_terminal_back();
  }
  if (!is_crash(signo)) {
    die_by(signo);
    return;
  }
  const struct sigaction& before = g_rescue.previous[signo];
  sigaction(signo, &before, nullptr);
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signo, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signo);
  } else {
    raise(signo);  // delivered when this handler returns (or the fault recurs): default action
  }
}

extern "C" void on_stop_signal(int signo, siginfo_t*, void*) {
  if (g_rescue.armed == 0) return;
  give_terminal_back();
  // Stop now by the default action; "fg" continues right here, and SIGCONT's handler (the
  // console's) sets the program's modes again.
  struct sigaction ours {};
  sigaction(signo, nullptr, &ours);
  signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  raise(signo);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  sigprocmask(SIG_BLOCK, &set, nullptr);  // as it was while this handler runs
  sigaction(signo, &ours, nullptr);
}

}  // namespace

void arm_terminal_rescue(int input_fd, int output_fd, const termios& modes,
                         std::string_view bytes, bool stops) {
  disarm_terminal_rescue();
  g_rescue.input_fd = input_fd;
  g_rescue.output_fd = output_fd;
  g_rescue.modes = modes;
  g_rescue.length = std::min(bytes.size(), sizeof g_rescue.bytes);
  if (g_rescue.length > 0) std::memcpy(g_rescue.bytes, bytes.data(), g_rescue.length);
  for (int s : kCrashSignals) take(s, on_fatal_signal);
  for (int s : kFatalSignals) take_if_default(s, on_fatal_signal);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) take_if_default(s, on_fatal_signal);
  if (stops) take_if_default(SIGTSTP, on_stop_signal);
  g_rescue.armed = 1;
}

void set_terminal_rescue_bytes(std::string_view bytes) {
  if (g_rescue.armed == 0) return;
  g_rescue.armed = 0;  // a signal meanwhile leaves the terminal as it is, never half-written
  g_rescue.length = std::min(bytes.size(), sizeof g_rescue.bytes);
  if (g_rescue.length > 0) std::memcpy(g_rescue.bytes, bytes.data(), g_rescue.length);
  g_rescue.armed = 1;
}

void disarm_terminal_rescue() {
  g_rescue.armed = 0;
  for (int s = 1; s < NSIG; ++s) {
    if (!g_rescue.taken[s]) continue;
    g_rescue.taken[s] = false;
    // A signal the program has caught since (HostLoop) keeps its new handler.
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) == 0) continue;
    if (now.sa_sigaction != on_fatal_signal && now.sa_sigaction != on_stop_signal) continue;
    sigaction(s, &g_rescue.previous[s], nullptr);
  }
}

}  // namespace terminal
