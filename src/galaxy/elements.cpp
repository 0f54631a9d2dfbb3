#include "galaxy/elements.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "galaxy/integrands.hpp"
#include "numeric/gauss_legendre.hpp"
#include "numeric/lookup.hpp"
#include "numeric/romberg.hpp"
#include "numeric/stops.hpp"
#include "text/error_line.hpp"

namespace tavolin::galaxy {

namespace {

constexpr float snia_eps = 1.0e-4f;  // the type Ia rate

// A value of the history at time t, linear between grid times (rows 1..n of `values`).
float history_value(const BirthHistory& h, const float* values, float t, int& cursor) {
  if (h.n <= 0) return 0.0f;
  if (h.n == 1) return values[0];
  numeric::bracket_from(h.t, h.n, t, cursor);
  return numeric::line_at(h.t, values, numeric::interval_of(cursor, h.n), t);
}

}  // namespace

double SniaDelays::amplitude() const {
  // int from t_min to t_hubble of A d^slope dd = per_mass.
  const double s = slope;
  const double span = s == -1.0 ? std::log(static_cast<double>(t_hubble) / t_min)
                                : (std::pow(static_cast<double>(t_hubble), s + 1.0) -
                                   std::pow(static_cast<double>(t_min), s + 1.0)) /
                                      (s + 1.0);
  return per_mass / span;
}

double SniaDelays::at(double delay) const {
  if (delay < t_min) return 0.0;
  return amplitude() * std::pow(delay, static_cast<double>(slope));
}

ElementSet make_element_set(const std::vector<std::string>& symbols,
                            const stars::ElementYields& yields, const stars::SniaYields& snia,
                            const stars::SolarComposition& solar, const stars::EjectaTable& ejecta,
                            bool z_inf_given, float x_inf, float y_inf, float z_inf,
                            const SniaDelays& delays, const std::string& snia_model,
                            const stars::StellarYields* net) {
  ElementSet set;
  set.yields = &yields;
  set.net = net;
  set.snia = delays;
  set.solar_h = solar.X;
  const int model = snia.model_index(snia_model);
  if (model < 0) numeric::fail("no type Ia model " + snia_model + " in the type Ia table");
  std::string known;
  for (const auto& sym : net != nullptr ? net->species : yields.symbols) {
    if (sym != "other") known += (known.empty() ? "" : " ") + sym;
  }
  // The solar metals of the listed elements, for a scaled-solar infall.
  for (const std::string& sym : symbols) {
    const int col =
        net != nullptr ? (sym == "other" ? -1 : net->species_index(sym)) : yields.index_of(sym);
    const int ia = snia.element_index(sym);
    const float sun = solar.of(sym);
    if (col < 0 || ia < 0 || sun < 0) {
      numeric::fail("the element " + text::quoted(sym) + " is not in the element tables" +
                    (net != nullptr ? " and the yield set " + net->name : std::string()) +
                    "; they have " + known);
    }
    for (const auto& other : set.symbols) {
      if (other == sym) numeric::fail("the element " + sym + " is asked for twice");
    }
    set.symbols.push_back(sym);
    set.column.push_back(col);
    set.snia_mass.push_back(
        snia.mass[static_cast<std::size_t>(model)][static_cast<std::size_t>(ia)]);
    set.solar.push_back(sun);
    float infall = 0;
    if (sym == "H") {
      infall = x_inf;
    } else if (sym == "He") {
      infall = y_inf;
    } else if (z_inf_given) {
      infall = static_cast<float>(static_cast<double>(z_inf) * sun / solar.Z);
    }
    set.infall.push_back(infall);
  }
  set.ejected.resize(ejecta.column[0].size());
  for (std::size_t k = 0; k < set.ejected.size(); ++k) {
    set.ejected[k] = static_cast<float>(static_cast<double>(ejecta.column[1][k]) +
                                        ejecta.column[2][k] + ejecta.column[3][k]);
  }
  return set;
}

namespace {

// int_0^dt (1 - y/dt) DTD(lag dt -+ y) dy: the delay-time distribution against one half of the
// hat of a grid time, cut where the distribution starts. The distribution is a power of the
// delay, analytic but for its pole at zero delay: an 8-point Gauss-Legendre rule over a piece
// whose shortest delay is at least its length is good to about 1e-12, so the range is cut into
// pieces of at most that length (one piece for all but delays of a few grid spacings).
double hat_half(const SniaDelays& d, double amplitude, double dt, long lag, double sign) {
  const double centre = static_cast<double>(lag) * dt;
  const double t_min = d.t_min;
  // The part of [0, dt] whose delays reach t_min.
  double lo = 0, hi = dt;
  if (sign < 0) {
    if (centre - dt >= t_min) {
      // all of it
    } else if (centre <= t_min) {
      return 0.0;
    } else {
      hi = centre - t_min;
    }
  } else if (centre < t_min) {
    lo = t_min - centre;
  }
  if (!(hi > lo)) return 0.0;
  const double shortest = sign < 0 ? centre - hi : centre + lo;
  const double slope = d.slope;
  const int pieces = shortest >= hi - lo ? 1 : 8;
  double total = 0;
  for (int p = 0; p < pieces; ++p) {
    const double a = lo + (hi - lo) * p / pieces, b = lo + (hi - lo) * (p + 1) / pieces;
    const double half = 0.5 * (b - a), mid = 0.5 * (a + b);
    for (int q = 0; q < 8; ++q) {
      const double y = mid + half * numeric::gl8_x[q];
      total += half * numeric::gl8_w[q] * (1.0 - y / dt) * std::pow(centre + sign * y, slope);
    }
  }
  return amplitude * total;
}

}  // namespace

void element_init(ElementRun& run, std::int32_t n_t, float dt) {
  const std::size_t n = static_cast<std::size_t>(std::max(n_t, 0)) + 1;
  run.dt = dt;
  run.kernel_left.assign(n, 0.0);
  run.kernel_right.assign(n, 0.0);
  const double amplitude = run.set.snia.amplitude();
  for (std::size_t lag = 0; lag < n && dt > 0; ++lag) {
    run.kernel_left[lag] = hat_half(run.set.snia, amplitude, dt, static_cast<long>(lag), 1.0);
    run.kernel_right[lag] = hat_half(run.set.snia, amplitude, dt, static_cast<long>(lag), -1.0);
  }
  const std::size_t ne = run.set.size();
  run.history.mass.assign(ne, std::vector<float>(n, 0.0f));
  run.history.abundance.assign(ne, std::vector<float>(n, 0.0f));
  run.history.ejecta.assign(ne, std::vector<float>(n, 0.0f));
  run.history.snia.assign(n, 0.0f);
  run.history.snii.assign(n, 0.0f);
}

float snia_rate(const ModelState& s, const SniaDelays& delays, std::int32_t i, float t,
                numeric::Workspace& work) {
  const float t_first = s.t_arr[1];
  const float hi = t - delays.t_min;
  if (!(hi > t_first)) return 0.0f;
  const BirthHistory h = history_of(s, i);
  const double amplitude = delays.amplitude();
  const double slope = delays.slope;
  int cursor = 0;
  auto func = [&](const float* tau, float* v, int n) {
    for (int j = 0; j < n; ++j) {
      const double delay = static_cast<double>(t) - tau[j];
      const float sfr = history_value(h, h.sfr, tau[j], cursor);
      v[j] = delay < delays.t_min ? 0.0f
                                  : static_cast<float>(sfr * amplitude * std::pow(delay, slope));
    }
  };
  bool converged = true;
  return numeric::qromb_eps_quiet(func, t_first, hi, snia_eps, work, converged);
}

float snia_rate_on_grid(const ModelState& s, const ElementRun& run, std::int32_t i) {
  const std::size_t n = static_cast<std::size_t>(i);
  if (n < 2) return 0.0f;
  // The grid is uniform but for its first point (1e-20 for 0) and the last interval of a run
  // that ends between two multiples of dt, which is shorter.
  const double last = static_cast<double>(s.t_arr[n]) - s.t_arr[n - 1];
  if (last < 0.999 * run.dt) {
    numeric::Workspace work;
    return snia_rate(s, run.set.snia, i, s.t_arr[n], work);
  }
  // Grid time j lies (n - j) dt before t_arr(n); its hat reaches to the left (earlier) and to
  // the right (later) of it, but not before the first grid time or after the last.
  double sum = 0;
  for (std::size_t j = 1; j <= n; ++j) {
    const std::size_t lag = n - j;
    double weight = 0;
    if (j > 1) weight += run.kernel_left[lag];
    if (j < n) weight += run.kernel_right[lag];
    sum += static_cast<double>(s.sfr_arr[j]) * weight;
  }
  return static_cast<float>(sum);
}

void element_ejecta(const ModelState& s, ElementRun& run, std::int32_t step,
                    numeric::Workspace& work, stars::LifeCursor& life_cursor,
                    std::span<const int> which) {
  if (step <= 1) return;
  const std::size_t i = static_cast<std::size_t>(step);
  const StepEjecta p = step_ejecta_limits(s, i, life_cursor);
  const ElementPass el = element_pass(run);
  // The elements of the pass: those asked for, or all.
  int chosen[numeric::max_multi_integrands];
  int ne = 0;
  if (which.empty()) {
    for (std::size_t e = 0; e < el.set->size(); ++e) chosen[ne++] = static_cast<int>(e);
  } else {
    for (const int e : which) chosen[ne++] = e;
  }
  if (ne == 0) return;
  IntegrandCursor c;
  // Only the elements: the gas components of the pass are left out from the start.
  auto func = [&](const float* tau, int n, const bool* active, float* const* values) {
    bool all_active[numeric::max_multi_integrands] = {};
    float* all_values[numeric::max_multi_integrands] = {};
    for (int k = 0; k < ne; ++k) {
      all_active[n_comp_gas + chosen[k]] = active[k];
      all_values[n_comp_gas + chosen[k]] = values[k];
    }
    ejecta_points(s.stars, p.history, p.t_next, tau, n, all_active, all_values, c, work.counts,
                  &el);
  };
  float older[numeric::max_multi_integrands];
  float younger[numeric::max_multi_integrands];
  birth_quadratures(s.stars, p.history, p.t_next, func, ne, p.lo, p.mid, ejecta_eps_split, older,
                    work);
  birth_quadratures(s.stars, p.history, p.t_next, func, ne, p.mid, p.hi, ejecta_eps_split, younger,
                    work);
  auto& ejecta = run.history.ejecta;
  for (int k = 0; k < ne; ++k) {
    ejecta[static_cast<std::size_t>(chosen[k])][i + 1] = both_halves(older[k], younger[k]);
  }
}

}  // namespace tavolin::galaxy
