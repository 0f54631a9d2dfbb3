// Globally adaptive Gauss-Kronrod quadrature over cut pieces: a smooth integral against its
// closed form, and integrands that jump at a cut, which each piece must see from its own side
// only, also when the piece is so short that its outer nodes round onto its ends in 32 bits.
#include "numeric/gauss_kronrod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace numeric = tavolin::numeric;

struct Quadrature {
  float value = 0;
  bool converged = false;
  int failed = 0;
  int points = 0;  // integrand points evaluated
};

Quadrature integrate(const std::function<double(float)>& f, const std::vector<float>& cuts,
                     float eps, numeric::KronrodPoints rule = numeric::KronrodPoints::fifteen) {
  Quadrature q;
  auto func = [&](const float* x, int n, const bool*, float* const* values) {
    q.points += n;
    for (int i = 0; i < n; ++i) values[0][i] = static_cast<float>(f(x[i]));
  };
  numeric::Workspace work;
  q.failed = numeric::gauss_kronrod_multi(func, 1, cuts, eps, &q.value, work, &q.converged, rule);
  return q;
}

// The 32-bit time `steps` spacings away from x.
float spacings_from(float x, int steps) {
  for (int k = 0; k < std::abs(steps); ++k) x = std::nextafter(x, steps > 0 ? 1e30f : -1e30f);
  return x;
}

// Both rules: a smooth integral to its tolerance, and a polynomial of the highest degree the
// Kronrod rule integrates exactly on the first pass (degree 11 with 7 points, 23 with 15), where
// the Gauss rule's error estimate cannot be met (a wrong node or weight would show in the value).
TEST(GaussKronrod, SmoothIntegrandOverPiecesMatchesItsClosedForm) {
  using numeric::KronrodPoints;
  for (const auto& [rule, points, degree] :
       {std::tuple{KronrodPoints::fifteen, 15, 23}, std::tuple{KronrodPoints::seven, 7, 11}}) {
    const Quadrature q = integrate([](float x) { return std::exp(static_cast<double>(x)); },
                                   {0.0f, 0.3f, 1.0f}, 1e-6f, rule);
    EXPECT_TRUE(q.converged) << points;
    EXPECT_EQ(q.failed, 0) << points;
    EXPECT_NEAR(q.value, std::exp(1.0) - 1.0, 2e-7) << points;
    EXPECT_EQ(q.points % points, 0) << points;
    // x^degree over [0, 1] on one piece that is not refined: the loosest tolerance stops it.
    const Quadrature power =
        integrate([&](float x) { return std::pow(static_cast<double>(x), degree); }, {0.0f, 1.0f},
                  1.0f, rule);
    EXPECT_EQ(power.points, points);
    EXPECT_NEAR(power.value, 1.0 / (degree + 1), 1e-7) << points;
  }
}

// A step between two neighbouring 32-bit times, the cut at one of them (a kink finder's
// bisection ends on either): the pieces beside the cut hold `span` spacings. Before the nodes
// were kept inside their pieces, a piece of some hundred spacings took the value at the cut
// for its outermost nodes, halved itself down to pieces of one spacing and never converged:
// the run then wrote "qromb_eps: too many steps" at every grid time of a model whose IMF
// starts at m_up.
struct StepCase {
  const char* name;
  bool cut_after_step;  // the cut is the first time of the upper level, else the last of the lower
  int span;             // spacings of 32-bit times on each side of the cut
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.name;
}

class GaussKronrodStep : public testing::TestWithParam<StepCase> {};

TEST_P(GaussKronrodStep, EachPieceSeesItsOwnSideOfTheCut) {
  const StepCase& c = GetParam();
  const float cut = 2.0f;
  const float lo = spacings_from(cut, -c.span), hi = spacings_from(cut, c.span);
  // 0 below the step and 1 above it; the step lies just before or just after the cut.
  const auto step = [&](float x) -> double { return c.cut_after_step ? x >= cut : x > cut; };
  const Quadrature q = integrate(step, {lo, cut, hi}, 1e-4f);
  EXPECT_TRUE(q.converged);
  EXPECT_EQ(q.failed, 0);
  // Exactly the length of the upper piece, to the rounding of its sum.
  const double upper = static_cast<double>(hi) - cut;
  EXPECT_NEAR(q.value, upper, 1e-6 * upper);
}

