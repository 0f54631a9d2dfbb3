#include "galaxy/flows.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "galaxy/integrands.hpp"
#include "galaxy/laws.hpp"
#include "numeric/counters.hpp"
#include "numeric/gauss_legendre.hpp"
#include "numeric/stops.hpp"
#include "text/text_forms.hpp"

namespace tavolin::galaxy {

namespace {

constexpr float ejecta_eps_every = 1.0e-5f;  // at every derivative call
constexpr float tracer_eps = 1.0e-4f;        // the elements' integration over a step
// The same for elements of a yield set, which with the rest of its metals make up the gas's own
// and must add up to them.
constexpr float tracer_eps_net = 1.0e-7f;

// The share of the gas by which a component's mass may fall below 0 by the rounding alone.
constexpr double negative_mass_slack = 1.0e-5;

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
  const StepEjecta p = step_ejecta_limits(s, i, s.life_cursor);
  const bool riding = s.ejecta_riders != nullptr;
  const ElementPass el = riding ? element_pass(*s.ejecta_riders) : ElementPass{};
  const ElementPass* with = riding ? &el : nullptr;
  // The two halves of the pass, gas and elements (and the deaths), side by side in the
  // caller's numbers.
  const DeathOutputs dying{s.par.m_up};
  const DeathOutputs* deaths = s.deaths_in_ejecta ? &dying : nullptr;
  const std::size_t d = ejecta_count(with);
  const std::size_t count = d + (deaths != nullptr ? n_death_outputs : 0);
  s.work.caller.fit(count, 2);
  float* older = s.work.caller.reals.data();
  float* younger = older + count;
  ejecta_quadratures(s, p.history, p.t_next, p.lo, p.mid, ejecta_eps_split, older, with, deaths);
  ejecta_quadratures(s, p.history, p.t_next, p.mid, p.hi, ejecta_eps_split, younger, with, deaths);
  for (std::size_t k = 1; k <= n_comp_gas; ++k) next[k] = both_halves(older[k - 1], younger[k - 1]);
  if (deaths != nullptr) {
    s.living_arr[i + 1] = static_cast<float>(static_cast<double>(older[d]) + younger[d]);
    s.sn_dying_arr[i + 1] = static_cast<float>(static_cast<double>(older[d + 1]) + younger[d + 1]);
  }
  if (with != nullptr) {
    auto& ejecta = s.ejecta_riders->history.ejecta;
    for (std::size_t e = 0; e < el.set->size(); ++e) {
      ejecta[e][i + 1] = both_halves(older[n_comp_gas + e], younger[n_comp_gas + e]);
    }
  }
}

// Ejecta rates for the call at time t of step i (before the wind factor): interpolated between
// the rows of the step's two grid times once per step, else integrated at every call (and kept
// in `end` at the step's end).
void ejecta(ModelState& s, std::int32_t step, float t, float (&e)[n_comp_gas + 1], StepEnd* end) {
  const ModelParams& p = s.par;
  const std::size_t i = static_cast<std::size_t>(step);
  if (p.int_flag && t == s.t_arr[i]) {
    for (std::size_t k = 1; k <= n_comp_gas; ++k) e[k] = s.ej_arr[k][i];
    return;
  }
  if (p.int_flag) {
    const double elapsed = static_cast<double>(t) - s.t_arr[i];
    const double length = static_cast<double>(s.t_arr[i + 1]) - s.t_arr[i];
    for (std::size_t k = 1; k <= n_comp_gas; ++k) {
      const double e0 = s.ej_arr[k][i];
      const double e1 = s.ej_arr[k][i + 1];
      e[k] = static_cast<float>(e0 + (e1 - e0) * elapsed / length);
    }
    return;
  }
  if (t == s.t_arr[i]) {
    for (std::size_t k = 1; k <= n_comp_gas; ++k) e[k] = s.ej_arr[k][i];
  } else if (i == 1 && !(t - s.t_life_min > s.t_arr[1])) {
    for (std::size_t k = 1; k <= n_comp_gas; ++k) e[k] = 0.0f;
  } else {
    const float tau_hi = std::max(t - s.t_life_min, 0.0f);
    const float tau_lo = std::max(t - s.t_life_max, 0.0f);
    float all[n_comp_gas];
    // With a grid step longer than the shortest lifetime, stars born within the step die in it.
    BirthHistory h = history_of(s, step);
    h.t_reach = std::max(h.t_last, tau_hi);
    ejecta_quadratures(s, h, t, tau_lo, tau_hi, ejecta_eps_every, all);
    for (std::size_t k = 1; k <= n_comp_gas; ++k) e[k] = -all[k - 1];
  }
  if (end != nullptr && t == s.t_arr[i + 1]) {
    end->seen = true;
    for (std::size_t k = 1; k <= n_comp_gas; ++k) end->ejecta[k] = e[k];
  }
}

}  // namespace

