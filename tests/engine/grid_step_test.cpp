// The work of one grid time: living stars and supernova rate, the gas advance and the blow-out,
// and the check that stops a model whose arithmetic has broken down.
#include "engine/grid_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "galaxy/model_state.hpp"
#include "galaxy/integrands.hpp"
#include "numeric/workspace.hpp"
#include "stars/lifetimes.hpp"
#include "support/helpers.hpp"
#include "support/model_fixture.hpp"

namespace {

namespace engine = tavolin::engine;

TEST(GridStep, FirstGridTimeHasNoStarsAndNoSupernovae) {
  tavolin::test::TempDir dir;
  const auto run = tavolin::test::set_up_small_model(dir);
  auto& s = run->s();
  s.snr_arr[1] = 99.0f;
  engine::grid_integrals(s, 1);
  EXPECT_EQ(s.mstar_arr[1], 0.0f);
  EXPECT_EQ(s.t_sn_lo, s.t_arr[1]);
  EXPECT_EQ(s.t_sn_hi, s.t_arr[1]);
  EXPECT_EQ(s.snr_arr[1], 0.0f);
}

TEST(GridStep, SupernovaLimitsAreTheBirthTimesOfTheDyingProgenitors) {
  tavolin::test::TempDir dir;
  const auto run = tavolin::test::set_up_small_model(dir);
  auto& s = run->s();
  tavolin::test::Lines console;
  s.console = &console;
  engine::grid_integrals(s, 30);
  EXPECT_FLOAT_EQ(s.t_sn_hi, s.t_arr[30] - s.t_life_min);
  // The fixture lifetime of 8 Msun at Z = 0.01 is well beyond the 30 grid times: clamped.
  EXPECT_EQ(s.t_sn_lo, s.t_arr[1]);
  EXPECT_GT(s.snr_arr[30], 0.0f);
  EXPECT_GT(s.mstar_arr[30], 0.0f);
  // With a constant rate all the mass formed since the start is in living stars or dead ones.
  EXPECT_LT(s.mstar_arr[30], 0.3f * s.t_arr[30]);
  EXPECT_EQ(console.text(), "");
  // The two quadratures at their tolerances over those limits; the supernova count carries the
  // factor 1.25 for the type I supernovae.
  const auto history = tavolin::galaxy::history_of(s, 30);
  tavolin::numeric::Workspace work;
  bool converged = false;
  EXPECT_EQ(s.mstar_arr[30],
            tavolin::galaxy::mstar_quadrature(s.stars, history, s.t_arr[30], s.t_arr[1],
                                              s.t_arr[30], 1.0e-6f, work, converged));
  const float snr = tavolin::galaxy::snr_quadrature(s.stars, history, s.t_arr[30], s.t_sn_lo,
                                                    s.t_sn_hi, 1.0e-4f, work, converged);
  EXPECT_EQ(s.snr_arr[30], static_cast<float>(-1.25 * static_cast<double>(snr)));
  // The limits alone are the same, from the metallicity of the grid time asked for.
  s.t_sn_lo = s.t_sn_hi = -1.0f;
  engine::supernova_limits(s, 30, s.t_arr[30]);
  EXPECT_EQ(s.t_sn_lo, s.t_arr[1]);
  EXPECT_FLOAT_EQ(s.t_sn_hi, s.t_arr[30] - s.t_life_min);
}

TEST(GridStep, SupernovaLimitsOnceTheProgenitorsOfMupHaveDied) {
  // At 0.5 Gyr every 8 Msun star born after the start has died: the lower limit is the birth
  // time of those dying now, t - life(8 Msun, Z).
  tavolin::test::TempDir dir;
  const auto run = tavolin::test::set_up_small_model(dir);
  auto& s = run->s();
  engine::supernova_limits(s, 10, 0.5f);
  tavolin::stars::LifeCursor cursor;
  const float l_up = tavolin::stars::life(run->lifetimes, 8.0f, 0.01f, 0, cursor);
  ASSERT_LT(l_up, 0.5f);
  EXPECT_EQ(s.t_sn_lo, 0.5f - l_up);
  EXPECT_EQ(s.t_sn_hi, 0.5f - s.t_life_min);
}

TEST(GridStep, EachIntegralThatDoesNotConvergeWritesItsWarningLine) {
  tavolin::test::TempDir dir;
  const auto run = tavolin::test::set_up_small_model(dir);
  auto& s = run->s();
  tavolin::test::Lines console;
  s.console = &console;
  s.sfr_arr[5] = std::numeric_limits<float>::quiet_NaN();
  engine::grid_integrals(s, 30);
  EXPECT_EQ(console.text(), " qromb_eps: too many steps\n qromb_eps: too many steps\n");
  EXPECT_TRUE(std::isnan(s.mstar_arr[30]));
  EXPECT_TRUE(std::isnan(s.snr_arr[30]));
  EXPECT_EQ(s.work.counts.unconverged, 2u);
  // Without a console nothing is shown.
  s.console = nullptr;
  engine::grid_integrals(s, 30);
  EXPECT_EQ(console.lines.size(), 2u);
  EXPECT_EQ(s.work.counts.unconverged, 4u);
}

TEST(GridStep, TheWindBlowsTheGasOutOnceAndReturnsFillItAgain) {
  tavolin::test::TempDir dir;
  tavolin::test::SmallModel model;
  model.t_win = 0.02f;
  const auto run = tavolin::test::set_up_small_model(dir, model);
  const float dt = run->dt;
  auto& s = run->s();
  const int first_after = static_cast<int>(model.t_win / dt) + 1;  // t_arr(i+1) > t_win
  for (int i = 1; i < 20; ++i) {
    for (int k = 1; k <= 3; ++k)
      s.mgas_arr[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] = 0.1f;
    engine::advance_gas(s, i, dt);
    const float gas = s.mgas_arr[1][static_cast<std::size_t>(i + 1)];
    if (i < first_after) {
      EXPECT_GT(gas, 0.1f) << "step " << i;
      EXPECT_FALSE(s.wind_done);
    } else if (i == first_after) {
      ASSERT_GT(s.t_arr[static_cast<std::size_t>(i + 1)], model.t_win);
      ASSERT_LE(s.t_arr[static_cast<std::size_t>(i)], model.t_win);
      for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(s.mgas_arr[static_cast<std::size_t>(k)][static_cast<std::size_t>(i + 1)], 0.0f);
      EXPECT_TRUE(s.wind_done);
    } else {
      EXPECT_GT(gas, 0.0f) << "step " << i;
    }
  }
  EXPECT_GT(s.work.counts.derivative_calls, 0u);
  EXPECT_GT(s.ode.accepted_steps, 0u);
}

TEST(CheckFiniteState, NamesTheFileTheGridTimeAndTheFirstBrokenQuantity) {
  tavolin::test::TempDir dir;
  const auto run = tavolin::test::set_up_small_model(dir);
  auto& s = run->s();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  s.t_arr[3] = 0.25f;
  struct Case {
    std::vector<float>* array;
    float value;
    const char* tail;
  };
  const Case cases[] = {
      {&s.mgas_arr[0], nan, "the gas mass = nan"},
      {&s.sfr_arr, inf, "the star formation rate = inf"},
      {&s.sfr_arr, -inf, "the star formation rate = -inf"},
      {&s.zeta_arr, nan, "the metallicity = nan"},
      {&s.mstar_arr, -nan, "the mass in stars = nan"},
      {&s.snr_arr, inf, "the supernova rate = inf"},
  };
  const std::string head =
      "tavolin: galaxy.tvl: the model breaks down at grid time 3 (t = 0.25 Gyr): ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    float& slot = (*c.array)[3];
    const float kept = slot;
    slot = c.value;
    tavolin::test::expect_error([&] { engine::check_finite_state(s, "galaxy.tvl", 3, true); }, "",
                                head + c.tail + "\n");
    slot = kept;
  }
  // The first broken quantity in the order gas, rate, metallicity, stars, supernovae is named.
  s.zeta_arr[3] = nan;
  s.sfr_arr[3] = inf;
  tavolin::test::expect_error([&] { engine::check_finite_state(s, "galaxy.tvl", 3, false); }, "",
                              head + "the star formation rate = inf\n");
}

TEST(CheckFiniteState, TheIntegralsAreLookedAtOnlyWhenAsked) {
  tavolin::test::TempDir dir;
  const auto run = tavolin::test::set_up_small_model(dir);
  auto& s = run->s();
  s.mstar_arr[2] = std::numeric_limits<float>::quiet_NaN();
  s.snr_arr[2] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(tavolin::test::error_of([&] {
                 engine::check_finite_state(s, "m.tvl", 2, false);
               }).has_value());
  // Large but finite values are no breakdown.
  s.mstar_arr[2] = std::numeric_limits<float>::max();
  s.snr_arr[2] = -std::numeric_limits<float>::max();
  s.sfr_arr[2] = std::numeric_limits<float>::denorm_min();
  EXPECT_FALSE(tavolin::test::error_of([&] {
                 engine::check_finite_state(s, "m.tvl", 2, true);
               }).has_value());
}

}  // namespace
