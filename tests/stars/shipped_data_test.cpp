// The stellar data shipped with the program, data/lifetime.dat and data/r.dat: they hold the
// published numbers (counts, grids and hand-picked rows of the source tables), name their
// sources, and make physical sense through life and ejecta_frac.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stars/ejecta.hpp"
#include "stars/lifetimes.hpp"
#include "support/helpers.hpp"

namespace {

using tavolin::test::shipped;

namespace fs = std::filesystem;

// The shipped tables loaded from data/, with one caller's search positions in each.
class ShippedDataTest : public testing::Test {
 protected:
  // GoogleTest calls this before each test on a new fixture object, so no test sees tables or
  // cursors that another has used. The ASSERT ends the setup at a missing file, before either
  // loader is called, and the test body is then not run.
  void SetUp() override {
    for (const char* name : {"lifetime.dat", "r.dat"}) {
      ASSERT_TRUE(fs::exists(shipped(name))) << shipped(name);
    }
    lifetimes = tavolin::stars::load_lifetime_table(shipped("lifetime.dat"));
    ejecta = tavolin::stars::load_ejecta_table(shipped("r.dat"));
  }
  // With flag 0, x is a mass in solar masses and the result is a lifetime in Gyr. With flag 1, x
  // is a lifetime and the result is the mass that lives that long.
  float life(float x, float z, int flag = 0) {
    return tavolin::stars::life(lifetimes, x, z, flag, life_cursor);
  }
  // k picks the component, 1 to 3, matching the table's columns 1 to 3; column 0 holds the masses.
  float ejecta_frac(float m, float z, int k) {
    return tavolin::stars::ejecta_frac(ejecta, m, z, k, ejecta_cursor);
  }
  tavolin::stars::LifetimeTable lifetimes;
  tavolin::stars::EjectaTable ejecta;
  tavolin::stars::LifeCursor life_cursor;
  tavolin::stars::EjectaCursor ejecta_cursor;
};

// Portinari, Chiosi & Bressan (1998), Table 14, without its Z = 0.05 column.
TEST_F(ShippedDataTest, LifetimeTableHoldsThePublishedGrid) {
  const auto& t = lifetimes;
  ASSERT_EQ(t.n_z_life, 4);
  ASSERT_EQ(t.n_m_life, 30);
  EXPECT_EQ(t.z_life, (std::vector<float>{0.0004f, 0.004f, 0.008f, 0.02f}));
  EXPECT_EQ(t.m_life, (std::vector<float>{0.6f,  0.7f,  0.8f,  0.9f,  1.0f,   1.1f,  1.2f,  1.3f,
                                          1.4f,  1.5f,  1.6f,  1.7f,  1.8f,   1.9f,  2.0f,  2.5f,
                                          3.0f,  4.0f,  5.0f,  6.0f,  7.0f,   9.0f,  12.0f, 15.0f,
                                          20.0f, 30.0f, 40.0f, 60.0f, 100.0f, 120.0f}));
}

struct LifetimeRow {
  float mass;
  // The order must follow z_life, since the test pairs years[j] with t.z_life[j].
  float years[4];  // at Z = 0.0004, 0.004, 0.008, 0.02
};

TEST_F(ShippedDataTest, LifetimeTableHoldsThePublishedLifetimes) {
  const LifetimeRow rows[] = {
      {0.6f, {4.28e10f, 5.35e10f, 6.47e10f, 7.92e10f}},
      {1.0f, {6.03e9f, 7.13e9f, 8.46e9f, 1.03e10f}},
      {2.0f, {8.33e8f, 1.08e9f, 1.23e9f, 1.21e9f}},  // not monotonic in Z, as published
      {9.0f, {3.42e7f, 3.51e7f, 3.44e7f, 3.17e7f}},
      {120.0f, {3.11e6f, 3.23e6f, 3.32e6f, 3.23e6f}},
  };
  const auto& t = lifetimes;
  for (const LifetimeRow& r : rows) {
    for (int j = 0; j < 4; ++j) {
      // The rows are in years and life returns Gyr: 1.03e10 / 1.0e9f is 10.3 for 1 Msun at Z =
      // 0.02. The comparison is exact, so at a grid point the lookup must give back the table's
      // own value.
      EXPECT_EQ(life(r.mass, t.z_life[static_cast<std::size_t>(j)]), r.years[j] / 1.0e9f)
          << r.mass << " Msun at Z = " << t.z_life[static_cast<std::size_t>(j)];
    }
  }
}

// Karakas (2010) at Z = 0.02 for 1-6.5 Msun, Limongi & Chieffi (2018) set R for 13-120 Msun.
TEST_F(ShippedDataTest, EjectaTableHoldsThePublishedMasses) {
  const auto& t = ejecta;
  const std::vector<float> masses(t.column[0].begin(), t.column[0].end());
  EXPECT_EQ(masses,
            (std::vector<float>{1.0f,  1.25f, 1.5f,  1.75f, 1.9f,  2.0f,  2.25f, 2.5f,  3.0f,
                                3.5f,  4.0f,  4.5f,  5.0f,  5.5f,  6.0f,  6.5f,  13.0f, 15.0f,
                                20.0f, 25.0f, 30.0f, 40.0f, 60.0f, 80.0f, 120.0f}));
}

TEST_F(ShippedDataTest, EjectaTableHoldsThePublishedFractions) {
  // The mass comes first, so that r[k] is the fraction of component k. The 25 and 30 Msun rows
  // stand on either side of a steep drop in component 3, from 0.182584 to 0.008552.
  const float rows[][4] = {
      {1.0f, 0.291792f, 0.135852f, 0.008302f},   {2.0f, 0.462653f, 0.204280f, 0.013016f},
      {6.5f, 0.521388f, 0.311580f, 0.018828f},   {13.0f, 0.473785f, 0.356392f, 0.051917f},
      {25.0f, 0.405400f, 0.333172f, 0.182584f},  {30.0f, 0.385867f, 0.244517f, 0.008552f},
      {120.0f, 0.306100f, 0.433158f, 0.028449f},
  };
  for (const auto& r : rows) {
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(ejecta_frac(r[0], 0.02f, k), r[k]) << r[0] << " Msun, component " << k;
    }
  }
}