void prepare_step(ModelState& s, std::int32_t i) {
  if (!s.par.int_flag) return;
  const std::size_t k = static_cast<std::size_t>(i);
  float next[n_comp_gas + 1] = {};
  // (In step 1 stars die only with a grid step longer than the shortest lifetime.)
  if (k != 1 || s.t_arr[k + 1] - s.t_life_min > s.t_arr[k]) step_ejecta(s, k, next);
  store_ejecta_row(s, k + 1, next);
}

void keep_step_end(ModelState& s, std::int32_t i, const StepEnd& end) {
  if (end.seen) store_ejecta_row(s, static_cast<std::size_t>(i) + 1, end.ejecta);
}

void gas_rates(ModelState& s, std::int32_t step, float x, std::span<const float> y,
               std::span<float> dydx, bool with_infall, StepEnd* end) {
  ++s.work.counts.derivative_calls;
  const ModelParams& p = s.par;
  const float t = x;
  // Star formation locks gas into stars in proportion to its composition, and the outflow
  // takes eta times as much away with it.
  float formation[n_comp_gas + 1] = {};
  const float M = static_cast<float>(static_cast<double>(y[0]) + y[1] + y[2]);
  float psi = 0.0f;
  double eta = 0.0;
  if (M > 0.0f) {
    psi = sfr_law(s, M, t);
    eta = outflow_loading(s, t);
    const double removed = static_cast<double>(psi) * removed_per_formation(s, t);
    for (std::size_t k = 1; k <= n_comp_gas; ++k) {
      formation[k] = static_cast<float>(locked_up(removed, y[k - 1], M));
    }
  }
  // After the wind only the fraction f_win of the ejecta stays.
  const double w = wind_factor(p, t);
  const bool carried = dydx.size() > n_comp_gas;
  float ej[n_comp_gas + 1] = {};
  if (w != 0.0 || carried) ejecta(s, step, t, ej, end);
  const float z_now =
      M > 0.0f ? static_cast<float>(y[2] / static_cast<double>(M)) : s.zeta_arr[step];
  // All that the stars return: the ejecta, and the type Ia supernovae, their rate linear over the
  // step, their masses at the gas's metallicity.
  double returned = static_cast<double>(ej[1]) + ej[2] + ej[3];
  double ia_rate = 0;
  double m_ia[n_comp_gas] = {};
  if (s.snia_rate != nullptr) {
    const std::size_t i = static_cast<std::size_t>(step);
    const double length = static_cast<double>(s.t_arr[i + 1]) - s.t_arr[i];
    const double u = length > 0 ? (static_cast<double>(t) - s.t_arr[i]) / length : 0.0;
    ia_rate = s.snia_arr[i] + (static_cast<double>(s.snia_arr[i + 1]) - s.snia_arr[i]) * u;
    for (std::size_t k = 0; k < n_comp_gas; ++k) {
      m_ia[k] = s.snia_gas->at(k, z_now);
      returned += m_ia[k] * ia_rate;
    }
  }
  // The inflow, stopped by the wind; what the gas needs of it, where the gas is given, from what
  // the stars return at hand.
  const GasNow now{returned};
  const Inflow in = inflow(s, step, t, with_infall, &now);
  const float(&infall)[n_comp_gas + 1] = in.gas;
  for (std::size_t k = 1; k <= n_comp_gas; ++k) {
    dydx[k - 1] = static_cast<float>(w * ej[k] + (static_cast<double>(infall[k]) + formation[k]));
  }
  if (s.snia_rate != nullptr && w != 0.0) {
    for (std::size_t k = 0; k < n_comp_gas; ++k) {
      dydx[k] = static_cast<float>(dydx[k] + w * m_ia[k] * ia_rate);
    }
  }
  // What the step moved: the mass formed into stars, what the outflow removed, and all that the
  // stars returned (the wind's part of it lost again).
  if (carried) {
    dydx[n_comp_gas] = psi;
    dydx[n_comp_gas + 1] = static_cast<float>(static_cast<double>(psi) * eta);
    dydx[n_comp_gas + 2] = static_cast<float>(returned);
    dydx[n_comp_gas + 3] = in.rate;
  }
}

