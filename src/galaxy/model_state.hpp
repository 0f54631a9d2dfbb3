// The model state of one run, which every model routine takes as its first argument: the model
// parameters and the stellar tables it reads (immutable, owned by the model and the stellar
// data), the stellar limits, the loop variables, the history arrays on the time grid, the search
// positions of the history lookups and the working storage of the run's own thread. Time in Gyr,
// gas and stellar-population masses in the unit of m_inf, stellar masses in solar masses, rates
// per Gyr. A run makes one and owns it; nothing else holds run data.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "galaxy/histories.hpp"
#include "galaxy/params.hpp"
#include "galaxy/yields.hpp"
#include "numeric/line_sink.hpp"
#include "numeric/odeint.hpp"
#include "numeric/workspace.hpp"
#include "stars/ejecta.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::galaxy {

using stars::yr_per_gyr;

struct ElementRun;
struct SniaRate;
struct SniaMasses;

// Gas components: 1 hydrogen, 2 helium, 3 metals; column 0 of a component array is the total.
inline constexpr int n_comp_gas = 3;
// The integrals the gas integration carries beside the gas over a step, in the order of the
// integrator's vector after the gas: the mass formed into stars, the mass the continuous outflow
// removed, the mass that dying stars and type Ia supernovae returned (all of it, before the
// wind's factor), and the mass the inflow brought.
inline constexpr int n_carried = 4;

// The stellar tables a run reads: the lifetimes, the initial mass function and the ejecta.
// How the deaths of a generation are weighted (i_death): set, by the exact derivative of the
// turn-off mass, with the integrals over birth times split at the kinks of their integrands;
// not set, by the tabulated slope of the mass-lifetime relation.
struct StellarTables {
  const stars::LifetimeTable* lifetimes = nullptr;
  const stars::ImfTable* imf = nullptr;
  const stars::EjectaTable* ejecta = nullptr;
  bool exact_deaths = false;
  // A yield set of net yields in place of the ejecta table (and of the element tables).
  const YieldGrid* yields = nullptr;

  // Whether the integrals over birth times are split at the kinks of their integrands and done
  // by adaptive Gauss-Kronrod quadrature: with the exact deaths, and with a yield set whatever
  // the weighting, so that the integral of each element converges on its own as closely as that
  // of the metals and the elements add up to the metals.
  bool split_at_kinks() const { return exact_deaths || yields != nullptr; }
};

// The rate of an analytic episode as the star formation law gives it (sfr_time_law): `norm`
// from t_an_beg to t_an_end, constant or decaying by tau_an, and cut at the wind when it does
// not outlast it. Mass per Gyr.
struct EpisodeRate {
  float beg = 0, end = 0;
  float norm = 0;
  float tau = 0;
  bool exponential = false;
  bool cut_at_wind = false;
  float t_win = 0;
  double at(double t) const {
    if (t < beg || t > end || (cut_at_wind && t > t_win)) return 0.0;
    if (!exponential) return norm;
    return static_cast<float>(norm * std::exp(-(t - beg) / tau));
  }
};

struct ModelState {
  // The parameters are referred to, not copied: they must outlive the state. The tables must be
  // set for the rate equations and the integrands.
  ModelState(const ModelParams& p, StellarTables tables) : par(p), stars(tables) {}
  ModelState(ModelParams&&, StellarTables) = delete;
  ModelState(const ModelState&) = delete;
  ModelState& operator=(const ModelState&) = delete;

  const ModelParams& par;
  StellarTables stars;
  GivenHistories given{};  // the quantities given as functions of time (none: the keys' numbers)

  float t_life_min = 0;  // shortest lifetime in the mass range of the IMF, Gyr
  float t_life_max = 0;  // longest lifetime in the mass range of the IMF, Gyr

  std::int32_t n_t = 0;     // number of grid times
  std::int32_t n_comp = 0;  // number of gas components (3 once allocated)
  float t_sn_lo = 0;        // birth-time limits of the supernova integral, Gyr
  float t_sn_hi = 0;
  float sfr_an_norm = 0;        // cached normalisation of the analytic episode (0: not computed)
  bool wind_done = false;       // the wind has blown the gas out
  std::int32_t i_blown = 0;     // the grid time whose gas the wind blew out (0: not yet)
  bool kronrod_warned = false;  // an integral over birth pieces fell short of its tolerance

