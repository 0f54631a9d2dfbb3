// The gas rate equations with both ejecta schemes, the integrands over birth time, and the
// living-stars and supernova quadratures over a view of the history.
#include "galaxy/flows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "galaxy/integrands.hpp"
#include "galaxy/laws.hpp"
#include "galaxy/model_state.hpp"
#include "numeric/counters.hpp"
#include "numeric/workspace.hpp"
#include "stars/ejecta.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"
#include "support/helpers.hpp"
#include "support/integrands.hpp"
#include "support/model_fixture.hpp"

namespace {

using tavolin::galaxy::ModelState;
using tavolin::test::TempDir;

// A model with the small fixture tables, read and set up, with a hand-built history of n grid
// times spaced dt apart and a constant star formation rate and metallicity.
class RatesTest : public testing::Test {
 protected:
  void SetUp() override { set_up("1"); }
  // The quadratures converge on the fixture's smooth history: no warning line unless a test
  // provokes and takes it.
  void TearDown() override { EXPECT_EQ(console.text(), ""); }

  void set_up(const std::string& int_flag, float f_win = 0.5f, float t_win = 100.0f) {
    tavolin::test::SmallModel model;
    model.int_flag = int_flag;
    model.f_win = f_win;
    model.t_win = t_win;
    run = tavolin::test::set_up_small_model(dir, model);
    run->s().console = &console;
    dt = run->dt;
  }

  ModelState& state() { return run->s(); }

  // E_k at time t for grid step i with no gas: the derivative less the infall.
  std::vector<double> ejecta_at(int i, float t, tavolin::galaxy::StepEnd* end = nullptr) {
    ModelState& s = state();
    const std::vector<float> y = {0, 0, 0};
    std::vector<float> dydx(3);
    tavolin::galaxy::gas_rates(s, i, t, y, dydx, true, end);
    const auto& p = s.par;
    const double e = t <= p.t_win ? p.A_inf * std::exp(-static_cast<double>(t) / p.tau_inf) : 0;
    const double w = t > p.t_win ? p.f_win : 1.0;
    const double fractions[3] = {p.X_inf, p.Y_inf, p.Z_inf};
    std::vector<double> ej(3);
    for (int k = 0; k < 3; ++k)
      ej[static_cast<std::size_t>(k)] = (dydx[static_cast<std::size_t>(k)] - e * fractions[k]) / w;
    return ej;
  }

