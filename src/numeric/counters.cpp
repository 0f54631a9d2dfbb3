#include "numeric/counters.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tavolin::numeric {

namespace {

void add(Counters& to, const Counters& from) {
  to.mstar_points += from.mstar_points;
  to.snr_points += from.snr_points;
  to.ejecta_points += from.ejecta_points;
  to.ejecta_passes += from.ejecta_passes;
  to.quadratures += from.quadratures;
  to.unconverged += from.unconverged;
  for (std::size_t k = 0; k < to.returned_at_stage.size(); ++k) {
    to.returned_at_stage[k] += from.returned_at_stage[k];
  }
  to.derivative_calls += from.derivative_calls;
  to.ode_steps += from.ode_steps;
}

// Every thread counts into its own counters, which are listed here while the thread lives; a
// thread that ends leaves its counts in `ended`. Totals are taken between batches of work, when
// no thread counts.
std::mutex registry_lock;
std::vector<Counters*> registry;
Counters ended;

struct ThreadCounters {
  Counters counts;
  ThreadCounters() {
    const std::lock_guard<std::mutex> hold(registry_lock);
    registry.push_back(&counts);
  }
  ~ThreadCounters() {
    const std::lock_guard<std::mutex> hold(registry_lock);
    add(ended, counts);
    registry.erase(std::find(registry.begin(), registry.end(), &counts));
  }
};

thread_local ThreadCounters local;

}  // namespace

Counters& counters() {
  return local.counts;
}

Counters counters_total() {
  const std::lock_guard<std::mutex> hold(registry_lock);
  Counters total = ended;
  for (const Counters* c : registry) add(total, *c);
  return total;
}

void reset_counters() {
  (void)local;  // the calling thread is listed
  const std::lock_guard<std::mutex> hold(registry_lock);
  ended = Counters{};
  for (Counters* c : registry) *c = Counters{};
}

}  // namespace tavolin::numeric
