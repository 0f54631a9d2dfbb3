// The initial mass function: the echo of its set-up, the normalisation and the values against
// closed forms of piecewise power laws (a slope of 1 integrates to a logarithm), continuity at
// the inner boundaries, the closed ends of the mass range, the cumulative fraction below a mass,
// the lifetime limits of the mass range, and the errors and refused sections.
#include "stars/imf.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/model_file.hpp"
#include "stars/lifetimes.hpp"
#include "support/helpers.hpp"

namespace {

using tavolin::stars::ImfCursor;
using tavolin::stars::ImfTable;
using tavolin::test::error_of;
using tavolin::test::expect_error;
using tavolin::test::expect_refusal;
using tavolin::test::Lines;
using tavolin::test::TempDir;
using tavolin::test::write_file;

// Lifetimes for the set-up: the 1 Msun star lives longest and the 100 Msun star shortest in the
// middle metallicity, so the limits must be taken over every column, not only the end ones.
constexpr float z_grid[3] = {0.001f, 0.01f, 0.02f};
constexpr float years[4][3] = {{1.0e10f, 1.3e10f, 1.2e10f},
                               {1.0e9f, 1.2e9f, 1.1e9f},
                               {2.0e7f, 2.2e7f, 2.5e7f},
                               {3.2e6f, 3.0e6f, 3.5e6f}};
const char* const lifetimes =
    "Lifetimes for the tests [yr]\n"
    "3 4\n"
    "0.001 0.01 0.02\n"
    "  1.0   1.0e10  1.3e10  1.2e10\n"
    "  2.0   1.0e9   1.2e9   1.1e9\n"
    " 10.0   2.0e7   2.2e7   2.5e7\n"
    "100.0   3.2e6   3.0e6   3.5e6\n";

float T(int i, int j) {
  return years[i][j] / 1.0e9f;
}

// A piecewise power law m^-x with boundaries b and slopes x, made continuous and normalised in
// double precision from the float inputs: the independent truth.
struct PowerLaw {
  std::vector<double> b;  // b[0..n]
  std::vector<double> x;  // x[1..n] (x[0] unused)
  std::vector<double> c;  // continuity coefficients, c[1] = 1
  std::vector<double> F;  // segment integrals of the unnormalised function
  double norm = 0;

