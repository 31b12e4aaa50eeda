#include "web/answer_pool.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace web {

AnswerPool::Slot& AnswerPool::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = other.pool_;
    other.pool_ = nullptr;
  }
  return *this;
}

void AnswerPool::Slot::release() {
  if (pool_ != nullptr) --pool_->taken_;
  pool_ = nullptr;
}

AnswerPool::AnswerPool(std::size_t workers) {
  notify_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (notify_fd_ < 0) return;  // no workers: submit() then does the job at once
  try {
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { serve(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked (none at worst: then every job is done at once).
  }
}

AnswerPool::~AnswerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
  waiting_.clear();
  finished_.clear();
  if (notify_fd_ >= 0) ::close(notify_fd_);
}

AnswerPool::Slot AnswerPool::reserve() {
  if (taken_ >= kMaxAnswers) return Slot();
  ++taken_;
  return Slot(this);
}

void AnswerPool::submit(std::function<void()> work, std::function<void()> done) {
  if (workers_.empty()) {
    work();
    done();
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back({std::move(work), std::move(done)});
  }
  wake_.notify_one();
}

void AnswerPool::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    try {
      job.work();
    } catch (...) {
      // Out of memory at worst: `done` answers from what the work left (its own error answer).
    }
    lock.lock();
    finished_.push_back(std::move(job));
    const std::uint64_t one = 1;
    // Cannot fail but at a counter near 2^64; the event thread reads it to zero each time.
    (void)!::write(notify_fd_, &one, sizeof one);
  }
}

void AnswerPool::run_done() {
  std::uint64_t count = 0;
  while (::read(notify_fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::deque<Job> done;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    done.swap(finished_);
  }
  for (Job& j : done) j.done();
}

}  // namespace web
