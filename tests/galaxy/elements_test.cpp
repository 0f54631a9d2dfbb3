// The elements as tracers: the delay-time distribution of type Ia supernovae against its
// normalisation, the type Ia rate on the grid against the closed-form convolution of a stored
// star formation history (the last grid time of a grid that ends between multiples of dt
// included) and its events against the closed-form count, the element set with its infall and
// solar fractions, and the refusal of elements the tables do not have.
#include "galaxy/elements.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "galaxy/model_state.hpp"
#include "support/helpers.hpp"

namespace {

namespace galaxy = tavolin::galaxy;
namespace stars = tavolin::stars;
using tavolin::test::shipped;

struct Tables {
  stars::EjectaTable ejecta = stars::load_ejecta_table(shipped("r.dat"));
  stars::ElementYields yields =
      stars::load_element_yields(shipped("elements_massive_agb.dat"), ejecta);
  stars::SniaYields snia = stars::load_snia_yields(shipped("elements_snia.dat"));
  stars::SolarComposition solar = stars::load_solar_composition(shipped("solar_abundances.dat"));
};

const Tables& tables() {
  static const Tables t;
  return t;
}

const std::size_t exponential_shape = *galaxy::snia_shape_index("exponential");

galaxy::SniaDelays power_law(float slope, float t_min) {
  galaxy::SniaDelays d;
  d.shape = *galaxy::snia_shape_index("power_law");
  d.params[0] = slope;
  d.t_min = t_min;
  return d;
}

galaxy::SniaDelays exponential(float tau, float t_min) {
  galaxy::SniaDelays d;
  d.shape = exponential_shape;
  d.params[0] = tau;
  d.t_min = t_min;
  return d;
}

std::string name_of(const galaxy::SniaDelays& d) {
  std::ostringstream name;
  name << d.form().params[0].name << " " << d.params[0];
  name << ", t_min " << d.t_min;
  return name.str();
}

// The distributions of the tests: the power law at slopes from shallow to steep and the
// exponential at short and long e-folding times, each from minimum delays far below the grid
// spacing of the tests (1/256 Gyr) and from one between grid times.
std::vector<galaxy::SniaDelays> distributions() {
  std::vector<galaxy::SniaDelays> all;
  for (const float t_min : {1e-10f, 1e-6f, 0.04f}) {
    for (const float slope : {-0.5f, -1.0f, -1.12f, -2.0f, -10.0f}) {
      all.push_back(power_law(slope, t_min));
    }
    for (const float tau : {0.1f, 1.5f, 10.0f}) all.push_back(exponential(tau, t_min));
  }
  return all;
}

// The distribution's integrals in closed form, in long double, written here from the formulas:
// P_k(x) = int_t_min^x d^k shape(d) dd (shape d^slope or exp(-(d - t_min)/tau)), and the events
// per unit mass formed with delays up to x, F(x) = per_mass P_0(x) / P_0(t_hubble), with its
// integrals F1(x) = int_0^x F and F2(x) = int_0^x F1.
struct Closed {
  explicit Closed(const galaxy::SniaDelays& delays) : d(delays), norm(moment(0, d.t_hubble)) {}
  galaxy::SniaDelays d;
  long double norm;
  long double moment(int k, long double x) const {
    const long double t_min = d.t_min;
    if (d.shape == exponential_shape) {
      const long double tau = d.params[0];
      const long double e = std::exp(-(x - t_min) / tau);
      if (k == 0) return tau * (1 - e);
      if (k == 1) return tau * (t_min + tau) - tau * e * (x + tau);
      return tau * (t_min * t_min + 2 * tau * t_min + 2 * tau * tau) -
             tau * e * (x * x + 2 * tau * x + 2 * tau * tau);
    }
    const long double q = static_cast<long double>(d.params[0]) + k + 1;
    return q == 0 ? std::log(x / t_min) : (std::pow(x, q) - std::pow(t_min, q)) / q;
  }
  long double scale() const { return d.per_mass / norm; }
  long double F(long double x) const { return x <= d.t_min ? 0 : scale() * moment(0, x); }
  long double F1(long double x) const {
    return x <= d.t_min ? 0 : scale() * (x * moment(0, x) - moment(1, x));
  }
  long double F2(long double x) const {
    return x <= d.t_min
               ? 0
               : scale() * (x * x * moment(0, x) - 2 * x * moment(1, x) + moment(2, x)) / 2;
  }
};

TEST(SniaDelays, AddUpToTheEventsPerUnitMassOverAHubbleTime) {
  for (const galaxy::SniaDelays& d : distributions()) {
    // The distribution on a fine logarithmic grid (trapezoids), from t_min to t_hubble.
    const int n = 200000;
    const double a = std::log(static_cast<double>(d.t_min));
    const double b = std::log(static_cast<double>(d.t_hubble));
    double sum = 0;
    for (int k = 0; k <= n; ++k) {
      // (the first point at t_min itself, which its logarithm's exponential may miss)
      const double x = k == 0 ? d.t_min : std::exp(a + (b - a) * k / n);
      const double weight = (k == 0 || k == n) ? 0.5 : 1.0;
      sum += weight * d.at(x) * x;  // d(delay) = delay d(log delay)
    }
    sum *= (b - a) / n;
    EXPECT_NEAR(sum, d.per_mass, 1e-6 * d.per_mass) << name_of(d);
    EXPECT_EQ(d.at(0.99 * d.t_min), 0.0);
    EXPECT_GT(d.at(d.t_min), 0.0);
  }
}

TEST(SniaDelays, TheirAmplitudeAndValueInClosedFormWithoutOverflow) {
  // Power law: A = per_mass (s + 1) / (t_hubble^(s+1) - t_min^(s+1)); exponential:
  // A = per_mass / (tau (1 - exp(-(t_hubble - t_min) / tau))).
  for (const float slope : {-0.5f, -1.12f, -2.0f, 0.5f}) {
    const galaxy::SniaDelays d = power_law(slope, 0.04f);
    const double p = static_cast<double>(slope) + 1.0;
    const double a = d.per_mass * p / (std::pow(13.7f, p) - std::pow(0.04f, p));
    EXPECT_NEAR(d.amplitude() / a, 1.0, 1e-14) << slope;
    EXPECT_NEAR(d.at(2.5) / (a * std::pow(2.5, static_cast<double>(slope))), 1.0, 1e-14);
  }
  const double t_hubble = 13.7f, t_min = 0.04f;
  EXPECT_NEAR(power_law(-1.0f, 0.04f).amplitude() / (1.3e-3f / std::log(t_hubble / t_min)), 1.0,
              1e-14);
  for (const float tau : {0.1f, 1.5f, 10.0f}) {
    const galaxy::SniaDelays d = exponential(tau, 0.04f);
    const double a = d.per_mass / (tau * (1.0 - std::exp(-(t_hubble - t_min) / tau)));
    EXPECT_NEAR(d.amplitude() / a, 1.0, 1e-14) << tau;
    EXPECT_NEAR(d.at(t_min + 0.3) / (a * std::exp(-0.3 / tau)), 1.0, 1e-14) << tau;
  }
  // The slope -10 from t_min = 1e-38 Gyr: t_min^-9 is beyond a double, the distribution at t_min
  // is not, 9 per_mass / t_min (1 - (t_min / t_hubble)^9 to a double's precision).
  const galaxy::SniaDelays steep = power_law(-10.0f, 1e-38f);
  EXPECT_NEAR(steep.at(steep.t_min) / (9.0 * steep.per_mass / steep.t_min), 1.0, 1e-12);
  EXPECT_NEAR(steep.at(2 * steep.t_min) / (9.0 * steep.per_mass / steep.t_min / 1024), 1.0, 1e-12);
}

// A model state with n grid times 1/256 Gyr apart (the first at 1e-20 for 0, as a run makes it),
// the last interval `last` of that long, and the star formation rate `sfr` at every grid time.
struct Grid {
  static constexpr float dt = 1.0f / 256;
  galaxy::ModelParams p;
  galaxy::ModelState s{p, galaxy::StellarTables{}};
  galaxy::ElementRun run;
  Grid(const galaxy::SniaDelays& d, int n, float last, const std::vector<float>& sfr) {
    s.n_t = n;
    galaxy::glob_init(s);
    s.t_arr[1] = 1e-20f;
    for (int i = 2; i <= n; ++i) s.t_arr[k(i)] = static_cast<float>(i - 1) * dt;
    s.t_arr[k(n)] = s.t_arr[k(n - 1)] + last * dt;
    for (int i = 1; i <= n; ++i) s.sfr_arr[k(i)] = sfr[k(i)];
    run.set.snia = d;
    galaxy::element_init(run, n, dt);
  }
  static std::size_t k(int i) { return static_cast<std::size_t>(i); }
  float t(int i) const { return s.t_arr[k(i)]; }
  float rate(int i) const { return galaxy::snia_rate_on_grid(s, run.rate, i); }
  // The rate and the events by t_arr(i) of the stored history, linear between grid times, in
  // closed form: with psi written as psi(t_1) from t_1 on plus ramps kappa_j (tau - t_j)
  // starting at the grid times, kappa_j the change of its slope at t_j,
  //   R(t) = psi(t_1) F(t - t_1) + sum_j kappa_j F1(t - t_j),
  //   N(t) = psi(t_1) F1(t - t_1) + sum_j kappa_j F2(t - t_j).
  // The ramps cancel where the rate is small against its terms (long after a burst, with a
  // steep distribution): `scale`, the sum of the rate's terms' sizes, says how far the closed
  // form is good (to some 1e-18 of it).
  struct Truth {
    long double rate = 0, events = 0, scale = 0;
  };
  Truth truth(const Closed& c, int i) const {
    const auto slope = [&](int j) {
      if (j < 1 || j >= s.n_t) return 0.0L;
      return (static_cast<long double>(s.sfr_arr[k(j + 1)]) - s.sfr_arr[k(j)]) /
             (static_cast<long double>(t(j + 1)) - t(j));
    };
    const long double at = t(i);
    Truth r;
    r.rate = s.sfr_arr[1] * c.F(at - t(1));
    r.events = s.sfr_arr[1] * c.F1(at - t(1));
    r.scale = std::fabs(r.rate);
    for (int j = 1; j < i; ++j) {
      const long double kappa = slope(j) - slope(j - 1);
      if (kappa == 0) continue;
      const long double term = kappa * c.F1(at - t(j));
      r.rate += term;
      r.scale += std::fabs(term);
      r.events += kappa * c.F2(at - t(j));
    }
    return r;
  }
};

// Star formation histories of the tests on n grid times: a burst over grid times 20..60, a
// constant rate from grid time 2 on (rising from 0 at the first), the same from the first grid
// time on, and a rate that varies on every step.
std::vector<std::pair<std::string, std::vector<float>>> histories(int n) {
  std::vector<float> burst(static_cast<std::size_t>(n) + 1), later(burst), from_start(burst),
      varying(burst);
  for (int i = 1; i <= n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    burst[k] = i >= 20 && i <= 60 ? 1.0f : 0.0f;
    later[k] = i >= 2 ? 1.0f : 0.0f;
    from_start[k] = 1.0f;
    varying[k] = static_cast<float>(1.0 + 0.8 * std::sin(0.37 * i) * std::exp(-0.002 * i));
  }
  return {{"burst", burst},
          {"constant from the second grid time", later},
          {"constant from the first grid time", from_start},
          {"varying", varying}};
}

TEST(TypeIaRate, IsTheConvolutionOfTheStoredHistoryAtEveryGridTimeTheLastShorterIncluded) {
  // 200 grid times, the last a third of a step after its predecessor; the rate of every history
  // and distribution at every grid time against the closed form, to the 32-bit rounding of the
  // stored rate where the closed form is good to better than that, and within the closed form's
  // own precision elsewhere; where no delay reaches t_min yet, the rate is 0.
  const int n = 200;
  for (const auto& [history, sfr] : histories(n)) {
    for (const galaxy::SniaDelays& d : distributions()) {
      SCOPED_TRACE(history + ", " + name_of(d));
      const Grid g(d, n, 0.34f, sfr);
      const Closed c{d};
      double worst = 0;
      int worst_at = 0, relative = 0;
      for (int i = 1; i <= n; ++i) {
        const Grid::Truth want = g.truth(c, i);
        const float got = g.rate(i);
        if (want.scale == 0) {
          EXPECT_EQ(got, 0.0f) << "grid time " << i;
        } else if (std::fabs(want.rate) >= 1e-9 * want.scale) {
          ++relative;
          const double deviation = std::fabs(static_cast<double>(got / want.rate - 1));
          if (deviation > worst) worst = deviation, worst_at = i;
        } else {
          EXPECT_LE(std::fabs(got - want.rate), 1e-15 * want.scale) << "grid time " << i;
        }
      }
      EXPECT_LT(worst, 2e-7) << "worst at grid time " << worst_at;
      // Nearly all grid times held to the rounding (after a burst, steep distributions fall
      // below the closed form's precision), the last one, nearer its predecessor than dt, too.
      EXPECT_GE(relative, history == "burst" ? 40 : n - 12);
      const Grid::Truth last = g.truth(c, n);
      if (std::fabs(last.rate) >= 1e-9 * last.scale) {
        EXPECT_NEAR(g.rate(n) / last.rate, 1.0, 2e-7);
      }
    }
  }
}

TEST(TypeIaRate, TheEventsOfABurstAndOfAConstantRateAreTheClosedFormCount) {
  // The events the run books, the rate linear over each step (the trapezoids of the grid
  // values), against the closed-form count N(t_fin), 1000 grid times, the last interval shorter.
  // For a history that starts at 0 the hats of the grid times are whole and the events of every
  // star are booked wherever its delays fall, within one step or across many; a history already
  // forming stars at the first grid time would have the prompt events of its first step booked
  // by half, the rate rising from 0 at t_arr(1) over that step.
  const int n = 1000;
  for (const auto& [history, sfr] : histories(n)) {
    if (history != "burst" && history != "constant from the second grid time") continue;
    for (const galaxy::SniaDelays& d : distributions()) {
      const Grid g(d, n, 0.37f, sfr);
      double events = 0;
      float before = g.rate(1);
      for (int i = 2; i <= n; ++i) {
        const float now = g.rate(i);
        events += 0.5 * (static_cast<double>(g.t(i)) - g.t(i - 1)) * (before + now);
        before = now;
      }
      const long double want = g.truth(Closed{d}, n).events;
      EXPECT_NEAR(static_cast<double>(events / want), 1.0, 1e-6) << history << ", " << name_of(d);
    }
  }
}

TEST(TypeIaRate, OfABurstWithTheExponentialDistributionFallsAsItsExponential) {
  // One grid time's hat of star formation (mass dt) at tau_0: once its stars' delays all exceed
  // t_min, R(t) = A dt exp(-(t - tau_0 - t_min) / tau) 2 (cosh q - 1) / q^2, q = dt / tau, the
  // hat's own spread of the exponential.
  const int n = 600, at = 50;
  std::vector<float> sfr(n + 1, 0.0f);
  sfr[at] = 1.0f;
  for (const float tau : {0.1f, 1.5f, 10.0f}) {
    for (const float t_min : {1e-6f, 0.04f}) {
      const galaxy::SniaDelays d = exponential(tau, t_min);
      const Grid g(d, n, 1.0f, sfr);
      const double a = d.amplitude(), dt = Grid::dt, q = dt / tau;
      const double spread = 2.0 * (std::cosh(q) - 1.0) / (q * q);
      for (const int i : {at + 2, at + 12, at + 100, n}) {
        const double delay = static_cast<double>(g.t(i)) - g.t(at);
        if (delay - dt < t_min) continue;
        const double want = a * dt * std::exp(-(delay - t_min) / tau) * spread;
        EXPECT_NEAR(g.rate(i) / want, 1.0, 2e-7)
            << "tau " << tau << ", t_min " << t_min << ", " << i;
      }
    }
  }
}

// The exponential distribution of e-folding time tau from t_min, sampled at n points from 0 to
// t_hubble as a table, with a point at t_min where it starts (0 below t_min).
galaxy::SniaDelays tabulated_exponential(float tau, float t_min, int n) {
  galaxy::SniaDelays d = exponential(tau, t_min);
  for (int k = 0; k < n; ++k) {
    const double t = 13.7 * k / (n - 1);
    if (d.table_t.size() > 0 && d.table_t.back() < t_min && t > t_min) {
      d.table_t.push_back(t_min);
      d.table_dtd.push_back(1.0f);
    }
    d.table_t.push_back(static_cast<float>(t));
    d.table_dtd.push_back(t < t_min ? 0.0f : static_cast<float>(std::exp(-(t - t_min) / tau)));
  }
  galaxy::check_snia_table(d.table_t, d.table_dtd, d.t_min, d.t_hubble);
  return d;
}

TEST(TypeIaRate, OfATableSamplingTheExponentialIsTheExponentials) {
  // 4000 points, 3.4e-3 Gyr apart: linear between them the table is the exponential to
  // h^2 / (8 tau^2), some 1e-6 for tau = 1.5 Gyr, and so are its normalisation and the rate of
  // every history at every grid time (1e-5 allowed, also for the rounding of the points to
  // float). Below t_min the distribution is 0 whatever the table says.
  const int n = 300;
  const galaxy::SniaDelays want = exponential(1.5f, 0.04f);
  const galaxy::SniaDelays table = tabulated_exponential(1.5f, 0.04f, 4000);
  EXPECT_EQ(table.form().name, "table");
  EXPECT_NEAR(table.amplitude() / want.amplitude(), 1.0, 1e-5);
  EXPECT_NEAR(table.at(2.0) / want.at(2.0), 1.0, 1e-5);
  EXPECT_EQ(table.at(14.0), 0.0);
  for (const auto& [history, sfr] : histories(n)) {
    const Grid g(want, n, 0.34f, sfr), t(table, n, 0.34f, sfr);
    for (int i = 1; i <= n; ++i) {
      if (g.rate(i) == 0.0f) {
        EXPECT_LE(t.rate(i), 1e-6f * g.rate(n)) << history << ", grid time " << i;
      } else {
        EXPECT_NEAR(t.rate(i) / g.rate(i), 1.0, 1e-5) << history << ", grid time " << i;
      }
    }
  }
}

TEST(SniaDelays, ATableThatIsNoDistributionIsRefused) {
  const std::string in = "tavolin: the table of the delay-time distribution: ";
  const struct {
    std::vector<float> t, dtd;
    std::string message;
  } cases[] = {
      {{0.1f, 0.5f, 0.3f}, {1, 1, 1}, "the times must increase: 0.3 Gyr follows 0.5 Gyr\n"},
      {{0.1f, 0.5f, 0.5f}, {1, 1, 1}, "the times must increase: 0.5 Gyr follows 0.5 Gyr\n"},
      {{0.1f, 0.5f},
       {1, -0.25f},
       "the value -0.25 at 0.5 Gyr must be a finite number of 0 or more\n"},
      {{0.1f, 0.5f}, {1, NAN}, "the value nan at 0.5 Gyr must be a finite number of 0 or more\n"},
      {{0.1f, 0.5f},
       {0, 0},
       "it has no events between the shortest delay, 0.04 Gyr, and the "
       "Hubble time, 13.7 Gyr\n"},
      // All of it before the shortest delay.
      {{0.0f, 0.03f},
       {1, 1},
       "it has no events between the shortest delay, 0.04 Gyr, and the "
       "Hubble time, 13.7 Gyr\n"},
      {{0.1f}, {1}, "it needs two points at least, not 1\n"},
      {{0.1f, 0.5f}, {1}, "2 times but 1 values\n"},
  };
  for (const auto& c : cases) {
    tavolin::test::expect_error([&] { galaxy::check_snia_table(c.t, c.dtd, 0.04f, 13.7f); }, "",
                                in + c.message);
  }
}

TEST(ElementSet, PrimordialOrScaledSolarInfallAndTheSolarReference) {
  const Tables& t = tables();
  const std::vector<std::string> symbols = {"H", "O", "Fe"};
  const galaxy::ElementSet primordial = galaxy::make_element_set(
      symbols, t.yields, t.snia, t.solar, t.ejecta, false, 0.77f, 0.23f, 1e-7f, {});
  EXPECT_EQ(primordial.infall, (std::vector<float>{0.77f, 0.0f, 0.0f}));
  EXPECT_EQ(primordial.solar, (std::vector<float>{0.7381f, 5.738541e-03f, 1.293249e-03f}));
  // W7: 0.143 solar masses of oxygen and 0.749 of iron per event.
  EXPECT_EQ(primordial.snia_mass, (std::vector<float>{0.0f, 1.430000e-01f, 7.490300e-01f}));
  // Z_inf given: the metals in their solar proportions, Z_inf x X_sun / Z_sun.
  const galaxy::ElementSet scaled = galaxy::make_element_set(
      symbols, t.yields, t.snia, t.solar, t.ejecta, true, 0.7f, 0.28f, 0.02f, {});
  EXPECT_EQ(scaled.infall[0], 0.7f);
  EXPECT_EQ(scaled.infall[1],
            static_cast<float>(static_cast<double>(0.02f) * 5.738541e-03f / 0.0134f));
  EXPECT_EQ(scaled.infall[2],
            static_cast<float>(static_cast<double>(0.02f) * 1.293249e-03f / 0.0134f));
  // The whole fraction each mass returns, for the elements a mass does not give.
  EXPECT_EQ(scaled.ejected[0],
            static_cast<float>(static_cast<double>(0.291792f) + 0.135852f + 0.008302f));
}

TEST(ElementSet, AnElementTheTablesDoNotHaveIsRefused) {
  const Tables& t = tables();
  for (const auto& [symbols, message] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"O", "Ti"},
            "tavolin: the element \"Ti\" is not in the element tables; they have H He C N O Ne Na "
            "Mg "
            "Al Si S Ca Fe\n"},
           // A symbol of any length is cut in the message, which stays one short line.
           {{std::string(100000, 'X')},
            "tavolin: the element \"" + std::string(40, 'X') +
                "...\" (100000 characters) is not in the element tables; they have H He C N O Ne "
                "Na Mg Al Si S Ca Fe\n"},
           // A symbol of the tables but for its case is named as the tables write it.
           {{"fe"},
            "tavolin: the element \"fe\" is not in the element tables; they have H He C N O Ne "
            "Na Mg Al Si S Ca Fe (did you mean Fe?)\n"},
           {{"MG"},
            "tavolin: the element \"MG\" is not in the element tables; they have H He C N O Ne "
            "Na Mg Al Si S Ca Fe (did you mean Mg?)\n"},
           {{"Fe", "Fe"}, "tavolin: the element Fe is asked for twice\n"}}) {
    tavolin::test::expect_error(
        [&] {
          galaxy::make_element_set(symbols, t.yields, t.snia, t.solar, t.ejecta, false, 0.77f,
                                   0.23f, 1e-7f, {});
        },
        "", message);
  }
}

}  // namespace
