// Stellar lifetimes, turn-off masses and turn-off slopes from a small lifetime table written by
// the test: values at the grid points, the clamps of mass, metallicity and age, the linear
// interpolations in mass, age and metallicity, the caller's search positions, a loaded table
// standing apart from its file, the invalid flag and the tables refused on loading.
#include "stars/lifetimes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/helpers.hpp"

namespace {

using tavolin::stars::LifeCursor;
using tavolin::stars::LifetimeTable;
using tavolin::stars::load_lifetime_table;
using tavolin::test::error_of;
using tavolin::test::expect_error;
using tavolin::test::expect_refusal;
using tavolin::test::TempDir;
using tavolin::test::write_lifetimes;

// The fixture: three metallicities and four masses. The 2 Msun row is not monotonic in Z, the
// longest lifetime lies in the last column and the shortest in the first, so that the age clamp
// of a metallicity interval differs from a clamp over the whole table.
constexpr int n_z = 3;
constexpr int n_m = 4;
constexpr float z_grid[n_z] = {0.001f, 0.01f, 0.02f};
constexpr float m_grid[n_m] = {1.0f, 2.0f, 10.0f, 100.0f};
constexpr float years[n_m][n_z] = {{1.0e10f, 1.2e10f, 1.3e10f},
                                   {1.0e9f, 1.2e9f, 1.1e9f},
                                   {2.0e7f, 2.2e7f, 2.5e7f},
                                   {3.0e6f, 3.2e6f, 3.5e6f}};
const char* const fixture =
    "Lifetimes for the tests [yr]\n"
    "3 4\n"
    "0.001 0.01 0.02\n"
    "  1.0   1.0e10  1.2e10  1.3e10\n"
    "  2.0   1.0e9   1.2e9   1.1e9\n"
    " 10.0   2.0e7   2.2e7   2.5e7\n"
    "100.0   3.0e6   3.2e6   3.5e6\n";

// Lifetime of mass i at metallicity j in Gyr: the file's value divided by 1e9, rounded to float.
float T(int i, int j) {
  return years[i][j] / 1.0e9f;
}

// The derived tables of mass interval i in column j, rounded to float as they are stored.
float slope(int i, int j) {
  return static_cast<float>((static_cast<double>(m_grid[i + 1]) - m_grid[i]) /
                            (static_cast<double>(T(i + 1, j)) - T(i, j)));
}
float mid(int i, int j) {
  return static_cast<float>((static_cast<double>(T(i, j)) + T(i + 1, j)) * 0.5);
}

// The straight line through (x0, y0) and (x1, y1) at x.
double line(double x, double x0, double y0, double x1, double y1) {
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// Weight of z in the metallicity interval j..j+1.
double z_weight(float z, int j) {
  return (static_cast<double>(z) - z_grid[j]) / (static_cast<double>(z_grid[j + 1]) - z_grid[j]);
}

double mix(double lo, double hi, double w) {
  return lo + w * (hi - lo);
}

// A few float ulps of the expected value.
void expect_close(float actual, double expected) {
  EXPECT_NEAR(actual, expected, 4 * FLT_EPSILON * std::fabs(expected));
}

// The fixture table loaded from its file, and one caller's search positions in it.
class LifeTest : public testing::Test {
 protected:
  void SetUp() override {
    write_lifetimes(dir.path().string(), fixture);
    table = load_lifetime_table(file);
  }
  float life(float x, float z, int flag = 0) {
    return tavolin::stars::life(table, x, z, flag, cursor);
  }
  TempDir dir;
  std::string file = dir / "lifetime.dat";
  LifetimeTable table;
  LifeCursor cursor;
};

TEST_F(LifeTest, GridPointsGiveTheFileValuesInGyr) {
  for (int i = 0; i < n_m; ++i) {
    for (int j = 0; j < n_z; ++j) {
      EXPECT_EQ(life(m_grid[i], z_grid[j], 0), T(i, j))
          << "m = " << m_grid[i] << ", z = " << z_grid[j];
    }
  }
  EXPECT_EQ(table.n_z_life, n_z);
  EXPECT_EQ(table.n_m_life, n_m);
}

TEST_F(LifeTest, FlagOneInvertsFlagZeroAtGridPoints) {
  for (int i = 0; i < n_m; ++i) {
    for (int j = 0; j < n_z; ++j) {
      EXPECT_FLOAT_EQ(life(T(i, j), z_grid[j], 1), m_grid[i])
          << "age " << T(i, j) << " Gyr, z = " << z_grid[j];
    }
  }
}

TEST_F(LifeTest, FlagTwoAtAMidPointLifetimeGivesTheSlopeOfItsInterval) {
  for (int i = 0; i + 1 < n_m; ++i) {
    for (int j = 0; j < n_z; ++j) {
      expect_close(life(mid(i, j), z_grid[j], 2), slope(i, j));
    }
  }
  // With lifetimes falling with mass the slopes are negative.
  EXPECT_LT(life(mid(0, 0), z_grid[0], 2), 0.0f);
}

// One call of life and its expected value, computed from the fixture numbers.
struct LifeCase {
  std::string name;
  float x;
  float z;
  int flag;
  double expected;
};

void PrintTo(const LifeCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<LifeCase> life_cases() {
  const float z_mid1 = 0.0055f;  // inside the first metallicity interval
  const float z_mid2 = 0.015f;   // inside the second
  const float z_third = 0.004f;  // a third of the way through the first
  std::vector<LifeCase> c;

  // Flag 0: clamped mass and metallicity, then bilinear in both (no logarithms).
  c.push_back({"MassBelowGrid", 0.5f, z_grid[1], 0, T(0, 1)});
  c.push_back({"MassAboveGrid", 500.0f, z_grid[2], 0, T(3, 2)});
  c.push_back({"ZeroMetallicity", 2.0f, 0.0f, 0, T(1, 0)});
  c.push_back({"MetallicityAboveGrid", 10.0f, 0.05f, 0, T(2, 2)});
  c.push_back({"BothBelowGrid", 0.1f, 0.0f, 0, T(0, 0)});
  c.push_back({"BothAboveGrid", 1000.0f, 1.0f, 0, T(3, 2)});
  {
    const double w = z_weight(z_mid1, 0);
    c.push_back({"BilinearCentreOfACell", 1.5f, z_mid1, 0,
                 mix(0.5 * (T(0, 0) + static_cast<double>(T(1, 0))),
                     0.5 * (T(0, 1) + static_cast<double>(T(1, 1))), w)});
  }
  {
    const double w = z_weight(z_mid2, 1);
    const double u = (4.0 - 2.0) / (10.0 - 2.0);
    c.push_back({"BilinearOffCentre", 4.0f, z_mid2, 0,
                 mix(mix(T(1, 1), T(2, 1), u), mix(T(1, 2), T(2, 2), u), w)});
  }
  c.push_back({"MassClampedMetallicityInterpolated", 200.0f, z_mid2, 0,
               mix(T(3, 1), T(3, 2), z_weight(z_mid2, 1))});

  // Flag 1: the mass grid against the lifetime columns, linear in age, then in metallicity.
  c.push_back({"TurnOffBetweenMasses", 4.0f, z_grid[0], 1,
               line(4.0, T(0, 0), m_grid[0], T(1, 0), m_grid[1])});
  c.push_back({"TurnOffInterpolatedInMetallicity", 0.5f, z_third, 1,
               mix(line(0.5, T(1, 0), m_grid[1], T(2, 0), m_grid[2]),
                   line(0.5, T(1, 1), m_grid[1], T(2, 1), m_grid[2]), z_weight(z_third, 0))});
  c.push_back({"TurnOffSecondMetallicityInterval", 0.5f, z_mid2, 1,
               mix(line(0.5, T(1, 1), m_grid[1], T(2, 1), m_grid[2]),
                   line(0.5, T(1, 2), m_grid[1], T(2, 2), m_grid[2]), z_weight(z_mid2, 1))});
  // Ages beyond both columns of the interval are clamped to the two columns together (12 Gyr
  // here, not the table's 13 Gyr); the first column does not reach 12 Gyr and extrapolates.
  c.push_back(
      {"TurnOffAgeAboveBothColumns", 100.0f, z_mid1, 1,
       mix(line(T(0, 1), T(0, 0), m_grid[0], T(1, 0), m_grid[1]), m_grid[0], z_weight(z_mid1, 0))});
  c.push_back({"TurnOffAgeInsideOneColumnOnly", 11.0f, z_mid1, 1,
               mix(line(11.0, T(0, 0), m_grid[0], T(1, 0), m_grid[1]),
                   line(11.0, T(0, 1), m_grid[0], T(1, 1), m_grid[1]), z_weight(z_mid1, 0))});
  // Shorter than both columns of the second interval: clamped to 3.2 Myr, not the table's 3 Myr.
  c.push_back(
      {"TurnOffAgeBelowBothColumns", 1.0e-4f, z_mid2, 1,
       mix(m_grid[3], line(T(3, 1), T(2, 2), m_grid[2], T(3, 2), m_grid[3]), z_weight(z_mid2, 1))});
  c.push_back({"TurnOffAgeInsideOneColumnOnlyShort", 0.0033f, z_mid2, 1,
               mix(line(0.0033, T(2, 1), m_grid[2], T(3, 1), m_grid[3]),
                   line(0.0033, T(2, 2), m_grid[2], T(3, 2), m_grid[3]), z_weight(z_mid2, 1))});
  c.push_back(
      {"TurnOffZeroMetallicity", 0.5f, 0.0f, 1, line(0.5, T(1, 0), m_grid[1], T(2, 0), m_grid[2])});
  c.push_back({"TurnOffMetallicityAboveGrid", 0.5f, 0.1f, 1,
               line(0.5, T(1, 2), m_grid[1], T(2, 2), m_grid[2])});

  // Flag 2: the slopes against the mid-point lifetimes, linear in age, then in metallicity.
  {
    const float a = static_cast<float>(0.5 * (mid(0, 0) + static_cast<double>(mid(1, 0))));
    c.push_back({"SlopeBetweenMidPoints", a, z_grid[0], 2,
                 line(a, mid(0, 0), slope(0, 0), mid(1, 0), slope(1, 0))});
  }
  c.push_back(
      {"SlopeInterpolatedInMetallicity", 0.3f, z_third, 2,
       mix(line(0.3, mid(1, 0), slope(1, 0), mid(2, 0), slope(2, 0)),
           line(0.3, mid(1, 1), slope(1, 1), mid(2, 1), slope(2, 1)), z_weight(z_third, 0))});
  // Beyond both mid-point columns: clamped to the longer of the two longest mid-points (6.6 Gyr).
  c.push_back({"SlopeAgeAboveBothMidPointColumns", 50.0f, z_mid1, 2,
               mix(line(mid(0, 1), mid(0, 0), slope(0, 0), mid(1, 0), slope(1, 0)), slope(0, 1),
                   z_weight(z_mid1, 0))});
  c.push_back({"SlopeAgeBelowBothMidPointColumns", 1.0e-5f, z_mid2, 2,
               mix(slope(2, 1), line(mid(2, 1), mid(1, 2), slope(1, 2), mid(2, 2), slope(2, 2)),
                   z_weight(z_mid2, 1))});
  c.push_back({"SlopeZeroMetallicity", 0.3f, 0.0f, 2,
               line(0.3, mid(1, 0), slope(1, 0), mid(2, 0), slope(2, 0))});
  c.push_back({"SlopeMetallicityAboveGrid", 0.3f, 0.5f, 2,
               line(0.3, mid(1, 2), slope(1, 2), mid(2, 2), slope(2, 2))});
  return c;
}

class LifeCaseTest : public LifeTest, public testing::WithParamInterface<LifeCase> {};

TEST_P(LifeCaseTest, MatchesTheHandComputedValue) {
  const LifeCase& c = GetParam();
  expect_close(life(c.x, c.z, c.flag), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fixture, LifeCaseTest, testing::ValuesIn(life_cases()),
                         [](const auto& info) { return info.param.name; });

// The search positions a caller keeps between calls are only starting points of the searches:
// one cursor carried through all the cases, forwards and backwards, and a fresh one per case
// give the same values. The turn-off pair with one metallicity search gives exactly flags 1
// and 2.
TEST_F(LifeTest, CallersCursorDoesNotChangeResults) {
  const std::vector<LifeCase> cases = life_cases();
  std::vector<float> alone;
  for (const auto& c : cases) {
    LifeCursor fresh;
    alone.push_back(tavolin::stars::life(table, c.x, c.z, c.flag, fresh));
  }
  LifeCursor pair_cursor;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const std::size_t n = pass == 0 ? k : cases.size() - 1 - k;
      const LifeCase& c = cases[n];
      EXPECT_EQ(life(c.x, c.z, c.flag), alone[n]) << c.name;
      if (c.flag == 0) continue;
      const auto pair = tavolin::stars::turn_off(table, c.x, c.z, pair_cursor);
      EXPECT_EQ(pair.mass, life(c.x, c.z, 1)) << c.name;
      EXPECT_EQ(pair.slope, life(c.x, c.z, 2)) << c.name;
      EXPECT_EQ(tavolin::stars::turn_off_mass(table, c.x, c.z, pair_cursor), pair.mass) << c.name;
    }
  }
}

// A loaded table is a value of its own: rewriting or removing its file changes nothing in it,
// and only a new load reads the file again.
TEST_F(LifeTest, LoadedTableStandsApartFromItsFile) {
  tavolin::test::write_file(file,
                            "Another table\n2 2\n0.0 1.0\n1.0 5.0e9 5.0e9\n2.0 4.0e9 4.0e9\n");
  EXPECT_EQ(life(m_grid[1], z_grid[2]), T(1, 2));
  EXPECT_FLOAT_EQ(life(T(2, 0), z_grid[0], 1), m_grid[2]);
  const LifetimeTable other = load_lifetime_table(file);
  EXPECT_EQ(other.n_z_life, 2);
  LifeCursor c;
  EXPECT_EQ(tavolin::stars::life(other, 1.0f, 0.5f, 0, c), 5.0f);

  std::filesystem::remove(file);
  EXPECT_EQ(life(m_grid[3], z_grid[1], 0), T(3, 1));
  expect_close(life(mid(0, 2), z_grid[2], 2), slope(0, 2));
  expect_error([&] { load_lifetime_table(file); }, "",
               "tavolin: cannot open " + file + ": No such file or directory\n");
}

class InvalidFlagTest : public LifeTest, public testing::WithParamInterface<int> {};

TEST_P(InvalidFlagTest, IsAnErrorStop) {
  expect_error([&] { life(2.0f, 0.01f, GetParam()); }, " nrerror: invalid flag in function life\n",
               "program terminated by nrerror\n");
}

INSTANTIATE_TEST_SUITE_P(Flags, InvalidFlagTest, testing::Values(5, 3, -1), [](const auto& info) {
  std::string name = info.param < 0 ? "FlagMinus" : "Flag";
  name += std::to_string(std::abs(info.param));
  return name;
});

// Tables refused on loading: one line "tavolin: ..." on standard error naming the file (and,
// for the refusals of the program's own, the fault), status 1.
struct BadTable {
  std::string name;
  std::string text;
  std::string fault;  // a pattern the message must hold besides the file name; "" for none
};

void PrintTo(const BadTable& t, std::ostream* os) {
  *os << t.name;
}

std::vector<BadTable> bad_tables() {
  const std::string title = "Bad lifetimes\n";
  return {
      {"OneMetallicity", title + "1 3\n0.02\n1.0 1.0e10\n2.0 1.0e9\n10.0 2.0e7\n", "metallicit"},
      {"OneMass", title + "2 1\n0.001 0.02\n1.0 1.0e10 1.2e10\n", "mass"},
      {"NoMetallicities", title + "0 3\n\n1.0\n2.0\n10.0\n", "metallicit"},
      {"MetallicitiesOutOfOrder",
       title + "3 2\n0.001 0.02 0.01\n1.0 1.0e10 1.2e10 1.1e10\n2.0 1.0e9 1.2e9 1.1e9\n",
       "monoton"},
      {"EqualMetallicities", title + "2 2\n0.01 0.01\n1.0 1.0e10 1.2e10\n2.0 1.0e9 1.1e9\n",
       "monoton"},
      {"MassesOutOfOrder",
       title + "2 3\n0.001 0.02\n1.0 1.0e10 1.2e10\n10.0 2.0e7 2.5e7\n2.0 1.0e9 1.1e9\n",
       "monoton"},
      {"EqualMasses",
       title + "2 3\n0.001 0.02\n1.0 1.0e10 1.2e10\n2.0 1.0e9 1.1e9\n2.0 2.0e7 2.5e7\n", "monoton"},
      {"EqualAdjacentLifetimes",
       title + "2 3\n0.001 0.02\n1.0 1.0e10 1.2e10\n2.0 1.0e9 1.1e9\n10.0 2.0e7 1.1e9\n",
       "same|equal"},
      {"ZeroLifetime",
       title + "2 3\n0.001 0.02\n1.0 1.0e10 1.2e10\n2.0 1.0e9 1.1e9\n10.0 0.0 2.5e7\n", "positive"},
      {"NegativeLifetime",
       title + "2 3\n0.001 0.02\n1.0 1.0e10 1.2e10\n2.0 -1.0e9 1.1e9\n10.0 2.0e7 2.5e7\n",
       "positive"},
      {"Truncated", title + "2 3\n0.001 0.02\n1.0 1.0e10 1.2e10\n2.0 1.0e9\n", ""},
      {"EmptyFile", "", ""},
      {"NotANumber", title + "2 2\n0.001 0.02\n1.0 1.0e10 abc\n2.0 1.0e9 1.1e9\n", ""},
      // Cut inside 1.1e9, its last number: "1.1e" is no number, "1." would be another one.
      {"CutInsideItsLastNumber", title + "2 2\n0.001 0.02\n1.0 1.0e10 1.2e10\n2.0 1.0e9 1.",
       "ends inside its last number, \"1\\.\""},
  };
}

class BadTableTest : public LifeTest, public testing::WithParamInterface<BadTable> {};

TEST_P(BadTableTest, IsRefusedWithOneLineNamingTheFile) {
  write_lifetimes(dir.path().string(), GetParam().text);
  const auto e = error_of([&] { load_lifetime_table(file); });
  ASSERT_TRUE(e.has_value()) << "the table was accepted";
  expect_refusal(e->status(), e->error_stream(), file, GetParam().fault);
  EXPECT_EQ(e->console(), "");
}

INSTANTIATE_TEST_SUITE_P(Tables, BadTableTest, testing::ValuesIn(bad_tables()),
                         [](const auto& info) { return info.param.name; });

// Only a file that ends right after its last number is taken for cut: a blank or a line end
// after it, or any lines after the table, say the number is whole.
TEST_F(LifeTest, ALastNumberFollowedByABlankOrALineEndIsWhole) {
  std::string text = fixture;
  text.pop_back();
  for (const std::string end : {" ", "\r", "\n", "\nremarks after the table"}) {
    write_lifetimes(dir.path().string(), text + end);
    const auto e = error_of([&] { load_lifetime_table(file); });
    EXPECT_FALSE(e) << e->error_stream();
  }
  write_lifetimes(dir.path().string(), text);
  const auto cut = error_of([&] { load_lifetime_table(file); });
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->error_stream(),
            "tavolin: " + file +
                ": the file ends inside its last number, \"3.5e6\", with no line "
                "end after it: it may have been cut short there (end the last line)\n");
}

// Strictly monotonic in either direction is accepted: a mass grid from heavy to light.
TEST_F(LifeTest, DescendingMassGridIsAccepted) {
  write_lifetimes(dir.path().string(),
                  "Descending masses\n2 3\n0.001 0.02\n10.0 2.0e7 2.5e7\n2.0 1.0e9 1.1e9\n"
                  "1.0 1.0e10 1.2e10\n");
  table = load_lifetime_table(file);
  const std::vector<float> v = {life(2.0f, 0.02f), life(50.0f, 0.001f), life(0.5f, 0.001f),
                                life(1.0f, 0.001f, 1)};
  EXPECT_EQ(v[0], 1.1e9f / 1.0e9f);
  EXPECT_EQ(v[1], 2.0e7f / 1.0e9f);
  EXPECT_EQ(v[2], 1.0e10f / 1.0e9f);
  EXPECT_FLOAT_EQ(v[3], 2.0f);
}

// The same refusal through the program itself: a complete model, a lifetime table with two
// equal neighbours, exit status 1 and the one line on standard error.
TEST(LifeProgram, RefusedTableEndsTheRunWithStatusOne) {
  TempDir dir;
  tavolin::test::write_file(dir / "m.tvl",
                            "MAIN\n"
                            "t_fin     0.05\nk_sch     1.0\nt_win     20.0\ni_sfr_m   1\n"
                            "i_sfr_t   0\nnu_sch    1.0\ntau_inf   1.0\nm_inf     1.0\n"
                            "t_inf     1.0\nm_up      8.0\nint_flag  1\nf_win     0.0\n"
                            "Z_inf     1.0e-4\n"
                            "IMF\nSalpeter\n1\n1.0 100.0\n1.35\n");
  write_lifetimes(dir.path().string(),
                  "Bad lifetimes\n2 3\n0.001 0.02\n1.0 1.0e10 1.2e10\n2.0 1.0e9 1.1e9\n"
                  "10.0 1.0e9 2.5e7\n");
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
  const auto run = tavolin::test::run_tavolin_in(dir, {"m"});
  expect_refusal(run.status, run.err, "lifetime.dat", "same|equal");
  EXPECT_EQ(run.out.find("elapsed"), std::string::npos) << run.out;
}

}  // namespace
