#include "galaxy/rates.hpp"

#include <algorithm>
#include <cmath>

#include "galaxy/laws.hpp"
#include "galaxy/model_state.hpp"
#include "numeric/counters.hpp"
#include "numeric/romberg.hpp"
#include "stars/ejecta.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::galaxy {

namespace {

constexpr float ejecta_eps_split = 1.0e-4f;  // per half-range, once per grid step
constexpr float ejecta_eps_every = 1.0e-5f;  // at every derivative call

void store_ejecta_row(std::size_t row, const float (&e)[n_comp_gas + 1]) {
  ModelState& s = state();
  double total = 0;
  for (std::size_t k = 1; k <= n_comp_gas; ++k) {
    s.ej_arr[k][row] = e[k];
    total += e[k];
  }
  s.ej_arr[0][row] = static_cast<float>(total);
}

// Ejecta rates for the call at time t of step i (before the wind factor).
void ejecta(float t, float (&e)[n_comp_gas + 1]) {
  ModelState& s = state();
  const ModelParams& p = s.par;
  const std::size_t i = static_cast<std::size_t>(s.i_cur);
  const float t_first = s.t_arr[1];
  if (p.int_flag) {
    if (t == s.t_arr[i]) {
      // First call of the step: integrate for the end of the step, use the stored row now.
      float next[n_comp_gas + 1] = {};
      if (i != 1) {
        const float t_next = s.t_arr[i + 1];
        const float tau_hi = std::max(t_next - s.t_life_min, t_first);
        const float tau_lo = std::max(t_next - s.t_life_max, t_first);
        s.t_cur = t_next;
        const float l_up = stars::life(p.m_up, s.zeta_arr[i], 0);
        const float tau_mid = std::max(t_next - l_up, t_first);
        for (int k = 1; k <= n_comp_gas; ++k) {
          s.k_comp = k;
          // Split at the birth time of the m_up stars, the older (lower-mass) part first.
          const double older = numeric::qromb_eps(ejecta_integrand, tau_lo, tau_mid, ejecta_eps_split);
          const double younger = numeric::qromb_eps(ejecta_integrand, tau_mid, tau_hi, ejecta_eps_split);
          next[k] = static_cast<float>(-older - younger);
        }
      }
      store_ejecta_row(i + 1, next);
      for (std::size_t k = 1; k <= n_comp_gas; ++k) e[k] = s.ej_arr[k][i];
    } else {
      const double elapsed = static_cast<double>(t) - s.t_arr[i];
      const double length = static_cast<double>(s.t_arr[i + 1]) - s.t_arr[i];
      for (std::size_t k = 1; k <= n_comp_gas; ++k) {
        const double e0 = s.ej_arr[k][i];
        const double e1 = s.ej_arr[k][i + 1];
        e[k] = static_cast<float>(e0 + (e1 - e0) * elapsed / length);
      }
    }
    return;
  }
  if (t == s.t_arr[i]) {
    for (std::size_t k = 1; k <= n_comp_gas; ++k) e[k] = s.ej_arr[k][i];
  } else if (i == 1) {
    for (std::size_t k = 1; k <= n_comp_gas; ++k) e[k] = 0.0f;
  } else {
    s.t_cur = t;
    const float tau_hi = std::max(t - s.t_life_min, 0.0f);
    const float tau_lo = std::max(t - s.t_life_max, 0.0f);
    for (int k = 1; k <= n_comp_gas; ++k) {
      s.k_comp = k;
      e[k] = -numeric::qromb_eps(ejecta_integrand, tau_lo, tau_hi, ejecta_eps_every);
    }
  }
  if (t == s.t_arr[i + 1]) store_ejecta_row(i + 1, e);
}

}  // namespace

void gas_rates(float x, std::span<const float> y, std::span<float> dydx) {
  ++numeric::counters().derivative_calls;
  ModelState& s = state();
  const ModelParams& p = s.par;
  const float t = x;
  // Infall, stopped by the wind.
  const float e = t <= p.t_win ? static_cast<float>(p.A_inf * std::exp(-static_cast<double>(t) / p.tau_inf)) : 0.0f;
  const float infall[n_comp_gas + 1] = {0.0f, e * p.X_inf, e * p.Y_inf, e * p.Z_inf};
  // Star formation locks gas into stars in proportion to its composition.
  float formation[n_comp_gas + 1] = {};
  const float M = static_cast<float>(static_cast<double>(y[0]) + y[1] + y[2]);
  if (M > 0.0f) {
    const float psi = sfr_law(M, t);
    for (std::size_t k = 1; k <= n_comp_gas; ++k) {
      formation[k] = static_cast<float>(-static_cast<double>(psi) * y[k - 1] / M);
    }
  }
  // After the wind only the fraction f_win of the ejecta stays.
  const float w = t > p.t_win ? p.f_win : 1.0f;
  float ej[n_comp_gas + 1] = {};
  if (w != 0.0f) ejecta(t, ej);
  for (std::size_t k = 1; k <= n_comp_gas; ++k) {
    dydx[k - 1] = static_cast<float>(static_cast<double>(w) * ej[k] +
                                     (static_cast<double>(infall[k]) + formation[k]));
  }
}

void ejecta_integrand(const float* tau, float* v, int n) {
  numeric::counters().ejecta_points += static_cast<std::uint64_t>(n);
  const ModelState& s = state();
  for (int j = 0; j < n; ++j) {
    const float z = zet(tau[j]);
    const float a = s.t_cur - tau[j];
    const float m = stars::life(a, z, 1);
    v[j] = static_cast<float>(static_cast<double>(stars::life(a, z, 2)) * sfr(tau[j]) *
                              stars::IMF(m) * stars::ejecta_frac(m, z, s.k_comp));
  }
}

void mstar_integrand(const float* tau, float* v, int n) {
  numeric::counters().mstar_points += static_cast<std::uint64_t>(n);
  const ModelState& s = state();
  for (int j = 0; j < n; ++j) {
    const float z = zet(tau[j]);
    const float m = stars::life(s.t_cur - tau[j], z, 1);
    v[j] = stars::fra_imf_below(m) * sfr(tau[j]);
  }
}

void snr_integrand(const float* tau, float* v, int n) {
  numeric::counters().snr_points += static_cast<std::uint64_t>(n);
  const ModelState& s = state();
  for (int j = 0; j < n; ++j) {
    const float z = zet(tau[j]);
    const float a = s.t_cur - tau[j];
    const float m = stars::life(a, z, 1);
    const float d = stars::life(a, z, 2);
    v[j] = m > 0.0f ? static_cast<float>(static_cast<double>(stars::IMF(m)) *
                                         (static_cast<double>(sfr(tau[j])) * d) / m)
                    : 0.0f;
  }
}

}  // namespace tavolin::galaxy