  PowerLaw(const std::vector<float>& bounds, const std::vector<float>& slopes) {
    for (float v : bounds) b.push_back(v);
    x.push_back(0);
    for (float v : slopes) x.push_back(v);
    const std::size_t n = slopes.size();
    c.assign(n + 1, 0.0);
    F.assign(n + 1, 0.0);
    c[1] = 1;
    for (std::size_t i = 1; i < n; ++i) c[i + 1] = c[i] * std::pow(b[i], x[i + 1] - x[i]);
    for (std::size_t i = 1; i <= n; ++i) {
      F[i] = integral(i, b[i - 1], b[i]);
      norm += F[i];
    }
  }
  // Unnormalised integral of segment i from lo to hi.
  double integral(std::size_t i, double lo, double hi) const {
    const double e = 1 - x[i];
    return x[i] == 1 ? c[i] * std::log(hi / lo) : c[i] * (std::pow(hi, e) - std::pow(lo, e)) / e;
  }
  std::size_t segment(double m) const {
    std::size_t i = 1;
    while (i + 1 < b.size() && m >= b[i]) ++i;
    return i;
  }
  double value(double m) const {
    const std::size_t i = segment(m);
    return c[i] * std::pow(m, -x[i]) / norm;
  }
  double below(double m) const {
    const std::size_t j = segment(m);
    double sum = 0;
    for (std::size_t i = 1; i < j; ++i) sum += F[i];
    return (sum + integral(j, b[j - 1], m)) / norm;
  }
};

// Float precision: a few ulps of the expected value.
void expect_close(float actual, double expected) {
  EXPECT_NEAR(actual, expected, 4 * FLT_EPSILON * std::fabs(expected));
}

std::string numbers(const std::vector<float>& v) {
  std::string s;
  for (float f : v) {
    if (!s.empty()) s += ' ';
    s += std::to_string(f);
  }
  return s;
}

// A model file whose IMF section follows a MAIN section.
std::string model_with_imf(const std::string& imf_section) {
  return "A model for the IMF tests\nMAIN\nt_fin     1.0\n\nIMF\n" + imf_section;
}

// Sets the IMF up from the section of a model text as the model-file reader fills it, with the
// echo kept; the lifetimes of the limits are loaded from a file of the fixture.
class ImfTest : public testing::Test {
 protected:
  void SetUp() override {
    tavolin::test::write_lifetimes(dir.path().string(), lifetimes);
    life_table = tavolin::stars::load_lifetime_table(dir / "lifetime.dat");
  }
  // Reads the model text and sets the IMF up from it; IMF(m) of the new function is in `first`.
  // The error raised, if any.
  std::optional<tavolin::Error> set_up(const std::string& model_text, float m = 3.0f) {
    return error_of([&] {
      const tavolin::engine::ModelSource source =
          tavolin::engine::read_model_text(model, model_text);
      auto made = tavolin::stars::set_up_imf(source.imf, &echo);
      table = std::move(made.table);
      norm = made.imf_norm;
      first = IMF(m);
    });
  }
  std::optional<tavolin::Error> set_up_law(const std::vector<float>& bounds,
                                           const std::vector<float>& slopes) {
    return set_up(model_with_imf("test IMF\n" + std::to_string(slopes.size()) + "\n" +
                                 numbers(bounds) + "\n" + numbers(slopes) + "\n"));
  }
  float IMF(float m) { return tavolin::stars::IMF(table, m, cursor); }
  float fra_imf_below(float m) { return tavolin::stars::fra_imf_below(table, m, cursor); }
  tavolin::stars::LifetimeLimits limits() const {
    return tavolin::stars::lifetime_limits(table, life_table);
  }
  TempDir dir;
  std::string model = "m.tvl";
  tavolin::stars::LifetimeTable life_table;
  ImfTable table;
  ImfCursor cursor;
  Lines echo;
  float norm = 0;
  float first = 0;
};

// The error, or "" when there was none, for the message of an assertion.
std::string text_of(const std::optional<tavolin::Error>& e) {
  return e ? e->console() + e->error_stream() : std::string();
}

TEST_F(ImfTest, SetUpEchoesFourLines) {
  const auto c = set_up(
      "A model\nMAIN\nt_fin     1.0\n\n"
      "IMF       three segments\n"
      "Three-part IMF for the echo\n"
      "3\n"
      "0.08 0.5\n 1.0, 100.0\n"
      "0.3 1.3 1.7   remark after the slopes\n");
  ASSERT_FALSE(c) << text_of(c);
  const std::string title = "Three-part IMF for the echo";
  EXPECT_EQ(echo.text(),
            " " + title + std::string(80 - title.size(), ' ') + "\n" +
                " n_imf:            3\n"
                " mb_arr:   0.8000000E-01  0.5000000       1.000000       100.0000    \n"
                " x_arr:    0.3000000       1.300000       1.700000    \n");
}

TEST_F(ImfTest, TitleIsEchoedUpToEightyCharacters) {
  const std::string title(79, 't');
  const auto c = set_up(model_with_imf(title + "xy and more\n1\n0.1 100\n1.35\n"));
  ASSERT_FALSE(c) << text_of(c);
  ASSERT_FALSE(echo.lines.empty());
  EXPECT_EQ(echo.lines[0], " " + title + "x");
}

// Three segments with a slope of exactly 1 in the middle one.
class ThreeSegmentTest : public ImfTest {
 protected:
  void SetUp() override {
    ImfTest::SetUp();
    const auto c = set_up_law(bounds, slopes);
    ASSERT_FALSE(c) << text_of(c);
  }
  std::vector<float> bounds{0.1f, 0.5f, 2.0f, 100.0f};
  std::vector<float> slopes{0.3f, 1.0f, 1.7f};
  PowerLaw law{bounds, slopes};
};

TEST_F(ThreeSegmentTest, NormalisationUsesTheLogarithmForSlopeOne) {
  expect_close(norm, law.norm);
  // The middle segment alone: c(2) ln(2.0 / 0.5).
  EXPECT_NEAR(law.F[2], law.c[2] * std::log(4.0), 1e-12);
  expect_close(first, law.value(3.0));
}

TEST_F(ThreeSegmentTest, ValuesFollowTheContinuousPowerLaw) {
  const std::vector<float> masses{0.1f, 0.2f, 0.5f, 0.7f, 1.0f, 2.0f, 3.0f, 30.0f, 100.0f};
  // Forward and backward, so that the remembered segment moves both ways.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < masses.size(); ++k) {
      const float m = masses[pass == 0 ? k : masses.size() - 1 - k];
      SCOPED_TRACE("m = " + std::to_string(m));
      expect_close(IMF(m), law.value(m));
    }
  }
}

