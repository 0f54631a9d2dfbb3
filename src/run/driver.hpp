// The evolution driver: reads the model, sets up the initial mass function, builds the time grid
// (spacing just below the shortest stellar lifetime) and walks it from the first grid time to
// t_fin, integrating the stellar mass and supernova rate, writing the records that are due and
// advancing the gas to the next grid time. Writes the results file <model_name>.sf.
#pragma once

#include <cstdint>

namespace tavolin::run {

// The whole run of one model. Reads the run values; ends the run itself on any failure.
void evolve();

// Number of grid times for final time t_fin and spacing dt: the integer part of t_fin/dt + 1,
// plus 1 when t_fin is not a whole multiple of dt. -1 when the count does not fit a 32-bit
// integer.
std::int32_t grid_size(float t_fin, float dt);

// Every program-wide state back to that of a fresh program (for tests and tools that run
// several models in one process).
void reset_program_state();

}  // namespace tavolin::run
