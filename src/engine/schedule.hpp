// The scheduler of a run: it owns the run's threads and calls the run's phases (engine/
// run_phases.hpp) one grid time at a time. The living-stars and supernova integrals of a grid
// time feed nothing but its records, so worker threads compute them while the run goes on with
// the gas; the records due at a grid time are chosen at once and written when its integrals are
// in, in grid order. The elements, when followed, go on a thread of their own a few steps behind
// the gas. Before any other line reaches the console, everything held back is written, so that
// the output is exactly that of a run on one thread, and a failure met later is reported only
// after every record before it.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/element_chain.hpp"
#include "engine/executor.hpp"
#include "engine/grid_step.hpp"
#include "engine/output.hpp"
#include "engine/run.hpp"
#include "engine/run_phases.hpp"
#include "numeric/counters.hpp"
#include "numeric/line_sink.hpp"
#include "numeric/workspace.hpp"

namespace tavolin::engine {

// How a run of `requested` threads shares its work out. On one thread everything is done in
// order on the run's own thread; the elements' ejecta then ride on the gas's own ejecta pass,
// which costs least. With more, the living-stars and supernova integrals, which feed nothing but
// the records, go to workers while the gas goes on: two workers keep up with the gas, more find
// nothing to do. The elements, when followed, get a thread of their own from the second thread
// on, and with four or more their ejecta go to the workers too (up to three): off the gas's
// path, they cost the run little more than the time of the gas. Threads beyond these would
// wait idle, so a run never starts them: `used` may be fewer than `requested`.
struct ThreadPlan {
  int workers = 0;              // worker threads of the schedule (0: none)
  bool element_thread = false;  // the elements on a thread of their own
  bool element_ejecta_on_workers = false;
  int used = 1;  // the run's own thread and those above
  // Whether any work leaves the run's own thread.
  bool shared() const { return workers > 0 || element_thread; }
};
ThreadPlan plan_threads(int requested, bool elements);

class Scheduler {
 public:
  // Begins `run` (RunPhases::begin) and starts the threads that `threads` asks for (see
  // plan_threads). The run must outlive the scheduler.
  Scheduler(RunPhases& run, int threads);
  // Stops the threads; what they have not done is left undone.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The grid time the next step completes (1 first), and whether the last is complete.
  std::int32_t next_grid_time() const { return next_; }
  bool done() const { return next_ > run_.grid_times(); }
  // Completes the next grid time (its integrals and records) and, but for the last, advances
  // the gas and the elements to the one after. After a failure the run cannot go on.
  void step();
  // The steps left, then the history of the whole run with the work done on every thread.
  RunHistory finish();
  // A step in two halves, for a run coupled to others on one thread (nothing shared): the first
  // completes the next grid time (its integrals and records; at the last grid time, the step
  // whole), the second advances the gas and the elements to the grid time after it.
  void complete_next();
  void advance_next();

 private:
  // The warnings of the model routines: whatever the scheduler holds back goes first.
  class HeldBackConsole final : public numeric::LineSink {
   public:
    HeldBackConsole(Scheduler& owner, numeric::LineSink* console)
        : owner_(owner), console_(console) {}
    void line(std::string_view text) override {
      owner_.flush();
      if (console_ != nullptr) console_->line(text);
    }

   private:
    Scheduler& owner_;
    numeric::LineSink* console_;
  };
  // The integrals of a grid time handed to the workers, and the records that wait for them.
  struct Slot {
    Executor::Job job;
    Scheduler* owner = nullptr;
    IntegralTask task;
    GridIntegrals integrals;
    std::exception_ptr error;
    std::vector<PendingRecord> records;
  };

  // Step i < n_t all on this thread (its two halves: grid time i completed, the gas and the
  // elements advanced from it), or with the work shared out; the last grid time.
  void complete_here(std::int32_t i);
  void advance_here(std::int32_t i);
  void step_here(std::int32_t i);
  void step_shared(std::int32_t i);
  void last_grid_time();
  static void compute(Executor::Job& job, int worker);
  void post_integrals(std::int32_t i);
  // Writes the grid times held back whose integrals are in; all of them (raising the first
  // failure among them, after which nothing more is written); the oldest.
  void write_ready();
  void flush();
  void write_oldest();
  numeric::Counters counters() const;

  static constexpr std::size_t ring = 64;  // grid times held back at most
  RunPhases& run_;
  ThreadPlan plan_;
  std::int32_t next_ = 1;
  std::optional<HeldBackConsole> console_;
  std::vector<numeric::Workspace> work_;  // one per worker, and one for the run's own thread
  std::vector<Slot> slots_;
  std::uint64_t posted_ = 0;
  std::uint64_t written_ = 0;
  bool failed_ = false;  // a grid time held back failed to be written
  // Last, in this order: the elements' thread stops before the workers its jobs run on, and the
  // workers before anything they use goes.
  std::optional<Executor> executor_;
  std::optional<ElementChain> chain_;
};

}  // namespace tavolin::engine
