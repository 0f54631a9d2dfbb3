#include "galaxy/rates.hpp"

#include <algorithm>
#include <cmath>

#include "galaxy/laws.hpp"
#include "numeric/counters.hpp"
#include "numeric/lookup.hpp"
#include "numeric/romberg.hpp"
#include "numeric/stops.hpp"
#include "stars/ejecta.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::galaxy {

namespace {

constexpr float ejecta_eps_split = 1.0e-4f;  // per half-range, once per grid step
constexpr float ejecta_eps_every = 1.0e-5f;  // at every derivative call

// ---- the integrands' point work ----------------------------------------------------------------

// Search positions of one evaluator: they only save time, the values never depend on them.
struct Cursor {
  int history = 0;
  stars::LifeCursor life;
  stars::ImfCursor imf;
  stars::ImfCursor below;
  stars::EjectaCursor ejecta;
};

struct Birth {
  float sfr;
  float zeta;
};

// Star formation rate and metallicity of the gas at birth time tau: the values of sfr(tau) and
// zet(tau), found with one search of the shared time axis.
inline Birth birth(const BirthHistory& h, float tau, int& j) {
  if (tau > h.t_last) numeric::nrerror("invalid time argument in function zet");
  if (h.n <= 0) return {0.0f, 0.0f};
  if (h.n == 1) return {h.sfr[0], h.zeta[0]};
  numeric::bracket_index_n(h.t, h.n, tau, j);
  const int k = numeric::interval_of(j, h.n);
  return {numeric::line_at(h.t, h.sfr, k, tau), numeric::line_at(h.t, h.zeta, k, tau)};
}

// The ejecta integrand of every active component at the points tau[0..n-1], time t: one pass
// serves all three, since only the returned fraction depends on the component.
void ejecta_points(const StellarTables& st, const BirthHistory& h, float t, const float* tau, int n,
                   const bool* active, float* const* values, Cursor& c, numeric::Counters& count) {
  if (n <= 0) return;
  for (int k = 0; k < n_comp_gas; ++k) {
    if (active[k]) count.ejecta_points += static_cast<std::uint64_t>(n);
  }
  count.ejecta_passes += static_cast<std::uint64_t>(n);
  const stars::LifetimeTable& lt = *st.lifetimes;
  const stars::ImfTable& imf = *st.imf;
  const stars::EjectaTable& ej = *st.ejecta;
  for (int j = 0; j < n; ++j) {
    const Birth b = birth(h, tau[j], c.history);
    const stars::TurnOff off = stars::turn_off(lt, t - tau[j], b.zeta, c.life);
    const double common =
        static_cast<double>(off.slope) * b.sfr * stars::imf_value(imf, off.mass, c.imf);
    float fractions[4];
    stars::ejecta_fractions(ej, off.mass, fractions, c.ejecta);
    for (int k = 0; k < n_comp_gas; ++k) {
      if (active[k]) values[k][j] = static_cast<float>(common * fractions[k + 1]);
    }
  }
}

void mstar_points(const StellarTables& st, const BirthHistory& h, float t, const float* tau,
                  float* v, int n, Cursor& c, numeric::Counters& count) {
  if (n <= 0) return;
  count.mstar_points += static_cast<std::uint64_t>(n);
  const stars::LifetimeTable& lt = *st.lifetimes;
  const stars::ImfTable& imf = *st.imf;
  for (int j = 0; j < n; ++j) {
    const Birth b = birth(h, tau[j], c.history);
    const float m = stars::turn_off_mass(lt, t - tau[j], b.zeta, c.life);
    v[j] = stars::imf_fraction_below(imf, m, c.below) * b.sfr;
  }
}

void snr_points(const StellarTables& st, const BirthHistory& h, float t, const float* tau, float* v,
                int n, Cursor& c, numeric::Counters& count) {
  if (n <= 0) return;
  count.snr_points += static_cast<std::uint64_t>(n);
  const stars::LifetimeTable& lt = *st.lifetimes;
  const stars::ImfTable& imf = *st.imf;
  for (int j = 0; j < n; ++j) {
    const Birth b = birth(h, tau[j], c.history);
    const stars::TurnOff off = stars::turn_off(lt, t - tau[j], b.zeta, c.life);
    if (off.mass > 0.0f) {
      v[j] = static_cast<float>(static_cast<double>(stars::imf_value(imf, off.mass, c.imf)) *
                                (static_cast<double>(b.sfr) * off.slope) / off.mass);
    } else {
      v[j] = 0.0f;
    }
  }
}

// The ejecta of all three components integrated over birth times [lo, hi] at time t, their
// warning lines written for those that did not converge.
void ejecta_quadratures(ModelState& s, const BirthHistory& h, float t, float lo, float hi,
                        float eps, float (&e)[n_comp_gas]) {
  Cursor c;
  numeric::Workspace& work = s.work;
  auto func = [&](const float* tau, int n, const bool* active, float* const* values) {
    ejecta_points(s.stars, h, t, tau, n, active, values, c, work.counts);
  };
  const int unconverged = numeric::qromb_eps_multi(func, n_comp_gas, lo, hi, eps, e, work);
  if (s.console != nullptr) {
    for (int k = 0; k < unconverged; ++k) s.console->line(numeric::unconverged_warning);
  }
}

// ---- the ejecta of the gas rates -------------------------------------------------------------

void store_ejecta_row(ModelState& s, std::size_t row, const float (&e)[n_comp_gas + 1]) {
  double total = 0;
  for (std::size_t k = 1; k <= n_comp_gas; ++k) {
    s.ej_arr[k][row] = e[k];
    total += e[k];
  }
  s.ej_arr[0][row] = static_cast<float>(total);
}

// The once-per-step ejecta of t_arr(i+1) from the history 1..i, split at the birth time of the
// stars of mass m_up that die then (the older, lower-mass part first).
void step_ejecta(ModelState& s, std::size_t i, float (&next)[n_comp_gas + 1]) {
  const float t_first = s.t_arr[1];
  const float t_next = s.t_arr[i + 1];
  const float hi = std::max(t_next - s.t_life_min, t_first);
  const float lo = std::max(t_next - s.t_life_max, t_first);
  const float l_up = stars::life(*s.stars.lifetimes, s.par.m_up, s.zeta_arr[i], 0, s.life_cursor);
  const float mid = std::max(t_next - l_up, t_first);
  const BirthHistory h = history_of(s, static_cast<std::int32_t>(i));
  float older[n_comp_gas];
  float younger[n_comp_gas];
  ejecta_quadratures(s, h, t_next, lo, mid, ejecta_eps_split, older);
  ejecta_quadratures(s, h, t_next, mid, hi, ejecta_eps_split, younger);
  for (std::size_t k = 1; k <= n_comp_gas; ++k) {
    next[k] = static_cast<float>(-static_cast<double>(older[k - 1]) - younger[k - 1]);
  }
}

// Ejecta rates for the call at time t of step i (before the wind factor).
void ejecta(ModelState& s, float t, float (&e)[n_comp_gas + 1]) {
  const ModelParams& p = s.par;
  const std::size_t i = static_cast<std::size_t>(s.i_cur);
  if (p.int_flag) {
    if (t == s.t_arr[i]) {
      // First call of the step: integrate for the end of the step, use the stored row now.
      float next[n_comp_gas + 1] = {};
      if (i != 1) {
        s.t_cur = s.t_arr[i + 1];
        s.k_comp = n_comp_gas;
        step_ejecta(s, i, next);
      }
      store_ejecta_row(s, i + 1, next);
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
    s.k_comp = n_comp_gas;
    const float tau_hi = std::max(t - s.t_life_min, 0.0f);
    const float tau_lo = std::max(t - s.t_life_max, 0.0f);
    float all[n_comp_gas];
    ejecta_quadratures(s, history_of(s, s.i_cur), t, tau_lo, tau_hi, ejecta_eps_every, all);
    for (std::size_t k = 1; k <= n_comp_gas; ++k) e[k] = -all[k - 1];
  }
  if (t == s.t_arr[i + 1]) store_ejecta_row(s, i + 1, e);
}

}  // namespace

BirthHistory history_of(const ModelState& s, std::int32_t i) {
  const std::size_t n = static_cast<std::size_t>(std::max(i, 0));
  return {s.t_arr.data() + 1, s.sfr_arr.data() + 1, s.zeta_arr.data() + 1, static_cast<int>(n),
          s.t_arr[n]};
}

float mstar_quadrature(const StellarTables& tables, const BirthHistory& h, float t, float lo,
                       float hi, float eps, numeric::Workspace& work, bool& converged) {
  Cursor c;
  auto func = [&](const float* tau, float* v, int n) {
    mstar_points(tables, h, t, tau, v, n, c, work.counts);
  };
  return numeric::qromb_eps_quiet(func, lo, hi, eps, work, converged);
}

float snr_quadrature(const StellarTables& tables, const BirthHistory& h, float t, float lo,
                     float hi, float eps, numeric::Workspace& work, bool& converged) {
  Cursor c;
  auto func = [&](const float* tau, float* v, int n) {
    snr_points(tables, h, t, tau, v, n, c, work.counts);
  };
  return numeric::qromb_eps_quiet(func, lo, hi, eps, work, converged);
}

void gas_rates(ModelState& s, float x, std::span<const float> y, std::span<float> dydx) {
  ++s.work.counts.derivative_calls;
  const ModelParams& p = s.par;
  const float t = x;
  // Infall, stopped by the wind.
  const float e = t <= p.t_win
                      ? static_cast<float>(p.A_inf * std::exp(-static_cast<double>(t) / p.tau_inf))
                      : 0.0f;
  const float infall[n_comp_gas + 1] = {0.0f, e * p.X_inf, e * p.Y_inf, e * p.Z_inf};
  // Star formation locks gas into stars in proportion to its composition.
  float formation[n_comp_gas + 1] = {};
  const float M = static_cast<float>(static_cast<double>(y[0]) + y[1] + y[2]);
  if (M > 0.0f) {
    const float psi = sfr_law(s, M, t);
    for (std::size_t k = 1; k <= n_comp_gas; ++k) {
      formation[k] = static_cast<float>(-static_cast<double>(psi) * y[k - 1] / M);
    }
  }
  // After the wind only the fraction f_win of the ejecta stays.
  const float w = t > p.t_win ? p.f_win : 1.0f;
  float ej[n_comp_gas + 1] = {};
  if (w != 0.0f) ejecta(s, t, ej);
  for (std::size_t k = 1; k <= n_comp_gas; ++k) {
    dydx[k - 1] = static_cast<float>(static_cast<double>(w) * ej[k] +
                                     (static_cast<double>(infall[k]) + formation[k]));
  }
}

void ejecta_integrand(ModelState& s, const float* tau, float* v, int n) {
  const std::size_t k = static_cast<std::size_t>(s.k_comp);
  const BirthHistory h = history_of(s, s.i_cur);
  Cursor c;
  if (k < 1 || k > n_comp_gas) {
    // Only the component check of the returned fractions can answer this one.
    s.work.counts.ejecta_points += static_cast<std::uint64_t>(n);
    for (int j = 0; j < n; ++j) {
      const Birth b = birth(h, tau[j], c.history);
      const stars::LifetimeTable& lt = *s.stars.lifetimes;
      const float m = stars::life(lt, s.t_cur - tau[j], b.zeta, 1, c.life);
      v[j] = static_cast<float>(
          static_cast<double>(stars::life(lt, s.t_cur - tau[j], b.zeta, 2, c.life)) * b.sfr *
          stars::IMF(*s.stars.imf, m, c.imf) *
          stars::ejecta_frac(*s.stars.ejecta, m, b.zeta, s.k_comp, c.ejecta));
    }
    return;
  }
  bool active[n_comp_gas] = {};
  float* values[n_comp_gas] = {};
  active[k - 1] = true;
  values[k - 1] = v;
  ejecta_points(s.stars, h, s.t_cur, tau, n, active, values, c, s.work.counts);
}

void mstar_integrand(ModelState& s, const float* tau, float* v, int n) {
  Cursor c;
  mstar_points(s.stars, history_of(s, s.i_cur), s.t_cur, tau, v, n, c, s.work.counts);
}

void snr_integrand(ModelState& s, const float* tau, float* v, int n) {
  Cursor c;
  snr_points(s.stars, history_of(s, s.i_cur), s.t_cur, tau, v, n, c, s.work.counts);
}

}  // namespace tavolin::galaxy
