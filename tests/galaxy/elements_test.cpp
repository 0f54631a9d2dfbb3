// The elements as tracers: the delay-time distribution of type Ia supernovae against its
// normalisation, the element set with its infall and solar fractions, and the refusal of
// elements the tables do not have.
#include "galaxy/elements.hpp"

#include <gtest/gtest.h>

#include <cmath>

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

TEST(SniaDelays, AddUpToTheEventsPerUnitMassOverAHubbleTime) {
  for (const float slope : {-1.12f, -1.0f, -0.5f}) {
    galaxy::SniaDelays d;
    d.slope = slope;
    // The distribution on a fine logarithmic grid (trapezoids), from t_min to t_hubble.
    const int n = 200000;
    const double a = std::log(static_cast<double>(d.t_min));
    const double b = std::log(static_cast<double>(d.t_hubble));
    double sum = 0;
    for (int k = 0; k <= n; ++k) {
      const double x = std::exp(a + (b - a) * k / n);
      const double weight = (k == 0 || k == n) ? 0.5 : 1.0;
      sum += weight * d.at(x) * x;  // d(delay) = delay d(log delay)
    }
    sum *= (b - a) / n;
    EXPECT_NEAR(sum, d.per_mass, 1e-6 * d.per_mass) << "slope " << slope;
    EXPECT_EQ(d.at(0.99 * d.t_min), 0.0);
    EXPECT_GT(d.at(d.t_min), 0.0);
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