  // History on the time grid, index 1..n_t (element 0 unused).
  std::vector<float> t_arr;      // grid times, Gyr
  std::vector<float> sfr_arr;    // star formation rate, mass per Gyr
  std::vector<float> zeta_arr;   // gas metallicity: metal gas over total gas
  std::vector<float> mstar_arr;  // mass in living stars
  std::vector<float> snr_arr;    // supernova rate, per Gyr
  std::vector<float> out_arr;    // rate of the continuous outflow, mass per Gyr
  // What the records show of each grid time: the total mass (see OutputRule::mtot) and the rate
  // of the analytic episode (0 without one), mass per Gyr.
  std::vector<float> mtot_arr;
  std::vector<float> sfr_an_arr;
  // The gas integration's carried integrals since t = 0: the mass formed into stars, the mass
  // the outflow removed, and the mass the dead stars and type Ia supernovae gave back.
  std::vector<float> formed_arr;
  std::vector<float> mout_arr;
  std::vector<float> returned_arr;
  std::vector<float> accreted_arr;
  // Their running sums, kept in double so that thousands of small steps add up without the
  // rounding of each sum to 32 bits.
  std::array<double, n_carried> carried_sum = {};
  std::vector<float> xh_arr;  // hydrogen and helium mass fractions of the gas (0 without gas)
  std::vector<float> yhe_arr;
  // For the exact weighting of the deaths: the grid intervals (by the row of their start, from
  // 0) over which the metallicity of the gas moves to another pair of lifetime columns, in order,
  // and at every grid time i how many of them the history 1..i holds. Both are sized for the
  // whole grid when the run starts and only ever written beyond what a completed grid time
  // reads, so that other threads can read the history of completed grid times while the run
  // goes on.
  std::vector<std::int32_t> pair_changes;
  std::vector<std::int32_t> pair_count;
  // Integrator vector: index 1..n_comp the gas, then the n_carried integrals of a step.
  std::vector<float> y_arr;
  // Gas mass and stored ejecta rates per component: mgas_arr[k][i] is component k (0 = total)
  // at grid time i.
  std::array<std::vector<float>, n_comp_gas + 1> mgas_arr;
  std::array<std::vector<float>, n_comp_gas + 1> ej_arr;

  // Remembered search positions of the history lookups sfr and zet, and of the lifetime lookups
  // of the grid steps (a performance matter only).
  std::int32_t sfr_j = 0;
  std::int32_t zet_j = 0;
  stars::LifeCursor life_cursor;

  // The working storage and counters of the run's own thread, the gas integrator's vectors, and
  // where the warnings of the model routines go (none: not shown).
  numeric::Workspace work;
  numeric::OdeWork ode;
  numeric::LineSink* console = nullptr;

  // The elements followed as tracers of the gas (none: not followed), and those whose ejecta
  // the gas's once-per-step ejecta pass computes beside its own (none: they are computed apart).
  ElementRun* elements = nullptr;
  ElementRun* ejecta_riders = nullptr;

  // Type Ia supernovae whose ejecta enter the gas (none: they do not, as in a classic model):
  // their rate, the masses of hydrogen, helium and metals one ejects, and the rate at every grid
  // time, found before the step that ends there.
  const SniaRate* snia_rate = nullptr;
  const SniaMasses* snia_gas = nullptr;
  std::vector<float> snia_arr;
  // An analytic episode kept in the history as the rate it is, so that the integrals over birth
  // times see its edges where they fall, not at the grid times (with the exact weighting of the
  // deaths or a yield set): its rate, and sfr_arr less that rate at every grid time, the part
  // the history interpolates (empty: the history is sfr_arr, as in a classic model).
  EpisodeRate episode;
  std::vector<float> sfr_smooth_arr;
  // In modes sfr and gas, the gas mass the model gives at every grid time (1..n_t; from the
  // star formation rate given, by the Schmidt law inverted), linear in between; the inflow is
  // what keeps the gas there (empty in mode infall).
  std::vector<float> gas_target;
  // A ring of a disc coupled to the others: its step's ejecta and type Ia rate are given
  // (take_step_ejecta), not found from its own history; and the mass the other rings have given
  // it so far (through its edges, and as the ejecta of their stars less those of its own stars
  // found elsewhere), which the check of the physical range counts with the mass it took in.
  bool ejecta_given = false;
  double exchanged = 0;

