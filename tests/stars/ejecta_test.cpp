// The ejecta table: rows at the tabulated masses, linear interpolation between them, unclamped
// extrapolation along the end rows, no dependence on metallicity, a loaded table standing apart
// from its file, the caller's remembered row, the invalid component and the tables refused on
// loading.
#include "stars/ejecta.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "text/text_forms.hpp"

namespace {

using tavolin::stars::EjectaCursor;
using tavolin::stars::EjectaTable;
using tavolin::stars::load_ejecta_table;
using tavolin::test::error_of;
using tavolin::test::expect_error;
using tavolin::test::expect_refusal;
using tavolin::test::TempDir;
using tavolin::test::write_ejecta;

using Row = std::array<float, 4>;  // mass, hydrogen, helium, metals

// 25 rows with unequal mass steps. The metals rise steeply between the first two rows and the
// helium falls steeply between the last two, so that the extrapolated lines cross zero soon.
std::vector<Row> fixture_rows() {
  const float masses[25] = {1,  1.5, 2,  3,  4,  5,  6,  7,  8,  9,  10,  12, 15,
                            20, 25,  30, 35, 40, 50, 60, 70, 80, 90, 100, 120};
  std::vector<Row> rows;
  for (int i = 0; i < 25; ++i) {
    const float h = static_cast<float>(0.30 + 0.01 * i);
    const float he = static_cast<float>(i < 24 ? 0.20 - 0.004 * i : 0.02);
    const float z = static_cast<float>(i == 0 ? 0.005 : 0.005 + 0.01 * i);
    rows.push_back({masses[i], h, he, z});
  }
  return rows;
}

std::string table_text(const std::vector<Row>& rows) {
  std::string s = "Returned fractions for the tests\nm frac_H frac_He frac_Z\n";
  for (const Row& r : rows) {
    char line[160];
    std::snprintf(line, sizeof line, "%8g %10g %10g %10g\n", r[0], r[1], r[2], r[3]);
    s += line;
  }
  return s;
}

double line(double x, double x0, double y0, double x1, double y1) {
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

void expect_close(float actual, double expected) {
  EXPECT_NEAR(actual, expected, 4 * FLT_EPSILON * std::fabs(expected));
}

// The fixture table loaded from its file, and one caller's remembered row in it.
class EjectaTest : public testing::Test {
 protected:
  void SetUp() override {
    write_ejecta(dir.path().string(), table_text(rows));
    table = load_ejecta_table(file);
  }
  float ejecta_frac(float m, float z, int k) {
    return tavolin::stars::ejecta_frac(table, m, z, k, cursor);
  }
  TempDir dir;
  std::string file = dir / "r.dat";
  std::vector<Row> rows = fixture_rows();
  EjectaTable table;
  EjectaCursor cursor;
};

TEST_F(EjectaTest, TabulatedMassGivesItsRow) {
  for (const Row& r : rows) {
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(ejecta_frac(r[0], 0.02f, k), r[static_cast<std::size_t>(k)])
          << "m = " << r[0] << ", k = " << k;
    }
  }
  EXPECT_EQ(table.column[0][0], 1.0f);
  EXPECT_EQ(table.column[0][24], 120.0f);
}

TEST_F(EjectaTest, HalfwayIsTheMeanOfTheTwoRows) {
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    const float m = 0.5f * (rows[i][0] + rows[i + 1][0]);
    for (std::size_t k = 1; k <= 3; ++k) {
      expect_close(ejecta_frac(m, 0.02f, static_cast<int>(k)),
                   0.5 * (static_cast<double>(rows[i][k]) + rows[i + 1][k]));
    }
  }
}

TEST_F(EjectaTest, BeyondTheTableFollowsTheEndRowsUnclamped) {
  const Row& a = rows[0];
  const Row& b = rows[1];
  const Row& y = rows[23];
  const Row& z = rows[24];
  for (const float m : {0.9f, 0.5f, 0.1f}) {
    for (std::size_t k = 1; k <= 3; ++k) {
      expect_close(ejecta_frac(m, 0.02f, static_cast<int>(k)), line(m, a[0], a[k], b[0], b[k]));
    }
  }
  for (const float m : {121.0f, 150.0f, 1000.0f}) {
    for (std::size_t k = 1; k <= 3; ++k) {
      expect_close(ejecta_frac(m, 0.02f, static_cast<int>(k)), line(m, y[0], y[k], z[0], z[k]));
    }
  }
  // The straight lines leave the range of fractions: metals below the table, helium above it.
  EXPECT_LT(ejecta_frac(0.5f, 0.02f, 3), 0.0f);
  EXPECT_LT(ejecta_frac(150.0f, 0.02f, 2), 0.0f);
}

