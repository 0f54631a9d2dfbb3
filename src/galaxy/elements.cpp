#include "galaxy/elements.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "numeric/stops.hpp"
#include "text/error_line.hpp"
#include "text/text_forms.hpp"

namespace tavolin::galaxy {

namespace {

// expm1(x) / x, 1 at x = 0: (e^(p L) - 1) / p = L expm1_ratio(p L) has no division by a p that
// may vanish (the logarithms of the power law at the slopes -1 and -2 come out of it).
double expm1_ratio(double x) {
  return x == 0.0 ? 1.0 : std::expm1(x) / x;
}

}  // namespace

namespace snia {

// The exponential, shape(d) = exp(-(d - t_min) / tau).
double exponential_log_norm(const SniaDelays& d) {
  // int exp(-(d - t_min)/tau) dd over t_min..t_hubble = tau (1 - exp(-span/tau)).
  const float tau = d.params[0];
  const double span = static_cast<double>(d.t_hubble) - d.t_min;
  return std::log(span * expm1_ratio(-span / tau));
}

double exponential_log_shape(const SniaDelays& d, double delay) {
  return -(delay - d.t_min) / d.params[0];
}

// The power law, shape(d) = d^slope.
double power_law_log_norm(const SniaDelays& d) {
  // int d^s dd over t_min..t_hubble = (t_hubble^p - t_min^p) / p, p = s + 1, factored at the end
  // that dominates it so that nothing overflows: t_min^p R expm1_ratio(p R) for p <= 0 and
  // t_hubble^p R expm1_ratio(-p R) for p > 0, with R = ln(t_hubble / t_min).
  const double p = static_cast<double>(d.params[0]) + 1.0;
  const double range = std::log(static_cast<double>(d.t_hubble) / d.t_min);
  const double end = p <= 0 ? d.t_min : d.t_hubble;
  return p * std::log(end) + std::log(range * expm1_ratio(p <= 0 ? p * range : -p * range));
}

double power_law_log_shape(const SniaDelays& d, double delay) {
  return d.params[0] * std::log(delay);
}

// The table, f(d) linear between its points and 0 outside them.
double table_log_shape(const SniaDelays& d, double delay) {
  const std::vector<float>&t = d.table_t, &v = d.table_dtd;
  if (!(delay >= t.front()) || delay > t.back()) return -std::numeric_limits<double>::infinity();
  const std::size_t k = std::max<std::size_t>(
      1, std::min<std::size_t>(
             t.size() - 1,
             static_cast<std::size_t>(std::upper_bound(t.begin(), t.end(), delay) - t.begin())));
  const double t0 = t[k - 1], t1 = t[k], u = (delay - t0) / (t1 - t0);
  return std::log(v[k - 1] + u * (static_cast<double>(v[k]) - v[k - 1]));
}

namespace {

// int_lo^hi g(x) f(x) dx, f the table and g linear (g_lo at lo, g_hi at hi): exact, piece by
// piece between the table's points, where both are linear (Simpson's rule is exact there).
double table_moment(const SniaDelays& d, double lo, double hi, double g_lo, double g_hi) {
  const std::vector<float>&t = d.table_t, &v = d.table_dtd;
  const double a = std::max(lo, static_cast<double>(t.front()));
  const double b = std::min(hi, static_cast<double>(t.back()));
  if (!(b > a)) return 0.0;
  const auto g = [&](double x) { return g_lo + (g_hi - g_lo) * (x - lo) / (hi - lo); };
  double sum = 0;
  for (std::size_t k = 1; k < t.size(); ++k) {
    const double t0 = t[k - 1], t1 = t[k];
    const double x0 = std::max(a, t0), x1 = std::min(b, t1);
    if (!(x1 > x0)) continue;
    const auto f = [&](double x) {
      return v[k - 1] + (x - t0) / (t1 - t0) * (static_cast<double>(v[k]) - v[k - 1]);
    };
    const double f0 = f(x0), f1 = f(x1), g0 = g(x0), g1 = g(x1);
    sum += (x1 - x0) / 6.0 * (2 * f0 * g0 + f0 * g1 + f1 * g0 + 2 * f1 * g1);
  }
  return sum;
}

}  // namespace

double table_log_norm(const SniaDelays& d) {
  return std::log(table_moment(d, d.t_min, d.t_hubble, 1.0, 1.0));
}

double table_weighted_events(const SniaDelays& d, double log_norm, double lo, double length,
                             double g_lo, double g_hi) {
  return d.per_mass * std::exp(-log_norm) * table_moment(d, lo, lo + length, g_lo, g_hi);
}

}  // namespace snia

void check_snia_table(const std::vector<float>& t, const std::vector<float>& dtd, float t_min,
                      float t_hubble) {
  const std::string in = "the table of the delay-time distribution: ";
  if (t.size() != dtd.size()) {
    numeric::fail(in + std::to_string(t.size()) + " times but " + std::to_string(dtd.size()) +
                  " values");
  }
  if (t.size() < 2) {
    numeric::fail(in + "it needs two points at least, not " + std::to_string(t.size()));
  }
  constexpr float inf = std::numeric_limits<float>::infinity();
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (!(t[k] > -inf && t[k] < inf)) {
      numeric::fail(in + "the time " + text::short_real(t[k]) + " Gyr is not a finite number");
    }
    if (k > 0 && !(t[k] > t[k - 1])) {
      numeric::fail(in + "the times must increase: " + text::short_real(t[k]) + " Gyr follows " +
                    text::short_real(t[k - 1]) + " Gyr");
    }
    if (!(dtd[k] >= 0 && dtd[k] < inf)) {
      numeric::fail(in + "the value " + text::short_real(dtd[k]) + " at " + text::short_real(t[k]) +
                    " Gyr must be a finite number of 0 or more");
    }
  }
  SniaDelays d;
  d.table_t = t;
  d.table_dtd = dtd;
  d.t_min = t_min;
  d.t_hubble = t_hubble;
  if (!(snia::table_log_norm(d) > -inf)) {
    numeric::fail(in + "it has no events between the shortest delay, " + text::short_real(t_min) +
                  " Gyr, and the Hubble time, " + text::short_real(t_hubble) + " Gyr");
  }
}

