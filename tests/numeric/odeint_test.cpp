// Adaptive integration of ordinary differential equations: single Cash-Karp steps against the
// published tableau and against exact quadrature, the accept/retry logic of the stepper, whole
// integrations against analytic solutions (forwards, backwards, zero length, a cut first step),
// the caller's working storage, and every error stop with its message and status.
#include "numeric/odeint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "support/helpers.hpp"

namespace {

namespace numeric = tavolin::numeric;
using tavolin::test::error_of;
using tavolin::test::expect_error;
using Span = std::span<const float>;
using Out = std::span<float>;

// ---- the published Cash-Karp tableau, in double ---------------------------------------------

constexpr double ck_a[6] = {0.0, 1.0 / 5, 3.0 / 10, 3.0 / 5, 1.0, 7.0 / 8};
constexpr double ck_b[6][5] = {
    {},
    {1.0 / 5},
    {3.0 / 40, 9.0 / 40},
    {3.0 / 10, -9.0 / 10, 6.0 / 5},
    {-11.0 / 54, 5.0 / 2, -70.0 / 27, 35.0 / 27},
    {1631.0 / 55296, 175.0 / 512, 575.0 / 13824, 44275.0 / 110592, 253.0 / 4096}};
constexpr double ck_fifth[6] = {37.0 / 378, 0.0, 250.0 / 621, 125.0 / 594, 0.0, 512.0 / 1771};
constexpr double ck_fourth[6] = {2825.0 / 27648,  0.0,           18575.0 / 48384,
                                 13525.0 / 55296, 277.0 / 14336, 1.0 / 4};

// One Cash-Karp step carried out in double throughout: the fifth-order solution and its
// difference from the embedded fourth-order one.
template <class F>
void ideal_step(F f, double x, const std::vector<double>& y, double h, std::vector<double>& y5,
                std::vector<double>& err) {
  const std::size_t n = y.size();
  std::vector<std::vector<double>> k(6, std::vector<double>(n));
  for (int s = 0; s < 6; ++s) {
    std::vector<double> ys(y);
    for (int t = 0; t < s; ++t) {
      for (std::size_t i = 0; i < n; ++i) ys[i] += h * ck_b[s][t] * k[t][i];
    }
    f(x + ck_a[s] * h, ys, k[s]);
  }
  y5.assign(n, 0.0);
  err.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double fifth = 0.0;
    double diff = 0.0;
    for (int s = 0; s < 6; ++s) {
      fifth += ck_fifth[s] * k[s][i];
      diff += (ck_fifth[s] - ck_fourth[s]) * k[s][i];
    }
    y5[i] = y[i] + h * fifth;
    err[i] = h * diff;
  }
}

// y1' = -2 x y1 (y1 = exp(-x^2) c), y2' = y1: the second component couples to the first.
template <class V, class W>
void gauss_system(double x, const V& y, W& dydx) {
  dydx[0] = -2.0 * x * y[0];
  dydx[1] = y[0];
}

// ---- single steps ---------------------------------------------------------------------------

TEST(CashKarpStep, MatchesTheTableauComputedInDouble) {
  auto derivs = [](float x, Span y, Out dydx) { gauss_system(x, y, dydx); };
  const float x = 0.3f;
  const float h = 0.25f;
  const std::vector<float> y{static_cast<float>(std::exp(-0.09)), 0.4f};
  std::vector<float> dydx(2);
  derivs(x, y, dydx);
  std::vector<float> yout(2), yerr(2);
  numeric::OdeWork work;
  numeric::rkck(y, dydx, x, h, yout, yerr, derivs, work);

  std::vector<double> y5, err;
  ideal_step([](double xx, const std::vector<double>& yy,
                std::vector<double>& d) { gauss_system(xx, yy, d); },
             x, {y[0], y[1]}, h, y5, err);
  for (int i = 0; i < 2; ++i) {
    // The stages pass through 32-bit states and coefficients: the solution is a few float ulps
    // off, and the error estimate, a difference of nearly equal sums, moves by about 1%.
    EXPECT_NEAR(yout[i], y5[i], 4e-7 * std::fabs(y5[i])) << "component " << i;
    EXPECT_NEAR(yerr[i], err[i], 2e-2 * std::fabs(err[i]) + 2e-9) << "component " << i;
    EXPECT_GT(std::fabs(yerr[i]), 1e-9) << "component " << i;
  }
  // And against the solution itself: a fifth-order step of 0.25 is good to a few 1e-7 here.
  const double c = y[0] / std::exp(-static_cast<double>(x) * x);
  const double x2 = static_cast<double>(x) + h;
  EXPECT_NEAR(yout[0], c * std::exp(-x2 * x2), 6e-7);
  const double integral =
      c * std::sqrt(std::numbers::pi) / 2.0 * (std::erf(x2) - std::erf(static_cast<double>(x)));
  EXPECT_NEAR(yout[1], y[1] + integral, 6e-7);
}

