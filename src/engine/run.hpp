// A whole run of one model: the time grid (spacing just below the shortest stellar lifetime)
// walked from the first grid time to t_fin, integrating the stellar mass and supernova rate,
// writing the records that are due and advancing the gas to the next grid time. The run's
// phases (engine/run_phases.hpp) know no threads; a scheduler (engine/schedule.hpp) owns those
// the settings ask for and calls the phases, for run_model as for a SteppedRun. The run makes
// and owns its model state; the model and the stellar tables are only read, so any number of
// runs can go on at once.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model_file.hpp"
#include "engine/tracers.hpp"
#include "galaxy/flows.hpp"
#include "galaxy/model_state.hpp"
#include "numeric/counters.hpp"
#include "numeric/line_sink.hpp"
#include "stars/ejecta.hpp"
#include "stars/lifetimes.hpp"
#include "stars/yield_sets.hpp"

namespace tavolin::engine {

// The console line of a run with a yield set that asks for the classic weighting of the deaths
// (i_death 0): what it costs against the exact weighting, the default with a yield set.
inline constexpr std::string_view i_death_warning =
    " Warning: i_death 0 with a yield set returns 13-18 % more mass than the dying stars hold"
    " and takes about 1.5 times as long; i_death 1, the default with a yield set, returns their"
    " mass";

// Where a run's text goes, and on how many threads it runs. `console` takes the progress
// records and the warnings, `results` the lines of the results file; either may be absent.
// `begin_results` is called once every check that can be made before the run has passed, just
// before the first line of the results is written (the place to open a results file).
// With elements to follow (the model's own, or `elements` when not empty), `element_tables` must
// be given; the records of the elements file go to `elements_out`, begun with `begin_elements`
// just before the results are begun. `stop`, when given, is asked at every grid step: true ends
// the run there with the failure "the run was stopped".
struct RunSettings {
  int threads = 1;
  numeric::LineSink* console = nullptr;
  numeric::LineSink* results = nullptr;
  std::function<void()> begin_results;
  std::vector<std::string> elements;
  const ElementTables* element_tables = nullptr;
  numeric::LineSink* elements_out = nullptr;
  std::function<void()> begin_elements;
  std::function<bool()> stop;
  // false: the living-stars and supernova integrals only at the grid times of the records (NaN
  // at the others), on one thread with integrals split at kinks (StellarTables::split_at_kinks).
  bool every_grid_time = true;
  // The yield sets the model chose (none: the classic tables), loaded.
  std::shared_ptr<const stars::StellarYields> stellar_yields;
  std::shared_ptr<const stars::SniaYieldSet> snia_yields;
};

// A history column of a run: the name of the library's history column it is and its value at
// every grid time (element 0 is grid time 1).
struct RunColumn {
  std::string_view name;
  std::vector<float> values;
};

// The history columns a run computes from its state when it ends, besides the state's arrays
// that have a name (galaxy::state_arrays): the value at grid index k, 1 to n_t. A new column of
// this kind is a row here.
struct ComputedColumn {
  std::string_view name;
  float (*at)(const galaxy::ModelState& s, std::size_t k);
};
inline constexpr ComputedColumn computed_columns[] = {
    // The mass in stellar remnants: what formed, less the living stars and all that the dead
    // stars and the type Ia supernovae returned.
    {"mrem",
     [](const galaxy::ModelState& s, std::size_t k) {
       return static_cast<float>(static_cast<double>(s.formed_arr[k]) - s.mstar_arr[k] -
                                 s.returned_arr[k]);
     }},
    // The infall rate as the gas takes it in: the given history (sampled on the grid) or the
    // exponential law, 0 after the wind. Where the gas is given, its rate of change jumps at
    // the grid times (the gas is linear between them): the mean of what the two steps that
    // meet there need (the first and the last grid time: their one step's), so that the
    // trapezoids of the column add up to the mass the gas took in (a run of one grid time
    // takes no step: its gas is what it was given).
    {"infall",
     [](const galaxy::ModelState& s, std::size_t k) {
       const std::int32_t j = static_cast<std::int32_t>(k);
       if (!galaxy::inflow_needed(s)) {
         return static_cast<float>(galaxy::inflow_rate(s, j, s.t_arr[k]));
       }
       if (s.n_t < 2) return 0.0f;
       const std::int32_t before = std::max(j - 1, 1), after = std::min(j, s.n_t - 1);
       return static_cast<float>(0.5 * (galaxy::inflow_rate(s, before, s.t_arr[k]) +
                                        galaxy::inflow_rate(s, after, s.t_arr[k])));
     }},
};

// The history of a whole run: its columns, the grid times of the records written, the results
// file's header values and the work done.
struct RunHistory {
  // The state's arrays that have a name, in the order of galaxy::state_arrays, then the
  // computed_columns.
  std::vector<RunColumn> columns;
  // The values of the column of that name; the failure "the run keeps no history column NAME"
  // when there is none.
  std::vector<float>& column(std::string_view name);
  const std::vector<float>& column(std::string_view name) const;
  std::vector<std::int32_t> records;
  int threads = 1;  // the threads the run used: its own and its workers
  float m_up = 0;
  float imf_norm = 0;
  numeric::Counters counters;
  // The elements followed (none: none), at every grid time: [X/H], the gas mass of each, and
  // the type II and type Ia supernova rates (events per Gyr).
  std::vector<std::string> elements;
  std::vector<std::vector<float>> x_h, element_mass;
  std::vector<float> snii, snia;
  galaxy::SniaDelays snia_delays;
  // The names of the yield sets the run used (empty: the classic tables).
  std::string yields, snia_yields;
};

RunHistory run_model(const ModelDefinition& model, const stars::LifetimeTable& lifetimes,
                     const stars::EjectaTable& ejecta, const RunSettings& settings);

// A run taken one grid time at a time, for a caller that advances several runs side by side
// (the rings of a disc): the same records, files and history as run_model, bit for bit, whatever
// the caller does between its steps. Made, it has checked the model and begun its files; each
// step completes the next grid time (its integrals and records) and, but for the last, advances
// the gas and the elements to the one after. A failure of a step is run_model's; the run cannot
// go on after it. The model, the tables and the settings must outlive it.
class SteppedRun {
 public:
  SteppedRun(const ModelDefinition& model, const stars::LifetimeTable& lifetimes,
             const stars::EjectaTable& ejecta, const RunSettings& settings);
  ~SteppedRun();
  SteppedRun(const SteppedRun&) = delete;
  SteppedRun& operator=(const SteppedRun&) = delete;