TEST_F(EjectaTest, MetallicityDoesNotMatter) {
  for (const float m : {0.5f, 1.0f, 6.5f, 27.0f, 120.0f, 200.0f}) {
    for (int k = 1; k <= 3; ++k) {
      const float at_solar = ejecta_frac(m, 0.02f, k);
      for (const float z : {0.0f, 1.0e-7f, 0.004f, 0.05f, 1.0f}) {
        EXPECT_EQ(ejecta_frac(m, z, k), at_solar) << "m = " << m << ", k = " << k << ", z = " << z;
      }
    }
  }
}

// The masses may fall instead of rise: the same table upside down gives the same fractions.
TEST_F(EjectaTest, DescendingMassesGiveTheSameFractions) {
  std::vector<float> ascending;
  const std::vector<float> masses{0.5f, 1.0f, 1.25f, 6.5f, 27.0f, 120.0f, 200.0f};
  for (const float m : masses) {
    for (int k = 1; k <= 3; ++k) ascending.push_back(ejecta_frac(m, 0.02f, k));
  }
  write_ejecta(dir.path().string(), table_text({rows.rbegin(), rows.rend()}));
  table = load_ejecta_table(file);
  std::size_t n = 0;
  for (const float m : masses) {
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(ejecta_frac(m, 0.02f, k), ascending[n], 4 * FLT_EPSILON) << "m = " << m;
      ++n;
    }
  }
}

// A loaded table is a value of its own: rewriting or removing its file changes nothing in it,
// and only a new load reads the file again.
TEST_F(EjectaTest, LoadedTableStandsApartFromItsFile) {
  EXPECT_EQ(ejecta_frac(2.0f, 0.02f, 1), rows[2][1]);
  std::vector<Row> other = rows;
  for (Row& r : other) r[1] = 0.5f;
  write_ejecta(dir.path().string(), table_text(other));
  EXPECT_EQ(ejecta_frac(2.0f, 0.02f, 1), rows[2][1]);
  const EjectaTable reloaded = load_ejecta_table(file);
  EjectaCursor c;
  EXPECT_EQ(tavolin::stars::ejecta_frac(reloaded, 2.0f, 0.02f, 1, c), 0.5f);
  std::filesystem::remove(file);
  EXPECT_EQ(ejecta_frac(120.0f, 0.0f, 3), rows[24][3]);
  expect_error([&] { load_ejecta_table(file); }, "",
               "tavolin: cannot open " + file + ": No such file or directory\n");
}

// The row a caller remembers is only the starting point of the search: one cursor carried
// through the masses forwards and backwards, a fresh one per mass, and the three components
// found with one search give the same fractions.
TEST_F(EjectaTest, CallersCursorDoesNotChangeResults) {
  const std::vector<float> masses{0.5f, 1.0f, 1.25f, 6.5f, 8.0f, 27.0f, 119.0f, 120.0f, 200.0f};
  EjectaCursor together;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t n = 0; n < masses.size(); ++n) {
      const float m = masses[pass == 0 ? n : masses.size() - 1 - n];
      float all[4] = {};
      tavolin::stars::ejecta_fractions(table, m, all, together);
      for (int k = 1; k <= 3; ++k) {
        EjectaCursor fresh;
        const float alone = tavolin::stars::ejecta_frac(table, m, 0.02f, k, fresh);
        EXPECT_EQ(ejecta_frac(m, 0.02f, k), alone) << "m = " << m << ", k = " << k;
        EXPECT_EQ(all[k], alone) << "m = " << m << ", k = " << k;
      }
    }
  }
}

class InvalidComponentTest : public EjectaTest, public testing::WithParamInterface<int> {};

TEST_P(InvalidComponentTest, IsAnErrorStop) {
  expect_error([&] { ejecta_frac(2.0f, 0.02f, GetParam()); },
               " nrerror: invalid component in function ejecta_frac\n",
               "program terminated by nrerror\n");
}

INSTANTIATE_TEST_SUITE_P(Components, InvalidComponentTest, testing::Values(0, 4, -1),
                         [](const auto& info) {
                           std::string name = info.param < 0 ? "KMinus" : "K";
                           name += std::to_string(std::abs(info.param));
                           return name;
                         });

// The bounds of the fractions are themselves allowed: a star that returns all of its mass,
// and fractions written to add up to exactly 1, whatever their 32-bit rounding.
TEST_F(EjectaTest, FractionsOfZeroAndOneAreAccepted) {
  rows[3][3] = 0.0f;
  rows[4] = {rows[4][0], 1.0f, 0.0f, 0.0f};
  rows[5] = {rows[5][0], 0.7f, 0.25f, 0.05f};
  rows[6] = {rows[6][0], 0.1f, 0.2f, 0.7f};
  write_ejecta(dir.path().string(), table_text(rows));
  const auto e = error_of([&] { table = load_ejecta_table(file); });
  ASSERT_FALSE(e) << e->error_stream();
  EXPECT_EQ(ejecta_frac(rows[3][0], 0.02f, 3), 0.0f);
  EXPECT_EQ(ejecta_frac(rows[4][0], 0.02f, 1), 1.0f);
}

