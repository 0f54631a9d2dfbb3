// The phases of a run of one model, which know no threads. begin() readies the time grid, the
// state at grid time 1, the elements, the yield sets and the files' headers; then grid time i is
// completed by its living-stars and supernova integrals and its records, and, but for the last,
// the gas and the elements are advanced to grid time i + 1; history() hands over what the run
// found. A scheduler (engine/schedule.hpp) calls them in that order, doing all of it on its own
// thread or handing the integrals and the elements to threads it owns. The run owns its model
// state; the model, the stellar tables and the settings are only read and must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/grid_step.hpp"
#include "engine/model_file.hpp"
#include "engine/output.hpp"
#include "engine/run.hpp"
#include "galaxy/elements.hpp"
#include "galaxy/flows.hpp"
#include "galaxy/integrands.hpp"
#include "galaxy/model_state.hpp"
#include "numeric/counters.hpp"
#include "numeric/line_sink.hpp"
#include "numeric/workspace.hpp"

namespace tavolin::engine {

// The grid of a model: its spacing (the model's dt, or 0.99 times the shortest lifetime, so that
// every star that dies before t_arr(i+1) was born before t_arr(i)), its number of grid times,
// and the longest step its 32-bit times may make.
struct GridPlan {
  float dt = 0;
  std::int32_t n_t = 0;
  bool own_step = false;  // the model chose its step: the last grid time is t_fin itself
  float longest = 0;
};

// What the living-stars and supernova integrals of grid time i read: its time t over the
// history 1..i (birth times from t_first), and the birth-time limits of the supernova integral.
// A copy, so that another thread can compute them while the run goes on.
struct IntegralTask {
  std::int32_t i = 0;
  float t = 0, t_first = 0, sn_lo = 0, sn_hi = 0;
  galaxy::BirthHistory history;
  // What the ejecta pass gave of them (none: it gives nothing).
  std::optional<PassDeaths> pass;
};

class RunPhases {
 public:
  RunPhases(const ModelDefinition& model, const stars::LifetimeTable& lifetimes,
            const stars::EjectaTable& ejecta, const RunSettings& settings);
  RunPhases(const RunPhases&) = delete;
  RunPhases& operator=(const RunPhases&) = delete;

  // Whether the run follows elements (the model's own or those of the settings): known before
  // begin(), for the plan of the threads.
  bool follows_elements() const { return !symbols().empty(); }

  // Checks the grid, makes the state of grid time 1 with the histories given sampled on the
  // grid, follows the elements, takes the yield sets and begins the files. `integrals_apart`:
  // the scheduler computes every grid time's integrals through integral_task; else, where they
  // are costly and the settings ask for them only at the records, integrals() leaves them to
  // the records (NaN until then).
  void begin(bool integrals_apart);
  std::int32_t grid_times() const { return s_.n_t; }

  // Step i (< grid_times()) opens: the failure "the run was stopped" when the settings' stop
  // asks for it, else t_arr(i+1) set.
  void open_step(std::int32_t i);

  // The living-stars and supernova integrals of grid time i, with the checks of its values,
  // computed here (not when they are left to the records).
  void integrals(std::int32_t i);
  // The same in three parts, for another thread: what they read (the supernova limits of grid
  // time i set), computed from that alone (reading nothing that changes while the run goes on),
  // and stored at grid time i with the checks, after the warning of a quadrature that did not
  // converge.
  IntegralTask integral_task(std::int32_t i);
  GridIntegrals compute_integrals(const IntegralTask& task, numeric::Workspace& work) const;
  void store_integrals(const IntegralTask& task, const GridIntegrals& g);

  // The records due at grid time i, chosen now (valid until the next call), and their writing,
  // with the integrals of the grid times they show when these were left to them.
  const std::vector<PendingRecord>& choose_records(std::int32_t i);
  void write_records(std::span<const PendingRecord> due);

  // The gas advanced from grid time i to i + 1, with the type Ia rate at its end and the checks
  // of its values; returns whether the wind blew the gas out in this step.
  bool advance_gas(std::int32_t i);
  // The elements advanced over step i on this thread (with their ejecta when the gas's own pass
  // did not compute them); nothing when none are followed.
  void advance_elements(std::int32_t i, bool blow_out);

