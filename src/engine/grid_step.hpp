// The physics work of one grid time: the mass in living stars and the supernova rate integrated
// over the star formation history so far, and the gas advanced to the next grid time by the rate
// equations, with the blow-out of the galactic wind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "galaxy/integrands.hpp"
#include "galaxy/model_state.hpp"
#include "numeric/line_sink.hpp"
#include "numeric/workspace.hpp"

namespace tavolin::engine {

inline constexpr float mstar_eps = 1.0e-6f;
inline constexpr float snr_eps = 1.0e-4f;
inline constexpr float gas_eps = 0.001f;
inline constexpr float sn_factor = 1.25f;  // 1 + SNI/SNII

// t_sn_lo and t_sn_hi of grid time i at time t (a run's t_arr(i)): the birth times of the stars
// from m_up to the top of the IMF that die at t.
void supernova_limits(galaxy::ModelState& s, std::int32_t i, float t);

// The two integrals of a grid time at time t over the history h: the mass in living stars
// (birth times from t_first to t) and the integral of the dying stars above m_up (birth times
// from sn_lo to sn_hi), each with whether its quadrature converged. They read only their
// arguments, so they can be computed on any thread.
struct GridIntegrals {
  float mstar = 0;
  float dying = 0;
  bool mstar_converged = true;
  bool dying_converged = true;
};
GridIntegrals compute_grid_integrals(const galaxy::StellarTables& tables,
                                     const galaxy::BirthHistory& h, float t, float t_first,
                                     float sn_lo, float sn_hi, float m_up,
                                     numeric::Workspace& work);

// Stores them as mstar_arr(i) and snr_arr(i), after the warning line of each quadrature that did
// not converge. The supernova rate counts the stars from m_up to the top of the IMF that die per
// Gyr, times 1.25 for the type I supernovae (SNI/SNII = 0.25).
void store_grid_integrals(galaxy::ModelState& s, std::int32_t i, const GridIntegrals& g,
                          numeric::LineSink* console);

// The latest time up to which 32-bit times lie at most t_life_min / 1024 apart (a power of two):
// beyond it the pieces between the kinks of the integrands over birth times near the shortest
// lifetime cannot be halved down to their tolerance.
float birth_time_limit(float t_life_min);

// What the ejecta pass gave of them at grid time i when it gives the deaths
// (ModelState::deaths_in_ejecta; else none): the living stars of the generations whose stars
// die then, and the supernova integral.
struct PassDeaths {
  float living = 0;
  float dying = 0;
};
std::optional<PassDeaths> pass_deaths(const galaxy::ModelState& s, std::int32_t i);
// The two integrals as compute_grid_integrals gives them, or from the pass: its living stars
// with the mass formed from sn_hi (t less the shortest lifetime) to t, all alive.
GridIntegrals grid_integrals_with(const galaxy::StellarTables& tables,
                                  const galaxy::BirthHistory& h, float t, float t_first,
                                  float sn_lo, float sn_hi, float m_up, numeric::Workspace& work,
                                  const std::optional<PassDeaths>& pass);

// mstar_arr(i), t_sn_lo, t_sn_hi and snr_arr(i) at grid time i, over the history 1..i at
// t_arr(i) (or from the ejecta pass), warnings to the state's console.
void grid_integrals(galaxy::ModelState& s, std::int32_t i);

// mgas_arr(i+1, 1:3) from mgas_arr(i, 1:3) by integrating the rate equations from t_arr(i) to
// t_arr(i+1) (tolerance 0.001, first trial step dt, smallest step 0.01 dt); at the first step
// that ends after t_win the wind blows all gas out instead (once).
void advance_gas(galaxy::ModelState& s, std::int32_t i, float dt);

// Why the gas could not be followed over step i (from t_arr(i), where the gas is known, to
// t_arr(i+1)) once the integrator failed (`how`: its steps fell below their least, by default):
// the step, and the cause
// that can be told from the state at its start (gas that runs out, metals too few for 32-bit
// values), in the user's words.
std::string gas_stop_cause(
    galaxy::ModelState& s, std::int32_t i,
    std::string_view how = "the steps of its integration fell below their least, 0.01 dt");

// What the gas integration's own failure `message` means, as gas_stop_cause's `how`: "" for a
// message that is no failure of the integration.
std::string_view integration_failure(std::string_view message);

// A failure when grid time i is not finite (the gas, the star formation rate or the metallicity;
// with_integrals: also the mass in stars and the supernova rate): a model whose arithmetic has
// broken down would otherwise go on writing records of NaN and report success.
void check_finite_state(const galaxy::ModelState& s, const std::string& file_name, std::int32_t i,
                        bool with_integrals);

// A failure when grid time i lies outside the physical range: gas below 0, hydrogen, helium or
// metals of the gas below 0 (named with the yield set whose stars destroy them), or
// (with_integrals) more mass in living stars than the galaxy holds (the gas at t = 0 and the
// infall, less the outflow). The message names the quantity, its value and, for an analytic episode
// that the grid times sample (the classic weighting of the deaths), the cause and the remedy.
void check_physical_range(galaxy::ModelState& s, const std::string& file_name, std::int32_t i,
                          bool with_integrals);

// In modes sfr and gas, a failure when grid step i (completed) would need a negative inflow at
// either of its grid times: the rate, its parts and why, after `origin`, where the history given
// came from. An infall is never clipped to 0: the gas given would not be the gas followed.
void check_needed_inflow(const galaxy::ModelState& s, const std::string& origin, std::int32_t i);

}  // namespace tavolin::engine
