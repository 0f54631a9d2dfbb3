// The shared model state: creation and clearing of the history arrays for a given number of grid
// times, their release at the end of a run (with the lifetime table), and a fresh state for the
// next run in the same process.
#include "galaxy/model_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stars/lifetimes.hpp"
#include "support/helpers.hpp"

namespace {

namespace galaxy = tavolin::galaxy;
using tavolin::test::fresh_program;

// Fills every array with a non-zero value and a wrong length, as a previous run might have left
// it, so that clearing and sizing are both visible.
void dirty_arrays(galaxy::ModelState& s) {
  const std::vector<float> junk(17, 7.5f);
  s.t_arr = s.sfr_arr = s.zeta_arr = s.mstar_arr = s.snr_arr = s.y_arr = junk;
  for (auto& column : s.mgas_arr) column = junk;
  for (auto& column : s.ej_arr) column = junk;
}

// Grid index i addresses element i of every history array: indices 1..n_t must exist.
void expect_history_cleared(const std::vector<float>& a, int n_t, const char* name) {
  ASSERT_EQ(a.size(), static_cast<std::size_t>(n_t) + 1) << name;
  for (int i = 1; i <= n_t; ++i)
    EXPECT_EQ(a[static_cast<std::size_t>(i)], 0.0f) << name << "(" << i << ")";
}

TEST(GlobInit, ClearsEveryArrayButTheSupernovaRateForNtGridTimes) {
  fresh_program();
  galaxy::ModelState& s = galaxy::state();
  dirty_arrays(s);
  s.n_t = 6;
  galaxy::glob_init();
  EXPECT_EQ(s.n_comp, 3);
  expect_history_cleared(s.t_arr, 6, "t_arr");
  expect_history_cleared(s.sfr_arr, 6, "sfr_arr");
  expect_history_cleared(s.zeta_arr, 6, "zeta_arr");
  expect_history_cleared(s.mstar_arr, 6, "mstar_arr");
  // The supernova rate is written at every grid time before it is read: only its size counts.
  EXPECT_EQ(s.snr_arr.size(), 7u);
  // Components 0 (the total) to 3, each over the whole grid.
  for (int k = 0; k <= 3; ++k) {
    SCOPED_TRACE("column " + std::to_string(k));
    expect_history_cleared(s.mgas_arr[static_cast<std::size_t>(k)], 6, "mgas_arr");
    expect_history_cleared(s.ej_arr[static_cast<std::size_t>(k)], 6, "ej_arr");
  }
  // The integrator vector holds the three gas components, 1..3, and nothing more.
  ASSERT_EQ(s.y_arr.size(), 4u);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(s.y_arr[static_cast<std::size_t>(k)], 0.0f);
}

TEST(GlobInit, ANegativeNumberOfGridTimesCountsAsNone) {
  for (const int n_t : {0, -1, -40}) {
    SCOPED_TRACE("n_t = " + std::to_string(n_t));
    fresh_program();
    galaxy::ModelState& s = galaxy::state();
    dirty_arrays(s);
    s.n_t = n_t;
    galaxy::glob_init();
    EXPECT_EQ(s.n_comp, 3);
    for (const auto* a : {&s.t_arr, &s.sfr_arr, &s.zeta_arr, &s.mstar_arr, &s.snr_arr}) {
      EXPECT_EQ(a->size(), 1u);  // no grid time at all
    }
    for (const auto& column : s.mgas_arr) EXPECT_EQ(column.size(), 1u);
    for (const auto& column : s.ej_arr) EXPECT_EQ(column.size(), 1u);
    EXPECT_EQ(s.y_arr.size(), 4u);  // the gas components do not depend on the grid
  }
}

TEST(GlobRelease, FreesTheHistoryAndTheLifetimeTableAndReturnsZero) {
  tavolin::test::TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  fresh_program("", dir.path().string() + "/");
  galaxy::ModelState& s = galaxy::state();
  s.n_t = 5;
  galaxy::glob_init();
  // 2 Msun at Z = 0.001 is a grid point of the fixture table: 1.0e9 yr.
  ASSERT_EQ(tavolin::stars::life(2.0f, 0.001f), 1.0f);
  ASSERT_FALSE(tavolin::stars::lifetime_table().t_life.empty());

  EXPECT_EQ(galaxy::glob_release(), 0);
  for (const auto* a : {&s.t_arr, &s.sfr_arr, &s.zeta_arr, &s.y_arr, &s.mstar_arr, &s.snr_arr}) {
    EXPECT_TRUE(a->empty());
    EXPECT_EQ(a->capacity(), 0u);  // released, not only emptied
  }
  for (const auto& column : s.mgas_arr) EXPECT_EQ(column.capacity(), 0u);
  for (const auto& column : s.ej_arr) EXPECT_EQ(column.capacity(), 0u);
  const auto& table = tavolin::stars::lifetime_table();
  EXPECT_TRUE(table.z_life.empty());
  EXPECT_TRUE(table.m_life.empty());
  EXPECT_TRUE(table.t_life.empty());
  EXPECT_TRUE(table.dmdt_life.empty());
  EXPECT_TRUE(table.t_mid_life.empty());
}

TEST(ModelState, ResetGivesAFreshStateForTheNextRun) {
  fresh_program();
  galaxy::ModelState& s = galaxy::state();
  s.par.t_fin = 13.0f;
  s.par.i_sfr_t = -2;
  s.par.A_inf = 0.4f;
  s.t_life_min = 0.003f;
  s.n_t = 9;
  galaxy::glob_init();
  s.i_cur = 4;
  s.t_cur = 2.0f;
  s.k_comp = 2;
  s.t_sn_lo = 0.5f;
  s.sfr_an_norm = 0.25f;
  s.wind_done = true;
  s.sfr_j = 3;
  s.zet_j = 5;

  galaxy::reset_model_state();
  EXPECT_EQ(s.par.t_fin, 0.0f);
  EXPECT_EQ(s.par.i_sfr_t, 0);
  EXPECT_EQ(s.par.A_inf, 0.0f);
  EXPECT_EQ(s.t_life_min, 0.0f);
  EXPECT_EQ(s.n_t, 0);
  EXPECT_EQ(s.n_comp, 0);
  EXPECT_EQ(s.i_cur, 0);
  EXPECT_EQ(s.t_cur, 0.0f);
  EXPECT_EQ(s.k_comp, 0);
  EXPECT_EQ(s.t_sn_lo, 0.0f);
  // The analytic normalisation is computed anew, the wind has not blown, the history lookups
  // search from the start.
  EXPECT_EQ(s.sfr_an_norm, 0.0f);
  EXPECT_FALSE(s.wind_done);
  EXPECT_EQ(s.sfr_j, 0);
  EXPECT_EQ(s.zet_j, 0);
  EXPECT_TRUE(s.t_arr.empty());
  EXPECT_TRUE(s.mgas_arr[0].empty());
  EXPECT_TRUE(s.ej_arr[3].empty());
}

}  // namespace
