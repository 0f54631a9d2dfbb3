#include "galaxy/rates.hpp"

#include <algorithm>
#include <cmath>

#include "galaxy/laws.hpp"
#include "galaxy/model_state.hpp"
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

// The stored history, rows 1..n, as the birth-time lookups see it.
struct History {
  const float* t;
  const float* sfr;
  const float* zeta;
  int n;
  float t_last;
};

// Rows 1..i of the history, as they stand once grid time i is complete.
History history_of(std::int32_t i) {
  const ModelState& s = state();
  const std::size_t n = static_cast<std::size_t>(std::max(i, 0));
  return {s.t_arr.data() + 1, s.sfr_arr.data() + 1, s.zeta_arr.data() + 1, static_cast<int>(n),
          s.t_arr[n]};
}

History history_now() {
  return history_of(state().i_cur);
}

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
inline Birth birth(const History& h, float tau, int& j) {
  if (tau > h.t_last) numeric::nrerror("invalid time argument in function zet");
  if (h.n <= 0) return {0.0f, 0.0f};
  if (h.n == 1) return {h.sfr[0], h.zeta[0]};
  numeric::bracket_index_n(h.t, h.n, tau, j);
  const int k = numeric::interval_of(j, h.n);
  return {numeric::line_at(h.t, h.sfr, k, tau), numeric::line_at(h.t, h.zeta, k, tau)};
}

// The ejecta integrand of every active component at the points tau[0..n-1], time t: one pass
// serves all three, since only the returned fraction depends on the component.
void ejecta_points(const History& h, float t, const float* tau, int n, const bool* active,
                   float* const* values, Cursor& c) {
  if (n <= 0) return;
  numeric::Counters& count = numeric::counters();
  for (int k = 0; k < n_comp_gas; ++k) {
    if (active[k]) count.ejecta_points += static_cast<std::uint64_t>(n);
  }
  count.ejecta_passes += static_cast<std::uint64_t>(n);
  stars::ensure_lifetime_table();
  const stars::LifetimeTable& lt = stars::lifetime_table();
  const stars::ImfTable& imf = stars::imf_table();
  for (int j = 0; j < n; ++j) {
    const Birth b = birth(h, tau[j], c.history);
    const stars::TurnOff off = stars::turn_off(lt, t - tau[j], b.zeta, c.life);
    if (imf.n_imf == 0) numeric::nrerror("function IMF must be initialized");
    const double common =
        static_cast<double>(off.slope) * b.sfr * stars::imf_value(imf, off.mass, c.imf);
    stars::ensure_ejecta_table();
    float fractions[4];
    stars::ejecta_fractions(stars::ejecta_table(), off.mass, fractions, c.ejecta);
    for (int k = 0; k < n_comp_gas; ++k) {
      if (active[k]) values[k][j] = static_cast<float>(common * fractions[k + 1]);
    }
  }
}

void mstar_points(const History& h, float t, const float* tau, float* v, int n, Cursor& c) {
  if (n <= 0) return;
  numeric::counters().mstar_points += static_cast<std::uint64_t>(n);
  stars::ensure_lifetime_table();
  const stars::LifetimeTable& lt = stars::lifetime_table();
  const stars::ImfTable& imf = stars::imf_table();
  for (int j = 0; j < n; ++j) {
    const Birth b = birth(h, tau[j], c.history);
    const float m = stars::turn_off_mass(lt, t - tau[j], b.zeta, c.life);
    if (imf.n_imf == 0) {
      numeric::nrerror("function IMF must be initialized before fra_imf_below");
    }
    v[j] = stars::imf_fraction_below(imf, m, c.below) * b.sfr;
  }
}

void snr_points(const History& h, float t, const float* tau, float* v, int n, Cursor& c) {
  if (n <= 0) return;
  numeric::counters().snr_points += static_cast<std::uint64_t>(n);
  stars::ensure_lifetime_table();
  const stars::LifetimeTable& lt = stars::lifetime_table();
  const stars::ImfTable& imf = stars::imf_table();
  for (int j = 0; j < n; ++j) {
    const Birth b = birth(h, tau[j], c.history);
    const stars::TurnOff off = stars::turn_off(lt, t - tau[j], b.zeta, c.life);
    if (off.mass > 0.0f) {
      if (imf.n_imf == 0) numeric::nrerror("function IMF must be initialized");
      v[j] = static_cast<float>(static_cast<double>(stars::imf_value(imf, off.mass, c.imf)) *
                                (static_cast<double>(b.sfr) * off.slope) / off.mass);
    } else {
      v[j] = 0.0f;
    }
  }
}

