// The worker threads of a run: every job posted runs exactly once, on a worker or on the thread
// that finishes it; workers take the jobs in the order they were posted; finishing a job that a
// worker is running waits for it; a job can be posted again once it has run; and sleeping
// workers are not woken for every single job but once a batch has piled up.
#include "engine/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using tavolin::engine::Executor;
using namespace std::chrono_literals;

// A job that counts its runs and remembers who ran it last.
struct Counted {
  Executor::Job job;
  std::atomic<int> runs{0};
  std::atomic<int> worker{-2};
  Counted() {
    job.context = this;
    job.run = [](Executor::Job& j, int w) {
      auto& self = *static_cast<Counted*>(j.context);
      self.worker = w;
      ++self.runs;
    };
  }
};

// Waits until every job has run (polling done()), at most 10 s; false if they did not.
bool all_done(Executor& e, std::vector<Counted>& jobs) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    bool done = true;
    for (Counted& c : jobs) done = done && e.done(c.job);
    if (done) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
}

TEST(Executor, EveryJobRunsOnceOnAWorkerOrOnTheFinishingThread) {
  for (int workers : {0, 1, 2, 3, 8}) {
    for (std::size_t wake_after : {std::size_t{1}, std::size_t{8}}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, woken after " + std::to_string(wake_after));
      Executor e(workers, wake_after);
      EXPECT_EQ(e.workers(), workers);
      // The jobs are posted a stretch ahead of the one finished, as a run does, and reused.
      std::vector<Counted> jobs(64);
      std::vector<int> expected(jobs.size(), 0);
      const std::size_t ahead = 16;
      const std::size_t total = 2000;
      for (std::size_t n = 0; n < total + ahead; ++n) {
        if (n < total) {
          Counted& c = jobs[n % jobs.size()];
          e.post(c.job);
          ++expected[n % jobs.size()];
        }
        if (n >= ahead) {
          Counted& c = jobs[(n - ahead) % jobs.size()];
          e.finish(c.job);
          ASSERT_TRUE(e.done(c.job));
          ASSERT_EQ(c.runs.load(), expected[(n - ahead) % jobs.size()]) << "job " << n - ahead;
          ASSERT_GE(c.worker.load(), -1);
          ASSERT_LT(c.worker.load(), workers);
        }
      }
    }
  }
}

TEST(Executor, WithoutWorkersTheFinishingThreadRunsTheJob) {
  Executor e(0, 1);
  Counted c;
  EXPECT_FALSE(e.done(c.job));
  e.post(c.job);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(e.done(c.job));
  EXPECT_EQ(c.runs.load(), 0);
  e.finish(c.job);
  EXPECT_TRUE(e.done(c.job));
  EXPECT_EQ(c.runs.load(), 1);
  EXPECT_EQ(c.worker.load(), -1);
  // Finishing a job that has run does not run it again.
  e.finish(c.job);
  EXPECT_EQ(c.runs.load(), 1);
}

TEST(Executor, AFailureOfAJobRunOnTheFinishingThreadComesBackAndTheJobCountsAsRun) {
  Executor e(0, 1);
  Executor::Job job;
  job.run = [](Executor::Job&, int) { throw std::runtime_error("job failed"); };
  e.post(job);
  EXPECT_THROW(e.finish(job), std::runtime_error);
  EXPECT_TRUE(e.done(job));
}

TEST(Executor, AWorkerTakesTheJobsInTheOrderPosted) {
  Executor e(1, 1);
  std::mutex lock;
  std::vector<int> order;
  struct Numbered {
    Executor::Job job;
    int n = 0;
    std::mutex* lock = nullptr;
    std::vector<int>* order = nullptr;
  };
  std::vector<Numbered> jobs(200);
  for (std::size_t n = 0; n < jobs.size(); ++n) {
    Numbered& j = jobs[n];
    j.n = static_cast<int>(n);
    j.lock = &lock;
    j.order = &order;
    j.job.context = &j;
    j.job.run = [](Executor::Job& job, int worker) {
      auto& self = *static_cast<Numbered*>(job.context);
      if (worker < 0) return;  // not taken by the worker
      const std::lock_guard<std::mutex> hold(*self.lock);
      self.order->push_back(self.n);
    };
  }
  for (Numbered& j : jobs) e.post(j.job);
  // Once the worker is well under way, the rest are finished in order by this thread, which runs
  // itself those not taken yet.
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(lock);
      if (order.size() >= 20) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the worker never took the jobs";
    std::this_thread::sleep_for(100us);
  }
  for (Numbered& j : jobs) e.finish(j.job);
  for (std::size_t k = 1; k < order.size(); ++k) EXPECT_LT(order[k - 1], order[k]);
}

TEST(Executor, FinishingAJobThatAWorkerRunsWaitsForIt) {
  Executor e(1, 1);
  struct Slow {
    Executor::Job job;
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<int> worker{-2};
  } slow;
  slow.job.context = &slow;
  slow.job.run = [](Executor::Job& job, int worker) {
    auto& self = *static_cast<Slow*>(job.context);
    self.worker = worker;
    self.started = true;
    while (!self.release) std::this_thread::sleep_for(1ms);
    self.finished = true;
  };
  e.post(slow.job);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!slow.started && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(slow.started.load()) << "the worker never took the job";
  EXPECT_EQ(slow.worker.load(), 0);
  EXPECT_FALSE(e.done(slow.job));
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    slow.release = true;
  });
  e.finish(slow.job);
  EXPECT_TRUE(slow.finished.load());
  EXPECT_TRUE(e.done(slow.job));
  releaser.join();
}

TEST(Executor, ASleepingWorkerIsWokenOnlyOnceABatchHasPiledUp) {
  const std::size_t batch = 4;
  Executor e(1, batch);
  // A first batch: the worker takes it (woken, or not yet asleep) and falls asleep once it has
  // run the last of it.
  std::vector<Counted> first(batch);
  for (Counted& c : first) e.post(c.job);
  ASSERT_TRUE(all_done(e, first)) << "a full batch did not wake the worker";
  for (Counted& c : first) EXPECT_EQ(c.worker.load(), 0);

  // Fewer jobs than a batch: the worker sleeps on, and the finishing thread runs the one it
  // needs itself.
  std::vector<Counted> second(batch);
  for (std::size_t k = 0; k + 1 < batch; ++k) e.post(second[k].job);
  std::this_thread::sleep_for(100ms);
  for (std::size_t k = 0; k + 1 < batch; ++k) EXPECT_FALSE(e.done(second[k].job)) << k;
  e.finish(second[0].job);
  EXPECT_EQ(second[0].worker.load(), -1);

  // Two more make a batch waiting again: the worker is woken and runs them all.
  std::vector<Counted> rest(1);
  e.post(second[batch - 1].job);
  e.post(rest[0].job);
  ASSERT_TRUE(all_done(e, rest));
  for (std::size_t k = 1; k < batch; ++k) {
    e.finish(second[k].job);
    EXPECT_EQ(second[k].worker.load(), 0) << k;
  }
  EXPECT_EQ(rest[0].worker.load(), 0);
  for (Counted& c : second) EXPECT_EQ(c.runs.load(), 1);
}

TEST(Executor, AnExecutorWithSleepingWorkersAndQueuedJobsEndsPromptly) {
  for (int round = 0; round < 20; ++round) {
    std::vector<Counted> jobs(5);  // outlive the executor that holds them queued
    Executor e(3, 1000);
    for (Counted& c : jobs) e.post(c.job);
    e.finish(jobs[0].job);
    EXPECT_EQ(jobs[0].runs.load(), 1);
  }
}

}  // namespace
