// The three integrands over birth time as functions of the model state, at time t over the
// history 1..i (the ejecta of the metals, or of a component given): the form in which the
// tests and the benchmarks look at single points. A run evaluates them in passes over whole
// stages instead.
#pragma once

#include "galaxy/integrands.hpp"
#include "galaxy/model_state.hpp"
#include "stars/ejecta.hpp"

namespace tavolin::test {

// Mass returned as component k (1..3; the metals when not given) per unit birth time (negative:
// the turn-off mass falls with age); a component outside 1..3 is the error stop of ejecta_frac.
inline void ejecta_integrand_of(galaxy::ModelState& s, std::int32_t i, float t, int k,
                                const float* tau, float* v, int n) {
  galaxy::IntegrandCursor c;
  if (k < 1 || k > galaxy::n_comp_gas) stars::ejecta_frac(*s.stars.ejecta, 1.0f, 0.0f, k, c.ejecta);
  bool active[galaxy::n_comp_gas] = {};
  float* values[galaxy::n_comp_gas] = {};
  active[k - 1] = true;
  values[k - 1] = v;
  galaxy::ejecta_points(s.stars, galaxy::history_of(s, i), t, tau, n, active, values, c,
                        s.work.counts);
}
inline void ejecta_integrand(galaxy::ModelState& s, std::int32_t i, float t, const float* tau,
                             float* v, int n) {
  ejecta_integrand_of(s, i, t, galaxy::n_comp_gas, tau, v, n);
}

// Mass of the generation born at tau still in living stars.
inline void mstar_integrand(galaxy::ModelState& s, std::int32_t i, float t, const float* tau,
                            float* v, int n) {
  galaxy::IntegrandCursor c;
  galaxy::mstar_points(s.stars, galaxy::history_of(s, i), t, tau, v, n, c, s.work.counts);
}

// Stars dying per unit time and birth time (negative).
inline void snr_integrand(galaxy::ModelState& s, std::int32_t i, float t, const float* tau,
                          float* v, int n) {
  galaxy::IntegrandCursor c;
  galaxy::snr_points(s.stars, galaxy::history_of(s, i), t, tau, v, n, c, s.work.counts);
}

}  // namespace tavolin::test
