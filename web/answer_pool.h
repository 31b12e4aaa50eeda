#pragma once
// Answers that read much of the log (a run's picture, a moment of it, the pieces of a
// download) are worked out on a few threads of their own, so that the live report and the
// event stream never wait behind them on the event thread.
//
// A job has two halves. `work` runs on a worker and touches nothing the event thread owns: it
// reads the log through descriptors of its own (LogFiles) and writes only into its job's own
// objects. `done` runs on the event thread once the work is over; the event thread learns of
// it by the eventfd notify_fd() turning readable and calls run_done(). So the event loop is
// never touched from another thread, and whatever `done` holds (a session) is let go where it
// lives.
//
// What waits is bounded: an answer first takes a Slot, and there are kMaxAnswers of them; with
// none left the caller answers 503 at once, with Retry-After. A download holds its slot until
// its last piece, so a slot holder has at most one job queued at any time.
//
// The destructor stops the workers after the job each is running; jobs not yet run are
// dropped, their `done` with them, on the destroying thread (the event thread).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace web {

class AnswerPool {
 public:
  static constexpr std::size_t kWorkers = 2;      // of a Pi's four cores; the event thread has one
  static constexpr std::size_t kMaxAnswers = 16;  // a picture for each of a few phones, and more
  static constexpr unsigned kRetryAfterSeconds = 1;  // what a refused client is told to wait

  // The right to have work done for one answer; given back when destroyed.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }
    explicit operator bool() const { return pool_ != nullptr; }

   private:
    friend class AnswerPool;
    explicit Slot(AnswerPool* pool) : pool_(pool) {}
    void release();
    AnswerPool* pool_ = nullptr;
  };

  explicit AnswerPool(std::size_t workers = kWorkers);
  ~AnswerPool();
  AnswerPool(const AnswerPool&) = delete;
  AnswerPool& operator=(const AnswerPool&) = delete;

  // An empty Slot when kMaxAnswers are taken.
  Slot reserve();
  // Queues `work` for a worker; `done` runs in run_done() after it. For a holder of a Slot.
  void submit(std::function<void()> work, std::function<void()> done);
  // Readable while finished jobs wait for run_done().
  int notify_fd() const { return notify_fd_; }
  // Runs `done` of every finished job, in the order they finished. Event thread only.
  void run_done();
  // Slots taken now.
  std::size_t taken() const { return taken_; }

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
  };
  void serve();

  int notify_fd_ = -1;
  std::atomic<std::size_t> taken_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> waiting_;
  std::deque<Job> finished_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace web