double SniaDelays::amplitude() const {
  return per_mass * std::exp(-log_norm());
}

double SniaDelays::at(double delay) const {
  if (delay < t_min) return 0.0;
  return per_mass * std::exp(log_shape(delay) - log_norm());
}

double SniaMasses::at(std::size_t species, float z) const {
  const std::vector<float>& m = mass[species];
  if (m.empty()) return 0.0;
  if (log_z.size() <= 1 || !(z > 0)) return m.front();
  const float lz = std::log10(z);
  if (!(lz > log_z.front())) return m.front();
  if (lz >= log_z.back()) return m.back();
  std::size_t k = 1;
  while (k + 1 < log_z.size() && log_z[k] <= lz) ++k;
  const double w =
      (static_cast<double>(lz) - log_z[k - 1]) / (static_cast<double>(log_z[k]) - log_z[k - 1]);
  return m[k - 1] + w * (static_cast<double>(m[k]) - m[k - 1]);
}

SniaMasses snia_masses(const stars::SniaYieldSet& set, const std::vector<std::string>& symbols) {
  SniaMasses out;
  out.log_z = set.log_z;
  const std::size_t nz = set.z.size(), ns = set.species.size();
  for (const std::string& sym : symbols) {
    std::vector<float> m(nz, 0.0f);
    for (std::size_t iz = 0; iz < nz; ++iz) {
      double v = 0;
      for (std::size_t k = 0; k < ns; ++k) {
        const std::string& species = set.species[k];
        const bool light = species == "H" || species == "He";
        if (species == sym || (sym == "metals" && !light)) v += set.mass[iz * ns + k];
      }
      m[iz] = static_cast<float>(v);
    }
    out.mass.push_back(std::move(m));
  }
  return out;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// " (did you mean Fe?)" for a symbol that is one of the tables' but for its case ("fe", "FE"),
// else "".
std::string same_but_for_case(const std::string& sym, const stars::StellarYields* net,
                              const stars::ElementYields& yields) {
  for (const auto& known : net != nullptr ? net->species : yields.symbols) {
    if (known != "other" && known != sym && lower(known) == lower(sym)) {
      return " (did you mean " + known + "?)";
    }
  }
  return "";
}

}  // namespace

