/*
 * Loads a lifetime table into memory and answers single lookups in it. The loader reads the
 * lifetimes mass by mass in years, refuses what the lookups could not work with, and only then
 * rearranges them into Gyr columns and derives slopes, mid-points and extremes from the stored
 * columns. The lookup relies on those checks: it divides by grid and lifetime differences without
 * testing them again. It leaves the table untouched and changes nothing but the caller's cursor.
 */
#include "stars/lifetimes.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "numeric/lookup.hpp"
#include "numeric/stops.hpp"
#include "text/error_line.hpp"
#include "text/free_format.hpp"
#include "text/text_forms.hpp"

namespace tavolin::stars {

namespace {

using numeric::fail;

// The function may share its name with the namespace: a name before :: is looked up among
// namespaces and types, not functions.
std::string text(float v) {
  return text::short_real(v);
}

// Index of the first point at which the grid stops being strictly monotonic, or 0.
int first_non_monotonic(const std::vector<float>& g) {
  // The first pair sets the direction, so g needs two elements; the loader refuses smaller counts
  // before it comes here. An equal first pair counts as descending and then fails at k = 1.
  const bool ascending = g[1] > g[0];
  for (std::size_t k = 1; k < g.size(); ++k) {
    const bool ok = ascending ? g[k] > g[k - 1] : g[k] < g[k - 1];
    // One-based, as the messages count, which leaves 0 free for "none": the grid 1, 2, 2 fails at
    // k = 2 and gives 3.
    if (!ok) return static_cast<int>(k) + 1;
  }
  return 0;
}

void check_grid(const std::string& file, const std::vector<float>& g, const char* name,
                const char* array) {
  const int k = first_non_monotonic(g);
  // A reported k is at least 2, so the element before it, k - 2 counted from zero, exists.
  if (k != 0) {
    fail(file + ": the " + std::string(name) + " grid is not strictly monotonic: " + array + "(" +
         std::to_string(k) + ") = " + text(g[static_cast<std::size_t>(k - 1)]) + " follows " +
         text(g[static_cast<std::size_t>(k - 2)]));
  }
}

// The last number of a table that the file ends in, with no blank or line end after it: the
// file may have been cut inside it (3. of 3.11e6), and a table read from it would be another.
[[noreturn]] void cut_short(const std::string& file, const std::string& last) {
  fail(file + ": the file ends inside its last number, " + text::quoted(last) +
       ", with no line end after it: it may have been cut short there (end the last line)");
}

// Infinities and NaN are no masses, metallicities or lifetimes.
void check_finite(const std::string& file, const std::vector<float>& values, const char* array) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!std::isfinite(values[k])) {
      fail(file + ": " + array + "(" + std::to_string(k + 1) + ") = " + text(values[k]) +
           " is not a finite number");
    }
  }
}

}  // namespace

