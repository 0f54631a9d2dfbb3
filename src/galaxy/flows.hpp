// The gas flows of the one-zone galaxy as one list of terms, each giving its rate for every
// species the gas carries (its hydrogen, helium and metals, and every element followed) from a
// composition it declares. For a species s of gas mass M_s,
//   dM_s/dt = I(t) x_s - psi(M, t) (1 + eta(t)) M_s / M + w(t) (E_s(t) + m_Ia,s R_Ia(t)),
// with the inflow I (the species' share x_s of it), the star formation rate psi of the whole gas
// M locking gas into stars and the outflow taking eta times as much away, both in proportion to
// the gas's composition, the ejecta E_s of dying stars of earlier generations (the species' own
// returned fractions), the type Ia ejecta and the wind factor w: 1 before t_win, f_win after. At
// the first grid step that ends after t_win the wind blows all gas out once. The gas is
// integrated by the adaptive integrator, the elements as tracers once the gas of a step is known,
// each by its own scheme; both, the ledger of the total mass and the diagnosis of a stopped gas
// integration read the terms here. Time in Gyr, masses in the model's mass unit, rates per Gyr.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <string_view>
#include <vector>

#include "galaxy/elements.hpp"
#include "galaxy/laws.hpp"
#include "galaxy/model_state.hpp"