  TempDir dir;
  tavolin::test::Lines console;  // the quadratures' warnings
  std::unique_ptr<tavolin::test::SmallModelRun> run;
  float dt = 0;
};

TEST_F(RatesTest, WithoutGasTheFirstCallGivesTheInfallAlone) {
  ModelState& s = state();
  const std::vector<float> y = {0, 0, 0};
  std::vector<float> dydx(3);
  tavolin::galaxy::gas_rates(s, 1, s.t_arr[1], y, dydx);
  const auto& p = s.par;
  const float e = static_cast<float>(p.A_inf * std::exp(-1.0e-20 / p.tau_inf));
  EXPECT_FLOAT_EQ(dydx[0], e * p.X_inf);
  EXPECT_FLOAT_EQ(dydx[1], e * p.Y_inf);
  EXPECT_FLOAT_EQ(dydx[2], e * p.Z_inf);
}

TEST_F(RatesTest, StarFormationLocksGasInProportionToItsComposition) {
  ModelState& s = state();
  const std::vector<float> y = {0.6f, 0.3f, 0.1f};
  std::vector<float> dydx(3);
  const float t = 0.5f * dt;
  tavolin::galaxy::gas_rates(s, 1, t, y, dydx);
  const auto& p = s.par;
  const double e = p.A_inf * std::exp(-static_cast<double>(t) / p.tau_inf);
  const double psi = 2.0 * 1.0;  // nu_sch * M with M = 1
  const double fractions[3] = {p.X_inf, p.Y_inf, p.Z_inf};
  for (int k = 0; k < 3; ++k) {
    // Step 1: no star can have died yet, so there are no ejecta.
    EXPECT_NEAR(dydx[static_cast<std::size_t>(k)],
                e * fractions[k] - psi * y[static_cast<std::size_t>(k)], 1e-6)
        << "component " << k + 1;
  }
}

// The step's integrals come before its rates: the ejecta of the step's end are integrated once,
// into row i+1, and the gas equations read the rows and write nothing.
TEST_F(RatesTest, OncePerStepTheStepsEndIsIntegratedBeforeItsRates) {
  ModelState& s = state();
  for (int k = 0; k <= 3; ++k)
    s.ej_arr[static_cast<std::size_t>(k)][3] = 1.0f + static_cast<float>(k);
  for (int k = 0; k <= 3; ++k) s.ej_arr[static_cast<std::size_t>(k)][4] = -7.0f;
  tavolin::galaxy::prepare_step(s, 3);
  // Row 4 now holds the integrals for t_arr(4): positive rates and their sum in column 0...
  double total = 0;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_GT(s.ej_arr[static_cast<std::size_t>(k)][4], 0.0f) << "component " << k;
    total += s.ej_arr[static_cast<std::size_t>(k)][4];
  }
  EXPECT_FLOAT_EQ(s.ej_arr[0][4], static_cast<float>(total));
  // ...while a call at t_arr(3) uses the row stored for that grid time and changes no row.
  const std::vector<float> row4 = {s.ej_arr[0][4], s.ej_arr[1][4], s.ej_arr[2][4], s.ej_arr[3][4]};
  const auto used = ejecta_at(3, s.t_arr[3]);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(used[static_cast<std::size_t>(k - 1)], s.ej_arr[static_cast<std::size_t>(k)][3],
                1e-5);
  }
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(s.ej_arr[static_cast<std::size_t>(k)][4], row4[k]);
}

TEST_F(RatesTest, OncePerStepRatesAreInterpolatedWithinTheStep) {
  ModelState& s = state();
  for (int k = 1; k <= 3; ++k) {
    s.ej_arr[static_cast<std::size_t>(k)][5] = 2.0f * static_cast<float>(k);
    s.ej_arr[static_cast<std::size_t>(k)][6] = 4.0f * static_cast<float>(k);
  }
  const float half = 0.5f * (s.t_arr[5] + s.t_arr[6]);
  const auto mean = ejecta_at(5, half);
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(mean[static_cast<std::size_t>(k - 1)], 3.0 * k, 1e-4) << "component " << k;
}

TEST_F(RatesTest, OncePerStepTheFirstTwoRowsStayZero) {
  ModelState& s = state();
  const auto first = ejecta_at(1, s.t_arr[1]);
  for (double e : first) EXPECT_NEAR(e, 0.0, 1e-7);
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(s.ej_arr[static_cast<std::size_t>(k)][2], 0.0f);
}

TEST_F(RatesTest, AfterTheWindNoInfallAndOnlyTheKeptFractionOfTheEjecta) {
  set_up("1", 0.25f, 0.05f);
  ModelState& s = state();
  ASSERT_GT(s.t_arr[30], s.par.t_win);
  for (int k = 1; k <= 3; ++k) {
    s.ej_arr[static_cast<std::size_t>(k)][30] = 1.0f;
    s.ej_arr[static_cast<std::size_t>(k)][31] = 1.0f;
  }
  const std::vector<float> y = {0, 0, 0};
  std::vector<float> dydx(3);
  tavolin::galaxy::gas_rates(s, 30, 0.5f * (s.t_arr[30] + s.t_arr[31]), y, dydx);
  for (float d : dydx) EXPECT_FLOAT_EQ(d, 0.25f);
}

TEST_F(RatesTest, AtTheWindItselfTheFullInfallStillFalls) {
  set_up("1", 0.25f, 0.05f);
  ModelState& s = state();
  const std::vector<float> y = {0, 0, 0};
  std::vector<float> dydx(3);
  tavolin::galaxy::gas_rates(s, 1, 0.05f, y, dydx);
  EXPECT_GT(dydx[0], 0.0f);
  const float e = static_cast<float>(s.par.A_inf * std::exp(-0.05 / s.par.tau_inf));
  EXPECT_FLOAT_EQ(dydx[0], e * s.par.X_inf);
}