INSTANTIATE_TEST_SUITE_P(Cases, GaussKronrodStep,
                         testing::Values(StepCase{"CutBeforeTheStepShortPieces", false, 80},
                                         StepCase{"CutAfterTheStepShortPieces", true, 80},
                                         StepCase{"CutBeforeTheStepFewSpacings", false, 3},
                                         StepCase{"CutBeforeTheStepLongPieces", false, 100000}),
                         [](const testing::TestParamInfo<StepCase>& info) {
                           return std::string(info.param.name);
                         });

// A jump of the integrand inside a piece of three 32-bit spacings (up to its end), which no cut
// marks: halving
// cannot take the piece apart at the jump, and its error alone is above the tolerance. The
// quadrature stops once the other pieces are within a tenth of the tolerance (before, it halved
// them up to its limit of 1024 pieces at every call) and says that it did not converge; the
// value is the integral but for that piece, whose share it gets to the piece's own size.
TEST(GaussKronrod, APieceTooShortToHalveStopsTheRefinementEarly) {
  const float lo = 32.0f, jump = spacings_from(lo, 2), hi = spacings_from(lo, 3);
  int calls = 0;
  auto func = [&](const float* x, int n, const bool*, float* const* values) {
    ++calls;
    for (int i = 0; i < n; ++i) {
      const double smooth = std::exp(static_cast<double>(x[i]) - 32.0);
      values[0][i] = static_cast<float>(smooth + (x[i] >= jump && x[i] < hi ? 1e3 : 0.0));
    }
  };
  numeric::Workspace work;
  float value = 0;
  bool converged = true;
  const std::vector<float> cuts = {31.0f, lo, hi, 33.0f};
  EXPECT_EQ(numeric::gauss_kronrod_multi(func, 1, cuts, 1e-6f, &value, work, &converged), 1);
  EXPECT_FALSE(converged);
  EXPECT_LT(calls, 60);
  const double truth = std::exp(1.0) - std::exp(-1.0) + 1e3 * (static_cast<double>(hi) - jump);
  EXPECT_NEAR(value, truth, 1e3 * (static_cast<double>(hi) - lo));
}

// Integrands of one pass that refine the same pieces share the evaluations: three integrands
// with kinks at the same place take the calls of one, and each gets exactly the value it gets
// alone.
TEST(GaussKronrod, IntegrandsThatHalveTheSamePiecesShareTheirEvaluations) {
  const auto f = [](int k, float x) {
    const double d = std::fabs(static_cast<double>(x) - 0.3);
    return std::sqrt(d) * (1.0 + k) + k * static_cast<double>(x);
  };
  int calls_one = 0, calls_three = 0;
  const std::vector<float> cuts = {0.0f, 1.0f};
  numeric::Workspace work;
  float alone[3];
  for (int k = 0; k < 3; ++k) {
    auto one = [&](const float* x, int n, const bool*, float* const* values) {
      ++calls_one;
      for (int i = 0; i < n; ++i) values[0][i] = static_cast<float>(f(k, x[i]));
    };
    numeric::gauss_kronrod_multi(one, 1, cuts, 1e-6f, &alone[k], work);
  }
  auto three = [&](const float* x, int n, const bool* active, float* const* values) {
    ++calls_three;
    for (int k = 0; k < 3; ++k) {
      if (!active[k]) continue;
      for (int i = 0; i < n; ++i) values[k][i] = static_cast<float>(f(k, x[i]));
    }
  };
  float together[3];
  numeric::gauss_kronrod_multi(three, 3, cuts, 1e-6f, together, work);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(together[k], alone[k]) << k;
  EXPECT_GT(calls_one, 30);
  EXPECT_LT(calls_three, calls_one / 2);
}

}  // namespace
