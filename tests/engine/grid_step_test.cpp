// The work of one grid time: living stars and supernova rate, the gas advance and the blow-out.
#include "run/grid_step.hpp"

#include <gtest/gtest.h>

#include "galaxy/model_state.hpp"
#include "support/model_fixture.hpp"

namespace {

using tavolin::galaxy::state;

TEST(GridStep, FirstGridTimeHasNoStarsAndNoSupernovae) {
  tavolin::test::TempDir dir;
  tavolin::test::set_up_small_model(dir);
  auto& s = state();
  s.i_cur = 1;
  s.t_cur = s.t_arr[1];
  s.snr_arr[1] = 99.0f;
  tavolin::run::grid_integrals(1);
  EXPECT_EQ(s.mstar_arr[1], 0.0f);
  EXPECT_EQ(s.t_sn_lo, s.t_arr[1]);
  EXPECT_EQ(s.t_sn_hi, s.t_arr[1]);
  EXPECT_EQ(s.snr_arr[1], 0.0f);
}

TEST(GridStep, SupernovaLimitsAreTheBirthTimesOfTheDyingProgenitors) {
  tavolin::test::TempDir dir;
  tavolin::test::set_up_small_model(dir);
  auto& s = state();
  s.i_cur = 30;
  s.t_cur = s.t_arr[30];
  tavolin::run::grid_integrals(30);
  EXPECT_FLOAT_EQ(s.t_sn_hi, s.t_cur - s.t_life_min);
  // The fixture lifetime of 8 Msun at Z = 0.01 is well beyond the 30 grid times: clamped.
  EXPECT_EQ(s.t_sn_lo, s.t_arr[1]);
  EXPECT_GT(s.snr_arr[30], 0.0f);
  EXPECT_GT(s.mstar_arr[30], 0.0f);
  // With a constant rate all the mass formed since the start is in living stars or dead ones.
  EXPECT_LT(s.mstar_arr[30], 0.3f * s.t_cur);
}

TEST(GridStep, TheWindBlowsTheGasOutOnceAndReturnsFillItAgain) {
  tavolin::test::TempDir dir;
  tavolin::test::SmallModel model;
  model.t_win = 0.02f;
  const float dt = tavolin::test::set_up_small_model(dir, model);
  auto& s = state();
  const int first_after = static_cast<int>(model.t_win / dt) + 1;  // t_arr(i+1) > t_win
  for (int i = 1; i < 20; ++i) {
    s.i_cur = i;
    for (int k = 1; k <= 3; ++k)
      s.mgas_arr[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] = 0.1f;
    tavolin::run::advance_gas(i, dt);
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
}

}  // namespace
