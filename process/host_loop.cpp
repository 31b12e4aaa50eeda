#include "process/host_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "process/exit_chain.h"

namespace process {

Nanos MonotonicClock::now() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t realtime_micros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

namespace {

int g_signal_pipe[2] = {-1, -1};
// A signal's byte is in the pipe and not yet read: a storm of one signal (a window dragged to
// size) then puts one byte in the pipe, never enough to crowd out another signal's.
volatile sig_atomic_t g_byte_waiting[NSIG] = {};

extern "C" void on_signal_byte(int signo) {
  if (signo <= 0 || signo >= NSIG || g_byte_waiting[signo] != 0) return;
  g_byte_waiting[signo] = 1;
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  [[maybe_unused]] auto n = write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

HostLoop::HostLoop(const Clock& clock) : clock_(clock) {}
HostLoop::~HostLoop() = default;

void HostLoop::add(EventSource& source) {
  if (std::find(sources_.begin(), sources_.end(), &source) == sources_.end())
    sources_.push_back(&source);
}

void HostLoop::remove(EventSource& source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), &source), sources_.end());
}

void HostLoop::catch_signals() {
  if (signals_caught_) return;
  signals_caught_ = true;
  if (g_signal_pipe[0] < 0) {
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal_byte;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void HostLoop::stop_on(int signo) {
  if (std::find(stop_signals_.begin(), stop_signals_.end(), signo) == stop_signals_.end())
    stop_signals_.push_back(signo);
}

void HostLoop::route_signal(int signo, std::function<void()> on_signal,
                            struct sigaction* previous) {
  if (!signals_caught_ || routes_.size() >= 32) return;
  const auto at = std::find_if(routes_.begin(), routes_.end(),
                               [signo](const Route& r) { return r.signo == signo; });
  if (at != routes_.end()) routes_.erase(at);
  routes_.push_back({signo, std::move(on_signal)});
  struct sigaction sa {};
  sa.sa_handler = on_signal_byte;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(signo, &sa, previous);
}

void HostLoop::unroute_signal(int signo, const struct sigaction& previous) {
  const auto at = std::find_if(routes_.begin(), routes_.end(),
                               [signo](const Route& r) { return r.signo == signo; });
  if (at == routes_.end()) return;
  routes_.erase(at);
  sigaction(signo, &previous, nullptr);
}

void HostLoop::drain_signal_pipe() {
  unsigned char b = 0;
  // Bit k: route k's signal came. At most a few routes: a program has one terminal.
  unsigned routed = 0;
  while (read(g_signal_pipe[0], &b, 1) == 1) {
    // Cleared before acting: one that comes from now on needs a byte of its own, and one that
    // came before is answered by what follows.
    if (b < NSIG) g_byte_waiting[b] = 0;
    const auto route =
        std::find_if(routes_.begin(), routes_.end(), [b](const Route& r) { return r.signo == b; });
    if (b == SIGINT) {
      interrupt_pending_ = true;
    } else if (std::find(stop_signals_.begin(), stop_signals_.end(), b) != stop_signals_.end()) {
      stop_requested_ = true;
    } else if (b == SIGTERM || b == SIGHUP) {
      end_program(128 + b);
    } else if (route != routes_.end()) {
      routed |= 1u << (route - routes_.begin());
    }
    // Anything else came for a route already taken back: nothing to do.
  }
  for (std::size_t k = 0; k < routes_.size() && routed != 0; ++k) {
    if ((routed & 1u << k) == 0) continue;
    routed &= ~(1u << k);
    routes_[k].on_signal();
  }
}

void HostLoop::dispatch(Nanos timeout_ns) {
  // A handler that dispatches again (a key probe) gets poll sets of its own; the outer round's
  // sets are the ones kept for answered_recently.
  std::vector<pollfd> nested_fds;
  std::vector<EventSource*> nested_owners;
  const bool outer = depth_ == 0;
  std::vector<pollfd>& fds = outer ? fds_ : nested_fds;
  std::vector<EventSource*>& owners = outer ? owners_ : nested_owners;
  fds.clear();
  owners.clear();
  for (EventSource* s : sources_) {
    s->before_poll();
    const int fd = s->poll_fd();
    if (fd < 0) continue;
    fds.push_back({fd, s->poll_events(), 0});
    owners.push_back(s);
  }
  if (signals_caught_) fds.push_back({g_signal_pipe[0], POLLIN, 0});
  timespec ts{static_cast<time_t>(timeout_ns / 1'000'000'000),
              static_cast<long>(timeout_ns % 1'000'000'000)};
  const int n = ppoll(fds.data(), fds.size(), timeout_ns < 0 ? nullptr : &ts, nullptr);
  const Nanos now = clock_.now();
  if (outer) {
    dispatched_at_ = now;
    dispatched_ = n >= 0;
  }
  if (n < 0) return;  // EINTR: the caller's loop re-evaluates and polls again
  ++depth_;
  if (signals_caught_ && (fds.back().revents & POLLIN)) drain_signal_pipe();
  for (std::size_t k = 0; k < owners.size(); ++k) {
    // A source may have been removed or closed by an earlier handler in this round.
    if (fds[k].revents == 0) continue;
    if (std::find(sources_.begin(), sources_.end(), owners[k]) == sources_.end()) continue;
    if (owners[k]->poll_fd() != fds[k].fd) continue;
    owners[k]->on_ready(fds[k].revents);
  }
  for (std::size_t k = 0; k < sources_.size(); ++k) {
    auto t = sources_[k]->next_timer();
    if (t && *t <= now) sources_[k]->on_timer(now);
  }
  --depth_;
}

bool HostLoop::answered_recently(const EventSource& source) const {
  if (!dispatched_) return false;
  if (std::find(owners_.begin(), owners_.end(), &source) == owners_.end()) return false;
  // While a wait tests its condition, the reading taken just before stands for now: the
  // condition may ask many times (between the bytes of one read), and it takes microseconds.
  const Nanos now = testing_at_ != 0 ? testing_at_ : clock_.now();
  return now - dispatched_at_ < kFreshAnswer;
}

void HostLoop::pump() {
  dispatch(0);
}

bool HostLoop::wait_until(const std::function<bool()>& done, std::optional<Nanos> deadline) {
  for (;;) {
    // One reading serves the test and the sleep: the test takes microseconds, and a sleep
    // computed from it ends that much late at most.
    const Nanos now = clock_.now();
    const Nanos saved = testing_at_;
    testing_at_ = now;
    const bool finished = done();
    testing_at_ = saved;
    if (finished) return true;
    std::optional<Nanos> wake = deadline;
    for (EventSource* s : sources_) {
      if (auto t = s->next_timer(); t && (!wake || *t < *wake)) wake = *t;
    }
    if (deadline && now >= *deadline) {
      // Deliver what arrived before giving up, unless a dispatch since the deadline has.
      if (!(dispatched_ && dispatched_at_ >= *deadline)) pump();
      return done();
    }
    Nanos timeout_ns = -1;
    if (wake) timeout_ns = std::max<Nanos>(0, *wake - now);
    dispatch(timeout_ns);
  }
}

}  // namespace process
