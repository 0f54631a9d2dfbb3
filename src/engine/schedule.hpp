// How a run shares its work out over threads, apart from the physics. The living-stars and
// supernova integrals of a grid time feed nothing but its records, so they are computed by
// worker threads while the run goes on with the gas; the records due at a grid time are chosen
// at once and written when its integrals are in, in grid order. Before any other line reaches
// the console, everything held back is written, so that the output is exactly that of a run on
// one thread, and a failure met later is reported only after every record before it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/element_chain.hpp"
#include "engine/executor.hpp"
#include "engine/grid_step.hpp"
#include "engine/output.hpp"
#include "galaxy/integrands.hpp"
#include "galaxy/model_state.hpp"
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
};
ThreadPlan plan_threads(int requested, bool elements);

class Schedule {
 public:
  // Writes records through `out` and warnings to `console`; `workers` threads of its own.
  Schedule(galaxy::ModelState& s, const std::string& file_name, RecordOutput& out,
           numeric::LineSink* console, int workers);
  ~Schedule();
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  // In place of grid_integrals(i) and check_finite_state(i, true) at grid time i (with t_sn_lo
  // and t_sn_hi set): the integrals, at t_arr(i) over the history 1..i, are handed over.
  void post(std::int32_t i);
  // The records due at the grid time posted last, written once its integrals are in.
  void hold(const std::vector<PendingRecord>& due);
  // Writes the grid times held back whose integrals are in.
  void write_ready();
  // Writes every grid time held back, in order; raises the first failure among them. After a
  // failure nothing more is written.
  void flush();
  // The counters of the work done on the workers' threads and for them.
  numeric::Counters counters() const;
  // The elements followed on a thread of their own: a grid time is written once they are known.
  void wait_for(ElementChain* elements) { elements_ = elements; }
  // The workers, for other work of the run.
  Executor& executor() { return executor_; }

 private:
  struct Slot {
    Executor::Job job;
    Schedule* owner = nullptr;
    std::int32_t i = 0;
    float t = 0, t_first = 0, sn_lo = 0, sn_hi = 0;
    galaxy::BirthHistory history;
    GridIntegrals integrals;
    std::exception_ptr error;
    std::vector<PendingRecord> records;
  };
  static void compute(Executor::Job& job, int worker);
  void write_oldest();

  static constexpr std::size_t ring = 64;  // grid times held back at most
  galaxy::ModelState& s_;
  const std::string& file_name_;
  RecordOutput& out_;
  numeric::LineSink* console_;
  std::vector<numeric::Workspace> work_;  // one per worker, and one for the run's own thread
  std::vector<Slot> slots_;
  std::uint64_t posted_ = 0;
  std::uint64_t written_ = 0;
  ElementChain* elements_ = nullptr;
  bool failed_ = false;  // a grid time held back failed to be written
  Executor executor_;    // last: its threads stop before anything they use goes
};

}  // namespace tavolin::engine
