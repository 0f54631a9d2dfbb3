// The gas rate equations with both ejecta schemes, and the integrands over birth time.
#include "galaxy/rates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "galaxy/laws.hpp"
#include "galaxy/model_state.hpp"
#include "numeric/counters.hpp"
#include "run/model_file.hpp"
#include "run/program.hpp"
#include "stars/ejecta.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"
#include "support/helpers.hpp"
#include "support/model_fixture.hpp"

namespace {

using tavolin::galaxy::ModelState;
using tavolin::galaxy::state;
using tavolin::test::TempDir;

// A model with the small fixture tables, read and set up, with a hand-built history of n grid
// times spaced dt apart and a constant star formation rate and metallicity.
class RatesTest : public testing::Test {
 protected:
  // Every test starts with the scheme of flag "1", which integrates the ejecta once per step. A
  // test that needs flag "0", another wind time or another kept fraction calls set_up again, which
  // replaces the model before the test takes its reference to the state.
  void SetUp() override { set_up("1"); }

  void set_up(const std::string& int_flag, float f_win = 0.5f, float t_win = 100.0f) {
    tavolin::test::SmallModel model;
    model.int_flag = int_flag;
    model.f_win = f_win;
    model.t_win = t_win;
    dt = tavolin::test::set_up_small_model(dir, model);
  }

  // E_k at time t for grid step i with no gas: the derivative less the infall.
  std::vector<double> ejecta_at(int i, float t) {
    // Works backwards from the derivative. With y all zero the star formation term vanishes,
    // leaving dydx = infall * fraction + w * E_k, which is solved for E_k. After the wind w is
    // f_win, so this helper needs a non-zero f_win there. The call is not free of side effects: it
    // sets i_cur, and gas_rates may write a row of ej_arr. Component k of ej_arr comes back at
    // index k - 1.
    ModelState& s = state();
    s.i_cur = i;
    const std::vector<float> y = {0, 0, 0};
    std::vector<float> dydx(3);
    tavolin::galaxy::gas_rates(t, y, dydx);
    const auto& p = s.par;
    // The comparison includes t_win itself, to match gas_rates at the boundary.
    const double e = t <= p.t_win ? p.A_inf * std::exp(-static_cast<double>(t) / p.tau_inf) : 0;
    const double w = t > p.t_win ? p.f_win : 1.0;
    const double fractions[3] = {p.X_inf, p.Y_inf, p.Z_inf};
    std::vector<double> ej(3);
    for (int k = 0; k < 3; ++k)
      ej[static_cast<std::size_t>(k)] = (dydx[static_cast<std::size_t>(k)] - e * fractions[k]) / w;
    return ej;
  }

