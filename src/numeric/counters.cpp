#include "numeric/counters.hpp"

#include <mutex>

namespace tavolin::numeric {

namespace {

thread_local Counters local;
std::mutex merged_lock;
Counters merged;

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

}  // namespace

Counters& counters() {
  return local;
}

void merge_thread_counters() {
  const std::lock_guard<std::mutex> hold(merged_lock);
  add(merged, local);
  local = Counters{};
}

Counters counters_total() {
  Counters total = local;
  const std::lock_guard<std::mutex> hold(merged_lock);
  add(total, merged);
  return total;
}

void reset_counters() {
  local = Counters{};
  const std::lock_guard<std::mutex> hold(merged_lock);
  merged = Counters{};
}

}  // namespace tavolin::numeric