  // For a scheduler that follows the elements on a thread of its own: the state and the
  // elements it reads, and the gas's ejecta pass told to leave the elements' ejecta to it.
  const galaxy::ModelState& state() const { return s_; }
  galaxy::ElementRun& element_run() { return *elements_; }
  void elements_apart() { s_.ejecta_riders = nullptr; }
  // Where the warnings of the model routines go (at first the settings' console).
  void warnings_to(numeric::LineSink* console) { s_.console = console; }
  numeric::LineSink* console() const { return settings_.console; }

  // A run coupled to others (a ring of a disc, on one thread with int_flag 1): the ejecta that
  // its stars return at t_arr(i+1), split by their age into the bins between age_edges
  // (galaxy::step_ejecta_by_age; ejecta_by_age()[b * (species() + 1) + c]), found once grid
  // time i is complete; and the ejecta it takes in their place for step i (species() rates and
  // the type Ia events after them), which advance_gas and advance_elements then integrate.
  void split_ejecta(std::int32_t i, std::span<const double> age_edges);
  std::span<const double> ejecta_by_age() const { return by_age_; }
  std::size_t species() const { return galaxy::ring_species(s_); }
  void take_ejecta(std::int32_t i, std::span<const double> ejecta);
  float grid_time(std::int32_t i) const { return s_.t_arr[static_cast<std::size_t>(i)]; }
  // The gas of grid time i by species (galaxy::ring_species), the mass fractions of the inflow
  // by the same species, and masses given to the gas of grid time i from outside (delta by
  // species, of a total mass_in counted as mass the run was given): the gas's derived quantities
  // and checks follow.
  void gas(std::int32_t i, std::span<double> out) const;
  void inflow_composition(std::span<double> out) const;
  void add_gas(std::int32_t i, std::span<const double> delta, double mass_in);

  // The history of the whole run, with the work done elsewhere (`elsewhere`) and the number of
  // threads the run used. The state's arrays are handed over: call it once, last.
  RunHistory history(const numeric::Counters& elsewhere, int threads);

 private:
  const std::vector<std::string>& symbols() const {
    return settings_.elements.empty() ? model_.elements : settings_.elements;
  }
  // The parts of begin(), in their order.
  void make_grid();
  void start_state();
  void take_histories();
  void take_gas_target();
  // Where the history of the gas given came from (modes sfr and gas), to begin a message.
  const std::string& given_origin() const;
  void follow_elements();
  void take_yield_sets();
  void check_birth_time_spacing() const;
  void begin_files();
  // The integrals of grid time j, when not yet computed, with the checks of its values.
  void integrals_for(std::int32_t j);
  // The checks of the integrals' values at grid time j.
  void check_integrals(std::int32_t j);

  const ModelDefinition& model_;
  const RunSettings& settings_;
  galaxy::ModelState s_;
  RecordOutput out_;
  OutputRule rule_;
  std::vector<PendingRecord> due_;
  GridPlan grid_;
  // The living-stars and supernova integrals computed for the records alone (see begin()).
  bool for_records_ = false;
  std::optional<galaxy::ElementRun> elements_;
  // The histories given as functions, sampled on the grid when the run starts.
  std::array<galaxy::TimeSeries, main_key_count> sampled_;
  // The yields of a yield set of net yields on its grid (with the elements followed).
  galaxy::YieldGrid yield_grid_;
  // The type Ia supernovae that enter the gas: their rate (when no elements are followed, which
  // keep it otherwise) and the masses of hydrogen, helium and metals one ejects.
  galaxy::SniaRate gas_snia_rate_;
  galaxy::SniaMasses snia_gas_;
  // A coupled run's ejecta by age, its working storage, and the rate of the mass that the
  // ejecta given for the step's start brought beyond those of its own stars.
  std::vector<double> by_age_;
  galaxy::AgeSplitWork split_work_;
  double given_beyond_own_ = 0;
};

}  // namespace tavolin::engine