ElementSet make_element_set(const std::vector<std::string>& symbols,
                            const stars::ElementYields& yields, const stars::SniaYields& snia,
                            const stars::SolarComposition& solar, const stars::EjectaTable& ejecta,
                            bool z_inf_given, float x_inf, float y_inf, float z_inf,
                            const SniaDelays& delays, const std::string& snia_model,
                            const stars::StellarYields* net, const stars::SniaYieldSet* snia_set) {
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
  // With a yield set, "other" (the metals the set does not list) can be followed too, so that
  // the elements followed and it add up to the metals: its solar fraction is what the solar
  // metals hold beyond the set's elements.
  const auto solar_of = [&](const std::string& sym) {
    if (net == nullptr || sym != "other") return solar.of(sym);
    double listed = 0;
    for (const std::string& x : net->species) {
      if (x != "H" && x != "He" && x != "other" && solar.of(x) > 0) listed += solar.of(x);
    }
    return static_cast<float>(std::max(0.0, static_cast<double>(solar.Z) - listed));
  };
  // A type Ia set's species are elements of the solar table, and it lists every metal followed:
  // a misspelt or missing species would give the element no type Ia ejecta without a word.
  if (snia_set != nullptr) {
    for (const std::string& x : snia_set->species) {
      if (x == "H" || x == "He" || x == "other" || solar.of(x) >= 0) continue;
      std::string near;
      for (const std::string& known : solar.symbols) {
        if (lower(known) == lower(x)) near = " (did you mean " + known + "?)";
      }
      numeric::fail("the type Ia yield set " + snia_set->name + " (" + snia_set->file +
                    ") names the species " + text::quoted(x) +
                    ", which is no element of the solar table" + near);
    }
    for (const std::string& sym : symbols) {
      if (sym == "H" || sym == "He" || sym == "other" || snia_set->species_index(sym) >= 0) {
        continue;
      }
      std::string listed;
      for (const std::string& x : snia_set->species) {
        if (x != "other") listed += (listed.empty() ? "" : " ") + x;
      }
      numeric::fail("the element " + text::quoted(sym) + " is not in the type Ia yield set " +
                    snia_set->name + "; it has " + listed +
                    " (a metal that its supernovae do not make is listed with the mass 0)");
    }
  }
  // The solar metals of the listed elements, for a scaled-solar infall.
  for (const std::string& sym : symbols) {
    const int col = net != nullptr ? net->species_index(sym) : yields.index_of(sym);
    const int ia =
        snia_set != nullptr || (net != nullptr && sym == "other") ? 0 : snia.element_index(sym);
    const float sun = solar_of(sym);
    if (col < 0 || ia < 0 || sun < 0) {
      numeric::fail("the element " + text::quoted(sym) + " is not in the element tables" +
                    (net != nullptr ? " and the yield set " + net->name : std::string()) +
                    "; they have " + known + same_but_for_case(sym, net, yields));
    }
    for (const auto& other : set.symbols) {
      if (other == sym) numeric::fail("the element " + sym + " is asked for twice");
    }
    set.symbols.push_back(sym);
    set.column.push_back(col);
    float m_ia = 0;
    if (snia_set == nullptr && sym != "other") {
      m_ia = snia.mass[static_cast<std::size_t>(model)][static_cast<std::size_t>(ia)];
    } else if (snia_set == nullptr) {
      // The classic type Ia metals beyond those of the yield set's elements.
      const std::size_t mdl = static_cast<std::size_t>(model);
      double rest = snia.total[mdl];
      for (std::size_t k = 0; k < snia.symbols.size(); ++k) {
        const std::string& x = snia.symbols[k];
        if (x == "H" || x == "He" || net->species_index(x) >= 0) rest -= snia.mass[mdl][k];
      }
      m_ia = static_cast<float>(std::max(0.0, rest));
    }
    set.snia_mass.push_back(m_ia);
    set.solar.push_back(sun);
    float infall = 0;
    if (sym == "H") {
      infall = x_inf;
    } else if (sym == "He") {
      infall = y_inf;
    } else if (z_inf_given || net != nullptr) {
      // (With a yield set the elements make up the gas's metals, those of a primordial infall
      // too.)
      infall = static_cast<float>(static_cast<double>(z_inf) * sun / solar.Z);
    }
    set.infall.push_back(infall);
  }
  set.ejected.resize(ejecta.column[0].size());
  for (std::size_t k = 0; k < set.ejected.size(); ++k) {
    set.ejected[k] = static_cast<float>(static_cast<double>(ejecta.column[1][k]) +
                                        ejecta.column[2][k] + ejecta.column[3][k]);
  }
  if (snia_set != nullptr) {
    set.snia_masses = snia_masses(*snia_set, set.symbols);
    // "other" of the elements: the set's metals beyond the yield set's elements.
    for (std::size_t e = 0; e < set.size(); ++e) {
      if (set.symbols[e] != "other" || net == nullptr) continue;
      const std::size_t nz = snia_set->z.size(), ns = snia_set->species.size();
      std::vector<float>& m = set.snia_masses.mass[e];
      for (std::size_t iz = 0; iz < nz; ++iz) {
        double rest = 0;
        for (std::size_t k = 0; k < ns; ++k) {
          const std::string& x = snia_set->species[k];
          const bool listed = x == "H" || x == "He" || (x != "other" && net->species_index(x) >= 0);
          if (!listed) rest += snia_set->mass[iz * ns + k];
        }
        m[iz] = static_cast<float>(rest);
      }
    }
  } else {
    for (const float m : set.snia_mass) set.snia_masses.mass.push_back({m});
  }
  return set;
}

