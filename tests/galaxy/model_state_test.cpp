// The model state of a run: creation and clearing of the history arrays for a given number of
// grid times, their release at the end of a run (the stellar tables it reads stay with their
// owner), and states of two runs that do not affect each other.
#include "galaxy/model_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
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
  for (const galaxy::StateArray& a : galaxy::state_arrays) a.of(s) = junk;
  for (const galaxy::StateIndexArray& a : galaxy::state_index_arrays) a.of(s).assign(17, 3);
  s.y_arr = junk;
}

// The name of a state array for a message: its column's, or its place in the table.
std::string name_of(std::size_t k) {
  const std::string_view name = galaxy::state_arrays[k].name;
  return name.empty() ? "state array " + std::to_string(k) : std::string(name);
}

// Every history array but those made on demand holds indices 0..n_t (grid index i addresses
// element i), cleared to 0; those made on demand are empty, so that a run that wants none of
// them sees none.
TEST(GlobInit, ClearsEveryHistoryArrayForNtGridTimesAndLeavesThoseOnDemandEmpty) {
  const galaxy::ModelParams p;
  galaxy::ModelState s(p, galaxy::StellarTables{});
  dirty_arrays(s);
  for (auto& a : galaxy::state_arrays) {
    if (a.on_demand) a.of(s).clear();
  }
  s.n_t = 6;
  galaxy::glob_init(s);
  EXPECT_EQ(s.n_comp, 3);
  for (std::size_t k = 0; k < std::size(galaxy::state_arrays); ++k) {
    const galaxy::StateArray& a = galaxy::state_arrays[k];
    const std::vector<float> expected = a.on_demand ? std::vector<float>() : std::vector<float>(7);
    EXPECT_EQ(a.of(s), expected) << name_of(k);
  }
  for (const galaxy::StateIndexArray& a : galaxy::state_index_arrays) {
    EXPECT_EQ(a.of(s), std::vector<std::int32_t>(7));
  }
  // The integrator vector holds the three gas components, 1..3, and the integrals it carries.
  EXPECT_EQ(s.y_arr, std::vector<float>(8));
}

// Each row holds an array of its own and each name is one column's: a row copied without its
// field changed would make one array twice and leave the other unmade.
TEST(StateArrays, NameTheColumnsOnceAndHoldDistinctArrays) {
  const galaxy::ModelParams p;
  galaxy::ModelState s(p, galaxy::StellarTables{});
  std::vector<const void*> seen;
  std::vector<std::string_view> names;
  for (const galaxy::StateArray& a : galaxy::state_arrays) {
    seen.push_back(&a.of(s));
    if (!a.name.empty()) names.push_back(a.name);
  }
  for (const galaxy::StateIndexArray& a : galaxy::state_index_arrays) seen.push_back(&a.of(s));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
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
    for (std::size_t k = 0; k < std::size(galaxy::state_arrays); ++k) {
      // No grid time at all.
      if (!galaxy::state_arrays[k].on_demand) {
        EXPECT_EQ(galaxy::state_arrays[k].of(s).size(), 1u) << name_of(k);
      }
    }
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

  s.sfr_smooth_arr.assign(6, 1.0f);  // one made on demand

  EXPECT_EQ(galaxy::glob_release(s), 0);
  // Released, not only emptied.
  for (std::size_t k = 0; k < std::size(galaxy::state_arrays); ++k) {
    EXPECT_EQ(galaxy::state_arrays[k].of(s).capacity(), 0u) << name_of(k);
  }
  for (const galaxy::StateIndexArray& a : galaxy::state_index_arrays) {
    EXPECT_EQ(a.of(s).capacity(), 0u);
  }
  EXPECT_EQ(s.y_arr.capacity(), 0u);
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
