// A small model set up in this process: the fixture stellar tables loaded, the model defined,
// and its model state allocated on an evenly spaced grid with a constant history, ready for the
// rate equations and the grid-step work.
#pragma once

#include <memory>
#include <string>

#include "engine/model_file.hpp"
#include "galaxy/model_state.hpp"
#include "stars/ejecta.hpp"
#include "stars/lifetimes.hpp"
#include "support/helpers.hpp"

namespace tavolin::test {

struct SmallModel {
  std::string int_flag = "1";
  float f_win = 0.5f;
  float t_win = 100.0f;
  int n_t = 40;
  float sfr = 0.3f;    // stored star formation rate at every grid time
  float zeta = 0.01f;  // stored metallicity at every grid time
};

// Everything a model state refers to, and the state itself.
struct SmallModelRun {
  stars::LifetimeTable lifetimes;
  stars::EjectaTable ejecta;
  engine::ModelDefinition model;
  std::unique_ptr<galaxy::ModelState> state;
  float dt = 0;  // the grid spacing, 0.99 t_life_min
  galaxy::ModelState& s() { return *state; }
};

// Sets the model up from the fixture tables written into dir. Fails the test on any error.
std::unique_ptr<SmallModelRun> set_up_small_model(const TempDir& dir, const SmallModel& model = {});

}  // namespace tavolin::test
