// Work counters of a run: integrand points per integrand, quadratures with the stage at which
// each returned, derivative calls and accepted integrator steps. They only count; nothing reads
// them but the benchmarks and the caller of a run. Each thread of a run counts into its own.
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

  Counters& operator+=(const Counters& other) {
    mstar_points += other.mstar_points;
    snr_points += other.snr_points;
    ejecta_points += other.ejecta_points;
    ejecta_passes += other.ejecta_passes;
    quadratures += other.quadratures;
    unconverged += other.unconverged;
    for (std::size_t k = 0; k < returned_at_stage.size(); ++k) {
      returned_at_stage[k] += other.returned_at_stage[k];
    }
    derivative_calls += other.derivative_calls;
    ode_steps += other.ode_steps;
    return *this;
  }
};

}  // namespace tavolin::numeric