  // With the exact weighting of the deaths and the ejecta once per step, the living stars and
  // the supernovae come out of the ejecta pass: at every grid time the mass still living of the
  // generations whose stars die then (living_arr; the younger ones, all alive, are the rest),
  // and the integral of the stars of m_up and more that die (sn_dying_arr, as
  // GridIntegrals::dying). Empty when the integrals over birth times give them.
  bool deaths_in_ejecta = false;
  std::vector<float> living_arr;
  std::vector<float> sn_dying_arr;
};

// The history arrays of the state on the time grid, declared once: glob_init makes each but
// those made on demand (for n_t grid times and an unused element 0, cleared to 0), glob_release
// frees them, the memory check of a grid counts them, and each one with a name becomes the
// history column of that name when the run ends. A new array is a field above and a row here.
struct StateArray {
  std::string_view name;  // of the history column it becomes ("": read by the run alone)
  std::vector<float>& (*of)(ModelState& s);
  bool on_demand = false;  // made by the run only when it needs it (empty otherwise)
};

template <std::vector<float> ModelState::*field>
std::vector<float>& state_field(ModelState& s) {
  return s.*field;
}
template <std::size_t k>
std::vector<float>& gas_component(ModelState& s) {
  return s.mgas_arr[k];
}
template <std::size_t k>
std::vector<float>& ejecta_component(ModelState& s) {
  return s.ej_arr[k];
}

inline constexpr StateArray state_arrays[] = {
    {"t", &state_field<&ModelState::t_arr>},
    {"sfr", &state_field<&ModelState::sfr_arr>},
    {"zeta", &state_field<&ModelState::zeta_arr>},
    {"mgas", &gas_component<0>},
    {"mgas_h", &gas_component<1>},
    {"mgas_he", &gas_component<2>},
    {"mgas_z", &gas_component<3>},
    {"mstar", &state_field<&ModelState::mstar_arr>},
    {"mtot", &state_field<&ModelState::mtot_arr>},
    {"snr", &state_field<&ModelState::snr_arr>},
    {"sfr_an", &state_field<&ModelState::sfr_an_arr>},
    {"outflow", &state_field<&ModelState::out_arr>},
    {"", &state_field<&ModelState::formed_arr>},
    {"", &state_field<&ModelState::mout_arr>},
    {"", &state_field<&ModelState::returned_arr>},
    {"", &state_field<&ModelState::accreted_arr>},
    {"", &state_field<&ModelState::xh_arr>},
    {"", &state_field<&ModelState::yhe_arr>},
    {"", &state_field<&ModelState::snia_arr>},
    {"", &ejecta_component<0>},
    {"", &ejecta_component<1>},
    {"", &ejecta_component<2>},
    {"", &ejecta_component<3>},
    {"", &state_field<&ModelState::sfr_smooth_arr>, true},
    {"", &state_field<&ModelState::gas_target>, true},
    {"", &state_field<&ModelState::living_arr>, true},
    {"", &state_field<&ModelState::sn_dying_arr>, true},
};

// The arrays of grid indices, made and freed as those above.
struct StateIndexArray {
  std::vector<std::int32_t>& (*of)(ModelState& s);
};
template <std::vector<std::int32_t> ModelState::*field>
std::vector<std::int32_t>& state_index_field(ModelState& s) {
  return s.*field;
}
inline constexpr StateIndexArray state_index_arrays[] = {
    {&state_index_field<&ModelState::pair_changes>},
    {&state_index_field<&ModelState::pair_count>},
};

// Sets n_comp = 3 and creates the history arrays for n_t grid times (a negative n_t counts as 0),
// all cleared to 0, and the integrator's vector. An allocation failure is the error stop
// "allocation error in subroutine glob_init".
void glob_init(ModelState& s);

// Releases the history arrays and the integrator's vector; returns 0.
int glob_release(ModelState& s);

}  // namespace tavolin::galaxy
