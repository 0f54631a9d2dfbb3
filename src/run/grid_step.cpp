#include "run/grid_step.hpp"

#include <algorithm>
#include <span>

#include "galaxy/model_state.hpp"
#include "galaxy/rates.hpp"
#include "numeric/odeint.hpp"
#include "numeric/parallel.hpp"
#include "numeric/romberg.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::run {

namespace {

constexpr float mstar_eps = 1.0e-6f;
constexpr float snr_eps = 1.0e-4f;
constexpr float gas_eps = 0.001f;
constexpr float sn_factor = 1.25f;  // 1 + SNI/SNII

int threads_override = 0;  // set by tests and benchmarks; 0: as configured

}  // namespace

int thread_count() {
  static const int configured = numeric::configured_threads();
  return threads_override > 0 ? threads_override : configured;
}

void set_thread_count(int threads) {
  threads_override = threads;
}

void grid_integrals(std::int32_t i, bool next_ejecta) {
  galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(i);
  const float t_first = s.t_arr[1];
  s.t_sn_hi = std::max(s.t_cur - s.t_life_min, t_first);
  const float l_up = stars::life(s.par.m_up, s.zeta_arr[k], 0);
  s.t_sn_lo = std::max(s.t_cur - l_up, t_first);

  // The quadratures read the history 1..i only and do not depend on each other: they run at the
  // same time when they cannot fail (the lookups they need are loaded, every birth time lies in
  // the history), each with its own search state. Their warnings come afterwards, in order.
  const bool safe = s.i_cur == i && s.t_cur == s.t_arr[k] && s.t_sn_hi <= s.t_cur &&
                    s.t_sn_lo <= s.t_cur && stars::lifetime_table().n_z_life != 0 &&
                    stars::imf_table().n_imf != 0;
  const int threads = safe ? thread_count() : 1;
  bool mstar_done = true;
  bool snr_done = true;
  float mstar = 0.0f;
  float snr = 0.0f;
  auto mstar_task = [&] {
    mstar = galaxy::mstar_quadrature(t_first, s.t_cur, mstar_eps, mstar_done);
  };
  auto snr_task = [&] { snr = galaxy::snr_quadrature(s.t_sn_lo, s.t_sn_hi, snr_eps, snr_done); };
  auto older_task = [] { galaxy::ejecta_ahead_older(); };
  auto younger_task = [] { galaxy::ejecta_ahead_younger(); };
  // With more threads the ejecta that the gas advance of step i integrates first (for
  // t_arr(i+1)) are computed here as well.
  const bool ahead = threads > 1 && next_ejecta && galaxy::prepare_ejecta_ahead(i);
  if (threads > 1) {
    // The long ones first, so that the short one fills in around them.
    const numeric::Task all[] = {mstar_task, older_task, younger_task, snr_task};
    const numeric::Task plain[] = {mstar_task, snr_task};
    numeric::run_tasks(
        ahead ? std::span<const numeric::Task>(all) : std::span<const numeric::Task>(plain),
        threads);
  } else {
    mstar = galaxy::mstar_quadrature(t_first, s.t_cur, mstar_eps, mstar_done);
    if (!mstar_done) numeric::warn_unconverged();
    mstar_done = true;
    snr_task();
  }
  if (ahead) galaxy::complete_ejecta_ahead();
  if (!mstar_done) numeric::warn_unconverged();
  if (!snr_done) numeric::warn_unconverged();
  s.mstar_arr[k] = mstar;
  s.snr_arr[k] = static_cast<float>(-static_cast<double>(sn_factor) * snr);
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