TEST(CashKarpStep, CubicDerivativeIsIntegratedExactlyWithZeroErrorEstimate) {
  // Both embedded solutions are exact for a solution polynomial of degree <= 4.
  auto p = [](double x) { return 1.0 + x - 3.0 * x * x + 4.0 * x * x * x; };
  auto primitive = [](double x) { return x + x * x / 2 - x * x * x + x * x * x * x; };
  auto derivs = [&](float x, Span, Out dydx) { dydx[0] = static_cast<float>(p(x)); };
  const float x = 0.25f;
  const float h = 0.5f;
  const std::vector<float> y{2.0f};
  std::vector<float> dydx(1);
  derivs(x, y, dydx);
  std::vector<float> yout(1), yerr(1);
  numeric::OdeWork work;
  numeric::rkck(y, dydx, x, h, yout, yerr, derivs, work);
  EXPECT_NEAR(yout[0], 2.0 + primitive(0.75) - primitive(0.25), 1e-6);
  EXPECT_NEAR(yerr[0], 0.0, 1e-7);
}

TEST(CashKarpStep, QuarticDerivativeShowsTheFourthOrderDefect) {
  // f = x^4 over (0, 1): the fifth-order weights integrate it exactly (1/5); the fourth-order
  // ones give the sum of b4 c^4, so the error estimate is 1/5 minus that sum.
  auto derivs = [](float x, Span, Out dydx) {
    dydx[0] = static_cast<float>(std::pow(static_cast<double>(x), 4));
  };
  double fourth = 0.0;
  for (int s = 0; s < 6; ++s) fourth += ck_fourth[s] * std::pow(ck_a[s], 4);
  const std::vector<float> y{0.0f};
  std::vector<float> dydx(1);
  derivs(0.0f, y, dydx);
  std::vector<float> yout(1), yerr(1);
  numeric::OdeWork work;
  numeric::rkck(y, dydx, 0.0f, 1.0f, yout, yerr, derivs, work);
  EXPECT_NEAR(yout[0], 0.2, 1e-7);
  EXPECT_NEAR(yerr[0], 0.2 - fourth, 1e-7);
  EXPECT_NEAR(yerr[0], -6.764e-4, 1e-6);
}

TEST(Stepper, AnExactStepIsTakenWholeAndTheNextIsFiveTimesLonger) {
  auto derivs = [](float, Span, Out dydx) { dydx[0] = 2.0f; };
  std::vector<float> y{3.0f};
  const std::vector<float> dydx{2.0f};
  const std::vector<float> yscal{4.0f};
  float x = 1.0f;
  float hdid = 0.0f;
  float hnext = 0.0f;
  numeric::OdeWork work;
  // The 32-bit error weights do not sum to exactly zero: the estimate of an exact step is a
  // few 1e-9, so the tolerance must be well above that for the step to count as exact.
  numeric::rkqs(y, dydx, x, 0.375f, 1e-3f, yscal, hdid, hnext, derivs, work);
  EXPECT_EQ(hdid, 0.375f);
  EXPECT_EQ(hnext, 5.0f * 0.375f);
  EXPECT_EQ(x, 1.375f);
  EXPECT_EQ(y[0], 3.75f);
}