// The ejecta of all three components integrated over birth times [lo, hi] at time t; returns
// how many of the three quadratures did not converge.
int ejecta_quadratures(const History& h, float t, float lo, float hi, float eps, float (&e)[3]) {
  Cursor c;
  auto func = [&](const float* tau, int n, const bool* active, float* const* values) {
    ejecta_points(h, t, tau, n, active, values, c);
  };
  return numeric::qromb_eps_multi(func, n_comp_gas, lo, hi, eps, e);
}

// ---- the ejecta of the gas rates -------------------------------------------------------------

void store_ejecta_row(std::size_t row, const float (&e)[n_comp_gas + 1]) {
  ModelState& s = state();
  double total = 0;
  for (std::size_t k = 1; k <= n_comp_gas; ++k) {
    s.ej_arr[k][row] = e[k];
    total += e[k];
  }
  s.ej_arr[0][row] = static_cast<float>(total);
}

// The once-per-step ejecta of t_arr(i+1), split at the birth time of the m_up stars, when they
// have been computed ahead of the derivative call that needs them.
struct Ahead {
  bool ready = false;
  std::int32_t i = 0;
  float t_next = 0;
  float lo = 0, mid = 0, hi = 0;
  History history{};
  float older[n_comp_gas] = {};
  float younger[n_comp_gas] = {};
  int unconverged_older = 0;  // apart, since the two halves may run at the same time
  int unconverged_younger = 0;
};
Ahead ahead;

void warn(int unconverged) {
  for (int k = 0; k < unconverged; ++k) numeric::warn_unconverged();
}

// The once-per-step ejecta of t_arr(i+1) over the history 1..i: their birth-time limits, split
// at the birth time of the m_up stars (the older, lower-mass part first).
void set_up_step_ejecta(std::int32_t i) {
  const ModelState& s = state();
  const std::size_t k = static_cast<std::size_t>(i);
  const float t_first = s.t_arr[1];
  ahead.ready = false;
  ahead.i = i;
  ahead.t_next = s.t_arr[k + 1];
  ahead.hi = std::max(ahead.t_next - s.t_life_min, t_first);
  ahead.lo = std::max(ahead.t_next - s.t_life_max, t_first);
  const float l_up = stars::life(s.par.m_up, s.zeta_arr[k], 0);
  ahead.mid = std::max(ahead.t_next - l_up, t_first);
  ahead.history = history_of(i);
  ahead.unconverged_older = 0;
  ahead.unconverged_younger = 0;
}