NeededInflow needed_inflow(const ModelState& s, std::int32_t step, double t, const GasNow* now) {
  const ModelParams& p = s.par;
  const std::size_t i = static_cast<std::size_t>(step);
  const double t0 = s.t_arr[i];
  const double length = static_cast<double>(s.t_arr[i + 1]) - t0;
  const double u = length > 0 ? (t - t0) / length : 0.0;
  const double g0 = s.gas_target[i];
  const double g1 = s.gas_target[i + 1];
  NeededInflow need;
  need.change = length > 0 ? (g1 - g0) / length : 0.0;
  const float gas = static_cast<float>(g0 + (g1 - g0) * u);
  need.taken = static_cast<double>(schmidt_rate(s, gas, static_cast<float>(t))) *
               removed_per_formation(s, t);
  double returned = 0;
  if (now != nullptr) {
    returned = now->returned;
  } else {
    // The ejecta as the gas integration interpolates them between the step's grid times.
    for (std::size_t k = 1; k <= n_comp_gas; ++k) {
      const double e0 = s.ej_arr[k][i];
      returned += static_cast<float>(e0 + (s.ej_arr[k][i + 1] - e0) * u);
    }
    const float z = static_cast<float>(
        s.zeta_arr[i] + (static_cast<double>(s.zeta_arr[i + 1]) - s.zeta_arr[i]) * u);
    if (s.snia_rate != nullptr) {
      const double rate =
          s.snia_arr[i] + (static_cast<double>(s.snia_arr[i + 1]) - s.snia_arr[i]) * u;
      for (std::size_t k = 0; k < n_comp_gas; ++k) returned += s.snia_gas->at(k, z) * rate;
    }
  }
  need.returned = wind_factor(p, t) * returned;
  return need;
}

void step_ejecta_by_age(ModelState& s, std::int32_t step, std::span<const double> age_edges,
                        std::span<double> out, std::size_t stride, AgeSplitWork& work) {
  const std::size_t i = static_cast<std::size_t>(step);
  const std::size_t bins = age_edges.size() - 1;
  const std::size_t species = ring_species(s);
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bins * stride), 0.0);
  // The type Ia events by the age of their progenitors: the grid's sum of the rate by the age of
  // each grid time's stars.
  const SniaRate* rate = s.snia_rate != nullptr  ? s.snia_rate
                         : s.elements != nullptr ? &s.elements->rate
                                                 : nullptr;
  if (rate != nullptr)
    snia_rate_by_age(s, *rate, step + 1, age_edges, out.subspan(species), stride);
  // (In step 1 stars die only with a grid step longer than the shortest lifetime.)
  if (i == 1 && !(s.t_arr[i + 1] - s.t_life_min > s.t_arr[i])) return;
  const StepEjecta p = step_ejecta_limits(s, i, s.life_cursor);
  const ElementPass el = s.elements != nullptr ? element_pass(*s.elements) : ElementPass{};
  const ElementPass* with = s.elements != nullptr ? &el : nullptr;
  // The birth times at which the stars' age crosses a bin edge cut the birth times of the pass,
  // as does the birth time of the m_up stars.
  std::vector<float>& cuts = work.cuts;
  cuts.clear();
  cuts.push_back(p.lo);
  cuts.push_back(p.mid);
  cuts.push_back(p.hi);
  for (std::size_t b = 1; b < bins; ++b) {
    const float tau = static_cast<float>(static_cast<double>(p.t_next) - age_edges[b]);
    if (tau > p.lo && tau < p.hi) cuts.push_back(tau);
  }
  std::sort(cuts.begin(), cuts.end());
  // The living stars and the supernovae above m_up of the generations that die now ride on the
  // pass, when the run takes them from it: their sums over the pieces.
  const DeathOutputs dying{s.par.m_up};
  const DeathOutputs* deaths = s.deaths_in_ejecta ? &dying : nullptr;
  work.piece.resize(species + n_death_outputs);
  float* piece = work.piece.data();
  double living = 0, sn_dying = 0;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const float a = cuts[c], b = cuts[c + 1];
    if (!(a < b)) continue;
    const double age = static_cast<double>(p.t_next) - 0.5 * (static_cast<double>(a) + b);
    const std::size_t bin =
        std::min(static_cast<std::size_t>(
                     std::upper_bound(age_edges.begin(), age_edges.end(), age) - age_edges.begin()),
                 bins) -
        1;
    ejecta_quadratures(s, p.history, p.t_next, a, b, ejecta_eps_split, piece, with, deaths);
    for (std::size_t k = 0; k < species; ++k) out[bin * stride + k] -= piece[k];
    if (deaths != nullptr) {
      living += piece[species];
      sn_dying += piece[species + 1];
    }
  }
  if (deaths != nullptr) {
    s.living_arr[i + 1] = static_cast<float>(living);
    s.sn_dying_arr[i + 1] = static_cast<float>(sn_dying);
  }
}