// A star returns at most its own mass: the three fractions of one row may not add up to more.
TEST_F(EjectaTest, FractionsAddingUpToMoreThanOneAreRefused) {
  rows[5] = {rows[5][0], 0.7f, 0.25f, 0.0501f};
  write_ejecta(dir.path().string(), table_text(rows));
  expect_error([&] { load_ejecta_table(file); }, "",
               "tavolin: " + file + ": row 6 (" + tavolin::text::short_real(rows[5][0]) +
                   " solar masses): the returned fractions add up to 1.0001 (0.7 + 0.25 + "
                   "0.0501), more than the star's mass\n");
}

// A file that ends right after its last number may have been cut inside it; a blank or a line
// end after it says it was not.
TEST_F(EjectaTest, AFileEndingInsideItsLastNumberIsRefused) {
  std::string text = table_text(rows);
  ASSERT_EQ(text.back(), '\n');
  text.pop_back();
  write_ejecta(dir.path().string(), text);
  const auto e = error_of([&] { load_ejecta_table(file); });
  ASSERT_TRUE(e);
  EXPECT_NE(e->error_stream().find("the file ends inside its last number"), std::string::npos)
      << e->error_stream();
  for (const char* end : {" ", "\r", "\r\n", "\n\n"}) {
    write_ejecta(dir.path().string(), text + end);
    const auto accepted = error_of([&] { load_ejecta_table(file); });
    EXPECT_FALSE(accepted) << accepted->error_stream();
  }
}

// Tables refused on loading: one line "tavolin: ..." naming the file, status 1.
struct BadTable {
  std::string name;
  std::string text;
  std::string fault;  // a pattern the message must hold besides the file name; "" for none
};

void PrintTo(const BadTable& t, std::ostream* os) {
  *os << t.name;
}

std::vector<BadTable> bad_tables() {
  const std::vector<Row> good = fixture_rows();
  std::vector<BadTable> cases;
  auto changed = [&](const std::string& name, std::size_t row, std::size_t col, float v,
                     const std::string& fault) {
    std::vector<Row> r = good;
    r[row][col] = v;
    cases.push_back({name, table_text(r), fault});
  };
  changed("EqualMasses", 9, 0, 8.0f, "monoton");
  changed("MassOutOfOrder", 12, 0, 11.0f, "monoton");
  changed("LastMassOutOfOrder", 24, 0, 99.0f, "monoton");
  changed("HydrogenAboveOne", 4, 1, 1.2f, "\\[0, 1\\]|outside|range");
  changed("NegativeMetals", 19, 3, -0.01f, "\\[0, 1\\]|outside|range");
  changed("NegativeHelium", 0, 2, -1.0e-6f, "\\[0, 1\\]|outside|range");
  const std::string text = table_text(good);
  cases.push_back({"TwentyFourRows", text.substr(0, text.rfind('\n', text.size() - 2) + 1), ""});
  cases.push_back({"OnlyTitles", "Returned fractions\nm H He Z\n", ""});
  std::string bad_number = text;
  bad_number.replace(bad_number.find("0.34"), 4, "x.34");
  cases.push_back({"NotANumber", bad_number, ""});
  return cases;
}

class BadTableTest : public EjectaTest, public testing::WithParamInterface<BadTable> {};

TEST_P(BadTableTest, IsRefusedWithOneLineNamingTheFile) {
  write_ejecta(dir.path().string(), GetParam().text);
  const auto e = error_of([&] { load_ejecta_table(file); });
  ASSERT_TRUE(e.has_value()) << "the table was accepted";
  expect_refusal(e->status(), e->error_stream(), file, GetParam().fault);
  EXPECT_EQ(e->console(), "");
}

INSTANTIATE_TEST_SUITE_P(Tables, BadTableTest, testing::ValuesIn(bad_tables()),
                         [](const auto& info) { return info.param.name; });

// The same through the program: a complete model with an r.dat of 24 rows ends with status 1
// and no evolution.
TEST(EjectaProgram, ShortTableEndsTheRunWithStatusOne) {
  TempDir dir;
  tavolin::test::write_file(dir / "m.tvl",
                            "MAIN\n"
                            "t_fin     0.05\nk_sch     1.0\nt_win     20.0\ni_sfr_m   1\n"
                            "i_sfr_t   0\nnu_sch    1.0\ntau_inf   1.0\nm_inf     1.0\n"
                            "t_inf     1.0\nm_up      8.0\nint_flag  1\nf_win     0.0\n"
                            "Z_inf     1.0e-4\n"
                            "IMF\nSalpeter\n1\n1.0 100.0\n1.35\n");
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  const std::string text = table_text(fixture_rows());
  write_ejecta(dir.path().string(), text.substr(0, text.rfind('\n', text.size() - 2) + 1));
  const auto run = tavolin::test::run_tavolin_in(dir, {"m"});
  expect_refusal(run.status, run.err, "r.dat", "");
  EXPECT_EQ(run.out.find("elapsed"), std::string::npos) << run.out;
}

}  // namespace
