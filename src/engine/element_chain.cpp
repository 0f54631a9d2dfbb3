#include "engine/element_chain.hpp"

#include <algorithm>

#include "engine/tracers.hpp"
#include "galaxy/flows.hpp"
#include "galaxy/integrands.hpp"

namespace tavolin::engine {

namespace {
// Steps that wait before the sleeping thread is woken for them: a wake-up costs far more than a
// step, and the records wait only when they must.
constexpr std::int32_t wake_batch = 16;
// Steps whose ejecta jobs may be out at once.
constexpr std::size_t ring = 64;
}  // namespace

ElementChain::ElementChain(const galaxy::ModelState& s, galaxy::ElementRun& run, Executor& executor,
                           bool on_workers)
    : s_(s),
      run_(run),
      executor_(executor),
      jobs_(ring),
      work_(static_cast<std::size_t>(executor.workers()) + 1),
      blow_out_(static_cast<std::size_t>(std::max(s.n_t, 0)) + 2, 0) {
  const galaxy::ElementSet& set = run.set;
  for (std::size_t e = 0; e < set.size(); ++e) {
    // With net yields every element returns its birth abundance: its own history.
    bool own = !on_workers || set.net != nullptr;
    const auto& missing = set.net != nullptr
                              ? std::vector<std::uint8_t>()
                              : set.yields->not_given[static_cast<std::size_t>(set.column[e])];
    for (const std::uint8_t m : missing) own = own || m != 0;
    (own ? from_own_ : from_gas_).push_back(static_cast<int>(e));
  }
  for (EjectaJob& j : jobs_) {
    j.owner = this;
    j.job.run = &ElementChain::compute_ejecta;
    j.job.context = &j;
  }
  thread_ = std::thread(&ElementChain::follow, this);
}

ElementChain::~ElementChain() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_posted_.notify_one();
  thread_.join();
  // A job still out uses this object: it is taken back or waited for.
  for (EjectaJob& j : jobs_) executor_.finish(j.job);
}

numeric::Counters ElementChain::counters() const {
  numeric::Counters total;
  for (const numeric::Workspace& w : work_) total += w.counts;
  return total;
}

void ElementChain::compute_ejecta(Executor::Job& job, int worker) {
  EjectaJob& j = *static_cast<EjectaJob*>(job.context);
  ElementChain& self = *j.owner;
  numeric::Workspace& work =
      self.work_[worker < 0 ? self.work_.size() - 1 : static_cast<std::size_t>(worker)];
  try {
    if (element_ejecta_due(self.s_, j.step)) {
      stars::LifeCursor cursor;
      galaxy::element_ejecta(self.s_, self.run_, j.step, work, cursor, self.from_gas_);
    }
  } catch (...) {
    j.error = std::current_exception();
  }
}

void ElementChain::post_ejecta(std::int32_t i) {
  if (from_gas_.empty()) return;
  // The job of step i - ring is done once its step is.
  if (i > static_cast<std::int32_t>(ring)) wait(i - static_cast<std::int32_t>(ring) + 1);
  EjectaJob& j = jobs_[static_cast<std::size_t>(i) % ring];
  j.step = i;
  j.error = nullptr;
  executor_.post(j.job);
}

void ElementChain::post(std::int32_t i, bool blow_out) {
  blow_out_[static_cast<std::size_t>(i)] = blow_out ? 1 : 0;
  posted_.store(i);
  // The thread announces that it sleeps before it looks at posted_, and this looks at that after
  // posting: one of the two sees the other.
  if (sleeping_.load() && i >= wake_at_.load()) {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    work_posted_.notify_one();
  }
}

void ElementChain::wait(std::int32_t i) {
  if (!ready(i)) {
    std::unique_lock<std::mutex> lock(mutex_);
    awaited_.store(i);
    work_posted_.notify_one();  // it may sleep until a whole batch is posted
    step_done_.wait(lock, [&] { return done_.load() >= i || failed_; });
    awaited_.store(0);
  }
  if (!ready(i)) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::rethrow_exception(error_);
  }
}

void ElementChain::follow() {
  std::int32_t next = 1;  // the next step; the elements are known up to grid time `next`
  for (;;) {
    while (next <= posted_.load()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
      }
      try {
        if (!from_gas_.empty()) {
          EjectaJob& j = jobs_[static_cast<std::size_t>(next) % ring];
          executor_.finish(j.job);
          if (j.error) std::rethrow_exception(j.error);
        }
        if (!from_own_.empty() && element_ejecta_due(s_, next)) {
          galaxy::element_ejecta(s_, run_, next, work_.back(), life_cursor_, from_own_);
        }
        galaxy::advance_elements(s_, run_, next, blow_out_[static_cast<std::size_t>(next)] != 0);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        error_ = std::current_exception();
        step_done_.notify_all();
        return;
      }
      ++next;
      done_.store(next);
      const std::int32_t awaited = awaited_.load();
      if (awaited != 0 && awaited <= next) {
        { const std::lock_guard<std::mutex> lock(mutex_); }
        step_done_.notify_all();
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_at_.store(next + wake_batch - 1);
    sleeping_.store(true);
    work_posted_.wait(lock, [&] {
      const std::int32_t posted = posted_.load();
      return stop_ || (posted >= next && (posted >= wake_at_.load() || awaited_.load() != 0));
    });
    sleeping_.store(false);
    if (stop_) return;
  }
}

}  // namespace tavolin::engine