struct StepCase {
  const char* name;
  float htry;
};

class StepperRetry : public testing::TestWithParam<StepCase> {};

TEST_P(StepperRetry, ShrinksByAtMostTenthsThenPredictsFromTheAcceptedError) {
  const float htry = GetParam().htry;
  std::vector<float> at;  // abscissae handed to derivs
  auto derivs = [&](float x, Span y, Out dydx) {
    at.push_back(x);
    dydx[0] = y[0];
  };
  const float eps = 1e-7f;
  std::vector<float> y{1.0f};
  const std::vector<float> dydx{1.0f};
  const std::vector<float> yscal{1.0f};
  float x = 0.0f;
  float hdid = 0.0f;
  float hnext = 0.0f;
  numeric::OdeWork work;
  numeric::rkqs(y, dydx, x, htry, eps, yscal, hdid, hnext, derivs, work);

  // Every pass calls derivs five times; the fourth abscissa is x + h, i.e. h itself here.
  ASSERT_EQ(at.size() % 5, 0u);
  const std::size_t passes = at.size() / 5;
  ASSERT_GE(passes, 2u) << "the first trial step should have been refused";
  EXPECT_EQ(at[3], htry);
  for (std::size_t p = 1; p < passes; ++p) {
    const double ratio = at[5 * p + 3] / at[5 * (p - 1) + 3];
    EXPECT_GE(ratio, 0.1 * (1 - 1e-6)) << "pass " << p;
    EXPECT_LT(ratio, 0.9) << "pass " << p;
  }
  EXPECT_EQ(hdid, at[5 * (passes - 1) + 3]);
  EXPECT_EQ(x, hdid);

  // The accepted step is rkck's step of size hdid, and the next step follows from its error.
  std::vector<float> yout(1), yerr(1);
  numeric::rkck(std::vector<float>{1.0f}, dydx, 0.0f, hdid, yout, yerr, derivs, work);
  EXPECT_EQ(y[0], yout[0]);
  const double errmax = std::fabs(static_cast<double>(yerr[0]) / yscal[0]) / eps;
  ASSERT_LE(errmax, 1.0);
  ASSERT_GT(errmax, 1.89e-4);
  EXPECT_NEAR(hnext, 0.9 * hdid * std::pow(errmax, -0.2), 1e-6 * std::fabs(hdid));
  // And the result is e^hdid to the tolerance.
  EXPECT_NEAR(y[0], std::exp(static_cast<double>(hdid)), 2e-7 * std::exp(hdid));
}

