// Work counters of a run: integrand points per integrand, quadratures with the stage at which
// each returned, derivative calls. They only count; nothing reads them but the benchmarks.
#pragma once

#include <array>
#include <cstdint>

namespace tavolin::numeric {

struct Counters {
  std::uint64_t mstar_points = 0;   // points of the living-stars integrand
  std::uint64_t snr_points = 0;     // points of the supernova integrand
  std::uint64_t ejecta_points = 0;  // points of the ejecta integrand, counted per component
  std::uint64_t ejecta_passes = 0;  // ejecta points evaluated (one serves every component)
  std::uint64_t quadratures = 0;    // calls of qromb_eps
  std::uint64_t unconverged = 0;    // quadratures that ended with the warning
  std::array<std::uint64_t, 21> returned_at_stage{};  // quadratures by the stage they returned at
  std::uint64_t derivative_calls = 0;                 // calls of the gas rate equations
  std::uint64_t ode_steps = 0;                        // accepted steps of the gas integrator
};

// The counters of the calling thread: every thread counts on its own.
Counters& counters();
// The run's totals: the counters of every thread (taken between batches of threaded work).
Counters counters_total();
void reset_counters();

}  // namespace tavolin::numeric
