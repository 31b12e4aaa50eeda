#pragma once
// The program's one place of waiting.
//
// Both programs run a single thread. Every wait (a poll's timeout, a pause, a key read) goes
// through HostLoop::wait_until, which sleeps in ppoll(2) on the registered sources (the serial
// device, the keyboard, the signal pipe) until one is ready, a deadline passes or the caller's
// condition holds. A ready source's on_ready runs to completion before anything else, so a
// serial source that hands each byte to the frame receiver gives it the "one indivisible call
// at a time" guarantee without locks. Nothing here spins: with nothing ready, poll sleeps.
//
// A source that only learns readiness (the keyboard) may let the answer of the last dispatch
// stand for kFreshAnswer instead of asking its descriptor again: answered_recently() says
// whether that dispatch watched it and ended so short a while ago.
//
// Signals: SIGINT only marks an interrupt as pending (the console acts on it at its next write
// or key read, as Ctrl-Break does); SIGTERM and SIGHUP end the program through the exit chain
// the next time the loop runs, with exit code 128 + signal number, unless the program has
// asked to stop on them instead (stop_on): then they only mark a stop as requested, for the
// program to end its work the way it would on a key (a recorder run as a service). Further
// signals (the terminal's SIGWINCH) may come through the same pipe (route_signal), so every
// sleep watches one descriptor for all of them.

#include <poll.h>
#include <signal.h>

#include <functional>
#include <optional>
#include <vector>

#include "process/clock.h"

namespace process {

// How long what a dispatch reported about a source stands (far below a key's 30 ms).
inline constexpr Nanos kFreshAnswer = kNanosPerMilli;

class EventSource {
 public:
  virtual ~EventSource() = default;
  // Called at the start of each dispatch, before poll_fd(): the place where a source brings
  // its device into the state the coming wait needs (poll_fd() only reads).
  virtual void before_poll() {}
  // The descriptor to watch now, or -1 while there is none (a closed device, a key already
  // known to be waiting that must stay unread).
  virtual int poll_fd() const = 0;
  virtual short poll_events() const { return POLLIN; }
  // Called when poll reports the descriptor ready (readable, hang-up or error).
  virtual void on_ready(short revents) = 0;
  // A time at which the source wants to be called through on_timer (e.g. a reopen attempt).
  virtual std::optional<Nanos> next_timer() const { return std::nullopt; }
  virtual void on_timer(Nanos /*now*/) {}
};

class HostLoop {
 public:
  explicit HostLoop(const Clock& clock);
  ~HostLoop();
  HostLoop(const HostLoop&) = delete;
  HostLoop& operator=(const HostLoop&) = delete;

  void add(EventSource& source);
  void remove(EventSource& source);

  // Dispatches sources until done() holds or `deadline` (monotonic ns) has passed; done is
  // tested before each sleep. Returns the last value of done().
  bool wait_until(const std::function<bool()>& done, std::optional<Nanos> deadline);
  // Dispatches whatever is ready now, without sleeping.
  void pump();
  // Waits until `deadline`, dispatching sources meanwhile.
  void pause_until(Nanos deadline) {
    wait_until([] { return false; }, deadline);
  }

  const Clock& clock() const { return clock_; }

  // The last dispatch watched `source` and ended less than kFreshAnswer ago: had it become
  // ready by then, its on_ready would have run.
  bool answered_recently(const EventSource& source) const;

  // Ctrl-C: set by SIGINT, cleared by whoever acts on it.
  bool interrupt_pending() const { return interrupt_pending_; }
  void clear_interrupt() { interrupt_pending_ = false; }

  // Routes SIGINT, SIGTERM and SIGHUP into this loop (see above). Call once per program.
  void catch_signals();
  // From now on `signo` (SIGTERM or SIGHUP) sets stop_requested() instead of ending the program.
  void stop_on(int signo);
  bool stop_requested() const { return stop_requested_; }
  // After catch_signals: `signo` comes through the loop too; `on_signal` runs from a dispatch
  // once the signal has come (once for several that came together), never in the handler.
  // The action it had goes into `previous`, for unroute_signal to put back.
  void route_signal(int signo, std::function<void()> on_signal, struct sigaction* previous);
  void unroute_signal(int signo, const struct sigaction& previous);

 private:
  void dispatch(Nanos timeout_ns);  // < 0: no timeout
  void drain_signal_pipe();

  const Clock& clock_;
  std::vector<EventSource*> sources_;
  // The last dispatch's poll set (kept, so a dispatch allocates nothing) and when it ended.
  std::vector<pollfd> fds_;
  std::vector<EventSource*> owners_;
  Nanos dispatched_at_ = 0;
  bool dispatched_ = false;
  int depth_ = 0;         // dispatches running (a handler may dispatch again)
  Nanos testing_at_ = 0;  // while a wait's condition is tested: the reading taken before
  bool interrupt_pending_ = false;
  bool signals_caught_ = false;
  bool stop_requested_ = false;
  std::vector<int> stop_signals_;
  struct Route {
    int signo;
    std::function<void()> on_signal;
  };
  std::vector<Route> routes_;
};

}  // namespace process