namespace tavolin::galaxy {

// ---- the list of terms -----------------------------------------------------------------------

// Every flow term, the composition it declares and where the ledger of the total mass counts it:
//   inflow          the inflow's composition: the infall's x_inf, y_inf, z_inf, and each
//                   element's share of the infall (ElementSet::infall)          mass that came in
//                   at the rate of the infall law or history, or in modes sfr and gas at the
//                   rate the gas given needs: dM_gas/dt + psi (1 + eta) - w (E + m_Ia R_Ia)
//   star formation  the gas's own, at psi                                          living stars
//   outflow         the gas's own, at eta psi                                      mass that left
//   stellar ejecta  each species' own ejecta integral, times w                     from the stars
//   type Ia ejecta  each species' mass per event times the rate, times w           from remnants
//   blow-out        all the gas, once, at the first step that ends after t_win     mass that left
// The ejecta the wind's factor keeps out (1 - w of them) leave the galaxy too. A ring of a disc
// coupled to the others has two terms more:
//   migrated ejecta the ejecta and type Ia events of every ring's stars found in the ring now,
//                   at their birth composition, in place of its own stellar and
//                   type Ia ejecta                                           from the stars
//   radial flow     the donor ring's composition, across the ring's edges    mass that came in
enum class Composition : std::uint8_t { inflow, gas, ejecta, snia, all_gas, donor };
struct FlowTerm {
  const char* name;
  Composition composition;
};
inline constexpr FlowTerm flow_terms[] = {
    {"inflow", Composition::inflow},
    {"star formation", Composition::gas},
    {"outflow", Composition::gas},
    {"stellar ejecta", Composition::ejecta},
    {"type Ia ejecta", Composition::snia},
    {"blow-out", Composition::all_gas},
    {"migrated ejecta", Composition::ejecta},
    {"radial flow", Composition::donor},
};

// What the gas equation needs of the inflow at time t of grid step i (t_arr(i) <= t <=
// t_arr(i+1)) in modes sfr and gas, where the gas mass M_g is given (gas_target, linear over the
// step): its rate of change, what star formation and the outflow take from the gas given, and
// what the stars return (the ejecta and the type Ia supernovae, linear over the step, after the
// wind's factor), from what the stars return `now` (before the wind's factor) when the caller
// has it, else from the ejecta and metallicity of the step's two grid times (the step completed).
struct GasNow {
  double returned;
};
struct NeededInflow {
  double change = 0;    // dM_g/dt
  double taken = 0;     // psi (1 + eta)
  double returned = 0;  // w (E + m_Ia R_Ia)
  double rate() const { return change + taken - returned; }
};
NeededInflow needed_inflow(const ModelState& s, std::int32_t i, double t,
                           const GasNow* now = nullptr);

// The inflow at time t of grid step i (until the wind, 0 after): its rate, and the rates of
// hydrogen, helium and the metals by its composition (gas[1..3], 32-bit products of the rate and
// the fractions). Without `with_infall` the infall law's own part is left out (for a caller that
// takes its mass in itself, in closed form). In modes sfr and gas the rate is needed_inflow's.
struct Inflow {
  float rate = 0;
  float gas[n_comp_gas + 1] = {};
};
inline bool inflow_needed(const ModelState& s) {
  return !s.gas_target.empty();
}
inline double inflow_rate(const ModelState& s, std::int32_t i, double t,
                          const GasNow* now = nullptr) {
  return inflow_needed(s) ? needed_inflow(s, i, t, now).rate() : infall_rate(s, t);
}
inline Inflow inflow(const ModelState& s, std::int32_t i, float t, bool with_infall = true,
                     const GasNow* now = nullptr) {
  Inflow in;
  in.rate = with_infall ? static_cast<float>(inflow_rate(s, i, t, now)) : 0.0f;
  const float fractions[n_comp_gas + 1] = {0.0f, s.par.X_inf, s.par.Y_inf, s.par.Z_inf};
  for (std::size_t k = 1; k <= n_comp_gas; ++k) in.gas[k] = in.rate * fractions[k];
  return in;
}
// The inflow's rate of the followed element e at time t of step i.
inline double inflow_of_element(const ModelState& s, const ElementSet& set, std::size_t e,
                                std::int32_t i, double t) {
  return inflow_rate(s, i, t) * set.infall[e];
}
// The gas at t = 0 and the mass the inflow has brought between 0 and grid time i (up to the
// wind when it is earlier): the infall law's or history's integral, or in modes sfr and gas the
// integral the gas integration carried.
inline double gas_at_start(const ModelState& s) {
  return inflow_needed(s) ? s.gas_target[1] : s.par.m_gas0;
}
inline double inflow_mass(const ModelState& s, std::int32_t i) {
  const std::size_t k = static_cast<std::size_t>(i);
  if (inflow_needed(s)) return s.accreted_arr[k];
  return accreted_mass(s, std::min(s.par.t_win, s.t_arr[k]));
}

// The outflow's mass loading at time t, eta, and the gas that the terms of the gas's own
// composition take per unit of star formation: the star formation itself and the outflow,
// 1 + eta.
inline double outflow_loading(const ModelState& s, double t) {
  return eta_at(s, t);
}
inline double removed_per_formation(const ModelState& s, double t) {
  return 1.0 + outflow_loading(s, t);
}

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

// Right-hand side for the gas integrator during grid step i: x in [t_arr(i), t_arr(i+1)],
// y the three gas masses. int_flag true: ejecta linear between the rows of t_arr(i) and
// t_arr(i+1) (see prepare_step); false: integrated at every call, those at t_arr(i+1) kept in
// `end` when given. It writes nothing but dydx and `end` (and the counters, the working storage
// and the warning lines of quadratures that do not converge, to the state's console). Without
// `with_infall` the rates leave the infall out (for a caller that takes it in itself). A dydx
// longer than the gas takes the rates of the n_carried integrals after it: star formation, the
// outflow, all the mass dying stars and type Ia supernovae return (the ejecta are then found
// after a wind that keeps none of them as well), and the inflow.
void gas_rates(ModelState& s, std::int32_t i, float x, std::span<const float> y,
               std::span<float> dydx, bool with_infall = true, StepEnd* end = nullptr);

// ---- a ring of a disc -------------------------------------------------------------------------

// The species a ring exchanges with the others, in this order: hydrogen, helium and metals of the
// gas, then every element followed, then (for the ejecta alone) the type Ia rate.
inline std::size_t ring_species(const ModelState& s) {
  return n_comp_gas + (s.elements != nullptr ? s.elements->set.size() : 0);
}

// The once-per-step ejecta of t_arr(i+1) from the history 1..i (as prepare_step finds them)
// split by the age of the stars that return them: for the bins between age_edges (ascending
// ages in Gyr, from 0; the last is where the oldest stars fall), out[b * stride + c] is the rate
// of species c (ring_species) that the stars of ages in bin b return, positive, and
// out[b * stride + ring_species(s)] the type Ia events of their age (0 when the run follows no
// type Ia rate). stride >= ring_species(s) + 1. `work` is the caller's working storage.
struct AgeSplitWork {
  std::vector<float> cuts, piece;
};
void step_ejecta_by_age(ModelState& s, std::int32_t i, std::span<const double> age_edges,
                        std::span<double> out, std::size_t stride, AgeSplitWork& work);

// The ejecta and type Ia rate of t_arr(i+1) given by the caller in place of the run's own (the
// rates per species as step_ejecta_by_age orders them, and the type Ia events after them): the
// ejecta row i+1 of the gas and of the elements, and the type Ia rate of the gas and of the
// elements at t_arr(i+1). The step then integrates them as its own.
void take_step_ejecta(ModelState& s, std::int32_t i, std::span<const double> rates);

// The share of a donor ring's gas that a radial flow of speed v (kpc/Gyr, positive outwards)
// moves across the edge at radius r_edge in a step dt (Gyr): the annulus that |v| dt sweeps on
// the donor's side of the edge (inside it for v > 0, outside for v < 0), over the donor's area
// (kpc^2). Gas crosses the edge with the donor's composition.
inline double swept_share(double r_edge, double v, double dt, double donor_area) {
  const double d = std::fabs(v) * dt;
  const double r_in = v > 0 ? std::max(r_edge - d, 0.0) : r_edge;
  const double r_out = v > 0 ? r_edge : r_edge + d;
  return std::numbers::pi * (r_out * r_out - r_in * r_in) / donor_area;
}

// ---- the elements ----------------------------------------------------------------------------

// The element masses at t_arr(i+1) from those at t_arr(i), once the gas of grid time i+1 is
// complete (and with it the ejecta of the elements at t_arr(i+1)): the tracer equations
// integrated with their own error control, the star formation term, the ejecta and the type Ia
// rate linear between the two grid times; all zero at the blow-out of the wind.
// A mass of an element below 0 by more than the rounding (1e-5 of the gas) is a failure naming
// the model, the element, the time and the yield set whose stars destroyed it.
void advance_elements(const ModelState& s, ElementRun& run, std::int32_t i, bool blow_out);

// The failure of a gas component (hydrogen, helium, the metals or an element followed) whose
// mass `mass` at grid time i is below zero: "<model>: the gas's mass of O falls below zero at
// grid time 12 (t = 0.0331 Gyr), to -1.2e-06, with 0.0123 of gas: ...", naming the yield set whose
// net yields destroy more of it than its stars were born with (or the classic tables).
[[noreturn]] void gas_component_below_zero(const ModelState& s, std::string_view model,
                                           std::string_view component, std::int32_t i, double mass);

}  // namespace tavolin::galaxy