INSTANTIATE_TEST_SUITE_P(Directions, StepperRetry,
                         testing::Values(StepCase{"Forward", 1.0f}, StepCase{"Backward", -1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- whole integrations ---------------------------------------------------------------------

// The steps odeint asks for: where each began, the trial size, the size taken, the next size
// proposed, the scale vector's first component and the working storage handed on.
struct StepRecord {
  float x, htry, hdid, hnext, yscal;
  const numeric::OdeWork* work;
};
std::vector<StepRecord> steps;

void recording_rkqs(Out y, Span dydx, float& x, float htry, float eps, Span yscal, float& hdid,
                    float& hnext, numeric::Derivs derivs, numeric::OdeWork& work) {
  const float x0 = x;
  numeric::rkqs(y, dydx, x, htry, eps, yscal, hdid, hnext, derivs, work);
  steps.push_back({x0, htry, hdid, hnext, yscal[0], &work});
}

struct GrowthCase {
  const char* name;
  float x1, x2, h1, eps;
};

class Exponential : public testing::TestWithParam<GrowthCase> {};

TEST_P(Exponential, ReproducesTheAnalyticSolution) {
  const GrowthCase& c = GetParam();
  auto derivs = [](float, Span y, Out dydx) { dydx[0] = y[0]; };
  std::vector<float> y{static_cast<float>(std::exp(static_cast<double>(c.x1)))};
  steps.clear();
  numeric::OdeWork work;
  numeric::odeint(y, c.x1, c.x2, c.eps, c.h1, 0.0f, derivs, recording_rkqs, work);
  const double truth = std::exp(static_cast<double>(c.x2));
  EXPECT_NEAR(y[0], truth, 3.0 * c.eps * truth);

  ASSERT_FALSE(steps.empty());
  const bool forward = c.x2 > c.x1;
  EXPECT_EQ(steps.front().x, c.x1);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "step " << k);
    EXPECT_EQ(steps[k].htry > 0, forward);
    EXPECT_EQ(steps[k].hdid > 0, forward);
    EXPECT_EQ(steps[k].work, &work) << "the stepper must work in the caller's storage";
    if (k == 0) continue;
    EXPECT_EQ(steps[k].x, steps[k - 1].x + steps[k - 1].hdid);
    // The next trial is the proposal of the last step, cut at the end of the interval only.
    if (k + 1 < steps.size()) {
      EXPECT_EQ(steps[k].htry, steps[k - 1].hnext);
    }
    EXPECT_LE(std::fabs(steps[k].htry), 5.0f * std::fabs(steps[k - 1].hdid));
  }
  EXPECT_EQ(steps.back().x + steps.back().hdid, c.x2) << "the last step ends on x2";
  EXPECT_EQ(work.accepted_steps, steps.size());
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, Exponential,
    testing::Values(GrowthCase{"ZeroToOne", 0.0f, 1.0f, 0.1f, 1e-4f},
                    GrowthCase{"ZeroToOneTight", 0.0f, 1.0f, 0.1f, 1e-6f},
                    GrowthCase{"SignOfFirstStepIgnored", 0.0f, 1.0f, -0.1f, 1e-4f},
                    GrowthCase{"Backward", 1.0f, 0.0f, 0.1f, 1e-4f},
                    GrowthCase{"BackwardNegativeFirstStep", 1.0f, 0.0f, -0.1f, 1e-5f},
                    GrowthCase{"TinyFirstStepGrows", 0.0f, 3.0f, 1e-5f, 1e-5f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemOfThree, OscillatorAndGaussianAgreeWithTheirSolutions) {
  // y0' = y1, y1' = -y0 (sine and cosine); y2' = -2 x y2 (a Gaussian).
  auto derivs = [](float x, Span y, Out dydx) {
    dydx[0] = y[1];
    dydx[1] = -y[0];
    dydx[2] = -2.0f * x * y[2];
  };
  std::vector<float> y{0.0f, 1.0f, 1.0f};
  numeric::OdeWork work;
  numeric::odeint(y, 0.0f, 2.5f, 1e-6f, 0.05f, 0.0f, derivs, numeric::rkqs, work);
  EXPECT_NEAR(y[0], std::sin(2.5), 2e-5);
  EXPECT_NEAR(y[1], std::cos(2.5), 2e-5);
  EXPECT_NEAR(y[2], std::exp(-6.25), 2e-5 * std::exp(-6.25) + 1e-9);
}

TEST(SystemOfThree, AReusedWorkspaceGivesWhatAFreshOneGives) {
  // The working vectors keep their sizes between calls; integrations of other sizes in between
  // must not change a result.
  auto three = [](float x, Span y, Out dydx) {
    dydx[0] = y[1];
    dydx[1] = -y[0];
    dydx[2] = -2.0f * x * y[2];
  };
  auto one = [](float, Span y, Out dydx) { dydx[0] = -y[0]; };
  auto five = [](float, Span y, Out dydx) {
    for (std::size_t i = 0; i < 5; ++i) dydx[i] = static_cast<float>(i + 1) * y[i];
  };
  numeric::OdeWork fresh;
  std::vector<float> alone{0.0f, 1.0f, 1.0f};
  numeric::odeint(alone, 0.0f, 2.5f, 1e-6f, 0.05f, 0.0f, three, numeric::rkqs, fresh);

  numeric::OdeWork reused;
  std::vector<float> big(5, 1.0f);
  numeric::odeint(big, 0.0f, 0.5f, 1e-5f, 0.1f, 0.0f, five, numeric::rkqs, reused);
  std::vector<float> small{2.0f};
  numeric::odeint(small, 0.0f, 1.0f, 1e-5f, 0.1f, 0.0f, one, numeric::rkqs, reused);
  const std::uint64_t before = reused.accepted_steps;
  std::vector<float> again{0.0f, 1.0f, 1.0f};
  numeric::odeint(again, 0.0f, 2.5f, 1e-6f, 0.05f, 0.0f, three, numeric::rkqs, reused);
  EXPECT_EQ(again, alone);
  EXPECT_EQ(reused.accepted_steps - before, fresh.accepted_steps);
  EXPECT_NEAR(small[0], 2.0 * std::exp(-1.0), 2e-5);
}

TEST(ZeroLengthInterval, OneStepOfSizeZeroLeavesTheStateAlone) {
  int calls = 0;
  auto derivs = [&](float, Span y, Out dydx) {
    ++calls;
    dydx[0] = 3.0f * y[0] + 1.0f;
    dydx[1] = -7.0f;
  };
  std::vector<float> y{0.3f, -2.5f};
  steps.clear();
  numeric::OdeWork work;
  const auto e = error_of(
      [&] { numeric::odeint(y, 0.5f, 0.5f, 1e-6f, 0.1f, 1e-3f, derivs, recording_rkqs, work); });
  EXPECT_FALSE(e.has_value()) << e->console();
  EXPECT_EQ(y, (std::vector<float>{0.3f, -2.5f}));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].htry, 0.0f);
  EXPECT_EQ(steps[0].hdid, 0.0f);
  EXPECT_EQ(calls, 6) << "one step: one derivative call by the driver, five by the stage";
  EXPECT_EQ(work.accepted_steps, 1u);
}

TEST(FirstStep, LongerThanTheIntervalIsCutToEndOnX2) {
  auto derivs = [](float, Span, Out dydx) { dydx[0] = 2.0f; };
  numeric::OdeWork work;
  std::vector<float> up{3.0f};
  steps.clear();
  numeric::odeint(up, 0.0f, 0.5f, 1e-6f, 10.0f, 0.0f, derivs, recording_rkqs, work);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].htry, 0.5f);
  EXPECT_EQ(up[0], 4.0f);

  std::vector<float> down{3.0f};
  steps.clear();
  numeric::odeint(down, 0.5f, 0.0f, 1e-6f, 10.0f, 0.0f, derivs, recording_rkqs, work);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].htry, -0.5f);
  EXPECT_EQ(down[0], 2.0f);
  EXPECT_EQ(work.accepted_steps, 2u) << "the count goes on from one integration to the next";
}