namespace {

// The series below stop when a term no longer changes the sum; they converge geometrically
// (ratio at most 1/2 where they are used), so this bound is never reached.
constexpr int series_terms = 400;

// DTD(d) from the log of the shape's integral: per_mass exp(log_shape(d) - log_norm).
double dtd_at(const SniaDelays& d, double log_norm, double delay) {
  return d.per_mass * std::exp(d.log_shape(delay) - log_norm);
}

}  // namespace

namespace snia {

// The kernel of each shape: with d = lo + u length (u in 0..1) the events are
// length [g_lo int (1-u) f(u) du + g_hi int u f(u) du], f the distribution along the range.
double exponential_weighted_events(const SniaDelays& d, double log_norm, double lo, double length,
                                   double g_lo, double g_hi) {
  const double hi = lo + length;
  const auto dtd = [&](double delay) { return dtd_at(d, log_norm, delay); };
  // f(u) = DTD(lo) e^(-q u), q = length / tau.
  const double q = length / d.params[0];
  if (q <= 1.0) {
    // With DTD(lo) e^(-q) = DTD(hi) and e^(-q u) = e^(-q) e^(q (1-u)): the moments of
    // e^(q v) against v and 1 - v, sum_k q^k / (k! (k+2)) and sum_k q^k / (k! (k+1) (k+2)).
    double term = 1.0, at_lo = 0, at_hi = 0;
    for (int k = 0; k < series_terms; ++k) {
      const double add_lo = term / (k + 2), add_hi = add_lo / (k + 1);
      at_lo += add_lo;
      at_hi += add_hi;
      if (add_lo <= 1e-17 * at_lo) break;
      term *= q / (k + 1);
    }
    return length * dtd(hi) * (g_lo * at_lo + g_hi * at_hi);
  }
  const double total = expm1_ratio(-q);  // int e^(-q u) du
  const double far = (total - std::exp(-q)) / q;
  return length * dtd(lo) * (g_lo * (total - far) + g_hi * far);
}

double power_law_weighted_events(const SniaDelays& d, double log_norm, double lo, double length,
                                 double g_lo, double g_hi) {
  const double hi = lo + length;
  const auto dtd = [&](double delay) { return dtd_at(d, log_norm, delay); };
  const double s = d.params[0];
  const double r = length / lo;            // f(u) = DTD(lo) (1 + u r)^s
  const double log_ratio = std::log1p(r);  // ln(hi / lo)
  if (s < 0) {
    if (r <= std::min(1.0, 10.0 / -s)) {
      // With DTD(lo) (1 + r)^s = DTD(hi), the Euler (Pfaff) transformation of the moments,
      //   int u^a (1 + u r)^s du = (1 + r)^s / (a+1) sum_k (-s)_k / (a+2)_k y^k, y = r / (1 + r),
      // gives int u f = DTD(hi) sum_k c_k and int (1-u) f = DTD(hi) sum_k (k+1) c_k with
      // c_k = (-s)_k y^k / (k+2)!: terms of one sign, falling by y <= 1/2 at least.
      const double y = r / (1.0 + r);
      double c = 0.5, at_lo = 0, at_hi = 0;
      for (int k = 0; k < series_terms; ++k) {
        at_hi += c;
        at_lo += (k + 1) * c;
        const double next = c * (k - s) * y / (k + 3);
        if (next <= c && (k + 2) * next <= 1e-17 * at_lo) break;
        c = next;
      }
      return length * dtd(hi) * (g_lo * at_lo + g_hi * at_hi);
    }
    // G(p) = int (1 + u r)^p du = ((1 + r)^(p+1) - 1) / ((p+1) r); int u (1 + u r)^s du =
    // (G(s+1) - G(s)) / r. Beyond the series' range the two differ by at least about 1/|s| of
    // G(s) (1/8 for s = -10 and r = 1): a digit lost at most.
    const auto moment = [&](double p) { return log_ratio * expm1_ratio((p + 1) * log_ratio) / r; };
    const double total = moment(s);
    const double far = (moment(s + 1) - total) / r;
    return length * dtd(lo) * (g_lo * (total - far) + g_hi * far);
  }
  if (r <= std::min(0.5, 5.0 / std::max(s, 1.0))) {
    // (1 + u r)^s = sum_k C(s, k) r^k u^k, whose first terms are positive and larger than the
    // rest: int u f = DTD(lo) sum_k C(s,k) r^k / (k+2), int (1-u) f = ... / ((k+1) (k+2)).
    double c = 1.0, at_lo = 0, at_hi = 0;
    for (int k = 0; k < series_terms; ++k) {
      const double add_hi = c / (k + 2), add_lo = add_hi / (k + 1);
      at_lo += add_lo;
      at_hi += add_hi;
      if (std::fabs(add_hi) <= 1e-17 * at_hi && k > s) break;
      c *= (s - k) * r / (k + 1);
      if (c == 0.0) break;
    }
    return length * dtd(lo) * (g_lo * at_lo + g_hi * at_hi);
  }
  // From the upper end, where a rising distribution is largest: d = hi (1 - v rho), rho =
  // length / hi, H(p) = int (1 - v rho)^p dv = (1 - (lo/hi)^(p+1)) / ((p+1) rho) and
  // int v (1 - v rho)^s dv = (H(s) - H(s+1)) / rho, v measured from hi.
  const double rho = length / hi;
  const auto moment = [&](double p) { return log_ratio * expm1_ratio(-(p + 1) * log_ratio) / rho; };
  const double total = moment(s);
  const double near_lo = (total - moment(s + 1)) / rho;
  return length * dtd(hi) * (g_lo * near_lo + g_hi * (total - near_lo));
}

}  // namespace snia