TEST_F(RatesTest, NoEjectaIntegralWhenNothingIsKeptAfterTheWind) {
  set_up("0", 0.0f, 0.05f);
  ModelState& s = state();
  const auto before = s.work.counts.ejecta_points;
  const std::vector<float> y = {0, 0, 0};
  std::vector<float> dydx(3);
  tavolin::galaxy::gas_rates(s, 30, 0.5f * (s.t_arr[30] + s.t_arr[31]), y, dydx);
  EXPECT_EQ(s.work.counts.ejecta_points, before);
  for (float d : dydx) EXPECT_EQ(d, 0.0f);
}

TEST_F(RatesTest, EveryCallSchemeKeepsTheRowOnlyAtTheEndOfTheStep) {
  set_up("0");
  ModelState& s = state();
  // Step 1: no ejecta, and a call exactly at t_arr(2) finds a zero row 2, kept once the step is.
  for (int k = 0; k <= 3; ++k) s.ej_arr[static_cast<std::size_t>(k)][2] = 9.0f;
  tavolin::galaxy::StepEnd first;
  const auto at_end = ejecta_at(1, s.t_arr[2], &first);
  for (double e : at_end) EXPECT_NEAR(e, 0.0, 1e-6);
  EXPECT_EQ(s.ej_arr[1][2], 9.0f);  // the rates write no row
  tavolin::galaxy::keep_step_end(s, 1, first);
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(s.ej_arr[static_cast<std::size_t>(k)][2], 0.0f);
  // Later steps: a call at t_arr(i) reuses the stored row; one inside the step integrates for its
  // own time and finds no end; one at t_arr(i+1) finds what it integrated.
  for (int k = 1; k <= 3; ++k) s.ej_arr[static_cast<std::size_t>(k)][10] = 5.0f;
  tavolin::galaxy::StepEnd end;
  const auto reused = ejecta_at(10, s.t_arr[10], &end);
  for (double e : reused) EXPECT_NEAR(e, 5.0, 1e-5);
  const auto inside = ejecta_at(10, 0.5f * (s.t_arr[10] + s.t_arr[11]), &end);
  for (double e : inside) EXPECT_GT(e, 0.0);
  EXPECT_FALSE(end.seen);
  const auto last = ejecta_at(10, s.t_arr[11], &end);
  ASSERT_TRUE(end.seen);
  EXPECT_EQ(s.ej_arr[1][11], 0.0f);
  tavolin::galaxy::keep_step_end(s, 10, end);
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(s.ej_arr[static_cast<std::size_t>(k)][11], last[static_cast<std::size_t>(k - 1)],
                1e-5 * last[static_cast<std::size_t>(k - 1)]);
}

TEST_F(RatesTest, IntegrandsAreTheProductsOfTheStellarFunctions) {
  ModelState& s = state();
  const std::vector<float> tau = {s.t_arr[5], 0.5f * (s.t_arr[10] + s.t_arr[11])};
  std::vector<float> ej(2), ms(2), sn(2);
  tavolin::test::ejecta_integrand(s, 20, s.t_arr[20], tau.data(), ej.data(), 2);
  tavolin::test::mstar_integrand(s, 20, s.t_arr[20], tau.data(), ms.data(), 2);
  tavolin::test::snr_integrand(s, 20, s.t_arr[20], tau.data(), sn.data(), 2);
  // The stellar functions straight from the tables the model was set up with, each lookup with a
  // cursor of its own.
  const auto& lifetimes = run->lifetimes;
  const auto& imf = run->model.imf;
  const auto& ejecta = run->ejecta;
  for (std::size_t j = 0; j < 2; ++j) {
    tavolin::stars::LifeCursor lc;
    tavolin::stars::ImfCursor ic;
    tavolin::stars::EjectaCursor ec;
    const float z = tavolin::galaxy::zet(s, 20, tau[j]);
    const float a = s.t_arr[20] - tau[j];
    const float m = tavolin::stars::life(lifetimes, a, z, 1, lc);
    const double slope = tavolin::stars::life(lifetimes, a, z, 2, lc);
    const double rate = tavolin::galaxy::sfr(s, 20, tau[j]);
    const double weight = tavolin::stars::IMF(imf, m, ic);
    EXPECT_LT(slope, 0.0);
    EXPECT_FLOAT_EQ(ej[j], static_cast<float>(slope * rate * weight *
                                              tavolin::stars::ejecta_frac(ejecta, m, z, 3, ec)));
    EXPECT_FLOAT_EQ(ms[j], tavolin::stars::fra_imf_below(imf, m, ic) * static_cast<float>(rate));
    EXPECT_FLOAT_EQ(sn[j], static_cast<float>(weight * (rate * slope) / m));
  }
  // Each point counts once, into the state's own counters.
  EXPECT_EQ(s.work.counts.ejecta_points, 2u);
  EXPECT_EQ(s.work.counts.mstar_points, 2u);
  EXPECT_EQ(s.work.counts.snr_points, 2u);
}

