// The elements of a run followed beside the gas. They feed nothing back into the gas, so the gas
// goes on while a thread of their own follows a few steps behind it. The ejecta of an element
// whose returned fractions the tables give for every mass depend on the gas history alone: they
// are jobs for the run's workers, posted with the grid time, like the living-stars integrals.
// Only an element that some stars return at their birth abundance needs the elements' own
// history, and has its ejecta computed on the elements' thread. The records wait for the grid
// times they need. The values are those of the elements followed on the gas's thread, bit for
// bit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/executor.hpp"
#include "galaxy/elements.hpp"
#include "galaxy/model_state.hpp"
#include "numeric/counters.hpp"
#include "numeric/workspace.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::engine {

class ElementChain {
 public:
  // Follows `run` for the state `s` (whose gas must not compute the elements' ejecta itself),
  // with the workers of `executor` when `on_workers` (else all on the elements' thread).
  ElementChain(const galaxy::ModelState& s, galaxy::ElementRun& run, Executor& executor,
               bool on_workers);
  // Stops the thread after the step it is on; what it has not done is left undone.
  ~ElementChain();
  ElementChain(const ElementChain&) = delete;
  ElementChain& operator=(const ElementChain&) = delete;

  // Grid time i is complete and t_arr(i+1) set: the ejecta of step i can be computed. Posted in
  // order, from 1, each before the step itself.
  void post_ejecta(std::int32_t i);
  // The gas of step i is complete (grid time i+1); blow_out: the wind blew the gas out in it.
  void post(std::int32_t i, bool blow_out);
  // Whether the elements are known at grid time i.
  bool ready(std::int32_t i) const { return done_.load(std::memory_order_acquire) >= i; }
  // Waits until they are; raises the failure of a step before it.
  void wait(std::int32_t i);
  // The counters of the work done for the elements (read after the last wait).
  numeric::Counters counters() const;

 private:
  struct EjectaJob {
    Executor::Job job;
    ElementChain* owner = nullptr;
    std::int32_t step = 0;
    std::exception_ptr error;
  };
  static void compute_ejecta(Executor::Job& job, int worker);
  void follow();

  const galaxy::ModelState& s_;
  galaxy::ElementRun& run_;
  Executor& executor_;
  std::vector<int> from_gas_, from_own_;  // elements whose ejecta need the gas alone, the rest
  std::vector<EjectaJob> jobs_;           // a ring, by step
  std::vector<numeric::Workspace> work_;  // one per worker, and the last for this thread
  stars::LifeCursor life_cursor_;
  std::vector<char> blow_out_;  // per step, written before the step is posted

  std::atomic<std::int32_t> posted_{0};   // the last step posted
  std::atomic<std::int32_t> done_{1};     // the last grid time whose elements are known
  std::atomic<std::int32_t> wake_at_{0};  // the step at which the sleeping thread wants waking
  std::atomic<bool> sleeping_{false};
  std::atomic<std::int32_t> awaited_{0};  // the grid time a waiter sleeps for (0: none)
  std::mutex mutex_;
  std::condition_variable work_posted_;
  std::condition_variable step_done_;
  bool stop_ = false;
  bool failed_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // started once everything it uses is there
};

}  // namespace tavolin::engine
