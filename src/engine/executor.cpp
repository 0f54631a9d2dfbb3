#include "engine/executor.hpp"

#include <algorithm>

namespace tavolin::engine {

Executor::Executor(int workers, std::size_t wake_after)
    : wake_after_(std::max<std::size_t>(1, wake_after)) {
  threads_.reserve(static_cast<std::size_t>(std::max(workers, 0)));
  for (int id = 0; id < workers; ++id) threads_.emplace_back(&Executor::loop, this, id);
}

Executor::~Executor() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void Executor::post(Job& job) {
  bool wake = false;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    job.state.store(Job::State::posted, std::memory_order_relaxed);
    queue_.push_back(&job);
    // A worker that sleeps is woken for a batch of jobs, not for each one: waking a thread costs
    // more than most single jobs. One more worker is woken for each further batch.
    const std::size_t awake = threads_.size() - static_cast<std::size_t>(sleeping_);
    wake = sleeping_ > 0 && queue_.size() >= wake_after_ * (awake + 1);
  }
  if (wake) work_.notify_one();
}

bool Executor::done(const Job& job) {
  return job.state.load(std::memory_order_acquire) == Job::State::done;
}

void Executor::finish(Job& job) {
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (job.state.load(std::memory_order_relaxed) == Job::State::posted) {
      // Nobody has taken it: run it here rather than wait for a worker to wake up.
      queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
      job.state.store(Job::State::running, std::memory_order_relaxed);
      hold.unlock();
      struct Done {
        Job& job;
        ~Done() { job.state.store(Job::State::done, std::memory_order_release); }
      } done{job};
      job.run(job, -1);
      return;
    }
  }
  // A worker runs it (or it is idle or done): wait until it is done. A worker that finishes a
  // job wakes the waiters only when there are any: it reads their count after marking its job
  // done, and a waiter counts itself before it looks at the job, so one of the two sees the
  // other.
  std::unique_lock<std::mutex> hold(lock_);
  finishing_.fetch_add(1);
  finished_.wait(hold, [&] { return job.state.load() != Job::State::running; });
  finishing_.fetch_sub(1);
}

void Executor::loop(int id) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    while (!stopping_ && queue_.empty()) {
      ++sleeping_;
      work_.wait(hold);
      --sleeping_;
    }
    if (stopping_) return;
    Job* job = queue_.front();
    queue_.pop_front();
    job->state.store(Job::State::running, std::memory_order_relaxed);
    hold.unlock();
    job->run(*job, id);
    job->state.store(Job::State::done);
    hold.lock();
    if (finishing_.load() > 0) finished_.notify_all();
  }
}

}  // namespace tavolin::engine