TEST_F(RatesTest, EachQuadratureThatDoesNotConvergeWritesItsWarningLine) {
  set_up("0");
  ModelState& s = state();
  // A broken rate in the history: no stage of any of the three ejecta quadratures settles.
  s.sfr_arr[5] = std::nanf("");
  const auto e = ejecta_at(10, 0.5f * (s.t_arr[10] + s.t_arr[11]));
  EXPECT_EQ(console.text(),
            " qromb_eps: too many steps\n qromb_eps: too many steps\n qromb_eps: too many steps\n");
  EXPECT_EQ(s.work.counts.unconverged, 3u);
  for (double v : e) EXPECT_TRUE(std::isnan(v));
  // Without a console the warnings are not shown; the count still tells.
  console.lines.clear();
  s.console = nullptr;
  ejecta_at(10, 0.25f * s.t_arr[10] + 0.75f * s.t_arr[11]);
  EXPECT_EQ(s.work.counts.unconverged, 6u);
}

// ---- the living-stars and supernova quadratures ---------------------------------------------

// Trapezoid sums in double on a fine grid of birth times of the constant history of the fixture
// (rate 0.3, metallicity 0.01), from the stellar tables themselves: the mass in living stars and
// the supernova integrand's integral at time t over birth times [lo, hi].
struct FineSums {
  double mstar = 0, snr = 0;
};
FineSums fine_sums(const tavolin::test::SmallModelRun& run, float t, float lo, float hi) {
  const int n = 200000;
  const double h = (static_cast<double>(hi) - lo) / n;
  FineSums sums;
  for (int j = 0; j <= n; ++j) {
    tavolin::stars::LifeCursor lc;
    tavolin::stars::ImfCursor ic;
    const float tau = static_cast<float>(lo + j * h);
    const float m = tavolin::stars::life(run.lifetimes, t - tau, 0.01f, 1, lc);
    const double slope = tavolin::stars::life(run.lifetimes, t - tau, 0.01f, 2, lc);
    const double w = (j == 0 || j == n) ? 0.5 : 1.0;
    sums.mstar += w * tavolin::stars::fra_imf_below(run.model.imf, m, ic) * 0.3;
    sums.snr += w * tavolin::stars::IMF(run.model.imf, m, ic) * 0.3 * slope / m;
  }
  sums.mstar *= h;
  sums.snr *= h;
  return sums;
}