namespace {

// int_lo^(lo+length) g(d) DTD(d) dd for t_min <= lo, g linear with g(lo) = g_lo and
// g(lo + length) = g_hi: the events per unit mass formed that a linear weight over that range of
// delays takes, in closed form. With d = lo + u length (u in 0..1) it is
// length [g_lo int (1-u) f(u) du + g_hi int u f(u) du], f the distribution along the range. The
// distribution is evaluated at an end of the range in logarithms (per_mass exp(log_shape -
// log_norm)), which neither overflows nor underflows for any slope and t_min that matter; the
// two moments of f are done by a series with terms of one sign where the ends of the range are
// close (where the closed form would cancel) and by the closed form where they are far apart.
double weighted_events(const SniaDelays& d, double log_norm, double lo, double length, double g_lo,
                       double g_hi) {
  if (!(length > 0) || d.per_mass == 0.0f) return 0.0;
  return d.form().kernel.weighted_events(d, log_norm, lo, length, g_lo, g_hi);
}

// The delay-time distribution against one half of the hat of a grid time: weight 1 at the delay
// `peak` (the stars born at that grid time) falling linearly to 0 at the delay `end` (those born
// at the neighbouring grid time: later than `peak` for the earlier half of the hat, earlier for
// the later half), cut where the distribution starts. The ends are given, not made from a width,
// so that the weight at t_min, (t_min - end) / (peak - end), does not lose the short t_min to
// rounding.
double hat_half(const SniaDelays& d, double log_norm, double peak, double end) {
  const double t_min = d.t_min;
  const double width = std::fabs(end - peak);
  if (!(width > 0)) return 0.0;
  if (end > peak) {
    if (peak >= t_min) return weighted_events(d, log_norm, peak, width, 1.0, 0.0);
    const double length = end - t_min;
    if (!(length > 0)) return 0.0;
    return weighted_events(d, log_norm, t_min, length, length / width, 0.0);
  }
  if (end >= t_min) return weighted_events(d, log_norm, end, width, 0.0, 1.0);
  const double length = peak - t_min;
  if (!(length > 0)) return 0.0;
  return weighted_events(d, log_norm, t_min, length, (t_min - end) / width, 1.0);
}

}  // namespace