  // The grid time the next step completes (1 first), the number of grid times, and whether the
  // last is complete. A step after it is the failure "the run has completed its last grid time".
  std::int32_t next_grid_time() const;
  std::int32_t grid_times() const;
  bool done() const;
  void step();
  // The history of the whole run (the steps left are taken first).
  RunHistory finish();

  // A step in two halves, for runs coupled to each other (the rings of a disc), each run on one
  // thread (settings.threads 1) and with the once-per-step ejecta (int_flag 1). begin_step
  // completes the next grid time (its integrals and records) and finds the ejecta that its stars
  // return at the grid time after it, split by their age into the bins between age_edges
  // (galaxy::step_ejecta_by_age: ejecta_by_age()[b * (species() + 1) + c]); end_step takes the
  // ejecta to integrate in place of its own (species() rates and the type Ia events after them)
  // and advances the gas and the elements to that grid time. After the last grid time's
  // begin_step the run is done and end_step does nothing. Whatever a caller does with the
  // halves, its run is its own: step() is never mixed with them.
  void begin_step(std::span<const double> age_edges);
  std::span<const double> ejecta_by_age() const;
  std::size_t species() const;
  void end_step(std::span<const double> ejecta);
  // Grid time i (1..grid_times(); the one after the next is known once begin_step has run).
  float grid_time(std::int32_t i) const;
  // The gas of the grid time the next step completes by species (galaxy::ring_species), the
  // composition of the run's inflow by the same species (mass fractions), and masses given to
  // the gas from outside, delta by species (of a total `mass_in`, counted as mass the run was
  // given): the gas's derived quantities and its checks follow.
  void gas(std::span<double> out) const;
  void inflow_composition(std::span<double> out) const;
  void add_gas(std::span<const double> delta, double mass_in);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Number of grid times for final time t_fin and spacing dt: the integer part of t_fin/dt + 1,
// plus 1 when t_fin is not a whole multiple of dt. -1 when the count does not fit a 32-bit
// integer.
std::int32_t grid_size(float t_fin, float dt);

// The same for a grid step the model chose: whole steps of dt from 0 and a last one to t_fin no
// shorter than a thousandth of dt (a shorter remainder is rounding, and the step before it runs
// to t_fin).
std::int32_t grid_size_of_step(float t_fin, float dt);

// The times at which a run of the model on these lifetimes samples a history given as a
// function: its grid times as the walk over the grid sets them (the first 1e-20 Gyr), each once.
// A table of the samples at these times, with the time 0 before them, gives a run the same
// history byte for byte.
std::vector<double> history_sample_times(const ModelDefinition& model,
                                         const stars::LifetimeTable& lifetimes);

}  // namespace tavolin::engine
