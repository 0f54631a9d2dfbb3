// The model state of a run: creation and clearing of the history arrays for a given number of
// grid times, their release at the end of a run (the stellar tables it reads stay with their
// owner), and states of two runs that do not affect each other.
#include "galaxy/model_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "galaxy/laws.hpp"
#include "stars/lifetimes.hpp"
#include "support/helpers.hpp"

namespace {

namespace galaxy = tavolin::galaxy;

// Fills every array with a non-zero value and a wrong length, as earlier use might have left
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
  const galaxy::ModelParams p;
  galaxy::ModelState s(p, galaxy::StellarTables{});
  dirty_arrays(s);
  s.n_t = 6;
  galaxy::glob_init(s);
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
  // What the gas integration carries over the whole grid: formed, removed, returned, accreted.
  expect_history_cleared(s.formed_arr, 6, "formed_arr");
  expect_history_cleared(s.mout_arr, 6, "mout_arr");
  expect_history_cleared(s.returned_arr, 6, "returned_arr");
  expect_history_cleared(s.accreted_arr, 6, "accreted_arr");
  // The integrator vector holds the three gas components, 1..3, and the integrals it carries.
  ASSERT_EQ(s.y_arr.size(), 8u);
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(s.y_arr[static_cast<std::size_t>(k)], 0.0f);
}

TEST(GlobInit, ANegativeNumberOfGridTimesCountsAsNone) {
  for (const int n_t : {0, -1, -40}) {
    SCOPED_TRACE("n_t = " + std::to_string(n_t));
    const galaxy::ModelParams p;
    galaxy::ModelState s(p, galaxy::StellarTables{});
    dirty_arrays(s);
    s.n_t = n_t;
    galaxy::glob_init(s);
    EXPECT_EQ(s.n_comp, 3);
    for (const auto* a : {&s.t_arr, &s.sfr_arr, &s.zeta_arr, &s.mstar_arr, &s.snr_arr}) {
      EXPECT_EQ(a->size(), 1u);  // no grid time at all
    }
    for (const auto& column : s.mgas_arr) EXPECT_EQ(column.size(), 1u);
    for (const auto& column : s.ej_arr) EXPECT_EQ(column.size(), 1u);
    EXPECT_EQ(s.y_arr.size(), 8u);  // the gas components do not depend on the grid
  }
}

TEST(GlobRelease, FreesTheHistoryAndLeavesTheStellarTablesToTheirOwner) {
  tavolin::test::TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  const tavolin::stars::LifetimeTable lifetimes =
      tavolin::stars::load_lifetime_table(dir / "lifetime.dat");
  const galaxy::ModelParams p;
  galaxy::ModelState s(p, galaxy::StellarTables{&lifetimes, nullptr, nullptr});
  s.n_t = 5;
  galaxy::glob_init(s);

  EXPECT_EQ(galaxy::glob_release(s), 0);
  for (const auto* a : {&s.t_arr, &s.sfr_arr, &s.zeta_arr, &s.y_arr, &s.mstar_arr, &s.snr_arr}) {
    EXPECT_TRUE(a->empty());
    EXPECT_EQ(a->capacity(), 0u);  // released, not only emptied
  }
  for (const auto& column : s.mgas_arr) EXPECT_EQ(column.capacity(), 0u);
  for (const auto& column : s.ej_arr) EXPECT_EQ(column.capacity(), 0u);
  // The lifetimes belong to the stellar data, which other runs may still be reading: after the
  // release the state still refers to the same table, and it still answers. 2 Msun at
  // Z = 0.001 is a grid point of the fixture table: 1.0e9 yr.
  EXPECT_EQ(s.stars.lifetimes, &lifetimes);
  tavolin::stars::LifeCursor cursor;
  EXPECT_EQ(tavolin::stars::life(lifetimes, 2.0f, 0.001f, 0, cursor), 1.0f);
  EXPECT_EQ(lifetimes.n_m_life, 4);
  EXPECT_EQ(lifetimes.t_life.size(), 8u);
}

TEST(ModelState, ANewStateStartsFreshWhateverAnotherRunHasDone) {
  // A run well under way: parameters of its own, the history allocated, the loop variables
  // moved on, the analytic normalisation cached, the wind blown.
  galaxy::ModelParams p1;
  p1.t_fin = 13.0f;
  p1.i_sfr_t = 1;
  p1.A_inf = 0.4f;
  p1.t_an_beg = 0.0f;
  p1.t_an_end = 2.0f;
  p1.f_an = 0.5f;
  p1.m_inf = 1.0f;
  galaxy::ModelState s1(p1, galaxy::StellarTables{});
  s1.t_life_min = 0.003f;
  s1.n_t = 9;
  galaxy::glob_init(s1);
  s1.t_sn_lo = 0.5f;
  s1.wind_done = true;
  s1.sfr_j = 3;
  s1.zet_j = 5;
  s1.work.counts.derivative_calls = 12;
  ASSERT_EQ(galaxy::sfr_time_law(s1, 1.0f), 0.25f);  // 0.5 x 1.0 over 2 Gyr
  ASSERT_EQ(s1.sfr_an_norm, 0.25f);

  // The next run, with other parameters: nothing of the first one shows.
  galaxy::ModelParams p2;
  p2.i_sfr_t = -1;
  p2.t_an_beg = 0.0f;
  p2.t_an_end = 2.0f;
  p2.f_an = 0.2f;
  p2.m_inf = 1.0f;
  galaxy::ModelState s2(p2, galaxy::StellarTables{});
  EXPECT_EQ(&s2.par, &p2);
  EXPECT_EQ(s2.par.t_fin, 0.0f);
  EXPECT_EQ(s2.par.A_inf, 0.0f);
  EXPECT_EQ(s2.t_life_min, 0.0f);
  EXPECT_EQ(s2.n_t, 0);
  EXPECT_EQ(s2.n_comp, 0);
  EXPECT_EQ(s2.t_sn_lo, 0.0f);
  // The analytic normalisation is computed anew, the wind has not blown, the history lookups
  // search from the start, nothing has been counted.
  EXPECT_EQ(s2.sfr_an_norm, 0.0f);
  EXPECT_FALSE(s2.wind_done);
  EXPECT_EQ(s2.sfr_j, 0);
  EXPECT_EQ(s2.zet_j, 0);
  EXPECT_EQ(s2.work.counts.derivative_calls, 0u);
  EXPECT_EQ(s2.console, nullptr);
  EXPECT_TRUE(s2.t_arr.empty());
  EXPECT_TRUE(s2.mgas_arr[0].empty());
  EXPECT_TRUE(s2.ej_arr[3].empty());

  // Each caches its own normalisation from its own parameters: 0.2 x 1.0 over 2 Gyr.
  EXPECT_EQ(galaxy::sfr_time_law(s2, 1.0f), 0.1f);
  EXPECT_EQ(s2.sfr_an_norm, 0.1f);
  EXPECT_EQ(s1.sfr_an_norm, 0.25f);
  EXPECT_EQ(galaxy::sfr_time_law(s1, 1.0f), 0.25f);
  // Allocating and releasing the second leaves the first one's history alone.
  s2.n_t = 3;
  galaxy::glob_init(s2);
  galaxy::glob_release(s2);
  EXPECT_EQ(s1.t_arr.size(), 10u);
  EXPECT_TRUE(s1.wind_done);
}

}  // namespace
