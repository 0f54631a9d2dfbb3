// Romberg quadrature to a relative tolerance: integrals of polynomials and smooth functions
// against their closed forms, the sign on swapped limits, equal limits, the warning of an
// integrand that never settles, the abscissae of the trapezoid stages, Neville's
// extrapolation, several integrands in one pass, and the work counted into the workspace.
#include "numeric/romberg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/stops.hpp"
#include "support/helpers.hpp"

namespace {

namespace numeric = tavolin::numeric;
using tavolin::test::Lines;

// One quadrature on a fresh workspace, its warning lines into `warnings`.
float quadrature(numeric::Integrand f, float a, float b, float eps, Lines& warnings) {
  numeric::Workspace work;
  return numeric::qromb_eps(f, a, b, eps, work, &warnings);
}

// A vector integrand that keeps every call's abscissae.
struct Recorder {
  std::function<double(double)> f;
  std::vector<std::vector<float>> calls;
  void operator()(const float* x, float* v, int n) {
    calls.emplace_back(x, x + n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(f(x[i]));
  }
  std::size_t points() const {
    std::size_t total = 0;
    for (const auto& c : calls) total += c.size();
    return total;
  }
};

struct QuadCase {
  const char* name;
  std::function<double(double)> f;
  float a, b;
  float eps;
  double integral;  // closed form over (a, b)
  double tolerance;
  int calls;  // integrand calls until the tolerance is met; 0: not checked
};

// Float-rounding tolerance for an integral of f over (a, b): a few 32-bit ulps of the size of
// the terms summed, (b - a) times the largest |f|.
double rounding_scale(const std::function<double(double)>& f, double a, double b) {
  double big = 0.0;
  for (int k = 0; k <= 64; ++k) big = std::max(big, std::fabs(f(a + (b - a) * k / 64.0)));
  return std::fabs(b - a) * big;
}

double cubic(double x) {
  return 1.0 + 2.0 * x - 3.0 * x * x + 0.5 * x * x * x;
}
double cubic_primitive(double x) {
  return x + x * x - x * x * x + x * x * x * x / 8.0;
}

const QuadCase quad_cases[] = {
    {"Constant", [](double) { return 2.5; }, 0.3f, 1.7f, 1e-5f, 2.5 * (1.7f - 0.3f), 0.0, 5},
    {"NegativeConstant", [](double) { return -4.0; }, -2.0f, 5.0f, 1e-5f, -28.0, 0.0, 5},
    {"Linear", [](double x) { return 3.0 * x - 1.0; }, 0.1f, 0.9f, 1e-5f,
     1.5 * (0.9f * 0.9f - 0.1f * 0.1f) - (0.9f - 0.1f), 0.0, 5},
    {"Cubic", cubic, -1.0f, 2.0f, 1e-5f, cubic_primitive(2.0) - cubic_primitive(-1.0), 0.0, 5},
    {"CubicWide", cubic, 0.0f, 10.0f, 1e-5f, cubic_primitive(10.0), 0.0, 5},
    {"Exponential", [](double x) { return std::exp(x); }, 0.0f, 1.0f, 1e-6f, std::numbers::e - 1.0,
     3e-6, 0},
    {"Sine", [](double x) { return std::sin(x); }, 0.0f, std::numbers::pi_v<float>, 1e-6f,
     1.0 - std::cos(static_cast<double>(std::numbers::pi_v<float>)), 3e-6, 0},
    {"Reciprocal", [](double x) { return 1.0 / x; }, 1.0f, 10.0f, 1e-6f, std::log(10.0), 3e-6, 0},
    {"Gaussian", [](double x) { return std::exp(-x * x); }, -3.0f, 3.0f, 1e-6f,
     std::sqrt(std::numbers::pi) * std::erf(3.0), 3e-6, 0},
};

class Quadrature : public testing::TestWithParam<QuadCase> {};

TEST_P(Quadrature, MatchesTheClosedForm) {
  const QuadCase& c = GetParam();
  Recorder rec{c.f, {}};
  Lines warnings;
  const float got = quadrature(rec, c.a, c.b, c.eps, warnings);
  EXPECT_EQ(warnings.text(), "");
  // Polynomials of degree <= 3 are exact up to rounding; the rest to the relative tolerance.
  const double tol = c.tolerance > 0.0 ? c.tolerance * std::fabs(c.integral)
                                       : 1e-6 * rounding_scale(c.f, c.a, c.b);
  EXPECT_NEAR(got, c.integral, tol);
  if (c.calls > 0) {
    EXPECT_EQ(rec.calls.size(), static_cast<std::size_t>(c.calls));
  }
}

TEST_P(Quadrature, SwappedLimitsChangeOnlyTheSign) {
  const QuadCase& c = GetParam();
  Recorder forward{c.f, {}};
  Recorder backward{c.f, {}};
  Lines warnings;
  const float up = quadrature(forward, c.a, c.b, c.eps, warnings);
  const float down = quadrature(backward, c.b, c.a, c.eps, warnings);
  EXPECT_EQ(warnings.text(), "");
  EXPECT_NEAR(down, -up, 1e-6 * rounding_scale(c.f, c.a, c.b)) << up << " " << down;
  EXPECT_EQ(std::signbit(down), !std::signbit(up));
}

INSTANTIATE_TEST_SUITE_P(Integrands, Quadrature, testing::ValuesIn(quad_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- an integral that is exactly zero -------------------------------------------------------

struct ZeroCase {
  const char* name;
  std::function<double(double)> f;
  float a, b;
};

class ZeroIntegral : public testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroIntegral, ReturnsZeroAtStageFiveAfter17Points) {
  // The tolerance is purely relative: 0 is accepted because |dss| = 0 <= eps * 0.
  const ZeroCase& c = GetParam();
  Recorder rec{c.f, {}};
  numeric::Workspace work;
  Lines warnings;
  const float got = numeric::qromb_eps(rec, c.a, c.b, 1e-6f, work, &warnings);
  EXPECT_EQ(got, 0.0f);
  EXPECT_EQ(warnings.text(), "");
  EXPECT_EQ(work.counts.returned_at_stage[5], 1u);
  ASSERT_EQ(rec.calls.size(), 5u);
  const std::size_t sizes[] = {2, 1, 2, 4, 8};
  for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(rec.calls[j].size(), sizes[j]) << "stage " << j + 1;
  EXPECT_EQ(rec.points(), 17u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroIntegral,
    testing::Values(ZeroCase{"EqualLimits", [](double x) { return std::exp(x); }, 1.7f, 1.7f},
                    ZeroCase{"EqualLimitsAtZero", [](double) { return 3.0; }, 0.0f, 0.0f},
                    ZeroCase{"OddOverSymmetric", [](double x) { return x; }, -1.0f, 1.0f},
                    ZeroCase{"OddCubicOverSymmetric", [](double x) { return x * x * x; }, -2.0f,
                             2.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZeroIntegral, EqualLimitsSampleOnlyThatPoint) {
  Recorder rec{[](double x) { return x; }, {}};
  Lines warnings;
  quadrature(rec, 1.7f, 1.7f, 1e-6f, warnings);
  for (const auto& call : rec.calls) {
    for (float x : call) EXPECT_EQ(x, 1.7f);
  }
}

// ---- an integrand that never settles --------------------------------------------------------

TEST(NotSettling, WarnsAfterTwentyStagesAndGoesOn) {
  // The sign of the whole integrand flips from call to call: the stage sums keep swinging.
  struct Alternating {
    std::vector<int> sizes;
    std::vector<float> last;
    void operator()(const float* x, float* v, int n) {
      const float sign = sizes.size() % 2 == 0 ? 1.0f : -1.0f;
      sizes.push_back(n);
      last.assign(x, x + n);
      for (int i = 0; i < n; ++i) v[i] = sign;
    }
  } alternating;
  numeric::Workspace work;
  Lines warnings;
  const float result = numeric::qromb_eps(alternating, 0.5f, 2.5f, 1e-6f, work, &warnings);
  EXPECT_EQ(warnings.text(), " qromb_eps: too many steps\n");
  EXPECT_EQ(warnings.lines.front(), numeric::unconverged_warning);
  EXPECT_TRUE(std::isfinite(result)) << result;
  EXPECT_EQ(work.counts.quadratures, 1u);
  EXPECT_EQ(work.counts.unconverged, 1u);

  // Twenty calls of 2, 1, 2, 4, ... 2^18 points; the last one is the 262,144 midpoints.
  ASSERT_EQ(alternating.sizes.size(), 20u);
  EXPECT_EQ(alternating.sizes[0], 2);
  for (int j = 2; j <= 20; ++j) EXPECT_EQ(alternating.sizes[j - 1], 1 << (j - 2)) << "stage " << j;
  ASSERT_EQ(alternating.last.size(), 262144u);
  EXPECT_TRUE(std::is_sorted(alternating.last.begin(), alternating.last.end()));
  EXPECT_GT(alternating.last.front(), 0.5f);
  EXPECT_LT(alternating.last.back(), 2.5f);

  // The next quadrature on the same workspace is unaffected.
  Recorder rec{[](double x) { return x * x; }, {}};
  const float next = numeric::qromb_eps(rec, 0.0f, 3.0f, 1e-6f, work, &warnings);
  EXPECT_EQ(warnings.lines.size(), 1u) << warnings.text();
  EXPECT_NEAR(next, 9.0, 1e-5);
  EXPECT_EQ(rec.calls.size(), 5u);
  EXPECT_EQ(work.counts.quadratures, 2u);
  EXPECT_EQ(work.counts.unconverged, 1u);
}

TEST(NotSettling, WithoutASinkOrQuietlyTheResultIsTheSame) {
  // Odd calls negative, even calls positive, as above.
  struct Alternating {
    int calls = 0;
    void operator()(const float*, float* v, int n) {
      const float sign = calls++ % 2 == 0 ? 1.0f : -1.0f;
      for (int i = 0; i < n; ++i) v[i] = sign;
    }
  };
  Alternating loud;
  Alternating silent;
  Alternating quiet;
  numeric::Workspace work;
  Lines warnings;
  const float written = numeric::qromb_eps(loud, 0.5f, 2.5f, 1e-6f, work, &warnings);
  const float unwritten = numeric::qromb_eps(silent, 0.5f, 2.5f, 1e-6f, work, nullptr);
  bool converged = true;
  const float told = numeric::qromb_eps_quiet(quiet, 0.5f, 2.5f, 1e-6f, work, converged);
  EXPECT_EQ(unwritten, written);
  EXPECT_EQ(told, written);
  EXPECT_FALSE(converged);
  EXPECT_EQ(warnings.lines.size(), 1u);
  EXPECT_EQ(work.counts.unconverged, 3u);

  Recorder settles{[](double x) { return x; }, {}};
  EXPECT_NEAR(numeric::qromb_eps_quiet(settles, 0.0f, 2.0f, 1e-6f, work, converged), 2.0, 1e-6);
  EXPECT_TRUE(converged);
}

// ---- trapezoid stages -----------------------------------------------------------------------

// The abscissae of stage j: both limits at stage 1; at stage j >= 2 the m = 2^(j-2) midpoints of
// the previous stage, spacing d = (b - a)/m and first point a + d/2, each rounded to 32 bits,
// then each point the previous plus d (up to 16 points, one 32-bit addition after another).
std::vector<float> stage_points(float a, float b, int stage) {
  if (stage == 1) return {a, b};
  const int m = 1 << (stage - 2);
  const float d = static_cast<float>((static_cast<double>(b) - a) / m);
  std::vector<float> x{static_cast<float>(a + 0.5 * d)};
  for (int k = 1; k < m; ++k) x.push_back(x.back() + d);
  return x;
}

struct Limits {
  const char* name;
  float a, b;
};

class TrapStage : public testing::TestWithParam<Limits> {};

TEST_P(TrapStage, AbscissaeAreTheMidpointsOfThePreviousStage) {
  const Limits& l = GetParam();
  Recorder rec{[](double x) { return x; }, {}};
  numeric::Workspace work;
  float s = 0.0f;
  for (int j = 1; j <= 4; ++j) numeric::trap_stage(rec, l.a, l.b, s, j, work);
  ASSERT_EQ(rec.calls.size(), 4u);
  for (int j = 1; j <= 4; ++j) {
    EXPECT_EQ(rec.calls[j - 1], stage_points(l.a, l.b, j)) << "stage " << j;
  }
  // Later stages take the sequence builder's points (its block order from 17 points on).
  for (int j = 5; j <= 9; ++j) {
    numeric::trap_stage(rec, l.a, l.b, s, j, work);
    const int m = 1 << (j - 2);
    const float d = static_cast<float>((static_cast<double>(l.b) - l.a) / m);
    EXPECT_EQ(rec.calls.back(), numeric::arith_seq(static_cast<float>(l.a + 0.5 * d), d, m))
        << "stage " << j;
  }
  // qromb_eps hands its stages the same points.
  Recorder q{[](double x) { return std::exp(x); }, {}};
  Lines warnings;
  quadrature(q, l.a, l.b, 1e-6f, warnings);
  ASSERT_GE(q.calls.size(), 5u);
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(q.calls[j - 1], stage_points(l.a, l.b, j));
}

INSTANTIATE_TEST_SUITE_P(Intervals, TrapStage,
                         testing::Values(Limits{"Up", 0.1f, 0.7f}, Limits{"Down", 0.7f, 0.1f},
                                         Limits{"Wide", -13.3f, 101.9f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrapStageSums, TrapezoidValuesOfASquare) {
  // Trapezoid rule for x^2 on (0, 1) with spacing h: 1/3 + h^2/6, exact dyadic numbers here.
  Recorder rec{[](double x) { return x * x; }, {}};
  numeric::Workspace work;
  float s = std::numeric_limits<float>::quiet_NaN();  // stage 1 ignores what s held
  const float expected[] = {0.5f, 0.375f, 0.34375f, 0.3359375f, 0.333984375f};
  for (int j = 1; j <= 5; ++j) {
    numeric::trap_stage(rec, 0.0f, 1.0f, s, j, work);
    EXPECT_EQ(s, expected[j - 1]) << "stage " << j;
  }
}

// ---- Neville extrapolation ------------------------------------------------------------------

TEST(PolyInterp, AtANodeReturnsThatNodesValue) {
  const float xs[] = {1.0f, 0.25f, 0.0625f, 0.015625f, 0.00390625f, 3.3f, -1.7f, 0.6f, 8.0f, 2.2f};
  const float ys[] = {0.7f, -1.3f, 2.9f, 0.01f, 5.5f, -7.1f, 3.3f, 1.0f / 3.0f, 12.0f, -0.4f};
  for (int n : {2, 3, 5, 10}) {
    for (int k = 0; k < n; ++k) {
      float y = 0.0f;
      float dy = 1.0f;
      numeric::poly_interp(xs, ys, n, xs[k], y, dy);
      EXPECT_EQ(y, ys[k]) << "n " << n << " node " << k + 1;
      EXPECT_EQ(dy, 0.0f) << "n " << n << " node " << k + 1;
    }
  }
}

struct PolyCase {
  const char* name;
  std::vector<float> xs;
  std::vector<double> coefficients;  // of the polynomial, constant first
  float x;
};

double horner(const std::vector<double>& c, double x) {
  double v = 0.0;
  for (auto it = c.rbegin(); it != c.rend(); ++it) v = v * x + *it;
  return v;
}

class PolyExtrapolation : public testing::TestWithParam<PolyCase> {};

TEST_P(PolyExtrapolation, IsExactForDegreeBelowThePointCount) {
  const PolyCase& c = GetParam();
  std::vector<float> ys;
  for (float x : c.xs) ys.push_back(static_cast<float>(horner(c.coefficients, x)));
  float y = 0.0f;
  float dy = 0.0f;
  numeric::poly_interp(c.xs.data(), ys.data(), static_cast<int>(c.xs.size()), c.x, y, dy);
  double scale = 0.0;
  for (float v : ys) scale = std::max(scale, std::fabs(static_cast<double>(v)));
  EXPECT_NEAR(y, horner(c.coefficients, c.x), 1e-5 * scale);
}

INSTANTIATE_TEST_SUITE_P(
    Polynomials, PolyExtrapolation,
    testing::Values(
        // The five step measures of a Romberg extrapolation, to zero step.
        PolyCase{"RombergQuartic",
                 {1.0f, 0.25f, 0.0625f, 0.015625f, 0.00390625f},
                 {1.0, -2.0, 3.0, -0.5, 0.25},
                 0.0f},
        PolyCase{"RombergCubic",
                 {0.25f, 0.0625f, 0.015625f, 0.00390625f, 0.0009765625f},
                 {0.333333, 0.1666667, -4.0, 2.0},
                 0.0f},
        PolyCase{"QuadraticOutside", {0.0f, 1.0f, 2.0f}, {1.5, -1.0, 0.75}, 2.5f},
        PolyCase{"LineBetween", {3.0f, -1.0f}, {2.0, 0.5}, 0.4f},
        PolyCase{"TenPoints",
                 {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f},
                 {1.0, -0.5, 0.25, 0.1, -0.05, 0.01, 0.002, -0.001, 0.0002, -0.00001},
                 2.2f}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- several integrands in one pass -------------------------------------------------------

TEST(MultiQuadrature, EachResultIsExactlyTheSingleQuadratureAndSettledOnesStopBeingEvaluated) {
  // x^2 settles at stage 5; the square root, steep near a, and the oscillation take longer.
  const std::function<double(double)> fs[] = {[](double x) { return x * x; },
                                              [](double x) { return std::sqrt(x); },
                                              [](double x) { return std::sin(5.0 * x); }};
  const float a = 0.001f;
  const float b = 3.1f;
  const float eps = 1e-6f;

  float single[3];
  std::size_t stages[3];
  numeric::Workspace alone;
  for (int k = 0; k < 3; ++k) {
    Recorder rec{fs[k], {}};
    single[k] = numeric::qromb_eps(rec, a, b, eps, alone, nullptr);
    stages[k] = rec.calls.size();
  }
  ASSERT_EQ(stages[0], 5u);
  ASSERT_GT(stages[1], stages[0]) << "the fixture needs integrands settling at different stages";
  ASSERT_NE(stages[1], stages[2]) << stages[1];

  struct Several {
    const std::function<double(double)>* fs;
    std::vector<std::array<bool, 3>> active;  // per call
    void operator()(const float* x, int n, const bool* on, float* const* values) {
      active.push_back({on[0], on[1], on[2]});
      for (int k = 0; k < 3; ++k) {
        if (!on[k]) continue;
        for (int i = 0; i < n; ++i) values[k][i] = static_cast<float>(fs[k](x[i]));
      }
    }
  } several{fs, {}};
  numeric::Workspace work;
  float result[3] = {-1.0f, -1.0f, -1.0f};
  EXPECT_EQ(numeric::qromb_eps_multi(several, 3, a, b, eps, result, work), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(result[k], single[k]) << "integrand " << k;
    // Integrand k is evaluated at its first stages(k) passes and no later.
    for (std::size_t call = 0; call < several.active.size(); ++call) {
      EXPECT_EQ(several.active[call][k], call < stages[k]) << "integrand " << k << " pass " << call;
    }
  }
  EXPECT_EQ(several.active.size(), *std::max_element(stages, stages + 3));
  // The same counts as the three quadratures one by one.
  EXPECT_EQ(work.counts.quadratures, 3u);
  EXPECT_EQ(work.counts.unconverged, 0u);
  EXPECT_EQ(work.counts.returned_at_stage, alone.counts.returned_at_stage);
  EXPECT_EQ(work.counts.returned_at_stage[5], 1u + (stages[2] == 5) + (stages[1] == 5));
}

TEST(MultiQuadrature, ReturnsHowManyDidNotSettle) {
  struct Mixed {
    int calls = 0;
    void operator()(const float* x, int n, const bool* on, float* const* values) {
      const float sign = calls++ % 2 == 0 ? 1.0f : -1.0f;
      for (int i = 0; i < n; ++i) {
        if (on[0]) values[0][i] = sign;  // never settles
        if (on[1]) values[1][i] = x[i];
      }
    }
  } mixed;
  numeric::Workspace work;
  float result[2] = {};
  EXPECT_EQ(numeric::qromb_eps_multi(mixed, 2, 0.0f, 2.0f, 1e-6f, result, work), 1);
  EXPECT_EQ(mixed.calls, 20);
  EXPECT_NEAR(result[1], 2.0, 1e-6);
  EXPECT_TRUE(std::isfinite(result[0]));
  EXPECT_EQ(work.counts.quadratures, 2u);
  EXPECT_EQ(work.counts.unconverged, 1u);
}

}  // namespace