TEST(FirstStep, ScaleUsesTheStepBeforeItIsCut) {
  // y' = 2 from y = 3 over (0, 1) with h1 = 0.25: the first step is exact, so the next one is
  // proposed at 1.25 and cut to 0.75. The scale of that step is |y| + |1.25 * 2| = 3.5 + 2.5.
  int calls = 0;
  auto derivs = [&](float, Span, Out dydx) {
    ++calls;
    dydx[0] = 2.0f;
  };
  std::vector<float> y{3.0f};
  steps.clear();
  numeric::OdeWork work;
  numeric::odeint(y, 0.0f, 1.0f, 1e-3f, 0.25f, 0.0f, derivs, recording_rkqs, work);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].htry, 0.25f);
  EXPECT_FLOAT_EQ(steps[0].yscal, 3.5f);
  EXPECT_EQ(steps[0].hnext, 1.25f);
  EXPECT_EQ(steps[1].htry, 0.75f);
  EXPECT_FLOAT_EQ(steps[1].yscal, 6.0f);
  EXPECT_EQ(y[0], 5.0f);
  EXPECT_EQ(calls, 12) << "six derivative calls per step taken without retries";
}

// ---- error stops ----------------------------------------------------------------------------

const std::string nrerror_end = "program terminated by nrerror\n";

