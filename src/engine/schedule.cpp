#include "engine/schedule.hpp"

#include <algorithm>

#include "engine/grid_step.hpp"
#include "numeric/romberg.hpp"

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
    plan.workers = std::min(requested - 2, 3);
  } else {
    plan.workers = std::min(requested - 1, 2);
  }
  plan.used = 1 + plan.workers + (plan.element_thread ? 1 : 0);
  return plan;
}

Schedule::Schedule(galaxy::ModelState& s, const std::string& file_name, RecordOutput& out,
                   numeric::LineSink* console, int workers)
    : s_(s),
      file_name_(file_name),
      out_(out),
      console_(console),
      work_(static_cast<std::size_t>(workers) + 1),
      slots_(ring),
      executor_(workers, wake_batch) {
  for (Slot& slot : slots_) {
    slot.owner = this;
    slot.job.run = &Schedule::compute;
    slot.job.context = &slot;
    slot.records.reserve(4);
  }
}

Schedule::~Schedule() = default;

void Schedule::compute(Executor::Job& job, int worker) {
  Slot& slot = *static_cast<Slot*>(job.context);
  Schedule& self = *slot.owner;
  numeric::Workspace& work =
      self.work_[worker < 0 ? self.work_.size() - 1 : static_cast<std::size_t>(worker)];
  try {
    slot.integrals = compute_grid_integrals(self.s_.stars, slot.history, slot.t, slot.t_first,
                                            slot.sn_lo, slot.sn_hi, self.s_.par.m_up, work);
  } catch (...) {
    slot.error = std::current_exception();
  }
}

void Schedule::post(std::int32_t i) {
  if (posted_ - written_ >= ring) write_oldest();
  Slot& slot = slots_[posted_ % ring];
  slot.i = i;
  slot.t = s_.t_arr[static_cast<std::size_t>(i)];
  slot.t_first = s_.t_arr[1];
  slot.sn_lo = s_.t_sn_lo;
  slot.sn_hi = s_.t_sn_hi;
  slot.history = galaxy::history_of(s_, i);
  slot.error = nullptr;
  slot.records.clear();
  ++posted_;
  executor_.post(slot.job);
}

void Schedule::hold(const std::vector<PendingRecord>& due) {
  // Only this thread reads the records of a slot.
  slots_[(posted_ - 1) % ring].records = due;
}

void Schedule::write_oldest() {
  if (failed_) return;
  failed_ = true;  // until this grid time is written whole
  Slot& slot = slots_[written_ % ring];
  executor_.finish(slot.job);
  ++written_;
  if (slot.error) std::rethrow_exception(slot.error);
  if (elements_ != nullptr) elements_->wait(slot.i);
  store_grid_integrals(s_, slot.i, slot.integrals, console_);
  check_finite_state(s_, file_name_, slot.i, true);
  check_physical_range(s_, file_name_, slot.i, true);
  for (const PendingRecord& record : slot.records) out_.write(s_, record);
  failed_ = false;
}

void Schedule::write_ready() {
  while (!failed_ && written_ < posted_ && executor_.done(slots_[written_ % ring].job) &&
         (elements_ == nullptr || elements_->ready(slots_[written_ % ring].i))) {
    write_oldest();
  }
}

void Schedule::flush() {
  while (!failed_ && written_ < posted_) write_oldest();
}

numeric::Counters Schedule::counters() const {
  numeric::Counters total;
  for (const numeric::Workspace& w : work_) total += w.counts;
  return total;
}

}  // namespace tavolin::engine
