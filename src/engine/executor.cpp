#include "engine/executor.hpp"

#include <algorithm>

namespace tavolin::engine {

Executor::Executor(int workers, std::size_t wake_after)
    : wake_after_(std::max<std::size_t>(1, wake_after)) {
  threads_.reserve(static_cast<std::size_t>(std::max(workers, 0)));
  for (int id = 0; id < workers; ++id) threads_.emplace_back([this, id] { loop(id); });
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
    job.state = Job::State::posted;
    queue_.push_back(&job);
    // A worker that sleeps is woken for a batch of jobs, not for each one: waking a thread costs
    // more than most single jobs. One more worker is woken for each further batch.
    const std::size_t awake = threads_.size() - static_cast<std::size_t>(sleeping_);
    wake = sleeping_ > 0 && queue_.size() >= wake_after_ * (awake + 1);
  }
  if (wake) work_.notify_one();
}

bool Executor::done(const Job& job) {
  const std::lock_guard<std::mutex> hold(lock_);
  return job.state == Job::State::done;
}

void Executor::finish(Job& job) {
  std::unique_lock<std::mutex> hold(lock_);
  if (job.state == Job::State::posted) {
    // Nobody has taken it: run it here rather than wait for a worker to wake up.
    queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    job.state = Job::State::running;
    hold.unlock();
    struct Done {
      Executor* e;
      Job& job;
      ~Done() {
        const std::lock_guard<std::mutex> again(e->lock_);
        job.state = Job::State::done;
      }
    } done{this, job};
    job.run(job, -1);
    return;
  }
  ++finishing_;
  finished_.wait(hold,
                 [&] { return job.state == Job::State::done || job.state == Job::State::idle; });
  --finishing_;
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
    job->state = Job::State::running;
    hold.unlock();
    job->run(*job, id);
    hold.lock();
    job->state = Job::State::done;
    if (finishing_ > 0) finished_.notify_all();
  }
}

}  // namespace tavolin::engine