TEST_F(ShippedDataTest, TitleLinesNameTheSources) {
  const auto life_lines =
      tavolin::test::lines_of(tavolin::test::read_file(shipped("lifetime.dat")));
  ASSERT_FALSE(life_lines.empty());
  for (const char* word : {"Portinari", "Chiosi", "Bressan", "1998"}) {
    EXPECT_NE(life_lines[0].find(word), std::string::npos) << word << " in " << life_lines[0];
  }
  const auto r_lines = tavolin::test::lines_of(tavolin::test::read_file(shipped("r.dat")));
  // The ASSERT protects the reads of r_lines[0] and r_lines[1]; the EXPECT after it also catches
  // extra lines, without ending the test.
  ASSERT_GE(r_lines.size(), 27u);
  EXPECT_EQ(r_lines.size(), 27u) << "two title lines and 25 rows";
  const std::string titles = r_lines[0] + " " + r_lines[1];
  for (const char* word : {"Karakas", "2010", "Limongi", "Chieffi", "2018"}) {
    EXPECT_NE(titles.find(word), std::string::npos) << word << " in " << titles;
  }
}

TEST_F(ShippedDataTest, LifetimesMakePhysicalSense) {
  const float sun = life(1.0f, 0.02f);
  EXPECT_GE(sun, 8.0f);
  EXPECT_LE(sun, 12.0f);
  // 8 Msun lies between the grid's 7 and 9, so this value is interpolated, unlike those for 1 and
  // 100 Msun.
  const float eight = life(8.0f, 0.02f);
  EXPECT_GE(eight, 0.028f);
  EXPECT_LE(eight, 0.052f);
  const float hundred = life(100.0f, 0.02f);
  EXPECT_GE(hundred, 0.0025f);
  EXPECT_LE(hundred, 0.0045f);
  // The turn-off mass of the Sun's lifetime is the Sun.
  EXPECT_NEAR(life(sun, 0.02f, 1), 1.0f, 1e-5f);
}

TEST_F(ShippedDataTest, EveryStarReturnsPartOfItsMass) {
  for (const float m : ejecta.column[0]) {
    float sum = 0;
    for (int k = 1; k <= 3; ++k) {
      const float f = ejecta_frac(m, 0.02f, k);
      EXPECT_GT(f, 0.0f) << m << " Msun, component " << k;
      sum += f;
    }
    // The sum stays below 1 because a remnant keeps the rest: at 1 Msun, 0.291792 + 0.135852 +
    // 0.008302 = 0.435946 is returned.
    EXPECT_LT(sum, 1.0f) << m << " Msun";
  }
}

}  // namespace