LifetimeTable load_lifetime_table(const std::string& path) {
  const std::string& name = path;
  text::TextFile file(name);
  std::string title;
  if (!file.next_line(title)) fail(name + ": the file ends before its title line");
  std::int32_t n_z = 0;
  std::int32_t n_m = 0;
  {
    text::FreeRead read(file, "the counts of metallicities and masses");
    n_z = read.next_integer();
    n_m = read.next_integer();
  }
  // Two points per axis make the one interval that the slopes and the bracketing need. Zero and
  // negative counts are stopped here too, before they are converted to unsigned sizes.
  if (n_z < 2 || n_m < 2) {
    fail(name + ": the table needs at least 2 metallicities and 2 masses, it gives " +
         std::to_string(n_z) + " metallicities and " + std::to_string(n_m) + " masses");
  }

  LifetimeTable t;
  std::vector<float> by_rows;  // lifetimes in file order (mass by mass), years
  // The arrays sized by both counts are filled or allocated in here, so counts too large for the
  // memory end in the named stop.
  try {
    {
      text::FreeRead read(file, "the " + std::to_string(n_z) + " metallicities");
      for (std::int32_t k = 0; k < n_z; ++k) t.z_life.push_back(read.next_real());
    }
    const std::string what = "the lifetimes of all " + std::to_string(n_m) + " masses";
    for (std::int32_t i = 0; i < n_m; ++i) {
      text::FreeRead read(file, what);
      t.m_life.push_back(read.next_real());
      for (std::int32_t k = 0; k < n_z; ++k) by_rows.push_back(read.next_real());
      // Asked once the last lifetime is read, as no earlier number can end the table. A number cut
      // short may still be finite and positive, so the checks below would let it pass.
      if (i + 1 == n_m && read.last_item_ends_the_file()) cut_short(name, read.last_item());
    }
    t.n_z_life = n_z;
    t.n_m_life = n_m;
    const std::size_t nm = static_cast<std::size_t>(n_m);
    const std::size_t nz = static_cast<std::size_t>(n_z);
    t.t_life.resize(nm * nz);
    t.dmdt_life.resize((nm - 1) * nz);
    t.t_mid_life.resize((nm - 1) * nz);
  } catch (const std::bad_alloc&) {
    numeric::nrerror("allocation error in function life");
  }

  // Before the grid checks, because an infinity can pass those: 1, 10, inf ascends strictly.
  check_finite(name, t.z_life, "z_life");
  check_finite(name, t.m_life, "m_life");
  check_grid(name, t.z_life, "metallicity", "z_life");
  check_grid(name, t.m_life, "mass", "m_life");
  const std::size_t nm = static_cast<std::size_t>(n_m);
  const std::size_t nz = static_cast<std::size_t>(n_z);
  for (std::size_t i = 0; i < nm; ++i) {
    for (std::size_t j = 0; j < nz; ++j) {
      // The transposition from rows by mass to columns by metallicity: with 3 masses and 2
      // metallicities, i = 1 and j = 1 read by_rows[3] and fill t_life[4].
      const float years = by_rows[i * nz + j];
      const float gyr = static_cast<float>(static_cast<double>(years) / yr_per_gyr);
      // Tested after the conversion, so a tiny positive number of years that becomes 0 Gyr is
      // refused as well. The negated comparison also catches NaN.
      if (!(gyr > 0) || !std::isfinite(gyr)) {
        fail(name + ": the lifetime of " + text(t.m_life[i]) +
             " solar masses at Z = " + text(t.z_life[j]) +
             (gyr > 0 ? " is not finite (" : " is not positive (") + text(years) + " yr)");
      }
      t.t_life[i + j * nm] = gyr;
    }
  }
  for (std::size_t j = 0; j < nz; ++j) {
    for (std::size_t i = 0; i + 1 < nm; ++i) {
      // The stored 32-bit Gyr values, not the years: two different numbers of years can round to
      // the same Gyr, and the slope divides by this difference.
      const double t0 = t.t_life[i + j * nm];
      const double t1 = t.t_life[i + 1 + j * nm];
      if (t0 == t1) {
        fail(name + ": " + text(t.m_life[i]) + " and " + text(t.m_life[i + 1]) +
             " solar masses have the same lifetime at Z = " + text(t.z_life[j]) + " (" +
             text(by_rows[i * nz + j]) + " yr): the turn-off slope there is infinite");
      }
      // A column that turns back has two turn-off masses for some ages: the one found would
      // depend on where the search started.
      if (i > 0 && (t1 > t0) != (t.t_life[1 + j * nm] > t.t_life[j * nm])) {
        fail(name + ": the lifetimes at Z = " + text(t.z_life[j]) + " are not monotonic in mass: " +
             text(t.m_life[i - 1]) + ", " + text(t.m_life[i]) + " and " + text(t.m_life[i + 1]) +
             " solar masses live " + text(by_rows[(i - 1) * nz + j]) + ", " +
             text(by_rows[i * nz + j]) + " and " + text(by_rows[(i + 1) * nz + j]) + " yr");
      }
      const double m0 = t.m_life[i];
      const double m1 = t.m_life[i + 1];
      // Masses 1 and 2 living 10 and 1 Gyr give a slope of 1 / (1 - 10) = -0.111 Msun/Gyr and a
      // mid-point of 5.5 Gyr. The equality check above keeps the divisor from being zero.
      t.dmdt_life[i + j * (nm - 1)] = static_cast<float>((m1 - m0) / (t1 - t0));
      t.t_mid_life[i + j * (nm - 1)] = static_cast<float>((t0 + t1) * 0.5f);
    }
  }

  // Searched for and not taken from the ends, since a grid may also descend.
  const auto [z_lo, z_hi] = std::minmax_element(t.z_life.begin(), t.z_life.end());
  t.z_min = *z_lo;
  t.z_max = *z_hi;
  const auto [m_lo, m_hi] = std::minmax_element(t.m_life.begin(), t.m_life.end());
  t.m_min = *m_lo;
  t.m_max = *m_hi;
  // Columns count from 1 in the accessors, while the extremes of column j land in element j - 1.
  for (int j = 1; j <= n_z; ++j) {
    const auto col = t.t_column(j);
    t.t_col_min.push_back(*std::min_element(col.begin(), col.end()));
    t.t_col_max.push_back(*std::max_element(col.begin(), col.end()));
    const auto mid = t.t_mid_column(j);
    t.t_mid_col_min.push_back(*std::min_element(mid.begin(), mid.end()));
    t.t_mid_col_max.push_back(*std::max_element(mid.begin(), mid.end()));
  }
  return t;
}

float life(const LifetimeTable& t, float x, float z, std::int32_t flag, LifeCursor& c) {
  // The metallicity is clamped for every flag; the age of flags 1 and 2 is clamped later, once the
  // two columns that bound it are known.
  const float zc = clamp_between(z, t.z_min, t.z_max);
  if (flag == 0) {
    const float mc = clamp_between(x, t.m_min, t.m_max);
    return numeric::biliin(t.m_life, t.z_life, {t.t_life.data(), t.n_m_life, t.n_z_life}, mc, zc,
                           c.mass, c.metallicity);
  }
  if (flag == 1 || flag == 2) {
    const int j = detail::column_pair(t, zc, c.z_interval);
    return flag == 1 ? detail::turn_off_mass(t, j, x, zc, c)
                     : detail::turn_off_slope(t, j, x, zc, c);
  }
  numeric::nrerror("invalid flag in function life");
}

}  // namespace tavolin::stars
