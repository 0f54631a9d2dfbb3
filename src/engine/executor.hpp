// The worker threads of a run. Jobs are posted in order and each runs once: on a worker, or on
// the thread that needs its result, if no worker has taken it by then (so that a result is never
// late for want of a worker that has not woken up). Idle workers sleep; a sleeping worker is
// woken only once enough work has piled up for it to be worth the wake-up, so a run on many
// threads costs little more CPU time than a run on one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tavolin::engine {

class Executor {
 public:
  // A unit of work: `run` is called once, with the number of the worker that runs it (0 to
  // workers - 1), or -1 when the thread that finishes it runs it itself. It must not throw: a
  // job keeps its own failure for whoever reads its result.
  struct Job {
    void (*run)(Job& job, int worker) = nullptr;
    void* context = nullptr;  // for `run`
    enum class State { idle, posted, running, done };
    // Changed from posted to running under the executor's lock; read without it.
    std::atomic<State> state{State::idle};
  };

  // `workers` threads of its own; `wake_after`: jobs waiting before a sleeping worker is woken.
  Executor(int workers, std::size_t wake_after);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  int workers() const { return static_cast<int>(threads_.size()); }

  // Queues a job (idle or done) for the workers.
  void post(Job& job);
  // Whether the job has run (without waiting).
  bool done(const Job& job);
  // Returns once the job has run: runs it here when no worker has taken it, else waits for it.
  void finish(Job& job);

 private:
  void loop(int id);

  std::mutex lock_;
  std::condition_variable work_;  // workers wait here for jobs
  std::deque<Job*> queue_;
  std::size_t wake_after_;
  int sleeping_ = 0;
  bool stopping_ = false;
  std::condition_variable finished_;  // finish() waits here for a job a worker runs
  std::atomic<int> finishing_{0};     // threads waiting in finish()
  std::vector<std::thread> threads_;
};

}  // namespace tavolin::engine
