#include "run/grid_step.hpp"

#include <algorithm>
#include <span>

#include "galaxy/model_state.hpp"
#include "galaxy/rates.hpp"
#include "numeric/odeint.hpp"
#include "numeric/romberg.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::run {

namespace {

constexpr float mstar_eps = 1.0e-6f;
constexpr float snr_eps = 1.0e-4f;
constexpr float gas_eps = 0.001f;
constexpr float sn_factor = 1.25f;  // 1 + SNI/SNII

}  // namespace

void grid_integrals(std::int32_t i) {
  galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(i);
  const float t_first = s.t_arr[1];
  s.mstar_arr[k] = numeric::qromb_eps(galaxy::mstar_integrand, t_first, s.t_cur, mstar_eps);
  s.t_sn_hi = std::max(s.t_cur - s.t_life_min, t_first);
  const float l_up = stars::life(s.par.m_up, s.zeta_arr[k], 0);
  s.t_sn_lo = std::max(s.t_cur - l_up, t_first);
  s.snr_arr[k] = static_cast<float>(
      -static_cast<double>(sn_factor) *
      numeric::qromb_eps(galaxy::snr_integrand, s.t_sn_lo, s.t_sn_hi, snr_eps));
}

void advance_gas(std::int32_t i, float dt) {
  galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(i);
  for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) s.y_arr[c] = s.mgas_arr[c][k];
  const std::span<float> y(s.y_arr.data() + 1, galaxy::n_comp_gas);
  numeric::odeint(y, s.t_arr[k], s.t_arr[k + 1], gas_eps, dt, 0.01f * dt, galaxy::gas_rates,
                  numeric::rkqs);
  if (!s.wind_done && s.t_arr[k + 1] > s.par.t_win) {
    // The wind blows all gas out; what stars return afterwards builds up anew.
    s.wind_done = true;
    for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) s.mgas_arr[c][k + 1] = 0.0f;
  } else {
    for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) s.mgas_arr[c][k + 1] = s.y_arr[c];
  }
}

}  // namespace tavolin::run
