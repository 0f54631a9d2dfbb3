// The gas flows of the one-zone galaxy, written once for every species the gas carries: its
// hydrogen, helium and metals, and every element followed. For a species s of gas mass M_s,
//   dM_s/dt = I(t) x_s - psi(M, t) M_s / M + w(t) E_s(t),
// with the infall rate I (the species' share x_s of it), the star formation rate psi of the
// whole gas M locking gas into stars in proportion to its composition, the ejecta E_s of dying
// stars of earlier generations (the species' own returned fractions; for an element also its
// type Ia ejecta) and the wind factor w: 1 before t_win, f_win after. At the first grid step that
// ends after t_win the wind blows all gas out once. The gas is integrated by the adaptive
// integrator, the elements as tracers once the gas of a step is known; both read the terms here.
// Time in Gyr, masses in the model's mass unit, rates per Gyr.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

#include "galaxy/elements.hpp"
#include "galaxy/laws.hpp"
#include "galaxy/model_state.hpp"

namespace tavolin::galaxy {

// ---- the terms (the infall law, infall_rate and accreted_mass, is in laws.hpp) ----------------

// The fraction of the stellar ejecta that stays in the galaxy at time t: 1 until the wind,
// f_win after it (strictly).
inline double wind_factor(const ModelParams& p, double t) {
  return t > p.t_win ? p.f_win : 1.0;
}

// Whether the wind blows the gas out at the end of grid step i (from t_arr(i) to t_arr(i+1)):
// at the first step that ends after t_win, once.
inline bool blows_out(const ModelState& s, std::int32_t i) {
  return !s.wind_done && s.t_arr[static_cast<std::size_t>(i) + 1] > s.par.t_win;
}

// Star formation locks gas into stars in proportion to its composition, and the outflow takes
// gas of that composition away: removing gas at the rate psi (the star formation rate times
// 1 + eta) takes the species of mass `species` out of the gas M at the rate psi species / M
// (returned negative, as a term of dM_s/dt), the fraction lock_up_rate = psi / M of the
// species per unit time.
inline double locked_up(double psi, double species, double M) {
  return -psi * species / M;
}
inline double lock_up_rate(double psi, double M) {
  return psi / M;
}

// ---- the gas ---------------------------------------------------------------------------------

// The step's integrals, before the gas of grid step i is advanced: for the once-per-step scheme
// (int_flag 1) the ejecta rates of t_arr(i+1) integrated over the history 1..i (none for step 1),
// stored as row i+1 of ej_arr (and the riders' elements' ejecta with them), to which the gas
// equations of the step interpolate from row i. Nothing for the every-call scheme.
void prepare_step(ModelState& s, std::int32_t i);

// What the every-call scheme found of the ejecta at the end of a step (t = t_arr(i+1)), and its
// keeping, once the step is integrated, as row i+1 of ej_arr (the row the next step starts from).
struct StepEnd {
  bool seen = false;
  float ejecta[n_comp_gas + 1] = {};
};
void keep_step_end(ModelState& s, std::int32_t i, const StepEnd& end);

// Right-hand side for the gas integrator during grid step i_cur: x in [t_arr(i), t_arr(i+1)],
// y the three gas masses. int_flag true: ejecta linear between the rows of t_arr(i) and
// t_arr(i+1) (see prepare_step); false: integrated at every call, those at t_arr(i+1) kept in
// `end` when given. It writes nothing but dydx and `end` (and the counters, the working storage
// and the warning lines of quadratures that do not converge, to the state's console). Without
// `with_infall` the rates leave the infall out (for a caller that takes it in itself). A dydx
// longer than the gas takes the rates of the n_carried integrals after it: star formation, the
// outflow, and all the mass dying stars and type Ia supernovae return (the ejecta are then found
// after a wind that keeps none of them as well).
void gas_rates(ModelState& s, float x, std::span<const float> y, std::span<float> dydx,
               bool with_infall = true, StepEnd* end = nullptr);

// ---- the elements ----------------------------------------------------------------------------

// The element masses at t_arr(i+1) from those at t_arr(i), once the gas of grid time i+1 is
// complete (and with it the ejecta of the elements at t_arr(i+1)): the tracer equations
// integrated with their own error control, the star formation term, the ejecta and the type Ia
// rate linear between the two grid times; all zero at the blow-out of the wind.
void advance_elements(const ModelState& s, ElementRun& run, std::int32_t i, bool blow_out);

}  // namespace tavolin::galaxy
