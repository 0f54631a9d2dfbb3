// The laws that drive the galaxy besides stellar evolution: the Schmidt star formation law
// (optionally scaled by the mass accreted so far) with an optional analytic episode, the infall,
// the galactic wind at t_win that switches laws off, the completion of a grid time, and the
// lookups of the star formation and metallicity history. Time in Gyr, rates per Gyr.
#pragma once

#include <cmath>
#include <cstdint>

#include "galaxy/model_state.hpp"

namespace tavolin::galaxy {

// Star formation rate (mass per Gyr) for gas mass M at time t: the Schmidt part selected by
// i_sfr_m plus the analytic episode when i_sfr_t is not 0. After t_win (strictly) a part with a
// non-negative switch is off, one with a negative switch runs on. Error stops: "invalid i_sfr_m"
// when the Schmidt part is due with a switch outside -2..2; "invalid i_sfr_t" from the episode.
float sfr_law(ModelState& s, float M, float t);

// The Schmidt part of the law alone, S(M, t), for a switch of magnitude 0, 1 or 2 (before the
// wind). Error stop "invalid i_sfr_m" for a switch outside -2..2.
float schmidt_rate(const ModelState& s, float M, float t);

// The analytic episode P(t): 0 outside [t_an_beg, t_an_end]; inside, constant (|i_sfr_t| = 1) or
// exponentially decaying with tau_an (|i_sfr_t| = 2), normalised so that the episode forms
// f_an * m_inf. The normalisation is cached in sfr_an_norm once it is not 0.
float sfr_time_law(ModelState& s, float t);

// The episode's rate as sfr_time_law and the wind give it (its normalisation computed now).
EpisodeRate episode_rate(ModelState& s);

// The infall rate at time t until the wind (t <= t_win), 0 after: the infall given as a history,
// else A_inf exp(-t / tau_inf).
inline double infall_rate(const ModelState& s, double t) {
  if (t > s.par.t_win) return 0.0;
  if (const TimeSeries* given = s.given[key_of("infall")]) return given->at(t);
  return s.par.A_inf * std::exp(-t / s.par.tau_inf);
}

// Mass that the infall law delivers between 0 and t (the integral of the infall given as a
// history, else A_inf tau_inf (1 - exp(-t/tau_inf))). It only ever stands inside a larger
// formula (the accretion-scaled Schmidt law, the total mass of a record), so it is returned
// unrounded.
double accreted_mass(const ModelState& s, float t);

// The efficiency of the Schmidt law and the mass-loading factor of the outflow at time t: the
// history given, else the key's value.
inline double nu_sch_at(const ModelState& s, double t) {
  const TimeSeries* given = s.given[key_of("nu_sch")];
  return given != nullptr ? given->at(t) : s.par.nu_sch;
}
inline double eta_at(const ModelState& s, double t) {
  const TimeSeries* given = s.given[key_of("eta")];
  return given != nullptr ? given->at(t) : s.par.eta;
}

// Completes grid time i: total gas mass, star formation rate, gas metallicity, and the rate and
// running mass of the outflow.
void update_derived(ModelState& s, std::int32_t i);

// Star formation rate and gas metallicity at an earlier time t <= t_arr(i), i the current grid
// time (the history is complete for 1..i), linear between grid times and extrapolated below
// t_arr(1). A later t is the error stop "invalid time argument in function sfr" (respectively
// "... zet").
float sfr(ModelState& s, std::int32_t i, float t);
float zet(ModelState& s, std::int32_t i, float t);

}  // namespace tavolin::galaxy