  TempDir dir;
  float dt = 0;
};

TEST_F(RatesTest, WithoutGasTheFirstCallGivesTheInfallAlone) {
  ModelState& s = state();
  s.i_cur = 1;
  const std::vector<float> y = {0, 0, 0};
  std::vector<float> dydx(3);
  tavolin::galaxy::gas_rates(s.t_arr[1], y, dydx);
  const auto& p = s.par;
  // The exponent is so close to zero that the exponential rounds to 1, so the expected infall is
  // A_inf itself.
  const float e = static_cast<float>(p.A_inf * std::exp(-1.0e-20 / p.tau_inf));
  EXPECT_FLOAT_EQ(dydx[0], e * p.X_inf);
  EXPECT_FLOAT_EQ(dydx[1], e * p.Y_inf);
  EXPECT_FLOAT_EQ(dydx[2], e * p.Z_inf);
}

TEST_F(RatesTest, StarFormationLocksGasInProportionToItsComposition) {
  ModelState& s = state();
  s.i_cur = 1;
  // The three masses add up to 1, so psi is 2 and the losses are 1.2, 0.6 and 0.2.
  const std::vector<float> y = {0.6f, 0.3f, 0.1f};
  std::vector<float> dydx(3);
  const float t = 0.5f * dt;
  tavolin::galaxy::gas_rates(t, y, dydx);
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

TEST_F(RatesTest, OncePerStepTheFirstCallIntegratesForTheEndOfTheStep) {
  ModelState& s = state();
  // Row 3 gets a distinct value per component (2, 3 and 4 for k = 1..3), so a mixed-up column
  // would show. The negative values in row 4 cannot come from the integration, so a positive value
  // there proves the row was rewritten.
  for (int k = 0; k <= 3; ++k)
    s.ej_arr[static_cast<std::size_t>(k)][3] = 1.0f + static_cast<float>(k);
  for (int k = 0; k <= 3; ++k) s.ej_arr[static_cast<std::size_t>(k)][4] = -7.0f;
  const auto used = ejecta_at(3, s.t_arr[3]);
  // The call itself uses the row stored for the current grid time...
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(used[static_cast<std::size_t>(k - 1)], s.ej_arr[static_cast<std::size_t>(k)][3],
                1e-5);
  // ...while row 4 now holds the integrals for t_arr(4): positive rates and their sum in column 0.
  double total = 0;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_GT(s.ej_arr[static_cast<std::size_t>(k)][4], 0.0f) << "component " << k;
    total += s.ej_arr[static_cast<std::size_t>(k)][4];
  }
  EXPECT_FLOAT_EQ(s.ej_arr[0][4], static_cast<float>(total));
  // The integrands read the time from the state, so t_cur is left at the end of the step and not
  // at the time passed to gas_rates.
  EXPECT_EQ(s.t_cur, s.t_arr[4]);
}

TEST_F(RatesTest, OncePerStepRatesAreInterpolatedWithinTheStep) {
  ModelState& s = state();
  for (int k = 1; k <= 3; ++k) {
    s.ej_arr[static_cast<std::size_t>(k)][5] = 2.0f * static_cast<float>(k);
    s.ej_arr[static_cast<std::size_t>(k)][6] = 4.0f * static_cast<float>(k);
  }
  // Halfway between 2k and 4k the interpolation gives 3k, for example 6 for k = 2. As the call is
  // not at t_arr(5), it leaves the hand-written row 6 alone; a call at the start of the step would
  // integrate and overwrite it.
  const float half = 0.5f * (s.t_arr[5] + s.t_arr[6]);
  const auto mean = ejecta_at(5, half);
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(mean[static_cast<std::size_t>(k - 1)], 3.0 * k, 1e-4) << "component " << k;
}

TEST_F(RatesTest, OncePerStepTheFirstTwoRowsStayZero) {
  ModelState& s = state();
  // This first call of step 1 uses row 1 and fills row 2, and both must be zero because no star
  // has died by t_arr(2).
  const auto first = ejecta_at(1, s.t_arr[1]);
  for (double e : first) EXPECT_NEAR(e, 0.0, 1e-7);
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(s.ej_arr[static_cast<std::size_t>(k)][2], 0.0f);
}

TEST_F(RatesTest, AfterTheWindNoInfallAndOnlyTheKeptFractionOfTheEjecta) {
  set_up("1", 0.25f, 0.05f);
  ModelState& s = state();
  s.i_cur = 30;
  ASSERT_GT(s.t_arr[30], s.par.t_win);
  // Equal rows at both ends make the interpolated rate exactly 1, so each derivative is the kept
  // fraction 0.25; any remaining infall would add to it.
  for (int k = 1; k <= 3; ++k) {
    s.ej_arr[static_cast<std::size_t>(k)][30] = 1.0f;
    s.ej_arr[static_cast<std::size_t>(k)][31] = 1.0f;
  }
  const std::vector<float> y = {0, 0, 0};
  std::vector<float> dydx(3);
  tavolin::galaxy::gas_rates(0.5f * (s.t_arr[30] + s.t_arr[31]), y, dydx);
  for (float d : dydx) EXPECT_FLOAT_EQ(d, 0.25f);
}

TEST_F(RatesTest, AtTheWindItselfTheFullInfallStillFalls) {
  set_up("1", 0.25f, 0.05f);
  ModelState& s = state();
  s.i_cur = 1;
  const std::vector<float> y = {0, 0, 0};
  std::vector<float> dydx(3);
  // The time equals t_win, so this pins the boundary as inclusive: the wind acts at later times,
  // not at t_win. Step 1 has no ejecta, which leaves the infall alone in the result.
  tavolin::galaxy::gas_rates(0.05f, y, dydx);
  EXPECT_GT(dydx[0], 0.0f);
  const float e = static_cast<float>(s.par.A_inf * std::exp(-0.05 / s.par.tau_inf));
  EXPECT_FLOAT_EQ(dydx[0], e * s.par.X_inf);
}

TEST_F(RatesTest, NoEjectaIntegralWhenNothingIsKeptAfterTheWind) {
  // Flag "0" matters here: with it a call inside a step would normally integrate, whereas with
  // flag "1" it would interpolate and the unchanged count would prove nothing.
  set_up("0", 0.0f, 0.05f);
  ModelState& s = state();
  s.i_cur = 30;
  // The count is compared with its value just before the call, so points counted earlier do not
  // matter. The derivative is checked directly because ejecta_at would divide by f_win, which is
  // zero.
  const auto before = tavolin::numeric::counters().ejecta_points;
  const std::vector<float> y = {0, 0, 0};
  std::vector<float> dydx(3);
  tavolin::galaxy::gas_rates(0.5f * (s.t_arr[30] + s.t_arr[31]), y, dydx);
  EXPECT_EQ(tavolin::numeric::counters().ejecta_points, before);
  for (float d : dydx) EXPECT_EQ(d, 0.0f);
}

TEST_F(RatesTest, EveryCallSchemeStoresTheRowOnlyAtTheEndOfTheStep) {
  set_up("0");
  ModelState& s = state();
  // Step 1: no ejecta, and a call exactly at t_arr(2) stores a zero row 2.
  for (int k = 0; k <= 3; ++k) s.ej_arr[static_cast<std::size_t>(k)][2] = 9.0f;
  const auto at_end = ejecta_at(1, s.t_arr[2]);
  for (double e : at_end) EXPECT_NEAR(e, 0.0, 1e-6);
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(s.ej_arr[static_cast<std::size_t>(k)][2], 0.0f);
  // Later steps: a call at t_arr(i) reuses the stored row; one inside the step integrates for its
  // own time and stores nothing; one at t_arr(i+1) stores what it integrated.
  for (int k = 1; k <= 3; ++k) s.ej_arr[static_cast<std::size_t>(k)][10] = 5.0f;
  const auto reused = ejecta_at(10, s.t_arr[10]);
  for (double e : reused) EXPECT_NEAR(e, 5.0, 1e-5);
  const auto inside = ejecta_at(10, 0.5f * (s.t_arr[10] + s.t_arr[11]));
  for (double e : inside) EXPECT_GT(e, 0.0);
  // Row 11 is still zero from the set-up, although the call inside the step has just found
  // positive rates.
  EXPECT_EQ(s.ej_arr[1][11], 0.0f);
  const auto end = ejecta_at(10, s.t_arr[11]);
  // The tolerance is relative, since the stored float is compared with a rate recovered by
  // subtracting the infall.
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(s.ej_arr[static_cast<std::size_t>(k)][11], end[static_cast<std::size_t>(k - 1)],
                1e-5 * end[static_cast<std::size_t>(k - 1)]);
}

TEST_F(RatesTest, IntegrandsAreTheProductsOfTheStellarFunctions) {
  ModelState& s = state();
  // The integrands take just birth times and a count; the current time and the ejecta component
  // reach them through the shared state, so these fields must be set before the calls.
  s.i_cur = 20;
  s.t_cur = s.t_arr[20];
  s.k_comp = 3;
  // One birth time lies on a grid point and one midway between two, so the history lookups are
  // tried both with and without interpolation.
  const std::vector<float> tau = {s.t_arr[5], 0.5f * (s.t_arr[10] + s.t_arr[11])};
  std::vector<float> ej(2), ms(2), sn(2);
  tavolin::galaxy::ejecta_integrand(tau.data(), ej.data(), 2);
  tavolin::galaxy::mstar_integrand(tau.data(), ms.data(), 2);
  tavolin::galaxy::snr_integrand(tau.data(), sn.data(), 2);
  using tavolin::stars::life;
  for (std::size_t j = 0; j < 2; ++j) {
    const float z = tavolin::galaxy::zet(tau[j]);
    // A star born at tau and dying at t_cur has lived for a. Mode 1 of life turns that age into
    // the mass of the dying star, and mode 2 gives the slope of mass against age, which is
    // negative because heavier stars die sooner.
    const float a = s.t_cur - tau[j];
    const float m = life(a, z, 1);
    const double slope = life(a, z, 2);
    const double rate = tavolin::galaxy::sfr(tau[j]);
    EXPECT_LT(slope, 0.0);
    EXPECT_FLOAT_EQ(ej[j], static_cast<float>(slope * rate * tavolin::stars::IMF(m) *
                                              tavolin::stars::ejecta_frac(m, z, 3)));
    // No slope enters here: the integrand weighs the star formation rate by the share of the IMF
    // below m, the stars not yet dead at t_cur.
    EXPECT_FLOAT_EQ(ms[j], tavolin::stars::fra_imf_below(m) * static_cast<float>(rate));
    // Dividing by m turns the mass-weighted IMF into a number of stars, as a supernova rate counts
    // events and not mass.
    EXPECT_FLOAT_EQ(sn[j], static_cast<float>(tavolin::stars::IMF(m) * (rate * slope) / m));
  }
}

}  // namespace