void take_step_ejecta(ModelState& s, std::int32_t step, std::span<const double> rates) {
  const std::size_t row = static_cast<std::size_t>(step) + 1;
  float gas[n_comp_gas + 1] = {};
  for (std::size_t k = 1; k <= n_comp_gas; ++k) gas[k] = static_cast<float>(rates[k - 1]);
  store_ejecta_row(s, row, gas);
  const std::size_t species = ring_species(s);
  const float snia = static_cast<float>(rates[species]);
  if (s.snia_rate != nullptr) s.snia_arr[row] = snia;
  if (s.elements != nullptr) {
    ElementHistory& h = s.elements->history;
    for (std::size_t e = 0; e < s.elements->set.size(); ++e) {
      h.ejecta[e][row] = static_cast<float>(rates[n_comp_gas + e]);
    }
    h.snia[row] = snia;
  }
  s.ejecta_given = true;
}

void advance_elements(const ModelState& s, ElementRun& run, std::int32_t i, bool blow_out) {
  const ModelParams& p = s.par;
  ElementHistory& hist = run.history;
  const ElementSet& set = run.set;
  const std::size_t k = static_cast<std::size_t>(i);
  const std::size_t ne = set.size();
  const double t0 = s.t_arr[k];
  const double t1 = s.t_arr[k + 1];
  // The type Ia rate at the end of the step: the gas's own when its ejecta enter the gas (found
  // before the step), else from the history up to it.
  // (Given with the step's ejecta in a ring of a disc.)
  if (!s.ejecta_given) {
    hist.snia[k + 1] =
        s.snia_rate != nullptr ? s.snia_arr[k + 1] : snia_rate_on_grid(s, run.rate, i + 1);
  }
  if (blow_out) {
    for (std::size_t e = 0; e < ne; ++e) {
      hist.mass[e][k + 1] = 0.0f;
      hist.abundance[e][k + 1] = 0.0f;
    }
    return;
  }
  // The equations are linear in the element masses: dM/dt = a(t) - b(t) M, with the rate b at
  // which star formation locks up gas per unit gas mass and the sources a, both linear in time
  // between the grid times (the infall exact). Their solution over the step,
  //   M(t1) = exp(-B(t1)) [M(t0) + int a(s) exp(B(s)) ds],  B(s) = int_t0^s b,
  // needs one quadrature per element: Gauss-Legendre rules of 4 and 8 points on each piece of
  // the step, halved until the two agree to the tolerance. The wind's time splits the step.
  const auto lock_rate = [&](std::size_t r) {
    const float m = s.mgas_arr[0][r];
    return m > 0 ? lock_up_rate(s.sfr_arr[r] * removed_per_formation(s, s.t_arr[r]), m) : 0.0;
  };
  const double b1 = lock_rate(k + 1);
  // Where the step starts without gas the rate per unit gas is that of its end (the elements of
  // a yield set must follow the gas from the first step on).
  const double b0 = set.net != nullptr && !(s.mgas_arr[0][k] > 0) ? b1 : lock_rate(k);
  const double length = t1 - t0;
  const auto u_of = [&](double t) { return length > 0 ? (t - t0) / length : 0.0; };
  const auto B = [&](double t) {
    const double d = t - t0;
    return b0 * d + (length > 0 ? (b1 - b0) * d * d / (2.0 * length) : 0.0);
  };
  const auto source = [&](std::size_t el, double t) {
    const double u = u_of(t);
    const double w = wind_factor(p, t);
    const double ej =
        hist.ejecta[el][k] + (static_cast<double>(hist.ejecta[el][k + 1]) - hist.ejecta[el][k]) * u;
    const double ia = hist.snia[k] + (static_cast<double>(hist.snia[k + 1]) - hist.snia[k]) * u;
    const float z = static_cast<float>(
        s.zeta_arr[k] + (static_cast<double>(s.zeta_arr[k + 1]) - s.zeta_arr[k]) * u);
    const double m_ia = set.snia_masses.at(el, z);
    return inflow_of_element(s, set, el, i, t) + w * (ej + m_ia * ia);
  };
  const auto rule = [&](std::size_t el, double a, double b, const double* x, const double* w,
                        int n) {
    const double half = 0.5 * (b - a), mid = 0.5 * (a + b);
    double sum = 0;
    for (int q = 0; q < n; ++q) {
      const double t = mid + half * x[q];
      sum += w[q] * source(el, t) * std::exp(B(t));
    }
    return sum * half;
  };
  // Adaptive: a piece is accepted when its two rules agree to the tolerance of the whole.
  const double eps = set.net != nullptr ? tracer_eps_net : tracer_eps;
  const auto integral = [&](std::size_t el, double a, double b) {
    double total = 0;
    struct Piece {
      double a, b;
      int depth;
    };
    Piece stack[64];
    int top = 0;
    stack[top++] = {a, b, 0};
    while (top > 0) {
      const Piece piece = stack[--top];
      const double coarse = rule(el, piece.a, piece.b, numeric::gl4_x, numeric::gl4_w, 4);
      const double fine = rule(el, piece.a, piece.b, numeric::gl8_x, numeric::gl8_w, 8);
      if (std::fabs(fine - coarse) <= eps * std::fabs(fine) || piece.depth >= 20 || top >= 62) {
        total += fine;
      } else {
        const double m = 0.5 * (piece.a + piece.b);
        stack[top++] = {m, piece.b, piece.depth + 1};
        stack[top++] = {piece.a, m, piece.depth + 1};
      }
    }
    return total;
  };
  const bool wind_inside = p.t_win > t0 && p.t_win < t1;
  const double decay = std::exp(-B(t1));
  const float gas = s.mgas_arr[0][k + 1];
  for (std::size_t el = 0; el < ne; ++el) {
    double added =
        wind_inside ? integral(el, t0, p.t_win) + integral(el, p.t_win, t1) : integral(el, t0, t1);
    const double m = decay * (static_cast<double>(hist.mass[el][k]) + added);
    // Net yields that destroy more of an element than its stars hold take its mass below 0; a
    // rounding of an element the gas barely holds does not.
    if (m < -negative_mass_slack * std::max(static_cast<double>(gas), 0.0)) {
      gas_component_below_zero(s, run.model_name, set.symbols[el], i + 1, m);
    }
    const float mass = static_cast<float>(m > 0 ? m : 0.0);
    hist.mass[el][k + 1] = mass;
    hist.abundance[el][k + 1] = gas > 0 ? mass / gas : 0.0f;
  }
}

void gas_component_below_zero(const ModelState& s, std::string_view model,
                              std::string_view component, std::int32_t i, double mass) {
  const std::size_t k = static_cast<std::size_t>(i);
  std::string why = std::string(model) + ": the gas's mass of " + std::string(component) +
                    " falls below zero at grid time " + std::to_string(i) +
                    " (t = " + text::short_real(s.t_arr[k]) + " Gyr), to " +
                    text::short_real(static_cast<float>(mass)) + ", with " +
                    text::short_real(s.mgas_arr[0][k]) + " of gas: ";
  const stars::StellarYields* set = s.stars.yields != nullptr ? s.stars.yields->set : nullptr;
  if (set != nullptr) {
    why += "the net yields of the yield set " + set->name + " (" + set->file + ") destroy more " +
           std::string(component) +
           " than its stars were born with (e x + y below 0 for the x of their gas)";
  } else {
    why += "the stars of the classic tables give back less than nothing of it";
  }
  numeric::fail(why);
}

}  // namespace tavolin::galaxy