void snia_init(SniaRate& rate, const SniaDelays& d, std::int32_t n_t, float dt) {
  const std::size_t n = static_cast<std::size_t>(std::max(n_t, 0)) + 1;
  rate.delays = d;
  rate.dt = dt;
  rate.kernel_left.assign(n, 0.0);
  rate.kernel_right.assign(n, 0.0);
  const double log_norm = d.log_norm();
  for (std::size_t lag = 0; lag < n && dt > 0; ++lag) {
    const double lag_d = static_cast<double>(lag);
    const double peak = lag_d * rate.dt;
    rate.kernel_left[lag] = hat_half(d, log_norm, peak, (lag_d + 1.0) * rate.dt);
    rate.kernel_right[lag] = hat_half(d, log_norm, peak, (lag_d - 1.0) * rate.dt);
  }
}

void element_init(ElementRun& run, std::int32_t n_t, float dt) {
  const std::size_t n = static_cast<std::size_t>(std::max(n_t, 0)) + 1;
  snia_init(run.rate, run.set.snia, n_t, dt);
  const std::size_t ne = run.set.size();
  run.history.mass.assign(ne, std::vector<float>(n, 0.0f));
  run.history.abundance.assign(ne, std::vector<float>(n, 0.0f));
  run.history.ejecta.assign(ne, std::vector<float>(n, 0.0f));
  run.history.snia.assign(n, 0.0f);
  run.history.snii.assign(n, 0.0f);
}

float snia_rate_on_grid(const ModelState& s, const SniaRate& run, std::int32_t i) {
  const std::size_t n = static_cast<std::size_t>(i);
  if (n < 2) return 0.0f;
  double sum = 0;
  // The grid is uniform but for its first point (1e-20 for 0) and the last interval of a run
  // that ends between two multiples of dt, which is shorter. There the hats of the grid times
  // lie off the lags of the kernels, and the last two hats have a half as short as that
  // interval: their weights are made from the grid times themselves.
  const double last = static_cast<double>(s.t_arr[n]) - s.t_arr[n - 1];
  if (last < 0.999 * run.dt) {
    const SniaDelays& d = run.delays;
    const double log_norm = d.log_norm();
    const double t = s.t_arr[n];
    for (std::size_t j = 1; j <= n; ++j) {
      const double peak = t - s.t_arr[j];
      double weight = 0;
      if (j > 1) weight += hat_half(d, log_norm, peak, t - s.t_arr[j - 1]);
      if (j < n) weight += hat_half(d, log_norm, peak, t - s.t_arr[j + 1]);
      sum += static_cast<double>(s.sfr_arr[j]) * weight;
    }
    return static_cast<float>(sum);
  }
  // Grid time j lies (n - j) dt before t_arr(n); its hat reaches to the left (earlier) and to
  // the right (later) of it, but not before the first grid time or after the last.
  for (std::size_t j = 1; j <= n; ++j) {
    const std::size_t lag = n - j;
    double weight = 0;
    if (j > 1) weight += run.kernel_left[lag];
    if (j < n) weight += run.kernel_right[lag];
    sum += static_cast<double>(s.sfr_arr[j]) * weight;
  }
  return static_cast<float>(sum);
}

void snia_rate_by_age(const ModelState& s, const SniaRate& run, std::int32_t i,
                      std::span<const double> age_edges, std::span<double> out,
                      std::size_t stride) {
  const std::size_t n = static_cast<std::size_t>(i);
  if (n < 2) return;
  const std::size_t bins = age_edges.size() - 1;
  // The grid times from the latest: their ages grow, and so does their bin.
  std::size_t bin = 0;
  const auto bin_of = [&](double age) {
    while (bin + 1 < bins && !(age < age_edges[bin + 1])) ++bin;
    return bin;
  };
  const double last = static_cast<double>(s.t_arr[n]) - s.t_arr[n - 1];
  const bool uneven = last < 0.999 * run.dt;
  const SniaDelays& d = run.delays;
  const double log_norm = uneven ? d.log_norm() : 0.0;
  const double t = s.t_arr[n];
  for (std::size_t j = n; j >= 1; --j) {
    double weight = 0;
    if (uneven) {
      const double peak = t - s.t_arr[j];
      if (j > 1) weight += hat_half(d, log_norm, peak, t - s.t_arr[j - 1]);
      if (j < n) weight += hat_half(d, log_norm, peak, t - s.t_arr[j + 1]);
    } else {
      const std::size_t lag = n - j;
      if (j > 1) weight += run.kernel_left[lag];
      if (j < n) weight += run.kernel_right[lag];
    }
    out[bin_of(t - s.t_arr[j]) * stride] += static_cast<double>(s.sfr_arr[j]) * weight;
  }
}

}  // namespace tavolin::galaxy