TEST_F(RatesTest, LivingStarsAndSupernovaQuadraturesMatchFineSums) {
  ModelState& s = state();
  const int i = 30;
  const float t = s.t_arr[i];
  const float lo = s.t_arr[1];
  const float sn_hi = t - s.t_life_min;
  const auto history = tavolin::galaxy::history_of(s, i);
  EXPECT_EQ(history.n, i);
  EXPECT_EQ(history.t_last, t);
  tavolin::numeric::Workspace work;
  bool mstar_converged = false;
  bool snr_converged = false;
  const float mstar =
      tavolin::galaxy::mstar_quadrature(s.stars, history, t, lo, t, 1.0e-6f, work, mstar_converged);
  const float snr =
      tavolin::galaxy::snr_quadrature(s.stars, history, t, lo, sn_hi, 1.0e-4f, work, snr_converged);
  EXPECT_TRUE(mstar_converged);
  EXPECT_TRUE(snr_converged);
  const FineSums truth = fine_sums(*run, t, lo, t);
  const FineSums sn_truth = fine_sums(*run, t, lo, sn_hi);
  // The turn-off mass has a kink at every tabulated lifetime, which the extrapolation of the
  // stages does not see: at the run's tolerances the integrals stop a little short of the fine
  // sums, at tighter ones they close in on them.
  EXPECT_GT(mstar, 0.0f);
  EXPECT_LT(snr, 0.0f);  // stars leave the population: the turn-off mass falls with age
  EXPECT_NEAR(mstar, truth.mstar, 3.0e-4 * truth.mstar);
  EXPECT_NEAR(snr, sn_truth.snr, 1.0e-2 * std::abs(sn_truth.snr));
  const float mstar_tight =
      tavolin::galaxy::mstar_quadrature(s.stars, history, t, lo, t, 1.0e-7f, work, mstar_converged);
  const float snr_tight =
      tavolin::galaxy::snr_quadrature(s.stars, history, t, lo, sn_hi, 1.0e-6f, work, snr_converged);
  EXPECT_NEAR(mstar_tight, truth.mstar, 1.0e-5 * truth.mstar);
  EXPECT_NEAR(snr_tight, sn_truth.snr, 1.0e-4 * std::abs(sn_truth.snr));
  // The work is counted on the workspace given, not on the state's.
  EXPECT_GT(work.counts.mstar_points, 0u);
  EXPECT_GT(work.counts.snr_points, 0u);
  EXPECT_EQ(work.counts.quadratures, 4u);
  EXPECT_EQ(s.work.counts.mstar_points, 0u);
  EXPECT_EQ(s.work.counts.snr_points, 0u);
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(RatesTest, QuadraturesOverAHistoryViewIgnoreWhatTheRunDoesMeanwhile) {
  ModelState& s = state();
  const int i = 20;
  const float t = s.t_arr[i];
  const auto view = tavolin::galaxy::history_of(s, i);
  const auto integrals = [&] {
    tavolin::numeric::Workspace work;
    bool converged = false;
    const float mstar = tavolin::galaxy::mstar_quadrature(s.stars, view, t, s.t_arr[1], t, 1.0e-6f,
                                                          work, converged);
    const float snr = tavolin::galaxy::snr_quadrature(s.stars, view, t, s.t_arr[1],
                                                      t - s.t_life_min, 1.0e-4f, work, converged);
    return std::pair{mstar, snr};
  };
  const auto before = integrals();
  // The run goes on: later rows written.
  for (std::size_t k = 21; k <= 40; ++k) {
    s.sfr_arr[k] = 50.0f;
    s.zeta_arr[k] = 0.02f;
  }
  const auto after = integrals();
  EXPECT_EQ(after.first, before.first);
  EXPECT_EQ(after.second, before.second);
}

TEST_F(RatesTest, ABirthTimeAfterTheHistoryStops) {
  ModelState& s = state();
  const auto view = tavolin::galaxy::history_of(s, 10);
  tavolin::numeric::Workspace work;
  bool converged = false;
  const float beyond = s.t_arr[12];
  for (const bool living : {true, false}) {
    SCOPED_TRACE(living ? "mstar" : "snr");
    tavolin::test::expect_error(
        [&] {
          if (living) {
            tavolin::galaxy::mstar_quadrature(s.stars, view, beyond, s.t_arr[1], beyond, 1.0e-6f,
                                              work, converged);
          } else {
            tavolin::galaxy::snr_quadrature(s.stars, view, beyond, s.t_arr[1], beyond, 1.0e-4f,
                                            work, converged);
          }
        },
        " nrerror: invalid time argument in function zet\n", "program terminated by nrerror\n");
  }
}

}  // namespace
