// A small model set up in this process: the fixture stellar tables, the model read, the IMF set
// up, and the model state allocated on an evenly spaced grid with a constant history.
#pragma once

#include <string>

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

// Sets the model up in dir; returns the grid spacing dt. Fails the test on any stop.
float set_up_small_model(const TempDir& dir, const SmallModel& model = {});

}  // namespace tavolin::test