TEST(OdeintStops, ZeroFirstStepWithAMinimumStops) {
  auto derivs = [](float, Span y, Out dydx) { dydx[0] = y[0]; };
  std::vector<float> y{1.0f};
  numeric::OdeWork work;
  expect_error(
      [&] { numeric::odeint(y, 0.0f, 1.0f, 1e-4f, 0.0f, 1e-6f, derivs, numeric::rkqs, work); },
      " nrerror: stepsize smaller than minimum in odeint\n", nrerror_end);
  EXPECT_EQ(y[0], 1.0f);
}

// A stepper that advances x by the trial step and y by 1, then proposes no further step.
void stalling_stepper(Out y, Span, float& x, float htry, float, Span, float& hdid, float& hnext,
                      numeric::Derivs, numeric::OdeWork&) {
  y[0] += 1.0f;
  x += htry;
  hdid = htry;
  hnext = 0.0f;
}

TEST(OdeintStops, TheStartingStateIsWrittenOnlyOnSuccess) {
  auto derivs = [](float, Span, Out dydx) { dydx[0] = 0.0f; };
  std::vector<float> y{7.0f};
  numeric::OdeWork work;
  expect_error(
      [&] { numeric::odeint(y, 0.0f, 1.0f, 1e-4f, 0.25f, 1e-3f, derivs, stalling_stepper, work); },
      " nrerror: stepsize smaller than minimum in odeint\n", nrerror_end);
  EXPECT_EQ(y[0], 7.0f) << "a stopped integration must not hand back its partial state";
}

// A stepper that always takes exactly the step it is offered and proposes the same again.
int unit_steps = 0;
void unit_stepper(Out, Span, float& x, float htry, float, Span, float& hdid, float& hnext,
                  numeric::Derivs, numeric::OdeWork&) {
  ++unit_steps;
  x += htry;
  hdid = htry;
  hnext = htry;
}

TEST(OdeintStops, TenThousandStepsAreAllowedButNoMore) {
  auto derivs = [](float, Span, Out dydx) { dydx[0] = 0.0f; };
  std::vector<float> y{1.0f};
  unit_steps = 0;
  numeric::OdeWork work;
  const auto ok = error_of(
      [&] { numeric::odeint(y, 0.0f, 10000.0f, 1e-4f, 1.0f, 0.5f, derivs, unit_stepper, work); });
  EXPECT_FALSE(ok.has_value()) << ok->console();
  EXPECT_EQ(unit_steps, 10000);
  EXPECT_EQ(work.accepted_steps, 10000u);

  unit_steps = 0;
  numeric::OdeWork over;
  expect_error(
      [&] { numeric::odeint(y, 0.0f, 10001.0f, 1e-4f, 1.0f, 0.5f, derivs, unit_stepper, over); },
      " nrerror: too many steps in odeint\n", nrerror_end);
  EXPECT_EQ(unit_steps, 10000);
  EXPECT_EQ(over.accepted_steps, 10000u);
}

TEST(OdeintStops, AStiffEquationRunsOutOfSteps) {
  // y' = -1e4 (y - cos x): the explicit steps are held near the stability limit of a few
  // 1e-4, so the interval of 20 needs far more than 10000 of them.
  auto derivs = [](float x, Span y, Out dydx) {
    dydx[0] = static_cast<float>(-1.0e4 * (y[0] - std::cos(static_cast<double>(x))));
  };
  std::vector<float> y{0.0f};
  numeric::OdeWork work;
  expect_error(
      [&] { numeric::odeint(y, 0.0f, 20.0f, 1e-4f, 1e-3f, 0.0f, derivs, numeric::rkqs, work); },
      " nrerror: too many steps in odeint\n", nrerror_end);
  EXPECT_EQ(y[0], 0.0f);
}

struct UnderflowCase {
  const char* name;
  float x1, x2;
};

class StepUnderflow : public testing::TestWithParam<UnderflowCase> {};

