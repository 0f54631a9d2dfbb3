// The initial mass function: a continuous piecewise power law in initial mass (solar masses),
// mass-weighted and normalised to unit integral over its range, defined by the IMF section of
// the model file. IMF(m) dm is the fraction of the mass formed into stars that goes into stars
// of initial mass m..m+dm. The set-up also sets t_life_min and t_life_max of the model state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavolin::stars {

struct ImfTable {
  std::int32_t n_imf = 0;     // number of segments; 0 while not set up
  std::vector<float> mb_arr;  // boundaries mb_arr(0..n_imf): segment i is mb(i-1)..mb(i)
  std::vector<float> x_arr;   // slopes, index 1..n_imf (element 0 unused): IMF ~ m^(-x)
  std::vector<float> c_imf;   // normalised coefficients, index 1..n_imf
  std::vector<float> f_imf;   // normalised segment integrals, index 1..n_imf; they add up to 1
  float m_imf_min = 0;
  float m_imf_max = 0;
};

const ImfTable& imf_table();

// Set-up from the IMF section of the model file `name` (echoing the title, n_imf, mb_arr and
// x_arr), then evaluation at m. Stores imf_norm, the integral of the unnormalised function, in
// *norm when norm is given, loads the lifetime table and sets t_life_min and t_life_max.
// A missing section: " Key IMF not found in file <name>", status 1; a section with n_imf < 1,
// boundaries that are not positive and strictly ascending or slopes that are not finite: one
// line, status 1.
float IMF(float m, const std::string& name, float* norm);

// IMF(m): c_imf(j) m^(-x_arr(j)) in the segment j that holds m, 0 outside [m_imf_min, m_imf_max].
// Before the set-up: the error stop "function IMF must be initialized".
float IMF(float m);

// The integral of the IMF from m_imf_min to m: 0 below the range, 1 above it. Before the set-up:
// the error stop "function IMF must be initialized before fra_imf_below".
float fra_imf_below(float m);

// Not set up (a fresh program).
void reset_imf();

}  // namespace tavolin::stars
