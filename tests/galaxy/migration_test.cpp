// The migration kernels: rows that sum to 1 for every form, the Gaussian's spread of a burst
// against its closed form (variance sigma^2 + dR^2/12 over rings, mean radius kept, the power of
// the age), the sudden form's share still at home, the table's interpolation in age, kernels
// built from a sample of stars, and the refusals by their text.
#include "galaxy/migration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/helpers.hpp"

namespace {

namespace galaxy = tavolin::galaxy;
using galaxy::MigrationKernel;
using galaxy::RingEdges;
using tavolin::test::error_of;

RingEdges even_rings(double r_max, std::size_t n) {
  std::vector<double> e(n + 1);
  for (std::size_t k = 0; k <= n; ++k) e[k] = r_max * static_cast<double>(k) / n;
  return galaxy::ring_edges(e);
}

std::vector<double> row(const MigrationKernel& k, std::size_t q, double age) {
  std::vector<double> p(k.size());
  k.row(q, age, 0, k.size(), p);
  return p;
}

// Mean and variance of the ring centres under a row.
std::pair<double, double> moments(const MigrationKernel& k, const std::vector<double>& p) {
  double m = 0, m2 = 0;
  for (std::size_t j = 0; j < p.size(); ++j) {
    m += p[j] * k.rings().centre(j);
    m2 += p[j] * k.rings().centre(j) * k.rings().centre(j);
  }
  return {m, m2 - m * m};
}

TEST(Migration, EveryRowOfEveryFormSumsToOne) {
  const RingEdges rings = even_rings(20, 40);
  std::vector<double> ages = {0, 3};
  std::vector<double> table(2 * 40 * 40, 0.0);
  for (std::size_t q = 0; q < 40; ++q) {
    table[q * 40 + q] = 2;                     // at age 0: stay (counts, not yet normalised)
    table[(40 + q) * 40 + (q + 7) % 40] = 1;   // at age 3: seven rings on
    table[(40 + q) * 40 + (q + 39) % 40] = 3;  // and one back
  }
  const MigrationKernel kernels[] = {
      MigrationKernel::identity(rings),
      MigrationKernel::gaussian(rings, 3.6, 0.5, 0.0),
      MigrationKernel::gaussian(rings, 1.35, 0.33, 0.61),
      MigrationKernel::sudden(rings, 2.0, 0.5, 6.0),
      MigrationKernel::table(rings, ages, table),
  };
  for (const MigrationKernel& k : kernels) {
    for (const std::size_t q : {0u, 1u, 20u, 39u}) {
      for (const double age : {0.0, 0.01, 1.5, 8.0, 13.0}) {
        const std::vector<double> p = row(k, q, age);
        double sum = 0;
        for (const double v : p) {
          EXPECT_GE(v, 0.0);
          sum += v;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12)
            << "form " << static_cast<int>(k.form()) << " q " << q << " age " << age;
      }
    }
  }
}

// A burst in one ring, sigma >= 2 dR and 4 sigma from the edges: its stars' variance over rings
// is sigma^2 + dR^2/12 (the binning's own share), their mean stays at the birth radius, and the
// variance grows as age^(2 alpha).
TEST(Migration, GaussianSpreadsABurstAsItsClosedFormSays) {
  const RingEdges rings = even_rings(20, 200);  // dR = 0.1 kpc
  const double dR = 0.1, alpha = 0.33, beta = 0.61;
  const MigrationKernel k = MigrationKernel::gaussian(rings, 1.35, alpha, beta);
  const std::size_t q = 80;  // 8.05 kpc
  const double rb = rings.centre(q);
  double previous_var = 0, previous_age = 0;
  for (const double age : {2.0, 4.0, 8.0, 12.0}) {
    const double sigma = 1.35 * std::pow(age / 8, alpha) * std::pow(rb / 8, beta);
    ASSERT_GE(sigma, 2 * dR);
    ASSERT_LE(rb + 4 * sigma, 20.0);
    EXPECT_DOUBLE_EQ(k.sigma(q, age), sigma);
    const auto [mean, var] = moments(k, row(k, q, age));
    EXPECT_NEAR(var, sigma * sigma + dR * dR / 12, 0.01 * var) << age;
    EXPECT_LT(std::abs(mean - rb), 0.01 * dR) << age;
    const double spread = var - dR * dR / 12;
    if (previous_age > 0) {
      const double slope = std::log(spread / previous_var) / std::log(age / previous_age);
      EXPECT_NEAR(slope, 2 * alpha, 0.01 * 2 * alpha) << age;
    }
    previous_var = spread;
    previous_age = age;
  }
}

TEST(Migration, GaussianTruncatedAtTheEdgesKeepsItsStarsInTheDisc) {
  const RingEdges rings = even_rings(10, 10);
  const MigrationKernel k = MigrationKernel::gaussian(rings, 4.0, 0.5, 0.0);
  // Born in the innermost ring: the half of the Gaussian below 0 comes back by renormalisation,
  // so the ring's share is its annulus's integral over that of the disc.
  const std::vector<double> p = row(k, 0, 8.0);
  const double c = 0.5, s = 4.0;
  const auto cdf = [&](double r) { return 0.5 * std::erfc(-(r - c) / (s * std::sqrt(2.0))); };
  EXPECT_NEAR(p[0], (cdf(1) - cdf(0)) / (cdf(10) - cdf(0)), 1e-14);
  EXPECT_NEAR(p[9], (cdf(10) - cdf(9)) / (cdf(10) - cdf(0)), 1e-14);
  // At age 0 the width is 0: every star at home.
  EXPECT_EQ(row(k, 3, 0.0), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(Migration, SuddenJumpsLeaveTheRestAtHome) {
  const RingEdges rings = even_rings(20, 40);
  const MigrationKernel sudden = MigrationKernel::sudden(rings, 2.0, 0.0, 6.0);
  const MigrationKernel jump = MigrationKernel::gaussian(rings, 2.0, 0.0, 0.0);
  for (const double age : {1.5, 3.0, 9.0}) {
    const double moved = std::min(age / 6.0, 1.0);
    const std::vector<double> p = row(sudden, 16, age), g = row(jump, 16, age);
    for (std::size_t j = 0; j < p.size(); ++j) {
      EXPECT_NEAR(p[j], moved * g[j] + (j == 16 ? 1 - moved : 0.0), 1e-15) << age << " " << j;
    }
  }
}

TEST(Migration, TableIsLinearInAgeAndHeldOutsideItsAges) {
  const RingEdges rings = even_rings(3, 3);
  // From ring 0: at 1 Gyr all stay, at 3 Gyr all in ring 2; the other rows stay.
  std::vector<double> p(2 * 9, 0.0);
  for (std::size_t a = 0; a < 2; ++a) {
    p[a * 9 + 4] = 1;
    p[a * 9 + 8] = 1;
  }
  p[0] = 1;
  p[9 + 2] = 4;  // normalised to 1
  const MigrationKernel k = MigrationKernel::table(rings, {1, 3}, p);
  EXPECT_EQ(row(k, 0, 0.5), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(row(k, 0, 2.5), (std::vector<double>{0.25, 0, 0.75}));
  EXPECT_EQ(row(k, 0, 7.0), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(row(k, 1, 2.0), (std::vector<double>{0, 1, 0}));
  // A part of a row: rings 1 and 2 only.
  std::vector<double> part(2);
  k.row(0, 2.0, 1, 3, part);
  EXPECT_EQ(part, (std::vector<double>{0, 0.5}));
}

TEST(Migration, SampleCountsStarsByBirthRingAgeAndFinalRing) {
  const RingEdges rings = even_rings(4, 4);
  const double t_obs = 10;
  // Ring 0, ages in (0, 5): three stars stay, one goes to ring 3. Ring 1, ages in (5, 10): all
  // to ring 2. A star found beyond the disc is left out. Ring 2 has no stars at all.
  const std::vector<double> r_birth = {0.5, 0.2, 0.9, 0.1, 1.5, 1.2, 1.1};
  const std::vector<double> t_birth = {9, 8, 7, 6, 2, 1, 3};
  const std::vector<double> r_final = {0.5, 0.4, 0.3, 3.5, 2.5, 2.1, 9.0};
  const MigrationKernel k =
      MigrationKernel::from_sample(rings, r_birth, t_birth, r_final, t_obs, {0, 5, 10});
  EXPECT_EQ(k.form(), MigrationKernel::Form::table);
  EXPECT_EQ(row(k, 0, 2.5), (std::vector<double>{0.75, 0, 0, 0.25}));
  // Ring 0's old bin has no stars: the young bin's row serves.
  EXPECT_EQ(row(k, 0, 7.5), (std::vector<double>{0.75, 0, 0, 0.25}));
  EXPECT_EQ(row(k, 1, 7.5), (std::vector<double>{0, 0, 1, 0}));
  EXPECT_EQ(row(k, 1, 2.5), (std::vector<double>{0, 0, 1, 0}));
  EXPECT_EQ(row(k, 2, 5.0), (std::vector<double>{0, 0, 1, 0}));
}

TEST(Migration, RefusalsNameTheValue) {
  const RingEdges rings = even_rings(4, 4);
  const std::vector<double> one = {1.0};
  const struct {
    const char* name;
    std::function<void()> make;
    std::string message;
  } cases[] = {
      {"one edge", [] { galaxy::ring_edges({1.0}); },
       "ring edges: 1 edges given; a disc needs two or more (one ring between each two)"},
      {"negative first edge",
       [] {
         galaxy::ring_edges({-1.0, 2.0});
       },
       "ring edges: edge 0 = -1: the first edge must be 0 or more"},
      {"descending",
       [] {
         galaxy::ring_edges({0.0, 3.0, 2.5});
       },
       "ring edges: edge 2 = 2.5 does not lie beyond edge 1 = 3: the edges must ascend"},
      {"infinite edge",
       [] {
         galaxy::ring_edges({0.0, INFINITY});
       },
       "ring edges: edge 1 = inf: the edges must be finite radii in kpc"},
      {"negative sigma8", [&] { MigrationKernel::gaussian(rings, -1, 0.5, 0); },
       "migration: sigma8 = -1: the width at 8 Gyr and 8 kpc must be 0 kpc or more"},
      {"nan alpha", [&] { MigrationKernel::gaussian(rings, 1, NAN, 0); },
       "migration: alpha = nan: the power of the age must be 0 or more"},
      {"infinite beta", [&] { MigrationKernel::gaussian(rings, 1, 0.5, INFINITY); },
       "migration: beta = inf: the power of the birth radius must be a finite number"},
      {"no t_mix", [&] { MigrationKernel::sudden(rings, 1, 0, 0); },
       "migration: t_mix = 0: the ages over which stars jump must reach a finite time above 0 "
       "Gyr"},
      {"table size", [&] { MigrationKernel::table(rings, {0.0}, {1.0}); },
       "migration table: 1 probabilities for 1 ages and 4 rings; it needs ages x rings x rings "
       "of them, at one age or more"},
      {"table negative",
       [&] {
         std::vector<double> p(16, 0.25);
         p[6] = -0.1;
         MigrationKernel::table(rings, {0.0}, p);
       },
       "migration table: age 0, from ring 1 to ring 2: -0.1: the probabilities must be finite "
       "and 0 or more"},
      {"table zero row",
       [&] {
         std::vector<double> p(16, 0.25);
         for (int j = 0; j < 4; ++j) p[12 + j] = 0;
         MigrationKernel::table(rings, {0.0}, p);
       },
       "migration table: age 0, from ring 3: every probability is 0; a star must go somewhere"},
      {"sample lengths",
       [&] {
         MigrationKernel::from_sample(rings, one, {}, one, 1, {0, 1});
       },
       "migration sample: the birth radii, birth times and final radii must be arrays of one "
       "length, not 1, 0 and 1"},
      {"sample born late",
       [&] {
         MigrationKernel::from_sample(rings, one, std::vector<double>{2}, one, 1, {0, 1});
       },
       "migration sample: star 0: t_birth = 2 comes after t_obs = 1"},
      {"sample age outside",
       [&] {
         MigrationKernel::from_sample(rings, one, std::vector<double>{0}, one, 3, {0, 1});
       },
       "migration sample: star 0: its age 3 Gyr lies outside the age bins (0 to 1 Gyr)"},
  };
  for (const auto& c : cases) {
    const auto e = error_of(c.make);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(std::string(e->what()), c.message) << c.name;
    EXPECT_EQ(e->status(), 1) << c.name;
  }
}

}  // namespace
