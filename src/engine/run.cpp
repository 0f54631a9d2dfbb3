/*
 * Runs a model either in one call or one grid time at a time. Both ways pair a RunPhases, which
 * does the work on the model state, with a Scheduler that calls it in order. A stepped run can
 * also halve its steps: begin_step completes a grid time and splits the ejecta, end_step hands
 * back the ejecta to use and advances.
 */
#include "engine/run.hpp"

#include <memory>
#include <string>

#include "engine/run_phases.hpp"
#include "engine/schedule.hpp"
#include "numeric/stops.hpp"

namespace tavolin::engine {

std::vector<float>& RunHistory::column(std::string_view name) {
  for (RunColumn& c : columns) {
    if (c.name == name) return c.values;
  }
  numeric::fail("the run keeps no history column " + std::string(name));
}

const std::vector<float>& RunHistory::column(std::string_view name) const {
  // The other overload only searches, and its result leaves here as const again, so nothing is
  // modified through the cast.
  return const_cast<RunHistory&>(*this).column(name);
}

RunHistory run_model(const ModelDefinition& model, const stars::LifetimeTable& lifetimes,
                     const stars::EjectaTable& ejecta, const RunSettings& settings) {
  RunPhases run(model, lifetimes, ejecta, settings);
  Scheduler scheduler(run, settings.threads);
  return scheduler.finish();
}

// The run's phases and the scheduler that calls them, which must go first.
struct SteppedRun::Parts {
  Parts(const ModelDefinition& model, const stars::LifetimeTable& lifetimes,
        const stars::EjectaTable& ejecta, const RunSettings& settings)
      : run(model, lifetimes, ejecta, settings), scheduler(run, settings.threads) {}
  // Keep this order: run is constructed before the scheduler that refers to it and destroyed after
  // it.
  RunPhases run;
  Scheduler scheduler;
};

SteppedRun::SteppedRun(const ModelDefinition& model, const stars::LifetimeTable& lifetimes,
                       const stars::EjectaTable& ejecta, const RunSettings& settings)
    : parts_(std::make_unique<Parts>(model, lifetimes, ejecta, settings)) {}

// Defined here because unique_ptr can delete Parts only where that type is complete.
SteppedRun::~SteppedRun() = default;

std::int32_t SteppedRun::next_grid_time() const {
  return parts_->scheduler.next_grid_time();
}

std::int32_t SteppedRun::grid_times() const {
  return parts_->run.grid_times();
}

bool SteppedRun::done() const {
  return parts_->scheduler.done();
}

void SteppedRun::step() {
  if (parts_->scheduler.done()) numeric::fail("the run has completed its last grid time");
  parts_->scheduler.step();
}

void SteppedRun::begin_step(std::span<const double> age_edges) {
  if (parts_->scheduler.done()) numeric::fail("the run has completed its last grid time");
  const std::int32_t i = parts_->scheduler.next_grid_time();
  parts_->scheduler.complete_next();
  // The last grid time has no successor to receive ejecta: of 100 grid times, 99 is split and 100
  // is not.
  if (i < parts_->run.grid_times()) parts_->run.split_ejecta(i, age_edges);
}

std::span<const double> SteppedRun::ejecta_by_age() const {
  return parts_->run.ejecta_by_age();
}

std::size_t SteppedRun::species() const {
  return parts_->run.species();
}

void SteppedRun::end_step(std::span<const double> ejecta) {
  // Lets a caller pair the two halves on every grid time, the last included.
  if (parts_->scheduler.done()) return;
  // The ejecta must be in place before advance_next, which integrates the gas with them.
  parts_->run.take_ejecta(parts_->scheduler.next_grid_time(), ejecta);
  parts_->scheduler.advance_next();
}

float SteppedRun::grid_time(std::int32_t i) const {
  return parts_->run.grid_time(i);
}

void SteppedRun::gas(std::span<double> out) const {
  parts_->run.gas(parts_->scheduler.next_grid_time(), out);
}

void SteppedRun::inflow_composition(std::span<double> out) const {
  parts_->run.inflow_composition(out);
}

void SteppedRun::add_gas(std::span<const double> delta, double mass_in) {
  // Acts on the same grid time that gas() reads, so a caller can work out delta from those masses
  // between steps.
  parts_->run.add_gas(parts_->scheduler.next_grid_time(), delta, mass_in);
}

RunHistory SteppedRun::finish() {
  return parts_->scheduler.finish();
}

}  // namespace tavolin::engine
