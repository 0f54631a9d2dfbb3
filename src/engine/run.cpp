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
  RunPhases run;
  Scheduler scheduler;
};

SteppedRun::SteppedRun(const ModelDefinition& model, const stars::LifetimeTable& lifetimes,
                       const stars::EjectaTable& ejecta, const RunSettings& settings)
    : parts_(std::make_unique<Parts>(model, lifetimes, ejecta, settings)) {}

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

RunHistory SteppedRun::finish() {
  return parts_->scheduler.finish();
}

}  // namespace tavolin::engine
