#include "stars/ejecta.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "numeric/lookup.hpp"
#include "numeric/stops.hpp"
#include "text/error_line.hpp"
#include "text/free_format.hpp"
#include "text/text_forms.hpp"

namespace tavolin::stars {

using numeric::fail;
using text::short_real;

namespace {

// A sum of 32-bit values shown to the digits they carry.
std::string six_digits(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace

EjectaTable load_ejecta_table(const std::string& name) {
  text::TextFile file(name);
  std::string title;
  for (int k = 0; k < 2; ++k) {
    if (!file.next_line(title)) fail(name + ": the file ends before its two title lines");
  }
  EjectaTable t;
  for (auto& column : t.column) column.resize(r_dat_rows);
  const std::string what = "all " + std::to_string(r_dat_rows) + " rows";
  for (int i = 0; i < r_dat_rows; ++i) {
    text::FreeRead read(file, what);
    for (int c = 0; c < 4; ++c)
      t.column[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = read.next_real();
    // A file that ends right after its last number, with no blank or line end, may have been cut
    // inside it: the number read would not be the table's.
    if (i + 1 == r_dat_rows && read.last_item_ends_the_file()) {
      fail(name + ": the file ends inside its last number, " + text::quoted(read.last_item()) +
           ", with no line end after it: it may have been cut short there (end the last line)");
    }
  }
  const auto& m = t.column[0];
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (!std::isfinite(m[i])) {
      fail(name + ": row " + std::to_string(i + 1) + ": the mass " + short_real(m[i]) +
           " is not a finite number");
    }
  }
  const bool ascending = m[1] > m[0];
  for (std::size_t i = 1; i < m.size(); ++i) {
    if (!(ascending ? m[i] > m[i - 1] : m[i] < m[i - 1])) {
      fail(name + ": the masses are not strictly monotonic: row " + std::to_string(i + 1) + " (" +
           short_real(m[i]) + ") follows " + short_real(m[i - 1]));
    }
  }
  for (std::size_t c = 1; c < 4; ++c) {
    for (std::size_t i = 0; i < m.size(); ++i) {
      const float f = t.column[c][i];
      if (!(f >= 0 && f <= 1)) {
        fail(name + ": row " + std::to_string(i + 1) + " (" + short_real(m[i]) +
             " solar masses): the fraction of component " + std::to_string(c) + " = " +
             short_real(f) + " is outside [0, 1]");
      }
    }
  }
  // A star cannot return more than its mass. The sum of three 32-bit fractions is allowed the
  // rounding of the three (fractions written to add up to exactly 1 stay accepted).
  for (std::size_t i = 0; i < m.size(); ++i) {
    const double total = static_cast<double>(t.column[1][i]) + t.column[2][i] + t.column[3][i];
    if (total > 1.0 + 3.0 * 0x1p-24) {
      fail(name + ": row " + std::to_string(i + 1) + " (" + short_real(m[i]) +
           " solar masses): the returned fractions add up to " + six_digits(total) + " (" +
           short_real(t.column[1][i]) + " + " + short_real(t.column[2][i]) + " + " +
           short_real(t.column[3][i]) + "), more than the star's mass");
    }
  }
  return t;
}

float ejecta_frac(const EjectaTable& table, float m, float /*z*/, std::int32_t k,
                  EjectaCursor& cursor) {
  if (k < 1 || k > 3) numeric::nrerror("invalid component in function ejecta_frac");
  return numeric::liin(table.column[0], table.column[static_cast<std::size_t>(k)], m, cursor.j);
}

}  // namespace tavolin::stars
