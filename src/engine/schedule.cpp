/*
 * Takes a run through its grid times, either wholly on the calling thread or with integrals and
 * elements handed to other threads. In the shared case a step posts the integrals of its grid time
 * into a ring of slots, stores that grid time's records beside them, writes the finished slots at
 * the front and goes on with the gas. posted_ and written_ count slots in and out, so slots leave
 * the ring in the order they entered. Once writing a slot fails, failed_ stays set and no later
 * slot is written.
 */
#include "engine/schedule.hpp"

#include <algorithm>

#include "numeric/stops.hpp"

namespace tavolin::engine {

namespace {
// Grid times that wait before a sleeping worker is woken for them.
constexpr std::size_t wake_batch = 8;
}  // namespace

ThreadPlan plan_threads(int requested, bool elements) {
  ThreadPlan plan;
  if (requested < 2) return plan;
  if (elements) {
    plan.element_thread = true;
    plan.element_ejecta_on_workers = requested >= 4;
    // Two threads are reserved for the gas and the elements: 2 requested give no workers, 4 give 2
    // workers and used = 4, 8 give 3 workers and used = 5.
    plan.workers = std::min(requested - 2, 3);
  } else {
    plan.workers = std::min(requested - 1, 2);
  }
  plan.used = 1 + plan.workers + (plan.element_thread ? 1 : 0);
  return plan;
}

Scheduler::Scheduler(RunPhases& run, int threads)
    : run_(run),
      plan_(plan_threads(threads, run.follows_elements())),
      work_(plan_.shared() ? static_cast<std::size_t>(plan_.workers) + 1 : 0),
      slots_(plan_.shared() ? ring : 0) {
  run_.begin(plan_.shared());
  if (!plan_.shared()) return;
  // The values are the same on any number of threads.
  console_.emplace(*this, run_.console());
  run_.warnings_to(&*console_);
  // Each job points at its slot, so slots_ must not be resized from here on.
  for (Slot& slot : slots_) {
    slot.owner = this;
    slot.job.run = &Scheduler::compute;
    slot.job.context = &slot;
    slot.records.reserve(4);
  }
  executor_.emplace(plan_.workers, wake_batch);
  if (plan_.element_thread) {
    run_.elements_apart();
    chain_.emplace(run_.state(), run_.element_run(), *executor_, plan_.element_ejecta_on_workers);
  }
}

Scheduler::~Scheduler() {
  // The elements' thread first: its jobs run on the workers.
  chain_.reset();
  executor_.reset();
  // console_ dies with the scheduler while the run lives on, so the run must not keep pointing at
  // it.
  run_.warnings_to(run_.console());
}

void Scheduler::step() {
  const std::int32_t i = next_;
  try {
    if (i >= run_.grid_times()) {
      last_grid_time();
    } else if (plan_.shared()) {
      step_shared(i);
    } else {
      step_here(i);
    }
  } catch (...) {
    // Whatever was held back comes first; a failure among it is the earlier one.
    flush();
    throw;
  }
  ++next_;
}

void Scheduler::complete_next() {
  if (plan_.shared()) numeric::fail("a run coupled to others runs on one thread");
  const std::int32_t i = next_;
  if (i >= run_.grid_times()) {
    last_grid_time();
    // Moving past the last grid time here makes done() true, so an advance_next() that follows
    // does nothing.
    ++next_;
    return;
  }
  complete_here(i);
}

void Scheduler::advance_next() {
  if (done()) return;
  advance_here(next_);
  ++next_;
}

void Scheduler::complete_here(std::int32_t i) {
  run_.open_step(i);
  run_.integrals(i);
  run_.write_records(run_.choose_records(i));
}

void Scheduler::advance_here(std::int32_t i) {
  const bool blow_out = run_.advance_gas(i);
  run_.advance_elements(i, blow_out);
}

void Scheduler::step_here(std::int32_t i) {
  complete_here(i);
  advance_here(i);
}

void Scheduler::step_shared(std::int32_t i) {
  run_.open_step(i);
  post_integrals(i);
  if (chain_) chain_->post_ejecta(i);
  // Only this thread reads the records of a slot.
  slots_[(posted_ - 1) % ring].records = run_.choose_records(i);
  write_ready();
  const bool blow_out = run_.advance_gas(i);
  if (chain_) {
    chain_->post(i, blow_out);
  } else {
    run_.advance_elements(i, blow_out);
  }
}

// The last grid time: integrals and records only.
void Scheduler::last_grid_time() {
  const std::int32_t n = run_.grid_times();
  flush();
  run_.integrals(n);
  const std::vector<PendingRecord>& due = run_.choose_records(n);
  if (chain_) chain_->wait(n);
  run_.write_records(due);
}

void Scheduler::compute(Executor::Job& job, int worker) {
  Slot& slot = *static_cast<Slot*>(job.context);
  Scheduler& self = *slot.owner;
  numeric::Workspace& work =
      self.work_[worker < 0 ? self.work_.size() - 1 : static_cast<std::size_t>(worker)];
  try {
    slot.integrals = self.run_.compute_integrals(slot.task, work);
  } catch (...) {
    // An exception must not leave the job; write_oldest() rethrows it on the run's thread when
    // this slot's turn comes.
    slot.error = std::current_exception();
  }
}

void Scheduler::post_integrals(std::int32_t i) {
  // With 64 grid times held back, slot posted_ % 64 is still the oldest one's, so that one is
  // written before its slot is reused.
  if (posted_ - written_ >= ring) write_oldest();
  Slot& slot = slots_[posted_ % ring];
  slot.task = run_.integral_task(i);
  slot.error = nullptr;
  slot.records.clear();
  ++posted_;
  executor_->post(slot.job);
}

void Scheduler::write_oldest() {
  if (failed_) return;
  // Storing the integrals may raise a warning, whose console calls flush(); with the flag already
  // set that flush returns at once instead of writing later slots first.
  failed_ = true;  // until this grid time is written whole
  Slot& slot = slots_[written_ % ring];
  executor_->finish(slot.job);
  ++written_;
  if (slot.error) std::rethrow_exception(slot.error);
  if (chain_) chain_->wait(slot.task.i);
  run_.store_integrals(slot.task, slot.integrals);
  run_.write_records(slot.records);
  failed_ = false;
}

void Scheduler::write_ready() {
  // The first unfinished slot ends the loop even if later ones are done, which keeps the records
  // in grid order.
  while (!failed_ && written_ < posted_ && executor_->done(slots_[written_ % ring].job) &&
         (!chain_ || chain_->ready(slots_[written_ % ring].task.i))) {
    write_oldest();
  }
}

void Scheduler::flush() {
  while (!failed_ && written_ < posted_) write_oldest();
}

numeric::Counters Scheduler::counters() const {
  numeric::Counters total;
  for (const numeric::Workspace& w : work_) total += w.counts;
  return total;
}

RunHistory Scheduler::finish() {
  while (!done()) step();
  // The elements' thread first: its jobs run on the workers.
  numeric::Counters elsewhere;
  if (chain_) {
    elsewhere += chain_->counters();
    chain_.reset();
  }
  executor_.reset();
  // Summed only after the workers have stopped, so no count is still changing.
  elsewhere += counters();
  run_.warnings_to(run_.console());
  return run_.history(elsewhere, plan_.used);
}

}  // namespace tavolin::engine