TEST_F(ThreeSegmentTest, ContinuousAtInnerBoundaries) {
  for (const float b : {0.5f, 2.0f}) {
    const float below = IMF(std::nextafter(b, 0.0f));
    const float at = IMF(b);
    EXPECT_NEAR(below, at, 1e-6 * at) << "boundary " << b;
  }
}

TEST_F(ThreeSegmentTest, RangeIsClosed) {
  EXPECT_GT(IMF(0.1f), 0.0f);
  EXPECT_GT(IMF(100.0f), 0.0f);
  expect_close(IMF(0.1f), law.value(0.1));
  expect_close(IMF(100.0f), law.value(100.0));
  EXPECT_EQ(IMF(std::nextafter(0.1f, 0.0f)), 0.0f);
  EXPECT_EQ(IMF(std::nextafter(100.0f, 1000.0f)), 0.0f);
  EXPECT_EQ(IMF(0.0f), 0.0f);
  EXPECT_EQ(IMF(1.0e5f), 0.0f);
}

TEST_F(ThreeSegmentTest, FractionBelowMatchesTheClosedForm) {
  EXPECT_EQ(fra_imf_below(0.1f), 0.0f);
  // 1.0 lies inside the slope-1 segment: its partial integral is a logarithm.
  for (const float m : {0.3f, 0.5f, 1.0f, 1.5f, 2.0f, 10.0f, 50.0f, 1.0f, 0.3f}) {
    SCOPED_TRACE("m = " + std::to_string(m));
    expect_close(fra_imf_below(m), law.below(m));
  }
  EXPECT_NEAR(law.below(1.0), (law.F[1] + law.c[2] * std::log(2.0)) / law.norm, 1e-12);
  EXPECT_NEAR(fra_imf_below(100.0f), 1.0f, 4 * FLT_EPSILON);
}

// With the IMF's value at m, from the same power: the value itself and the closed form, in each
// segment (the middle one of slope 1 too), at the boundaries and outside the range.
TEST_F(ThreeSegmentTest, FractionBelowFromTheValueMatchesTheClosedForm) {
  for (const float m : {0.05f, 0.1f, 0.3f, 0.5f, 1.0f, 2.0f, 10.0f, 100.0f, 120.0f}) {
    SCOPED_TRACE("m = " + std::to_string(m));
    tavolin::stars::ImfCursor other;
    float below = -1;
    const float value = tavolin::stars::imf_value_and_below(table, m, other, below);
    EXPECT_EQ(value, tavolin::stars::imf_value(table, m, other));
    if (m < 0.1f || m > 100.0f) {
      EXPECT_EQ(below, m < 0.1f ? 0.0f : 1.0f);
    } else {
      EXPECT_NEAR(below, law.below(m), 2e-7);
    }
  }
}

TEST_F(ThreeSegmentTest, FractionBelowIsExactlyZeroOrOneOutsideTheRange) {
  for (const float m : {std::nextafter(0.1f, 0.0f), 0.05f, 0.0f, -3.0f}) {
    EXPECT_EQ(fra_imf_below(m), 0.0f) << "m = " << m;
  }
  for (const float m : {std::nextafter(100.0f, 1000.0f), 120.0f, 1.0e30f}) {
    EXPECT_EQ(fra_imf_below(m), 1.0f) << "m = " << m;
  }
}