// Ejecta rates for the call at time t of step i (before the wind factor).
void ejecta(float t, float (&e)[n_comp_gas + 1]) {
  ModelState& s = state();
  const ModelParams& p = s.par;
  const std::size_t i = static_cast<std::size_t>(s.i_cur);
  if (p.int_flag) {
    if (t == s.t_arr[i]) {
      // First call of the step: integrate for the end of the step, use the stored row now.
      float next[n_comp_gas + 1] = {};
      if (i != 1) {
        const float t_next = s.t_arr[i + 1];
        s.t_cur = t_next;
        s.k_comp = n_comp_gas;
        // Computed here unless they were computed ahead for this very step.
        if (!(ahead.ready && ahead.i == s.i_cur && ahead.t_next == t_next)) {
          set_up_step_ejecta(s.i_cur);
          ejecta_ahead_older();
          ejecta_ahead_younger();
        }
        warn(ahead.unconverged_older + ahead.unconverged_younger);
        for (std::size_t k = 1; k <= n_comp_gas; ++k) {
          next[k] =
              static_cast<float>(-static_cast<double>(ahead.older[k - 1]) - ahead.younger[k - 1]);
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
    s.k_comp = n_comp_gas;
    const float tau_hi = std::max(t - s.t_life_min, 0.0f);
    const float tau_lo = std::max(t - s.t_life_max, 0.0f);
    float all[n_comp_gas];
    warn(ejecta_quadratures(history_now(), t, tau_lo, tau_hi, ejecta_eps_every, all));
    for (std::size_t k = 1; k <= n_comp_gas; ++k) e[k] = -all[k - 1];
  }
  if (t == s.t_arr[i + 1]) store_ejecta_row(i + 1, e);
}

// The public integrands evaluate at the state's t_cur, each from its own search positions.
thread_local Cursor integrand_cursor;

}  // namespace

bool prepare_ejecta_ahead(std::int32_t i) {
  ahead.ready = false;
  ModelState& s = state();
  const ModelParams& p = s.par;
  if (!p.int_flag || i <= 1 || i >= s.n_t || s.i_cur != i) return false;
  const std::size_t k = static_cast<std::size_t>(i);
  const float t_now = s.t_arr[k];
  // A derivative call that gives the ejecta no weight does not integrate them.
  if (t_now > p.t_win && p.f_win == 0.0f) return false;
  // Ahead of time only what cannot fail: tables loaded, every birth time inside the history.
  if (stars::lifetime_table().n_z_life == 0 || !stars::ejecta_table().loaded ||
      stars::imf_table().n_imf == 0) {
    return false;
  }
  set_up_step_ejecta(i);
  // Ahead of time only if every birth time lies inside the history.
  if (!(ahead.lo <= t_now && ahead.mid <= t_now && ahead.hi <= t_now)) return false;
  return true;
}

void ejecta_ahead_older() {
  ahead.unconverged_older = ejecta_quadratures(ahead.history, ahead.t_next, ahead.lo, ahead.mid,
                                               ejecta_eps_split, ahead.older);
}

void ejecta_ahead_younger() {
  ahead.unconverged_younger = ejecta_quadratures(ahead.history, ahead.t_next, ahead.mid, ahead.hi,
                                                 ejecta_eps_split, ahead.younger);
}

void complete_ejecta_ahead() {
  ahead.ready = true;
}

void forget_ejecta_ahead() {
  ahead = Ahead{};
}

float mstar_quadrature(float lo, float hi, float eps, bool& converged) {
  return mstar_quadrature_at(state().i_cur, state().t_cur, lo, hi, eps, converged);
}

float snr_quadrature(float lo, float hi, float eps, bool& converged) {
  return snr_quadrature_at(state().i_cur, state().t_cur, lo, hi, eps, converged);
}

float mstar_quadrature_at(std::int32_t i, float t, float lo, float hi, float eps, bool& converged) {
  const History h = history_of(i);
  Cursor c;
  auto func = [&](const float* tau, float* v, int n) { mstar_points(h, t, tau, v, n, c); };
  return numeric::qromb_eps_quiet(func, lo, hi, eps, converged);
}

float snr_quadrature_at(std::int32_t i, float t, float lo, float hi, float eps, bool& converged) {
  const History h = history_of(i);
  Cursor c;
  auto func = [&](const float* tau, float* v, int n) { snr_points(h, t, tau, v, n, c); };
  return numeric::qromb_eps_quiet(func, lo, hi, eps, converged);
}

void gas_rates(float x, std::span<const float> y, std::span<float> dydx) {
  ++numeric::counters().derivative_calls;
  ModelState& s = state();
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
  const ModelState& s = state();
  bool active[n_comp_gas] = {};
  float* values[n_comp_gas] = {};
  const std::size_t k = static_cast<std::size_t>(s.k_comp);
  if (k < 1 || k > n_comp_gas) {
    // Only the component check of the returned fractions can answer this one.
    numeric::counters().ejecta_points += static_cast<std::uint64_t>(n);
    const History h = history_now();
    for (int j = 0; j < n; ++j) {
      const Birth b = birth(h, tau[j], integrand_cursor.history);
      const float m = stars::life(s.t_cur - tau[j], b.zeta, 1);
      v[j] = static_cast<float>(static_cast<double>(stars::life(s.t_cur - tau[j], b.zeta, 2)) *
                                b.sfr * stars::IMF(m) * stars::ejecta_frac(m, b.zeta, s.k_comp));
    }
    return;
  }
  active[k - 1] = true;
  values[k - 1] = v;
  ejecta_points(history_now(), s.t_cur, tau, n, active, values, integrand_cursor);
}

void mstar_integrand(const float* tau, float* v, int n) {
  mstar_points(history_now(), state().t_cur, tau, v, n, integrand_cursor);
}

void snr_integrand(const float* tau, float* v, int n) {
  snr_points(history_now(), state().t_cur, tau, v, n, integrand_cursor);
}

}  // namespace tavolin::galaxy
