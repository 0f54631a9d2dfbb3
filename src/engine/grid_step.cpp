#include "engine/grid_step.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>

#include "galaxy/elements.hpp"
#include "galaxy/flows.hpp"
#include "galaxy/integrands.hpp"
#include "galaxy/laws.hpp"
#include "numeric/odeint.hpp"
#include "numeric/romberg.hpp"
#include "numeric/stops.hpp"
#include "stars/lifetimes.hpp"
#include "text/text_forms.hpp"

namespace tavolin::engine {

void supernova_limits(galaxy::ModelState& s, std::int32_t i, float t) {
  const float t_first = s.t_arr[1];
  s.t_sn_hi = std::max(t - s.t_life_min, t_first);
  const stars::LifetimeTable& lt = *s.stars.lifetimes;
  float l_up =
      stars::life(lt, s.par.m_up, s.zeta_arr[static_cast<std::size_t>(i)], 0, s.life_cursor);
  if (s.stars.exact_deaths) {
    // Every generation whose m_up stars may be dying now, whatever its metallicity: the
    // integrand itself leaves out the stars below m_up.
    for (const float z : lt.z_life)
      l_up = std::max(l_up, stars::life(lt, s.par.m_up, z, 0, s.life_cursor));
  }
  s.t_sn_lo = std::max(t - l_up, t_first);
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
  const std::size_t k = static_cast<std::size_t>(i);
  if (!g.mstar_converged) galaxy::warn_unconverged(s, console, s.t_arr[k]);
  if (!g.dying_converged) galaxy::warn_unconverged(s, console, s.t_arr[k]);
  s.mstar_arr[k] = g.mstar;
  s.snr_arr[k] = static_cast<float>(-static_cast<double>(sn_factor) * g.dying);
  // The type II rate alone, for the elements file.
  if (s.elements != nullptr) s.elements->history.snii[k] = -g.dying;
}

float birth_time_limit(float t_life_min) {
  // 32-bit times from 2^e up to 2^(e+1) lie 2^(e-23) apart.
  const double finest = static_cast<double>(t_life_min) / 1024.0;
  if (!(finest > 0)) return 0.0f;
  const int e = static_cast<int>(std::floor(23.0 + std::log2(finest)));
  return static_cast<float>(std::ldexp(1.0, std::min(e + 1, 127)));
}

std::optional<PassDeaths> pass_deaths(const galaxy::ModelState& s, std::int32_t i) {
  if (!s.deaths_in_ejecta) return std::nullopt;
  const std::size_t k = static_cast<std::size_t>(i);
  return PassDeaths{s.living_arr[k], s.sn_dying_arr[k]};
}

GridIntegrals grid_integrals_with(const galaxy::StellarTables& tables,
                                  const galaxy::BirthHistory& h, float t, float t_first,
                                  float sn_lo, float sn_hi, float m_up, numeric::Workspace& work,
                                  const std::optional<PassDeaths>& pass) {
  if (!pass) return compute_grid_integrals(tables, h, t, t_first, sn_lo, sn_hi, m_up, work);
  GridIntegrals g;
  // The generations younger than the shortest lifetime, all alive, beside those of the pass.
  g.mstar = static_cast<float>(pass->living + galaxy::formed_between(h, sn_hi, t));
  g.dying = pass->dying;
  return g;
}

void grid_integrals(galaxy::ModelState& s, std::int32_t i) {
  const float t = s.t_arr[static_cast<std::size_t>(i)];
  supernova_limits(s, i, t);
  const GridIntegrals g =
      grid_integrals_with(s.stars, galaxy::history_of(s, i), t, s.t_arr[1], s.t_sn_lo, s.t_sn_hi,
                          s.par.m_up, s.work, pass_deaths(s, i));
  store_grid_integrals(s, i, g, s.console);
}

void advance_gas(galaxy::ModelState& s, std::int32_t i, float dt) {
  const std::size_t k = static_cast<std::size_t>(i);
  if (!s.ejecta_given) galaxy::prepare_step(s, i);
  galaxy::StepEnd end;
  constexpr std::size_t n_gas = galaxy::n_comp_gas;
  for (std::size_t c = 1; c <= n_gas; ++c) s.y_arr[c] = s.mgas_arr[c][k];
  // The step's integrals of what the flows moved ride along from 0.
  for (std::size_t c = n_gas + 1; c <= n_gas + galaxy::n_carried; ++c) s.y_arr[c] = 0.0f;
  s.ode.carried = galaxy::n_carried;
  const std::span<float> y(s.y_arr.data() + 1, n_gas + galaxy::n_carried);
  const galaxy::ModelParams& p = s.par;
  // The size below which a component's error is not measured against the component itself: all
  // but nothing, unless the step must be taken again (below).
  float least_scale = 1.0e-30f;
  // From t_arr(i) to t_arr(i+1); with an episode kept as the rate it is, in pieces that end at
  // its edges, so that no step of the integrator straddles the jumps of its rate. The rate is on
  // at both edges: the piece before the episode ends one 32-bit step short of its start (the
  // sliver left out holds a ten-millionth of the episode's rate), the piece after it begins one
  // such step after its end. A piece is followed with steps of down to a hundredth of itself.
  const auto integrate = [&](numeric::Derivs derivs) {
    float x0 = s.t_arr[k];
    const float x1 = s.t_arr[k + 1];
    if (!s.sfr_smooth_arr.empty()) {
      const galaxy::EpisodeRate& e = s.episode;
      const float end = e.cut_at_wind ? std::min(e.end, e.t_win) : e.end;
      const float edges[2][2] = {{std::nextafter(e.beg, -HUGE_VALF), e.beg},
                                 {end, std::nextafter(end, HUGE_VALF)}};
      const auto follow = [&](float a, float b) {
        const float piece = b - a;
        // Inside the episode its mass must come out to 1e-4 of itself: the tolerance is a
        // hundred times finer there.
        const float eps = a >= e.beg && b <= end ? 0.01f * gas_eps : gas_eps;
        numeric::odeint(y, a, b, eps, std::min(dt, piece), std::min(0.01f * dt, 0.01f * piece),
                        derivs, numeric::rkqs, s.ode, least_scale);
      };
      for (const auto& [last, next] : edges) {
        if (!(last > x0 && next < x1)) continue;
        follow(x0, last);
        x0 = next;
      }
      follow(x0, x1);
      return;
    }
    numeric::odeint(y, x0, x1, gas_eps, dt, 0.01f * dt, derivs, numeric::rkqs, s.ode, least_scale);
  };
  // A galaxy without gas that an infall from 0 begins to fill (a ramp from 0, t exp(-t/tau), an
  // infall that starts late): its masses start at 0 and so do their rates, and errors measured
  // against nothing shrink the steps below their least. Such a step is taken again with the
  // errors measured against the mass the step takes in.
  const bool empty = std::all_of(y.begin(), y.begin() + n_gas, [](float v) { return v == 0.0f; });
  const auto integrate_from_empty = [&](numeric::Derivs derivs) {
    std::array<float, n_gas + galaxy::n_carried> start{};
    std::copy(y.begin(), y.end(), start.begin());
    try {
      integrate(derivs);
    } catch (const Error& e) {
      // (Where the gas is given, the mass it reaches.)
      const double taken_in = galaxy::inflow_needed(s) ? s.gas_target[k + 1]
                                                       : galaxy::accreted_mass(s, s.t_arr[k + 1]) -
                                                             galaxy::accreted_mass(s, s.t_arr[k]);
      if (!empty || std::string_view(e.what()) != numeric::step_too_small || !(taken_in > 0)) {
        throw;
      }
      least_scale = static_cast<float>(taken_in);
      std::copy(start.begin(), start.end(), y.begin());
      integrate(derivs);
    }
  };
  double taken_apart = 0;  // the infall taken in in closed form
  if (s.given[galaxy::key_of("infall")] == nullptr && !galaxy::inflow_needed(s) &&
      std::fabs(p.tau_inf) < dt) {
    // An exponential infall faster than the grid: the integrator, whose first trial step is dt,
    // would step across it. The mass it brings is taken in exactly instead, from its closed form
    // C(t) = A_inf tau_inf (exp(-t_i / tau_inf) - exp(-t / tau_inf)) (until the wind): the
    // integrator follows u = y + x_inf (C(t_i+1) - C(t)), which holds the whole step's infall
    // from the start, so that its error is measured against that mass, and whose rates are those
    // of the gas y without the infall. At the end of the step u is the gas.
    const double t0 = s.t_arr[k];
    const double fractions[n_gas] = {p.X_inf, p.Y_inf, p.Z_inf};
    const auto accreted = [&](double x) {
      const double end = std::min(x, static_cast<double>(p.t_win));
      if (!(end > t0)) return 0.0;
      return static_cast<double>(p.A_inf) * p.tau_inf *
             (std::exp(-t0 / p.tau_inf) - std::exp(-end / p.tau_inf));
    };
    const double whole = accreted(s.t_arr[k + 1]);
    taken_apart = whole;
    for (std::size_t j = 0; j < n_gas; ++j) {
      y[j] = static_cast<float>(y[j] + fractions[j] * whole);
    }
    auto derivs = [&](float x, std::span<const float> u, std::span<float> dudx) {
      const double ahead = whole - accreted(x);
      float gas[n_gas];
      for (std::size_t j = 0; j < n_gas; ++j) {
        gas[j] = static_cast<float>(u[j] - fractions[j] * ahead);
      }
      galaxy::gas_rates(s, i, x, gas, dudx, false, &end);
    };
    integrate_from_empty(derivs);
  } else {
    auto derivs = [&](float x, std::span<const float> yy, std::span<float> dydx) {
      galaxy::gas_rates(s, i, x, yy, dydx, true, &end);
    };
    integrate_from_empty(derivs);
  }
  galaxy::keep_step_end(s, i, end);
  std::vector<float>* totals[galaxy::n_carried] = {&s.formed_arr, &s.mout_arr, &s.returned_arr,
                                                   &s.accreted_arr};
  s.y_arr[n_gas + galaxy::n_carried] =
      static_cast<float>(s.y_arr[n_gas + galaxy::n_carried] + taken_apart);
  for (std::size_t c = 0; c < galaxy::n_carried; ++c) {
    s.carried_sum[c] += s.y_arr[n_gas + 1 + c];
    (*totals[c])[k + 1] = static_cast<float>(s.carried_sum[c]);
  }
  if (galaxy::blows_out(s, i)) {
    // The wind blows all gas out; what stars return afterwards builds up anew.
    s.wind_done = true;
    s.i_blown = i + 1;
    for (std::size_t c = 1; c <= n_gas; ++c) s.mgas_arr[c][k + 1] = 0.0f;
  } else {
    for (std::size_t c = 1; c <= n_gas; ++c) s.mgas_arr[c][k + 1] = s.y_arr[c];
  }
}

std::string_view integration_failure(std::string_view message) {
  if (message == numeric::step_too_small) {
    return "the steps of its integration fell below their least, 0.01 dt";
  }
  if (message == "stepsize underflow in rkqs") {
    return "a step of its integration shrank to nothing without meeting the tolerance (the "
           "rates change too fast for 32-bit steps)";
  }
  if (message == "too many steps in odeint") {
    return "its integration took more than 10000 steps within the grid step";
  }
  return {};
}

std::string gas_stop_cause(galaxy::ModelState& s, std::int32_t i, std::string_view how) {
  const std::size_t k = static_cast<std::size_t>(i);
  const galaxy::ModelParams& p = s.par;
  const float t0 = s.t_arr[k], t1 = s.t_arr[k + 1];
  const auto real = [](double v) { return text::short_real(static_cast<float>(v)); };
  std::string why = "the gas cannot be followed from t = " + real(t0) + " to " + real(t1) +
                    " Gyr (grid time " + std::to_string(i) + "): " + std::string(how);
  const float m = s.mgas_arr[0][k];
  // Star formation (with the outflow) that takes more than the gas holds over the step, at the
  // gas of its start: the most it takes at the start, the middle or the end of the step, or
  // inside the part of the step that an episode covers.
  double taken = 0, eta = 0;
  const double a =
      std::clamp(static_cast<double>(p.t_an_beg), static_cast<double>(t0), static_cast<double>(t1));
  const double b =
      std::clamp(static_cast<double>(p.t_an_end), static_cast<double>(t0), static_cast<double>(t1));
  for (const double t : {static_cast<double>(t0), 0.5 * (static_cast<double>(t0) + t1),
                         static_cast<double>(t1), 0.5 * (a + b)}) {
    const double rate =
        static_cast<double>(galaxy::sfr_law(s, std::max(m, 0.0f), static_cast<float>(t))) *
        galaxy::removed_per_formation(s, t);
    if (rate > taken) taken = rate, eta = galaxy::outflow_loading(s, t);
  }
  const double supplied = galaxy::inflow_rate(s, i, t0) * (static_cast<double>(t1) - t0);
  if (taken > 0 && taken * (static_cast<double>(t1) - t0) >= static_cast<double>(m) + supplied) {
    why += "; the gas runs out: star formation" +
           std::string(eta > 0 ? " and the outflow take " : " takes ") + real(taken) +
           " mass units per Gyr from " + real(m) + " of gas";
    if (p.k_sch == 0 && p.i_sfr_m != 0) {
      why +=
          " (with k_sch = 0 the star formation rate nu_sch does not fall with the gas; an "
          "exponent above 0 lets it)";
    }
    return why;
  }
  const float zeta = s.zeta_arr[k];
  if (m > 0 && zeta < 1.0e-11f) {
    why += "; the metals are " + real(zeta) +
           " of the gas, too few for its 32-bit integration (the metal fraction of the infall, "
           "Z_inf, is " +
           real(p.Z_inf) + "; 1e-10 or more holds them)";
  }
  return why;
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

namespace {

// The first gas component (1 hydrogen, 2 helium, 3 the metals) below -slack at grid time k; 0
// when none is.
std::size_t negative_component(const galaxy::ModelState& s, std::size_t k, double slack) {
  for (std::size_t c = 1; c <= static_cast<std::size_t>(galaxy::n_comp_gas); ++c) {
    if (s.mgas_arr[c][k] < -slack) return c;
  }
  return 0;
}

}  // namespace

void check_physical_range(galaxy::ModelState& s, const std::string& file_name, std::int32_t i,
                          bool with_integrals) {
  const std::size_t k = static_cast<std::size_t>(i);
  const galaxy::ModelParams& p = s.par;
  const float t = s.t_arr[k];
  const double total =
      galaxy::gas_at_start(s) + galaxy::inflow_mass(s, i) - s.mout_arr[k] + s.exchanged;
  // Rounding aside: the gas of a run that empties it and the stars of one that holds nearly
  // all its mass in them come within a few 32-bit digits of the bounds.
  // A ring of a disc that has given its gas away holds next to nothing: its bounds are met to
  // the rounding of what it was given.
  const double slack = 1.0e-5 * (std::max(total, 0.0) + std::fabs(s.exchanged));
  std::string what;
  if (s.mgas_arr[0][k] < -slack) {
    what = "the gas mass is " + text::short_real(s.mgas_arr[0][k]);
  } else if (const auto c = negative_component(s, k, slack); c > 0) {
    galaxy::gas_component_below_zero(s, file_name,
                                     c == 1   ? "hydrogen"
                                     : c == 2 ? "helium"
                                              : "metals",
                                     i, s.mgas_arr[c][k]);
  } else if (with_integrals && s.mstar_arr[k] > total + slack) {
    what = "the mass in living stars, " + text::short_real(s.mstar_arr[k]) +
           ", exceeds the mass the galaxy holds, " + text::short_real(static_cast<float>(total));
  } else {
    return;
  }
  std::string why = file_name + ": the model leaves the physical range at grid time " +
                    std::to_string(i) + " (t = " + text::short_real(t) + " Gyr): " + what;
  const float dt = s.t_arr.size() > 2 ? s.t_arr[2] : 0.0f;
  if (p.i_sfr_t != 0 && s.sfr_smooth_arr.empty()) {
    why += "; the stored star formation history samples the analytic episode (t_an_beg = " +
           text::short_real(p.t_an_beg) + " to t_an_end = " + text::short_real(p.t_an_end) +
           " Gyr) at the grid times, " + text::short_real(dt) +
           " Gyr apart, and misses the mass it forms: set i_death 1 (or choose a yield set), "
           "which keeps the episode as the rate it is";
  } else {
    // The history is linear between grid times: a rate that collapses within a step (gas that
    // an outflow or the star formation empties) puts more stars into it than the gas formed.
    const std::size_t j = k > 1 ? k - 1 : k;
    why += "; the star formation history, stored at grid times " + text::short_real(dt) +
           " Gyr apart and linear between them, holds more than the gas formed (its rate went "
           "from " +
           text::short_real(s.sfr_arr[j > 1 ? j - 1 : j]) + " to " +
           text::short_real(s.sfr_arr[k]) +
           " in the last two steps): give the star formation a rate that changes more slowly "
           "over a step, or the grid shorter steps (an IMF that reaches higher masses)";
  }
  numeric::fail(why);
}

void check_needed_inflow(const galaxy::ModelState& s, const std::string& origin, std::int32_t i) {
  const std::size_t k = static_cast<std::size_t>(i);
  for (const std::size_t at : {k, k + 1}) {
    const galaxy::NeededInflow need = galaxy::needed_inflow(s, i, s.t_arr[at]);
    if (!(need.rate() < 0)) continue;
    const auto real = [](double v) { return text::short_real(static_cast<float>(v)); };
    numeric::fail(origin + ": at t = " + real(s.t_arr[at]) + " Gyr (grid step " +
                  std::to_string(i) + ", " + real(s.t_arr[k]) + " to " + real(s.t_arr[k + 1]) +
                  " Gyr) the gas needs a negative infall, " + real(need.rate()) +
                  " mass units per Gyr: dM_gas/dt = " + real(need.change) +
                  ", star formation and the outflow take " + real(need.taken) +
                  ", the stars return " + real(need.returned) +
                  "; the gas given falls faster than star formation and the outflow remove it, "
                  "and an infall cannot take gas away");
  }
}

}  // namespace tavolin::engine
