// Stellar lifetimes from the table lifetime.dat (initial mass in solar masses by metallicity,
// lifetimes in years in the file, in Gyr here): lifetimes of given masses, turn-off masses of
// given ages, and the age derivative of the turn-off mass. The table is loaded on the first call
// of `life` and kept until release_lifetime_table().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavolin::stars {

// The loaded table. Two-dimensional arrays are stored by columns (mass index fastest):
// t_life(i, j) = t_life[(i-1) + (j-1)*n_m_life].
struct LifetimeTable {
  std::int32_t n_z_life = 0;  // number of metallicities; 0 while not loaded
  std::int32_t n_m_life = 0;  // number of masses
  std::vector<float> z_life;      // metallicity grid
  std::vector<float> m_life;      // mass grid, solar masses
  std::vector<float> t_life;      // lifetimes, Gyr: n_m_life by n_z_life
  std::vector<float> dmdt_life;   // slope of mass against lifetime per mass interval, Msun/Gyr:
                                  // (n_m_life-1) by n_z_life
  std::vector<float> t_mid_life;  // mid-point lifetime of each mass interval, Gyr

  // Extremes, so that the clamps cost comparisons and not scans.
  float z_min = 0, z_max = 0, m_min = 0, m_max = 0;
  std::vector<float> t_col_min, t_col_max;          // per metallicity column of t_life
  std::vector<float> t_mid_col_min, t_mid_col_max;  // per column of t_mid_life

  std::span<const float> t_column(int j) const {
    return {t_life.data() + static_cast<std::size_t>(j - 1) * n_m_life,
            static_cast<std::size_t>(n_m_life)};
  }
  std::span<const float> t_mid_column(int j) const {
    return {t_mid_life.data() + static_cast<std::size_t>(j - 1) * (n_m_life - 1),
            static_cast<std::size_t>(n_m_life - 1)};
  }
  std::span<const float> dmdt_column(int j) const {
    return {dmdt_life.data() + static_cast<std::size_t>(j - 1) * (n_m_life - 1),
            static_cast<std::size_t>(n_m_life - 1)};
  }
};

// The table as loaded (n_z_life = 0 before the first call of life).
const LifetimeTable& lifetime_table();

// flag 0: lifetime (Gyr) of mass x (solar masses) at metallicity z; mass and metallicity are
//         clamped to the table, so the result always lies inside it (bilinear in both).
// flag 1: turn-off mass (solar masses) of age x (Gyr): the mass whose lifetime is x.
// flag 2: age derivative of the turn-off mass (Msun/Gyr, negative), interpolated linearly
//         between the mid-point lifetimes of the mass intervals.
// For flags 1 and 2 the age is clamped to the two metallicity columns that bracket z, and the
// result is linear in metallicity between them. Any other flag is the error stop
// "invalid flag in function life". The first call loads the table (allocation failure: the
// error stop "allocation error in function life"; a malformed table: one line, status 1).
float life(float x, float z, std::int32_t flag = 0);

// Frees the table (end of run).
void release_lifetime_table();

// Not loaded again, remembered interval cleared (a fresh program).
void reset_lifetimes();

}  // namespace tavolin::stars
