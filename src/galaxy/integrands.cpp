// The integrands over birth time and their quadratures. The points of a stage are taken in
// blocks, each step of the work done for the whole block before the next: the lookups of
// different points do not depend on each other, so the processor overlaps their long chains of
// divisions.
#include "galaxy/integrands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "galaxy/yields.hpp"
#include "numeric/gauss_kronrod.hpp"
#include "numeric/lookup.hpp"
#include "numeric/romberg.hpp"
#include "numeric/stops.hpp"
#include "text/text_forms.hpp"

namespace tavolin::galaxy {

namespace {

struct Birth {
  float sfr;
  float zeta;
};

// Star formation rate and metallicity of the gas at birth time tau: the values of sfr(tau) and
// zet(tau), found with one search of the shared time axis.
inline Birth birth(const BirthHistory& h, float tau, int& j) {
  if (tau > h.t_last) {
    if (tau > h.t_reach) numeric::nrerror("invalid time argument in function zet");
    tau = h.t_last;  // born within the step: as at its start
  }
  if (h.n <= 0) return {0.0f, 0.0f};
  if (h.n == 1) {
    const double rate = h.episode != nullptr ? h.sfr[0] + h.episode->at(tau) : h.sfr[0];
    return {static_cast<float>(rate), h.zeta[0]};
  }
  if (!numeric::bracket_still_holds(h.t, h.n, tau, j)) {
    // The grid is uniform beyond its first point, t_arr(i) = (i - 1) dt: the search starts at
    // the interval that spacing gives, and the search settles any rounding.
    const double g = static_cast<double>(tau) * h.inv_dt;
    if (g >= 0 && g < h.n) j = static_cast<int>(g) + 1;
    numeric::bracket_index_n(h.t, h.n, tau, j);
  }
  const int k = numeric::interval_of(j, h.n);
  float rate = numeric::line_at(h.t, h.sfr, k, tau);
  if (h.episode != nullptr) rate = static_cast<float>(rate + h.episode->at(tau));
  return {rate, numeric::line_at(h.t, h.zeta, k, tau)};
}

// The points of a stage are taken in blocks, each step of the work done for the whole block
// before the next: the lookups of different points do not depend on each other, so the
// processor overlaps their long chains of divisions. Every point gets exactly the arithmetic it
// would get alone.
constexpr int block = stars::turn_off_block_size;

// The birth values of the points tau[0..m-1]: the searches first, then the two lines of every
// point in one pass.
// With `interval`, the history interval of every point as well (for the birth abundances of the
// elements; 0 with fewer than two grid times).
inline void births(const BirthHistory& h, const float* tau, int m, float* sfr, float* zeta,
                   int& cursor, int* interval = nullptr) {
  if (h.n <= 1) {
    for (int j = 0; j < m; ++j) {
      const Birth b = birth(h, tau[j], cursor);
      sfr[j] = b.sfr;
      zeta[j] = b.zeta;
      if (interval != nullptr) interval[j] = 0;
    }
    return;
  }
  double x[block], x0[block], x1[block], s0[block], s1[block], z0[block], z1[block];
  const int n = h.n;
  for (int j = 0; j < m; ++j) {
    float t = tau[j];
    if (t > h.t_last) {
      if (t > h.t_reach) numeric::nrerror("invalid time argument in function zet");
      t = h.t_last;  // born within the step: as at its start
    }
    // The interpolation interval k, 1 <= k <= n - 1, as the search gives it: t_arr(k) <= t <
    // t_arr(k+1) inside the grid, the end intervals outside it and at its ends. The grid is
    // uniform beyond its first point, t_arr(i) = (i - 1) dt, so the spacing gives k but for a
    // rounding, which the two walks settle.
    int k;
    if (!(t > h.t[0])) {
      k = 1;
    } else if (t >= h.t[n - 1]) {
      k = n - 1;
    } else {
      const double g = static_cast<double>(t) * h.inv_dt;
      k = g >= 1 && g < n - 1 ? static_cast<int>(g) + 1 : cursor;
      if (k < 1 || k > n - 1) k = 1;
      while (k > 1 && h.t[k - 1] > t) --k;
      while (k < n - 1 && h.t[k] <= t) ++k;
      cursor = k;
    }
    if (interval != nullptr) interval[j] = k;
    x[j] = t;
    x0[j] = h.t[k - 1];
    x1[j] = h.t[k];
    s0[j] = h.sfr[k - 1];
    s1[j] = h.sfr[k];
    z0[j] = h.zeta[k - 1];
    z1[j] = h.zeta[k];
  }
  for (int j = 0; j < m; ++j) {
    sfr[j] = static_cast<float>(s0[j] + (x[j] - x0[j]) * (s1[j] - s0[j]) / (x1[j] - x0[j]));
    zeta[j] = static_cast<float>(z0[j] + (x[j] - x0[j]) * (z1[j] - z0[j]) / (x1[j] - x0[j]));
  }
  if (h.episode != nullptr) {
    for (int j = 0; j < m; ++j) sfr[j] = static_cast<float>(sfr[j] + h.episode->at(x[j]));
  }
}

// The stars of the birth times tau[0..m-1] (m <= block) at time t: the star formation rate and
// gas metallicity at their birth, the mass that turns off now and the slope of the turn-off mass
// (when `slope` is given), and with `interval` the history interval of each birth time.
inline void generations(const StellarTables& st, const BirthHistory& h, float t, const float* tau,
                        int m, float* sfr, float* zeta, float* mass, float* slope,
                        IntegrandCursor& c, int* interval = nullptr) {
  births(h, tau, m, sfr, zeta, c.history, interval);
  float age[block];
  for (int j = 0; j < m; ++j) age[j] = t - tau[j];
  if (st.exact_deaths && slope != nullptr) {
    stars::turn_off_block_exact(*st.lifetimes, age, zeta, m, mass, slope, c.life);
  } else {
    stars::turn_off_block(*st.lifetimes, age, zeta, m, mass, slope, c.life);
  }
}

// The ejecta fractions of the three components at the masses m[0..n-1] (n <= block): the
// searches first, then the lines in one pass.
inline void fraction_block(const stars::EjectaTable& t, const float* mass, int n,
                           float (*fractions)[block], stars::EjectaCursor& c, int* rows) {
  const float* masses = t.column[0].data();
  double x[block], x0[block], x1[block], y0[n_comp_gas][block], y1[n_comp_gas][block];
  for (int j = 0; j < n; ++j) {
    const int k = numeric::interval_from(masses, t.rows(), mass[j], c.j);
    rows[j] = k;
    x[j] = mass[j];
    x0[j] = masses[k - 1];
    x1[j] = masses[k];
    for (std::size_t comp = 0; comp < n_comp_gas; ++comp) {
      y0[comp][j] = t.column[comp + 1][static_cast<std::size_t>(k - 1)];
      y1[comp][j] = t.column[comp + 1][static_cast<std::size_t>(k)];
    }
  }
  for (std::size_t comp = 0; comp < n_comp_gas; ++comp) {
    for (int j = 0; j < n; ++j) {
      fractions[comp][j] = static_cast<float>(
          y0[comp][j] + (x[j] - x0[j]) * (y1[comp][j] - y0[comp][j]) / (x1[j] - x0[j]));
    }
  }
}

// The fraction of the mass of stars of mass m[j] returned as element e, for the points of a
// block whose mass intervals are rows[] and history intervals births[]: linear in mass between
// the two rows, a row the table does not give taken as the whole fraction that mass returns at
// the element's abundance when the star was born.
inline void element_fractions(const ElementPass& el, std::size_t e, const BirthHistory& h,
                              const float* tau, const float* mass, const int* rows,
                              const int* births_at, int n, float* out) {
  const ElementSet& set = *el.set;
  const stars::ElementYields& y = *set.yields;
  const std::size_t col = static_cast<std::size_t>(set.column[e]);
  const auto& f = y.fraction[col];
  const auto& missing = y.not_given[col];
  const float* masses = y.mass.data();
  for (int j = 0; j < n; ++j) {
    const std::size_t k = static_cast<std::size_t>(rows[j]);
    double f0 = f[k - 1];
    double f1 = f[k];
    if (missing[k - 1] || missing[k]) {
      // The abundance of the element in the gas the star was born from.
      double born = 0;
      const int kb = births_at[j];
      if (kb >= 1) {
        born = numeric::line_at(h.t, el.abundance_of(e), kb, tau[j]);
      } else if (h.n == 1) {
        born = el.abundance_of(e)[0];
      }
      if (missing[k - 1]) f0 = static_cast<double>(set.ejected[k - 1]) * born;
      if (missing[k]) f1 = static_cast<double>(set.ejected[k]) * born;
    }
    const double x0 = masses[k - 1], x1 = masses[k];
    out[j] = static_cast<float>(f0 + (mass[j] - x0) * (f1 - f0) / (x1 - x0));
  }
}

// A value of a history column (rows 1..n) at the birth time tau of history interval k (0: the
// history of one grid time).
inline double born_with(const BirthHistory& h, const float* column, int k, float tau) {
  if (k >= 1) return numeric::line_at(h.t, column, k, tau);
  return h.n >= 1 ? column[0] : 0.0;
}

// The fractions returned with a yield set of net yields: a star returns the gas it was born from
// in the mass it gives back, e x, and what it made or destroyed, y. For the points of a block
// (masses m[], birth metallicities zeta[], history intervals born_in[] of birth times tau[]):
// the gas's three components, and the active elements of `el` into element_f[e][at..at+n-1].
inline void net_yield_fractions(const YieldGrid& g, const BirthHistory& h, const float* tau,
                                const float* mass, const float* zeta, const int* born_in, int n,
                                float (*fractions)[block], const ElementPass* el,
                                const bool* active, float* const* element_f, YieldCursor& c,
                                int at) {
  for (int j = 0; j < n; ++j) {
    const YieldPoint p = locate(g, mass[j], zeta[j], c);
    const double e = yield_at(g, YieldGrid::ejected, p);
    const double x_h = born_with(h, h.xh, born_in[j], tau[j]);
    const double x_he = born_with(h, h.yhe, born_in[j], tau[j]);
    fractions[0][j] = static_cast<float>(e * x_h + yield_at(g, YieldGrid::net_h, p));
    fractions[1][j] = static_cast<float>(e * x_he + yield_at(g, YieldGrid::net_he, p));
    fractions[2][j] = static_cast<float>(static_cast<double>(e) * zeta[j] +
                                         yield_at(g, YieldGrid::net_metals, p));
    if (el == nullptr) continue;
    for (std::size_t k = 0; k < el->set->size(); ++k) {
      if (!active[n_comp_gas + k]) continue;
      const double born = born_with(h, el->abundance_of(k), born_in[j], tau[j]);
      element_f[k][at + j] = static_cast<float>(
          e * born + yield_at(g, YieldGrid::first_element + static_cast<int>(k), p));
    }
  }
}

}  // namespace

void ejecta_points(const StellarTables& st, const BirthHistory& h, float t, const float* tau, int n,
                   const bool* active, float* const* values, IntegrandCursor& c,
                   numeric::Counters& count, const ElementPass* el, const DeathOutputs* deaths) {
  if (n <= 0) return;
  for (int k = 0; k < n_comp_gas; ++k) {
    if (active[k]) count.ejecta_points += static_cast<std::uint64_t>(n);
  }
  count.ejecta_passes += static_cast<std::uint64_t>(n);
  const stars::ImfTable& imf = *st.imf;
  const stars::EjectaTable& ej = *st.ejecta;
  const bool net = st.yields != nullptr;  // a yield set of net yields, else the classic tables
  float sfr[block], zeta[block], mass[block], slope[block];
  for (int start = 0; start < n; start += block) {
    const int m = std::min(block, n - start);
    const float* x = tau + start;
    int born_in[block];
    generations(st, h, t, x, m, sfr, zeta, mass, slope, c,
                el != nullptr || net ? born_in : nullptr);
    // The births within the step (after the last grid time) have the abundances of its start.
    float at_start[block];
    if (h.t_reach > h.t_last) {
      for (int j = 0; j < m; ++j) at_start[j] = std::min(x[j], h.t_last);
      x = at_start;
    }
    // What the generation at each point gives back per unit of the fraction returned.
    double common[block];
    float below[block];
    for (int j = 0; j < m; ++j) {
      const float weight = deaths != nullptr
                               ? stars::imf_value_and_below(imf, mass[j], c.imf, below[j])
                               : stars::imf_value(imf, mass[j], c.imf);
      common[j] = static_cast<double>(slope[j]) * sfr[j] * weight;
    }
    float fractions[n_comp_gas][block];
    // The elements' fractions go where their values go, and are weighted there: as many
    // elements as the pass has, with no storage of their own.
    float* const* element_out = values + n_comp_gas;
    if (net) {
      net_yield_fractions(*st.yields, h, x, mass, zeta, born_in, m, fractions, el, active,
                          element_out, c.yields, start);
    } else {
      int rows[block];
      fraction_block(ej, mass, m, fractions, c.ejecta, rows);
      if (el != nullptr) {
        for (std::size_t e = 0; e < el->set->size(); ++e) {
          if (!active[n_comp_gas + e]) continue;
          element_fractions(*el, e, h, x, mass, rows, born_in, m, element_out[e] + start);
        }
      }
    }
    const auto store = [&](const float* f, float* out) {
      for (int j = 0; j < m; ++j) out[j] = static_cast<float>(common[j] * f[j]);
    };
    if (el != nullptr) {
      for (std::size_t e = 0; e < el->set->size(); ++e) {
        if (active[n_comp_gas + e]) {
          float* out = element_out[e] + start;
          store(out, out);
        }
      }
    }
    for (int k = 0; k < n_comp_gas; ++k) {
      if (active[k]) store(fractions[k], values[k] + start);
    }
    if (deaths != nullptr) {
      const std::size_t d = ejecta_count(el);
      if (active[d]) {
        float* out = values[d] + start;
        for (int j = 0; j < m; ++j) {
          out[j] = below[j] * sfr[j];
        }
      }
      if (active[d + 1]) {
        float* out = values[d + 1] + start;
        for (int j = 0; j < m; ++j) {
          out[j] = mass[j] > 0.0f && mass[j] >= deaths->m_up
                       ? static_cast<float>(common[j] / mass[j])
                       : 0.0f;
        }
      }
    }
  }
}

void mstar_points(const StellarTables& st, const BirthHistory& h, float t, const float* tau,
                  float* v, int n, IntegrandCursor& c, numeric::Counters& count) {
  if (n <= 0) return;
  count.mstar_points += static_cast<std::uint64_t>(n);
  const stars::ImfTable& imf = *st.imf;
  float sfr[block], zeta[block], mass[block];
  for (int start = 0; start < n; start += block) {
    const int m = std::min(block, n - start);
    const float* x = tau + start;
    generations(st, h, t, x, m, sfr, zeta, mass, nullptr, c);
    for (int j = 0; j < m; ++j) {
      v[start + j] = stars::imf_fraction_below(imf, mass[j], c.below) * sfr[j];
    }
  }
}

void snr_points(const StellarTables& st, const BirthHistory& h, float t, const float* tau, float* v,
                int n, IntegrandCursor& c, numeric::Counters& count, float m_cut) {
  if (n <= 0) return;
  count.snr_points += static_cast<std::uint64_t>(n);
  const stars::ImfTable& imf = *st.imf;
  float sfr[block], zeta[block], mass[block], slope[block];
  for (int start = 0; start < n; start += block) {
    const int m = std::min(block, n - start);
    const float* x = tau + start;
    generations(st, h, t, x, m, sfr, zeta, mass, slope, c);
    for (int j = 0; j < m; ++j) {
      if (mass[j] > 0.0f && mass[j] >= m_cut) {
        v[start + j] =
            static_cast<float>(static_cast<double>(stars::imf_value(imf, mass[j], c.imf)) *
                               (static_cast<double>(sfr[j]) * slope[j]) / mass[j]);
      } else {
        v[start + j] = 0.0f;
      }
    }
  }
}

// ---- the kinks of the integrands --------------------------------------------------------------

namespace {

// The turn-off mass at time t of the stars born at tau.
float mass_born_at(const StellarTables& st, const BirthHistory& h, float t, float tau,
                   IntegrandCursor& c) {
  float sfr, zeta;
  births(h, &tau, 1, &sfr, &zeta, c.history);
  return stars::turn_off_mass(*st.lifetimes, t - tau, zeta, c.life);
}

// The birth time in (a, b) whose turn-off mass at time t is `target`, which lies between the
// masses m_a and m_b of a and b: regula falsi (Illinois), since the mass is nearly a straight
// line of the birth time between kinks, down to the spacing of 32-bit times.
float birth_of_mass(const StellarTables& st, const BirthHistory& h, float t, float a, float b,
                    float m_a, float m_b, float target, IntegrandCursor& c) {
  double fa = static_cast<double>(m_a) - target, fb = static_cast<double>(m_b) - target;
  int side = 0;
  for (int k = 0; k < 60; ++k) {
    float x = static_cast<float>(b - fb * (static_cast<double>(b) - a) / (fb - fa));
    if (!(x > a && x < b)) x = 0.5f * (a + b);
    if (!(x > a && x < b)) break;
    const double fx = static_cast<double>(mass_born_at(st, h, t, x, c)) - target;
    if (fx == 0) return x;
    if ((fx < 0) == (fa < 0)) {
      a = x;
      fa = fx;
      if (side == -1) fb *= 0.5;
      side = -1;
    } else {
      b = x;
      fb = fx;
      if (side == 1) fa *= 0.5;
      side = 1;
    }
  }
  return 0.5f * (a + b);
}

}  // namespace

void death_kinks(const StellarTables& st, const BirthHistory& h, float t, float lo, float hi,
                 float m_cut, std::vector<float>& kinks) {
  kinks.clear();
  if (!(hi > lo) || h.n <= 0) return;
  const stars::LifetimeTable& lt = *st.lifetimes;
  IntegrandCursor c;
  const auto inside = [&](float tau) { return tau > lo && tau < hi; };
  const auto pair_of = [&](float zeta) {
    return numeric::interval_from(lt.z_life.data(), lt.n_z_life,
                                  stars::clamp_between(zeta, lt.z_min, lt.z_max),
                                  c.life.z_interval);
  };
  // The ages of the lifetimes of the two columns that bracket the metallicity at birth, between
  // the birth times a and b where that pair holds: the turn-off mass bends there, its slope jumps.
  // With the tabulated weighting the slope bends at the mid-point lifetimes of the columns too.
  const auto nodes = [&](float a, float b, int pair) {
    for (int j = pair; j <= pair + 1; ++j) {
      for (const float life : lt.t_column(j)) {
        const float tau = t - life;
        if (tau > a && tau < b) kinks.push_back(tau);
      }
      if (st.exact_deaths) continue;
      for (const float life : lt.t_mid_column(j)) {
        const float tau = t - life;
        if (tau > a && tau < b) kinks.push_back(tau);
      }
    }
  };
  // The regions of one pair of columns, between the times where the metallicity of the history
  // crosses a metallicity of the lifetimes (kinks themselves).
  float region = lo;
  const std::int32_t* first = h.pair_changes;
  for (const std::int32_t* k = first; k < h.pair_changes + h.n_pair_changes; ++k) {
    const float a = h.t[*k], b = h.t[*k + 1];
    if (!(b > lo)) continue;
    if (!(a < hi)) break;
    const float za = stars::clamp_between(h.zeta[*k], lt.z_min, lt.z_max);
    const float zb = stars::clamp_between(h.zeta[*k + 1], lt.z_min, lt.z_max);
    // The region before this interval keeps the pair of its start.
    nodes(region, std::min(a, hi), pair_of(h.zeta[*k]));
    float previous = std::max(a, lo);
    for (int j = 1; j + 1 < lt.n_z_life; ++j) {
      const float z = lt.z_life[static_cast<std::size_t>(j)];
      if ((za < z) != (zb < z) && za != zb) {
        const float tau = static_cast<float>(a + (static_cast<double>(z) - za) / (zb - za) *
                                                     (static_cast<double>(b) - a));
        if (inside(tau)) kinks.push_back(tau);
      }
    }
    // Inside the interval the pair changes: every column the metallicity passes counts.
    const int pa = pair_of(h.zeta[*k]), pb = pair_of(h.zeta[*k + 1]);
    for (int pair = std::min(pa, pb); pair <= std::max(pa, pb); ++pair) {
      nodes(previous, std::min(b, hi), pair);
    }
    region = std::min(b, hi);
  }
  if (region < hi) {
    float sfr, zeta;
    const float mid = 0.5f * (region + hi);
    births(h, &mid, 1, &sfr, &zeta, c.history);
    nodes(region, hi, pair_of(zeta));
  }
  // The edges of an episode kept as the rate it is: the rate jumps there.
  if (h.episode != nullptr) {
    const float end =
        h.episode->cut_at_wind ? std::min(h.episode->end, h.episode->t_win) : h.episode->end;
    for (const float edge : {h.episode->beg, end}) {
      if (inside(edge)) kinks.push_back(edge);
    }
  }
  // The birth times whose turn-off mass is a boundary of the IMF or the cut: found on the
  // pieces between the kinks so far, on each of which the mass is monotonic.
  std::sort(kinks.begin(), kinks.end());
  kinks.erase(std::unique(kinks.begin(), kinks.end()), kinks.end());
  const std::size_t pieces = kinks.size() + 1;
  const stars::ImfTable& imf = *st.imf;
  float a = lo;
  float m_a = mass_born_at(st, h, t, a, c);
  for (std::size_t p = 0; p < pieces; ++p) {
    const float b = p + 1 < pieces ? kinks[p] : hi;
    const float m_b = mass_born_at(st, h, t, b, c);
    const auto between = [&](float m) { return (m_a < m) != (m_b < m) && m_a != m_b; };
    for (const float boundary : imf.mb_arr) {
      if (between(boundary)) {
        kinks.push_back(birth_of_mass(st, h, t, a, b, m_a, m_b, boundary, c));
      }
    }
    if (m_cut > 0 && between(m_cut)) {
      kinks.push_back(birth_of_mass(st, h, t, a, b, m_a, m_b, m_cut, c));
    }
    // A yield set's values are lines in mass between the masses of its grid: the slopes of the
    // ejecta jump where the turn-off mass passes one.
    if (st.yields != nullptr) {
      for (const float node : st.yields->mass) {
        if (between(node)) kinks.push_back(birth_of_mass(st, h, t, a, b, m_a, m_b, node, c));
      }
    }
    a = b;
    m_a = m_b;
  }
  // Pieces shorter than a millionth of the range hold nothing a quadrature can resolve in
  // 32-bit times: their kinks go.
  std::sort(kinks.begin(), kinks.end());
  const double gap =
      1.0e-6 * std::max(static_cast<double>(hi) - lo, static_cast<double>(std::fabs(hi)));
  std::size_t kept = 0;
  double previous = lo;
  for (const float k : kinks) {
    if (k - previous > gap && hi - static_cast<double>(k) > gap) {
      kinks[kept++] = k;
      previous = k;
    }
  }
  kinks.resize(kept);
}

int birth_quadratures(const StellarTables& st, const BirthHistory& h, float t,
                      numeric::MultiIntegrand func, int count, float lo, float hi, float eps,
                      float* result, numeric::Workspace& work, bool* converged, float m_cut,
                      numeric::KronrodPoints points, float m_jump) {
  if (!st.split_at_kinks()) {
    return numeric::qromb_eps_multi(func, count, lo, hi, eps, result, work, converged);
  }
  death_kinks(st, h, t, lo, hi, m_cut > 0 ? m_cut : m_jump, work.splits);
  std::vector<float>& cuts = work.splits;
  cuts.insert(cuts.begin(), lo);
  cuts.push_back(hi);
  if (m_cut > 0) {
    // The pieces of stars below the cut hold nothing: they are the oldest births, the turn-off
    // mass rising with the birth time.
    IntegrandCursor c;
    std::size_t first = 0;
    while (first + 2 < cuts.size() &&
           mass_born_at(st, h, t, 0.5f * (cuts[first] + cuts[first + 1]), c) < m_cut) {
      ++first;
    }
    cuts.erase(cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(first));
  }
  return numeric::gauss_kronrod_multi(func, count, cuts, eps, result, work, converged, points);
}

ElementPass element_pass(const ElementRun& run) {
  return {&run.set, &run.history.abundance};
}

StepEjecta step_ejecta_limits(const ModelState& s, std::size_t i, stars::LifeCursor& life_cursor) {
  const float t_first = s.t_arr[1];
  const float t_next = s.t_arr[i + 1];
  const float hi = std::max(t_next - s.t_life_min, t_first);
  const float lo = std::max(t_next - s.t_life_max, t_first);
  const float l_up = stars::life(*s.stars.lifetimes, s.par.m_up, s.zeta_arr[i], 0, life_cursor);
  const float mid = std::max(t_next - l_up, t_first);
  BirthHistory h = history_of(s, static_cast<std::int32_t>(i));
  h.t_reach = std::max(h.t_last, hi);
  return {t_next, lo, mid, hi, h};
}

void ejecta_quadratures(ModelState& s, const BirthHistory& h, float t, float lo, float hi,
                        float eps, float* result, const ElementPass* elements,
                        const DeathOutputs* deaths) {
  IntegrandCursor c;
  numeric::Workspace& work = s.work;
  auto func = [&](const float* tau, int n, const bool* active, float* const* values) {
    ejecta_points(s.stars, h, t, tau, n, active, values, c, work.counts, elements, deaths);
  };
  const std::size_t count = ejecta_count(elements) + (deaths != nullptr ? n_death_outputs : 0);
  numeric::PassStorage& flags = work.caller;
  flags.fit(count, 0);
  bool* converged = flags.converged.get();
  birth_quadratures(s.stars, h, t, func, static_cast<int>(count), lo, hi, eps, result, work,
                    converged, 0.0f, ejecta_rule, deaths != nullptr ? deaths->m_up : 0.0f);
  if (s.console != nullptr) {
    for (std::size_t k = 0; k < n_comp_gas; ++k) {
      if (!converged[k]) warn_unconverged(s, s.console, t);
    }
  }
}

double formed_between(const BirthHistory& h, float a, float b) {
  if (!(b > a) || h.n <= 0) return 0.0;
  double sum = 0;
  if (h.n == 1) {
    sum = static_cast<double>(h.sfr[0]) * (static_cast<double>(b) - a);
  } else {
    // The rows' intervals from the last one that reaches b back to the first that reaches a.
    int k = h.n - 1;
    while (k > 1 && h.t[k - 1] >= b) --k;
    for (; k >= 1; --k) {
      const double x0 = h.t[k - 1], x1 = h.t[k];
      const double lo = std::max(x0, static_cast<double>(a)),
                   hi = std::min(x1, static_cast<double>(b));
      if (hi > lo && x1 > x0) {
        const double s0 = h.sfr[k - 1], slope = (h.sfr[k] - s0) / (x1 - x0);
        sum += (hi - lo) * (s0 + slope * (0.5 * (lo + hi) - x0));
      }
      if (!(x0 > a)) break;
    }
  }
  if (h.episode != nullptr) {
    const EpisodeRate& e = *h.episode;
    const double end = e.cut_at_wind ? std::min(e.end, e.t_win) : e.end;
    const double lo = std::max(static_cast<double>(a), static_cast<double>(e.beg));
    const double hi = std::min(static_cast<double>(b), end);
    if (hi > lo) {
      sum += e.exponential ? static_cast<double>(e.norm) * e.tau *
                                 (std::exp(-(lo - e.beg) / e.tau) - std::exp(-(hi - e.beg) / e.tau))
                           : static_cast<double>(e.norm) * (hi - lo);
    }
  }
  return sum;
}

std::string kronrod_warning(float t) {
  const float spacing = std::nextafter(t, std::numeric_limits<float>::infinity()) - t;
  return " gauss_kronrod_multi: an integral over birth times at t = " + text::short_real(t) +
         " Gyr fell short of its tolerance (32-bit birth times are " + text::short_real(spacing) +
         " Gyr apart there); later ones are counted, not shown";
}

void warn_unconverged(ModelState& s, numeric::LineSink* console, float t) {
  if (console == nullptr) return;
  if (!s.stars.split_at_kinks()) {
    console->line(numeric::unconverged_warning);
  } else if (!s.kronrod_warned) {
    s.kronrod_warned = true;
    console->line(kronrod_warning(t));
  }
}

BirthHistory history_of(const ModelState& s, std::int32_t i) {
  const std::size_t n = static_cast<std::size_t>(std::max(i, 0));
  BirthHistory h{s.t_arr.data() + 1, s.sfr_arr.data() + 1, s.zeta_arr.data() + 1,
                 static_cast<int>(n), s.t_arr[n]};
  h.t_reach = h.t_last;
  h.xh = s.xh_arr.data() + 1;
  h.yhe = s.yhe_arr.data() + 1;
  // The changes found up to grid time n are those inside its history: each lies on the interval
  // that ends at the grid time where it was found.
  h.pair_changes = s.pair_changes.data();
  h.n_pair_changes = n < s.pair_count.size() ? s.pair_count[n] : 0;
  if (n >= 2 && s.t_arr[2] > 0) h.inv_dt = 1.0 / s.t_arr[2];
  if (!s.sfr_smooth_arr.empty()) {
    h.sfr = s.sfr_smooth_arr.data() + 1;
    h.episode = &s.episode;
  }
  return h;
}

namespace {

// One integrand over birth times as the single component of a pass.
template <class Points>
float birth_quadrature(const StellarTables& tables, const BirthHistory& h, float t, float lo,
                       float hi, float eps, numeric::Workspace& work, bool& converged, float m_cut,
                       Points points) {
  if (!tables.split_at_kinks()) {
    auto func = [&](const float* tau, float* v, int n) { points(tau, v, n); };
    return numeric::qromb_eps_quiet(func, lo, hi, eps, work, converged);
  }
  auto func = [&](const float* tau, int n, const bool*, float* const* values) {
    points(tau, values[0], n);
  };
  float result = 0;
  birth_quadratures(tables, h, t, func, 1, lo, hi, eps, &result, work, &converged, m_cut);
  return result;
}

}  // namespace

float mstar_quadrature(const StellarTables& tables, const BirthHistory& h, float t, float lo,
                       float hi, float eps, numeric::Workspace& work, bool& converged) {
  IntegrandCursor c;
  return birth_quadrature(tables, h, t, lo, hi, eps, work, converged, 0.0f,
                          [&](const float* tau, float* v, int n) {
                            mstar_points(tables, h, t, tau, v, n, c, work.counts);
                          });
}

float snr_quadrature(const StellarTables& tables, const BirthHistory& h, float t, float lo,
                     float hi, float eps, numeric::Workspace& work, bool& converged, float m_cut) {
  IntegrandCursor c;
  return birth_quadrature(tables, h, t, lo, hi, eps, work, converged, m_cut,
                          [&](const float* tau, float* v, int n) {
                            snr_points(tables, h, t, tau, v, n, c, work.counts, m_cut);
                          });
}

void element_ejecta(const ModelState& s, ElementRun& run, std::int32_t step,
                    numeric::Workspace& work, stars::LifeCursor& life_cursor,
                    std::span<const int> which) {
  if (step < 1) return;
  const std::size_t i = static_cast<std::size_t>(step);
  const StepEjecta p = step_ejecta_limits(s, i, life_cursor);
  // In step 1 stars die only with a grid step longer than the shortest lifetime.
  if (step == 1 && !(p.hi > s.t_arr[1])) return;
  const ElementPass el = element_pass(run);
  // The elements of the pass: those asked for, or all. The integrands of the pass are mapped
  // onto those of a whole ejecta pass (the gas's components, then every element), in the
  // caller's storage of the workspace.
  const std::size_t whole = n_comp_gas + el.set->size();
  numeric::PassStorage& map = work.caller;
  map.fit(whole, 2);
  int* chosen = map.index.data();
  int ne = 0;
  if (which.empty()) {
    for (std::size_t e = 0; e < el.set->size(); ++e) chosen[ne++] = static_cast<int>(e);
  } else {
    for (const int e : which) chosen[ne++] = e;
  }
  if (ne == 0) return;
  bool* all_active = map.active.get();
  float** all_values = map.values.data();
  for (std::size_t k = 0; k < whole; ++k) {
    all_active[k] = false;
    all_values[k] = nullptr;
  }
  IntegrandCursor c;
  // Only the elements: the gas components of the pass are left out from the start.
  auto func = [&](const float* tau, int n, const bool* active, float* const* values) {
    for (int k = 0; k < ne; ++k) {
      all_active[n_comp_gas + chosen[k]] = active[k];
      all_values[n_comp_gas + chosen[k]] = values[k];
    }
    ejecta_points(s.stars, p.history, p.t_next, tau, n, all_active, all_values, c, work.counts,
                  &el);
  };
  float* older = map.reals.data();
  float* younger = older + ne;
  // The pieces of the gas's pass, which has the deaths' jump at m_up.
  const float m_jump = s.deaths_in_ejecta ? s.par.m_up : 0.0f;
  birth_quadratures(s.stars, p.history, p.t_next, func, ne, p.lo, p.mid, ejecta_eps_split, older,
                    work, nullptr, 0.0f, ejecta_rule, m_jump);
  birth_quadratures(s.stars, p.history, p.t_next, func, ne, p.mid, p.hi, ejecta_eps_split, younger,
                    work, nullptr, 0.0f, ejecta_rule, m_jump);
  auto& ejecta = run.history.ejecta;
  for (int k = 0; k < ne; ++k) {
    ejecta[static_cast<std::size_t>(chosen[k])][i + 1] = both_halves(older[k], younger[k]);
  }
}

}  // namespace tavolin::galaxy
