#include "engine/grid_step.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "galaxy/elements.hpp"
#include "galaxy/flows.hpp"
#include "galaxy/integrands.hpp"
#include "numeric/odeint.hpp"
#include "numeric/romberg.hpp"
#include "numeric/stops.hpp"
#include "stars/lifetimes.hpp"
#include "text/text_forms.hpp"

namespace tavolin::engine {

void supernova_limits(galaxy::ModelState& s, std::int32_t i) {
  const float t_first = s.t_arr[1];
  s.t_sn_hi = std::max(s.t_cur - s.t_life_min, t_first);
  const stars::LifetimeTable& lt = *s.stars.lifetimes;
  float l_up =
      stars::life(lt, s.par.m_up, s.zeta_arr[static_cast<std::size_t>(i)], 0, s.life_cursor);
  if (s.stars.exact_deaths) {
    // Every generation whose m_up stars may be dying now, whatever its metallicity: the
    // integrand itself leaves out the stars below m_up.
    for (const float z : lt.z_life)
      l_up = std::max(l_up, stars::life(lt, s.par.m_up, z, 0, s.life_cursor));
  }
  s.t_sn_lo = std::max(s.t_cur - l_up, t_first);
}

GridIntegrals compute_grid_integrals(const galaxy::StellarTables& tables,
                                     const galaxy::BirthHistory& h, float t, float t_first,
                                     float sn_lo, float sn_hi, float m_up,
                                     numeric::Workspace& work) {
  GridIntegrals g;
  g.mstar = galaxy::mstar_quadrature(tables, h, t, t_first, t, mstar_eps, work, g.mstar_converged);
  g.dying = galaxy::snr_quadrature(tables, h, t, sn_lo, sn_hi, snr_eps, work, g.dying_converged,
                                   tables.exact_deaths ? m_up : 0.0f);
  return g;
}

void store_grid_integrals(galaxy::ModelState& s, std::int32_t i, const GridIntegrals& g,
                          numeric::LineSink* console) {
  if (console != nullptr) {
    if (!g.mstar_converged) console->line(numeric::unconverged_warning);
    if (!g.dying_converged) console->line(numeric::unconverged_warning);
  }
  const std::size_t k = static_cast<std::size_t>(i);
  s.mstar_arr[k] = g.mstar;
  s.snr_arr[k] = static_cast<float>(-static_cast<double>(sn_factor) * g.dying);
  // The type II rate alone, for the elements file.
  if (s.elements != nullptr) s.elements->history.snii[k] = -g.dying;
}

void grid_integrals(galaxy::ModelState& s, std::int32_t i) {
  supernova_limits(s, i);
  const GridIntegrals g =
      compute_grid_integrals(s.stars, galaxy::history_of(s, s.i_cur), s.t_cur, s.t_arr[1],
                             s.t_sn_lo, s.t_sn_hi, s.par.m_up, s.work);
  store_grid_integrals(s, i, g, s.console);
}

void advance_gas(galaxy::ModelState& s, std::int32_t i, float dt) {
  const std::size_t k = static_cast<std::size_t>(i);
  for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) s.y_arr[c] = s.mgas_arr[c][k];
  const std::span<float> y(s.y_arr.data() + 1, galaxy::n_comp_gas);
  const galaxy::ModelParams& p = s.par;
  if (s.given.infall == nullptr && std::fabs(p.tau_inf) < dt) {
    // An exponential infall faster than the grid: the integrator, whose first trial step is dt,
    // would step across it. The mass it brings is taken in exactly instead, from its closed form
    // C(t) = A_inf tau_inf (exp(-t_i / tau_inf) - exp(-t / tau_inf)) (until the wind): the
    // integrator follows u = y + x_inf (C(t_i+1) - C(t)), which holds the whole step's infall
    // from the start, so that its error is measured against that mass, and whose rates are those
    // of the gas y without the infall. At the end of the step u is the gas.
    const double t0 = s.t_arr[k];
    const double fractions[galaxy::n_comp_gas] = {p.X_inf, p.Y_inf, p.Z_inf};
    const auto accreted = [&](double x) {
      const double end = std::min(x, static_cast<double>(p.t_win));
      if (!(end > t0)) return 0.0;
      return static_cast<double>(p.A_inf) * p.tau_inf *
             (std::exp(-t0 / p.tau_inf) - std::exp(-end / p.tau_inf));
    };
    const double whole = accreted(s.t_arr[k + 1]);
    for (std::size_t j = 0; j < galaxy::n_comp_gas; ++j) {
      y[j] = static_cast<float>(y[j] + fractions[j] * whole);
    }
    auto derivs = [&](float x, std::span<const float> u, std::span<float> dudx) {
      const double ahead = whole - accreted(x);
      float gas[galaxy::n_comp_gas];
      for (std::size_t j = 0; j < galaxy::n_comp_gas; ++j) {
        gas[j] = static_cast<float>(u[j] - fractions[j] * ahead);
      }
      galaxy::gas_rates(s, x, gas, dudx, false);
    };
    numeric::odeint(y, s.t_arr[k], s.t_arr[k + 1], gas_eps, dt, 0.01f * dt, derivs, numeric::rkqs,
                    s.ode);
  } else {
    auto derivs = [&s](float x, std::span<const float> yy, std::span<float> dydx) {
      galaxy::gas_rates(s, x, yy, dydx);
    };
    numeric::odeint(y, s.t_arr[k], s.t_arr[k + 1], gas_eps, dt, 0.01f * dt, derivs, numeric::rkqs,
                    s.ode);
  }
  if (galaxy::blows_out(s, i)) {
    // The wind blows all gas out; what stars return afterwards builds up anew.
    s.wind_done = true;
    for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) s.mgas_arr[c][k + 1] = 0.0f;
  } else {
    for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) s.mgas_arr[c][k + 1] = s.y_arr[c];
  }
}

void check_finite_state(const galaxy::ModelState& s, const std::string& file_name, std::int32_t i,
                        bool with_integrals) {
  const std::size_t k = static_cast<std::size_t>(i);
  const auto broken = [&](const char* what, float v) {
    numeric::fail(file_name + ": the model breaks down at grid time " + std::to_string(i) +
                  " (t = " + text::short_real(s.t_arr[k]) + " Gyr): " + what + " = " +
                  (std::isnan(v) ? std::string("nan") : text::short_real(v)));
  };
  if (!std::isfinite(s.mgas_arr[0][k])) broken("the gas mass", s.mgas_arr[0][k]);
  if (!std::isfinite(s.sfr_arr[k])) broken("the star formation rate", s.sfr_arr[k]);
  if (!std::isfinite(s.zeta_arr[k])) broken("the metallicity", s.zeta_arr[k]);
  if (!with_integrals) return;
  if (!std::isfinite(s.mstar_arr[k])) broken("the mass in stars", s.mstar_arr[k]);
  if (!std::isfinite(s.snr_arr[k])) broken("the supernova rate", s.snr_arr[k]);
}

}  // namespace tavolin::engine