TEST_P(StepUnderflow, ANaNDerivativeShrinksTheStepByTenthsUntilItUnderflows) {
  const UnderflowCase& c = GetParam();
  std::vector<float> at;
  auto derivs = [&](float x, Span, Out dydx) {
    at.push_back(x);
    dydx[0] = std::numeric_limits<float>::quiet_NaN();
  };
  std::vector<float> y{1.0f};
  numeric::OdeWork work;
  expect_error(
      [&] { numeric::odeint(y, c.x1, c.x2, 1e-4f, 0.1f, 0.0f, derivs, numeric::rkqs, work); },
      " nrerror: stepsize underflow in rkqs\n", nrerror_end);
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_EQ(work.accepted_steps, 0u);
  // One call by the driver, then five per pass; from x = 0 the fourth abscissa of a pass is its
  // step, which falls by a tenth from pass to pass.
  ASSERT_EQ((at.size() - 1) % 5, 0u);
  const std::size_t passes = (at.size() - 1) / 5;
  EXPECT_GE(passes, 8u);
  if (c.x1 == 0.0f) {
    EXPECT_EQ(at[4], 0.1f);
    for (std::size_t p = 1; p < passes; ++p) {
      const float h = at[1 + 5 * p + 3];
      const float before = at[1 + 5 * (p - 1) + 3];
      if (before < 1e-37f) break;  // subnormal steps lose digits
      EXPECT_NEAR(h / before, 0.1, 1e-6) << "pass " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, StepUnderflow,
                         testing::Values(UnderflowCase{"FromZero", 0.0f, 1.0f},
                                         UnderflowCase{"FromOne", 1.0f, 2.0f},
                                         UnderflowCase{"Backward", 1.0f, -1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
  const char* name;
  int sizes[4];
};

class StepperSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(StepperSizes, RkqsChecksItsThreeVectors) {
  const SizeCase& c = GetParam();
  auto derivs = [](float, Span, Out dydx) {
    for (float& d : dydx) d = 0.0f;
  };
  std::vector<float> y(c.sizes[0], 1.0f);
  const std::vector<float> dydx(c.sizes[1], 0.0f);
  const std::vector<float> yscal(c.sizes[2], 1.0f);
  float x = 0.0f;
  float hdid = 0.0f;
  float hnext = 0.0f;
  numeric::OdeWork work;
  expect_error([&] { numeric::rkqs(y, dydx, x, 0.1f, 1e-4f, yscal, hdid, hnext, derivs, work); },
               " nrerror: an assert_eq failed with this tag:rkqs\n",
               "program terminated by assert_eq3\n");
  EXPECT_EQ(x, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Mismatches, StepperSizes,
                         testing::Values(SizeCase{"StateShort", {1, 2, 2, 0}},
                                         SizeCase{"DerivativeShort", {2, 1, 2, 0}},
                                         SizeCase{"ScaleShort", {2, 2, 1, 0}},
                                         SizeCase{"ScaleLong", {3, 3, 4, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

class StageSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(StageSizes, RkckChecksItsFourVectors) {
  const SizeCase& c = GetParam();
  int calls = 0;
  auto derivs = [&](float, Span, Out dydx) {
    ++calls;
    for (float& d : dydx) d = 0.0f;
  };
  const std::vector<float> y(c.sizes[0], 1.0f);
  const std::vector<float> dydx(c.sizes[1], 0.0f);
  std::vector<float> yout(c.sizes[2]);
  std::vector<float> yerr(c.sizes[3]);
  numeric::OdeWork work;
  expect_error([&] { numeric::rkck(y, dydx, 0.0f, 0.1f, yout, yerr, derivs, work); },
               " nrerror: an assert_eq failed with this tag:rkck\n",
               "program terminated by assert_eq4\n");
  EXPECT_EQ(calls, 0) << "checked before any stage";
}

INSTANTIATE_TEST_SUITE_P(Mismatches, StageSizes,
                         testing::Values(SizeCase{"StateShort", {1, 2, 2, 2}},
                                         SizeCase{"DerivativeShort", {2, 1, 2, 2}},
                                         SizeCase{"ResultShort", {2, 2, 1, 2}},
                                         SizeCase{"ErrorShort", {2, 2, 2, 1}},
                                         SizeCase{"ErrorLong", {2, 2, 2, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
