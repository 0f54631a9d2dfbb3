// The ejecta table r.dat: for its initial masses (solar masses; 25 in the file's format) the
// fractions of a star's initial mass returned to the gas as hydrogen, helium and metals (total
// ejecta, dimensionless). Linear in mass between rows, extrapolated along the end rows beyond
// them. A loaded table is immutable.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "numeric/lookup.hpp"

namespace tavolin::stars {

// The rows of r.dat: the file gives no count, its format has 25.
inline constexpr int r_dat_rows = 25;

// Column 0: mass; columns 1..3: the fractions of components 1..3; every column of `rows` values.
struct EjectaTable {
  std::array<std::vector<float>, 4> column;
  int rows() const { return static_cast<int>(column[0].size()); }
};

// Reads and checks the table in the file `path`: two title lines, then 25 rows of a mass and its
// three fractions (at least two rows for a table of another size). A table that cannot be read, masses that are not finite or not strictly
// monotonic, or a fraction outside [0, 1] is a failure naming the file (status 1).
EjectaTable load_ejecta_table(const std::string& path);

// Remembered row of one caller (a performance matter only).
struct EjectaCursor {
  std::int32_t j = 0;
};

// ejecta_frac(m, z, k) for k = 1, 2, 3 into fractions[1..3], with one search.
inline void ejecta_fractions(const EjectaTable& t, float m, float (&fractions)[4],
                             EjectaCursor& c) {
  const float* masses = t.column[0].data();
  numeric::bracket_from(masses, t.rows(), m, c.j);
  const int k = numeric::interval_of(c.j, t.rows());
  for (std::size_t comp = 1; comp <= 3; ++comp) {
    fractions[comp] = numeric::line_at(masses, t.column[comp].data(), k, m);
  }
}

// Fraction of the initial mass of a star of mass m returned as component k (1 hydrogen,
// 2 helium, 3 metals). z is accepted but the table has no metallicity dimension. Off the table
// the straight line through the end rows, unclamped (it may leave [0, 1]). A k outside 1..3 is
// the error stop "invalid component in function ejecta_frac".
float ejecta_frac(const EjectaTable& table, float m, float z, std::int32_t k, EjectaCursor& cursor);

}  // namespace tavolin::stars
