// Stellar lifetimes from the table lifetime.dat (initial mass in solar masses by metallicity,
// lifetimes in years in the file, in Gyr here): lifetimes of given masses, turn-off masses of
// given ages, and the age derivative of the turn-off mass. A loaded table is immutable; every
// caller brings its own search positions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "numeric/lookup.hpp"

namespace tavolin::stars {

// Years per model time unit: the lifetime table is converted with it, the results file back.
inline constexpr float yr_per_gyr = 1.0e9f;

// The loaded table. Two-dimensional arrays are stored by columns (mass index fastest):
// t_life(i, j) = t_life[(i-1) + (j-1)*n_m_life].
struct LifetimeTable {
  std::int32_t n_z_life = 0;      // number of metallicities (at least 2 once loaded)
  std::int32_t n_m_life = 0;      // number of masses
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

// Reads and checks the table in the file `path`: the counts, the metallicity grid and one group
// per mass (the mass and its lifetimes in years at every metallicity), then the lifetimes in
// Gyr, the slopes and the mid-point lifetimes of the mass intervals. A table that cannot be
// read, has fewer than 2 masses or metallicities, grids that are not strictly monotonic, values
// that are not finite, lifetimes that are not positive or two equal lifetimes in a column is a
// failure naming the file (status 1); an allocation failure the error stop "allocation error in
// function life".
LifetimeTable load_lifetime_table(const std::string& path);

// max(min(v, hi), lo) with a NaN v giving hi, as the clamps of the lookups are defined.
inline float clamp_between(float v, float lo, float hi) {
  const float c = v < hi ? v : hi;
  return c > lo ? c : lo;
}

// Remembered search positions of one caller of the turn-off lookups (a performance matter only:
// the results do not depend on them), so that callers on different threads or with different
// tables in view do not disturb each other's searches.
struct LifeCursor {
  std::int32_t z_interval = 0;
  std::int32_t column[2] = {0, 0};         // in the lifetime columns j and j+1
  std::int32_t mid_column[2] = {0, 0};     // in the mid-point lifetime columns j and j+1
  std::int32_t mass = 0, metallicity = 0;  // the two axes of the lifetime lookup (flag 0)
};

// The turn-off mass (Msun) of age `age` (Gyr) at metallicity z, and its age derivative
// (Msun/Gyr): exactly life(age, z, 1) and life(age, z, 2), found with one metallicity search.
struct TurnOff {
  float mass;
  float slope;
};

// Points that the block lookups take at once.
inline constexpr int turn_off_block_size = 32;

namespace detail {

// Metallicity clamp and bracketing column pair j, j+1 of the table.
inline int column_pair(const LifetimeTable& t, float zc, std::int32_t& remembered) {
  int j = remembered;
  numeric::bracket_from(t.z_life.data(), t.n_z_life, zc, j);
  j = j < 1 ? 1 : (j > t.n_z_life - 1 ? t.n_z_life - 1 : j);
  remembered = j;
  return j;
}

// One of the two column lookups of flags 1 and 2: the age clamped to both columns, a linear
// lookup in each, then linear in metallicity.
inline float across_columns(const float* x0, const float* x1, const float* y0, const float* y1,
                            int n, float lo_age, float hi_age, float age, float zc, double zj,
                            double zj1, std::int32_t (&cursor)[2]) {
  const float ac = clamp_between(age, lo_age, hi_age);
  float lo;
  float hi;
  if (n == 1) {
    lo = y0[0];
    hi = y1[0];
  } else {
    lo = numeric::interpolate(x0, y0, n, ac, cursor[0]);
    hi = numeric::interpolate(x1, y1, n, ac, cursor[1]);
  }
  return static_cast<float>(lo + (zc - zj) * (static_cast<double>(hi) - lo) / (zj1 - zj));
}

inline float turn_off_mass(const LifetimeTable& t, int j, float age, float zc, LifeCursor& c) {
  const std::size_t c0 = static_cast<std::size_t>(j - 1);
  const float lo_age =
      t.t_col_min[c0] < t.t_col_min[c0 + 1] ? t.t_col_min[c0] : t.t_col_min[c0 + 1];
  const float hi_age =
      t.t_col_max[c0] < t.t_col_max[c0 + 1] ? t.t_col_max[c0 + 1] : t.t_col_max[c0];
  const float* col = t.t_life.data() + c0 * static_cast<std::size_t>(t.n_m_life);
  return across_columns(col, col + t.n_m_life, t.m_life.data(), t.m_life.data(), t.n_m_life, lo_age,
                        hi_age, age, zc, t.z_life[c0], t.z_life[c0 + 1], c.column);
}

inline float turn_off_slope(const LifetimeTable& t, int j, float age, float zc, LifeCursor& c) {
  const std::size_t c0 = static_cast<std::size_t>(j - 1);
  const std::size_t n = static_cast<std::size_t>(t.n_m_life - 1);
  const float lo_age =
      t.t_mid_col_min[c0] < t.t_mid_col_min[c0 + 1] ? t.t_mid_col_min[c0] : t.t_mid_col_min[c0 + 1];
  const float hi_age =
      t.t_mid_col_max[c0] < t.t_mid_col_max[c0 + 1] ? t.t_mid_col_max[c0 + 1] : t.t_mid_col_max[c0];
  const float* mid = t.t_mid_life.data() + c0 * n;
  const float* slope = t.dmdt_life.data() + c0 * n;
  return across_columns(mid, mid + n, slope, slope + n, static_cast<int>(n), lo_age, hi_age, age,
                        zc, t.z_life[c0], t.z_life[c0 + 1], c.mid_column);
}

// The two column lines of up to `turn_off_block_size` points and their metallicity weights,
// gathered point by point, so that the interpolations can then be done in one pass over
// contiguous values (several at a time, each with exactly the arithmetic it gets alone).
struct ColumnLines {
  double x[turn_off_block_size];  // the clamped age
  double x0a[turn_off_block_size], x1a[turn_off_block_size];
  double y0a[turn_off_block_size], y1a[turn_off_block_size];
  double x0b[turn_off_block_size], x1b[turn_off_block_size];
  double y0b[turn_off_block_size], y1b[turn_off_block_size];
  double zc[turn_off_block_size], zj[turn_off_block_size], zj1[turn_off_block_size];
};

// Point p of the block: the age clamped to both columns, the line of each column at it.
inline void gather_column_lines(const float* x0, const float* x1, const float* y0, const float* y1,
                                int n, float lo_age, float hi_age, float age,
                                std::int32_t (&cursor)[2], ColumnLines& l, int p) {
  const float ac = clamp_between(age, lo_age, hi_age);
  l.x[p] = ac;
  const int ka = numeric::interval_from(x0, n, ac, cursor[0]);
  const int kb = numeric::interval_from(x1, n, ac, cursor[1]);
  l.x0a[p] = x0[ka - 1];
  l.x1a[p] = x0[ka];
  l.y0a[p] = y0[ka - 1];
  l.y1a[p] = y0[ka];
  l.x0b[p] = x1[kb - 1];
  l.x1b[p] = x1[kb];
  l.y0b[p] = y1[kb - 1];
  l.y1b[p] = y1[kb];
}

// The interpolations of the gathered points: the line of each column, then linear in
// metallicity between them, as across_columns does it.
inline void interpolate_column_lines(const ColumnLines& l, int m, float* out) {
  for (int p = 0; p < m; ++p) {
    const float lo = static_cast<float>(l.y0a[p] + (l.x[p] - l.x0a[p]) * (l.y1a[p] - l.y0a[p]) /
                                                       (l.x1a[p] - l.x0a[p]));
    const float hi = static_cast<float>(l.y0b[p] + (l.x[p] - l.x0b[p]) * (l.y1b[p] - l.y0b[p]) /
                                                       (l.x1b[p] - l.x0b[p]));
    out[p] = static_cast<float>(lo + (l.zc[p] - l.zj[p]) * (static_cast<double>(hi) - lo) /
                                         (l.zj1[p] - l.zj[p]));
  }
}

}  // namespace detail

// life(age, z, 1) with the caller's cursor; the table must be loaded.
inline float turn_off_mass(const LifetimeTable& t, float age, float z, LifeCursor& c) {
  const float zc = clamp_between(z, t.z_min, t.z_max);
  return detail::turn_off_mass(t, detail::column_pair(t, zc, c.z_interval), age, zc, c);
}

// life(age, z, 1) and life(age, z, 2) with the caller's cursor; the table must be loaded.
inline TurnOff turn_off(const LifetimeTable& t, float age, float z, LifeCursor& c) {
  const float zc = clamp_between(z, t.z_min, t.z_max);
  const int j = detail::column_pair(t, zc, c.z_interval);
  return {detail::turn_off_mass(t, j, age, zc, c), detail::turn_off_slope(t, j, age, zc, c)};
}

namespace detail {
// The column lines of point p of a block for its turn-off mass at `age` and metallicity z: the
// pair of metallicity columns (returned, as j of columns j and j+1) and whether the age lies
// outside them, where the mass is clamped.
inline int gather_turn_off(const LifetimeTable& t, float age, float z, int p, LifeCursor& c,
                           ColumnLines& l, bool& clamped) {
  const int n = t.n_m_life;
  const float zc = clamp_between(z, t.z_min, t.z_max);
  const int j = numeric::interval_from(t.z_life.data(), t.n_z_life, zc, c.z_interval);
  const std::size_t c0 = static_cast<std::size_t>(j - 1);
  l.zc[p] = zc;
  l.zj[p] = t.z_life[c0];
  l.zj1[p] = t.z_life[c0 + 1];
  const float lo_age =
      t.t_col_min[c0] < t.t_col_min[c0 + 1] ? t.t_col_min[c0] : t.t_col_min[c0 + 1];
  const float hi_age =
      t.t_col_max[c0] < t.t_col_max[c0 + 1] ? t.t_col_max[c0 + 1] : t.t_col_max[c0];
  clamped = !(age > lo_age && age < hi_age);
  const float* col = t.t_life.data() + c0 * static_cast<std::size_t>(n);
  gather_column_lines(col, col + n, t.m_life.data(), t.m_life.data(), n, lo_age, hi_age, age,
                      c.column, l, p);
  return j;
}
}  // namespace detail

// The turn-off masses of m <= turn_off_block_size points of ages age[] at metallicities z[], and
// their age derivatives when `slope` is given: exactly turn_off_mass (and turn_off) point by
// point, with the lookups of all points first and the interpolations after.
inline void turn_off_block(const LifetimeTable& t, const float* age, const float* z, int m,
                           float* mass, float* slope, LifeCursor& c) {
  const int n = t.n_m_life;
  if (n < 3) {
    // A slope column of one point has no line to interpolate along: point by point.
    for (int p = 0; p < m; ++p) {
      if (slope != nullptr) {
        const TurnOff off = turn_off(t, age[p], z[p], c);
        mass[p] = off.mass;
        slope[p] = off.slope;
      } else {
        mass[p] = turn_off_mass(t, age[p], z[p], c);
      }
    }
    return;
  }
  // No point, no lookup: the lines below are read only where they were gathered.
  if (m <= 0) return;
  detail::ColumnLines l;
  std::int32_t pair[turn_off_block_size];
  for (int p = 0; p < m; ++p) {
    bool clamped;
    pair[p] = detail::gather_turn_off(t, age[p], z[p], p, c, l, clamped);
  }
  detail::interpolate_column_lines(l, m, mass);
  if (slope == nullptr) return;
  const std::size_t nm = static_cast<std::size_t>(n - 1);
  for (int p = 0; p < m; ++p) {
    const std::size_t c0 = static_cast<std::size_t>(pair[p] - 1);
    const float lo_age = t.t_mid_col_min[c0] < t.t_mid_col_min[c0 + 1] ? t.t_mid_col_min[c0]
                                                                       : t.t_mid_col_min[c0 + 1];
    const float hi_age = t.t_mid_col_max[c0] < t.t_mid_col_max[c0 + 1] ? t.t_mid_col_max[c0 + 1]
                                                                       : t.t_mid_col_max[c0];
    const float* mid = t.t_mid_life.data() + c0 * nm;
    const float* dm = t.dmdt_life.data() + c0 * nm;
    detail::gather_column_lines(mid, mid + nm, dm, dm + nm, static_cast<int>(nm), lo_age, hi_age,
                                age[p], c.mid_column, l, p);
  }
  detail::interpolate_column_lines(l, m, slope);
}

// The turn-off masses of m <= turn_off_block_size points, exactly as turn_off_block gives them,
// and the exact age derivative of those masses: the slope of the segment of each metallicity
// column that the age falls in (of the end segment beyond the column, as the line runs on there),
// linear in metallicity between the two columns, and 0 where the age is clamped to the columns
// (the mass is constant there). The mass that this derivative integrates to is the turn-off mass
// itself, so that a generation's deaths return exactly the mass of the stars that have died.
inline void turn_off_block_exact(const LifetimeTable& t, const float* age, const float* z, int m,
                                 float* mass, float* slope, LifeCursor& c) {
  if (m <= 0) return;
  detail::ColumnLines l;
  bool clamped[turn_off_block_size];
  for (int p = 0; p < m; ++p) detail::gather_turn_off(t, age[p], z[p], p, c, l, clamped[p]);
  detail::interpolate_column_lines(l, m, mass);
  for (int p = 0; p < m; ++p) {
    if (clamped[p]) {
      slope[p] = 0.0f;
      continue;
    }
    const double sa = (l.y1a[p] - l.y0a[p]) / (l.x1a[p] - l.x0a[p]);
    const double sb = (l.y1b[p] - l.y0b[p]) / (l.x1b[p] - l.x0b[p]);
    slope[p] = static_cast<float>(sa + (l.zc[p] - l.zj[p]) * (sb - sa) / (l.zj1[p] - l.zj[p]));
  }
}

// flag 0: lifetime (Gyr) of mass x (solar masses) at metallicity z; mass and metallicity are
//         clamped to the table, so the result always lies inside it (bilinear in both).
// flag 1: turn-off mass (solar masses) of age x (Gyr): the mass whose lifetime is x.
// flag 2: age derivative of the turn-off mass (Msun/Gyr, negative), interpolated linearly
//         between the mid-point lifetimes of the mass intervals.
// For flags 1 and 2 the age is clamped to the two metallicity columns that bracket z, and the
// result is linear in metallicity between them. Any other flag is the error stop
// "invalid flag in function life".
float life(const LifetimeTable& table, float x, float z, std::int32_t flag, LifeCursor& cursor);

}  // namespace tavolin::stars