// A single segment: imf_norm = (m_max^(1-x) - m_min^(1-x)) / (1-x) (or ln(m_max/m_min) for
// x = 1), IMF(m) = m^-x / imf_norm.
struct SingleSegment {
  std::string name;
  float lo, hi, x;
  std::vector<float> probes;
};

void PrintTo(const SingleSegment& s, std::ostream* os) {
  *os << s.name;
}

class SingleSegmentTest : public ImfTest, public testing::WithParamInterface<SingleSegment> {};

TEST_P(SingleSegmentTest, MatchesTheClosedForm) {
  const SingleSegment& s = GetParam();
  ASSERT_FALSE(set_up_law({s.lo, s.hi}, {s.x}));
  const double lo = s.lo, hi = s.hi, x = s.x;
  const double closed_norm =
      x == 1 ? std::log(hi / lo) : (std::pow(hi, 1 - x) - std::pow(lo, 1 - x)) / (1 - x);
  expect_close(norm, closed_norm);
  expect_close(IMF(s.lo), std::pow(lo, -x) / closed_norm);
  for (const float m : s.probes) {
    SCOPED_TRACE("m = " + std::to_string(m));
    const double below =
        x == 1 ? std::log(m / lo) : (std::pow(m, 1 - x) - std::pow(lo, 1 - x)) / (1 - x);
    expect_close(IMF(m), std::pow(m, -x) / closed_norm);
    expect_close(fra_imf_below(m), below / closed_norm);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Laws, SingleSegmentTest,
    testing::Values(
        SingleSegment{"Salpeter", 0.1f, 100.0f, 1.35f, {0.1f, 0.5f, 1.0f, 8.0f, 40.0f, 100.0f}},
        SingleSegment{"SlopeOne", 1.0f, 100.0f, 1.0f, {1.0f, 2.0f, 10.0f, 99.0f}},
        SingleSegment{"Flat", 2.0f, 50.0f, 0.0f, {2.0f, 26.0f, 50.0f}}),
    [](const auto& info) { return info.param.name; });

// The normalisation and the fraction below a mass are each one sum: the segment integrals F(i)
// and the stored fractions f_imf(i) are 32-bit values, but their sums are carried in double and
// rounded once. For this law a running 32-bit sum rounds differently in the last bit, in the
// normalisation and in the fraction below masses of the second and third segments.
class SumRoundingTest : public ImfTest {
 protected:
  // The set-up read exactly: c(i), e, F(i), f_imf(i) and c_imf(i) stored as 32-bit values where
  // they are named, every sum in double.
  struct ExactReading {
    float c[4], e[4], F[4], f[4], c_imf[4];
    float norm, float_sum_norm;
  };
  static ExactReading exact(const float (&b)[4], const float (&x)[4]) {
    ExactReading r{};
    r.c[1] = 1.0f;
    for (int i = 1; i < 3; ++i) {
      r.c[i + 1] = static_cast<float>(r.c[i] * std::pow(double(b[i]), double(x[i + 1]) - x[i]));
    }
    double sum = 0;
    float float_sum = 0;
    for (int i = 1; i <= 3; ++i) {
      r.e[i] = static_cast<float>(1.0f - double(x[i]));
      r.F[i] = static_cast<float>(
          r.c[i] * (std::pow(double(b[i]), r.e[i]) - std::pow(double(b[i - 1]), r.e[i])) / r.e[i]);
      sum += r.F[i];
      float_sum += r.F[i];
    }
    r.norm = static_cast<float>(sum);
    r.float_sum_norm = float_sum;
    for (int i = 1; i <= 3; ++i) {
      r.f[i] = r.F[i] / r.norm;
      r.c_imf[i] = r.c[i] / r.norm;
    }
    return r;
  }
  // fra_imf_below(m) of segment j: f_imf(1) + ... + f_imf(j-1) + P in double, P a 32-bit value.
  static float below(const ExactReading& r, const float (&b)[4], int j, float m) {
    const float P = static_cast<float>(
        r.c_imf[j] * (std::pow(double(m), r.e[j]) - std::pow(double(b[j - 1]), r.e[j])) / r.e[j]);
    double earlier = 0;
    for (int i = 1; i < j; ++i) earlier += r.f[i];
    return static_cast<float>(earlier + P);
  }
  static constexpr float b[4] = {0.1f, 0.46f, 1.3f, 100.0f};
  static constexpr float x[4] = {0.0f, 0.71f, 0.88f, 2.01f};
};

TEST_F(SumRoundingTest, NormalisationAndFractionBelowAreSumsRoundedOnce) {
  ASSERT_FALSE(set_up_law({b[0], b[1], b[2], b[3]}, {x[1], x[2], x[3]}));
  const ExactReading r = exact(b, x);
  // By hand: F = 0.984484315, 0.883329928, 0.884261727 as 32-bit values; their sum in double
  // rounds to 2.75207591, a running 32-bit sum gives 2.75207615. In the third segment a 32-bit
  // sum of f_imf(1) + f_imf(2) moves the fraction below by one or two ulps (0.98347187 at 20).
  EXPECT_EQ(r.norm, 2.75207591f);
  ASSERT_NE(r.float_sum_norm, r.norm) << "the fixture no longer tells the two roundings apart";
  EXPECT_EQ(norm, r.norm);
  const struct {
    int segment;
    float m;
    float by_hand;
  } cases[] = {{1, 0.3f, 0.241102576f},
               {2, 0.7f, 0.482641906f},
               {3, 20.0f, 0.98347193f},
               {3, 50.0f, 0.995893836f},
               {3, 99.0f, 0.999958754f}};
  for (const auto& c : cases) {
    SCOPED_TRACE("m = " + std::to_string(c.m));
    EXPECT_EQ(below(r, b, c.segment, c.m), c.by_hand);
    EXPECT_EQ(fra_imf_below(c.m), c.by_hand);
  }
}

TEST_F(ImfTest, SlopeOneSegmentHalvesAtTheGeometricMean) {
  ASSERT_FALSE(set_up_law({1.0f, 100.0f}, {1.0f}));
  expect_close(fra_imf_below(10.0f), 0.5);
}

// t_life_min and t_life_max: the shortest lifetime of the heaviest star and the longest of the
// lightest over every metallicity of the lifetime table.
TEST_F(ImfTest, LifetimeLimitsOfAMassRangeBeyondTheTable) {
  // 0.1 and 120 Msun lie outside the table's 1..100 Msun: their lifetimes are those of the ends.
  ASSERT_FALSE(set_up_law({0.1f, 120.0f}, {1.35f}));
  const auto s = limits();
  EXPECT_EQ(s.t_life_min, T(3, 1));
  EXPECT_EQ(s.t_life_max, T(0, 1));
}

TEST_F(ImfTest, LifetimeLimitsOfAMassRangeInsideTheTable) {
  ASSERT_FALSE(set_up_law({1.5f, 50.0f}, {1.35f}));
  double shortest = 1e30, longest = 0;
  for (int j = 0; j < 3; ++j) {
    shortest = std::min(shortest, T(2, j) + (50.0 - 10.0) / (100.0 - 10.0) * (T(3, j) - T(2, j)));
    longest = std::max(longest, 0.5 * (T(0, j) + static_cast<double>(T(1, j))));
  }
  const auto s = limits();
  expect_close(s.t_life_min, shortest);
  expect_close(s.t_life_max, longest);
}

TEST_F(ImfTest, MissingSectionIsReportedAndStops) {
  const auto c = set_up("A model without a mass function\nMAIN\nt_fin     1.0\nANALY\nx\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->console(), " Key IMF not found in file " + model + "\n");
  EXPECT_EQ(c->error_stream(), "tavolin: Key IMF not found in file " + model + "\n");
  EXPECT_EQ(c->status(), 1);
  // Nothing is echoed before the stop.
  EXPECT_EQ(echo.text(), "");
}

// A table that was never set up.
TEST(ImfBeforeSetUp, EvaluationIsAnErrorStop) {
  ImfCursor cursor;
  expect_error([&] { tavolin::stars::IMF(ImfTable{}, 1.0f, cursor); },
               " nrerror: function IMF must be initialized\n", "program terminated by nrerror\n");
}

TEST(ImfBeforeSetUp, FractionBelowIsAnErrorStop) {
  ImfCursor cursor;
  expect_error([&] { tavolin::stars::fra_imf_below(ImfTable{}, 1.0f, cursor); },
               " nrerror: function IMF must be initialized before fra_imf_below\n",
               "program terminated by nrerror\n");
}

// Sections refused: one line "tavolin: ..." naming the model file, status 1.
struct BadSection {
  std::string name;
  std::string section;  // after the title line
  std::string fault;    // a pattern the message must hold besides the file name; "" for none
};

void PrintTo(const BadSection& s, std::ostream* os) {
  *os << s.name;
}

class BadSectionTest : public ImfTest, public testing::WithParamInterface<BadSection> {};

TEST_P(BadSectionTest, IsRefusedWithOneLineNamingTheFile) {
  const auto c = set_up(model_with_imf("title\n" + GetParam().section));
  ASSERT_TRUE(c) << "the section was accepted";
  expect_refusal(c->status(), c->error_stream(), model, GetParam().fault);
  EXPECT_EQ(c->console(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sections, BadSectionTest,
    testing::Values(BadSection{"NoSegment", "0\n0.1\n\n", "n_imf"},
                    BadSection{"NegativeSegmentCount", "-2\n0.1 1.0\n1.35\n", "n_imf"},
                    BadSection{"ZeroLowerBoundary", "2\n0.0 1.0 100.0\n1.3 2.3\n", "bound|mb_arr"},
                    BadSection{"NegativeBoundary", "1\n-0.1 100.0\n1.35\n", "bound|mb_arr"},
                    BadSection{"EqualBoundaries", "2\n0.1 1.0 1.0\n1.3 2.3\n", "bound|mb_arr"},
                    BadSection{"InnerBoundaryOutOfOrder", "2\n0.1 10.0 1.0\n1.3 2.3\n",
                               "bound|mb_arr"},
                    BadSection{"DescendingBoundaries", "1\n100.0 0.1\n1.35\n", "bound|mb_arr"},
                    BadSection{"MissingSlope", "2\n0.1 1.0 100.0\n1.3\n", ""},
                    BadSection{"NotANumber", "1\n0.1 hundred\n1.35\n", ""}),
    [](const auto& info) { return info.param.name; });

// The same through the program: a complete model whose IMF section has no segment, and one
// without an IMF section at all.
const char* const main_section =
    "MAIN\n"
    "t_fin     0.05\nk_sch     1.0\nt_win     20.0\ni_sfr_m   1\ni_sfr_t   0\n"
    "nu_sch    1.0\ntau_inf   1.0\nm_inf     1.0\nt_inf     1.0\nm_up      8.0\n"
    "int_flag  1\nf_win     0.0\nZ_inf     1.0e-4\n";

TEST(ImfProgram, RefusedSectionEndsTheRunWithStatusOne) {
  TempDir dir;
  write_file(dir / "m.tvl", std::string(main_section) + "IMF\nno segments\n0\n0.1\n\n");
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
  const auto run = tavolin::test::run_tavolin_in(dir, {"m"});
  expect_refusal(run.status, run.err, "m.tvl", "n_imf");
}

TEST(ImfProgram, MissingSectionEndsTheRunWithStatusOne) {
  TempDir dir;
  write_file(dir / "m.tvl", main_section);
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
  const auto run = tavolin::test::run_tavolin_in(dir, {"m"});
  EXPECT_EQ(run.status, 1);
  const auto lines = tavolin::test::lines_of(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " Key IMF not found in file m.tvl");
  EXPECT_EQ(run.err, "tavolin: Key IMF not found in file m.tvl\n");
}

}  // namespace
