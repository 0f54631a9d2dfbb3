/*
 * Linear and bilinear interpolation on top of the header's bracket searches, computed in double
 * and rounded to float once.
 */
#include "numeric/lookup.hpp"

#include "numeric/stops.hpp"

namespace tavolin::numeric {

float liin(std::span<const float> xs, std::span<const float> ys, float x, int& j) {
  const int n = assert_eq2(static_cast<int>(xs.size()), static_cast<int>(ys.size()), "liin");
  if (n <= 0) return 0.0f;  // an empty table: nothing to interpolate
  // A single point spans no interval, and interpolate needs two.
  if (n == 1) return ys[0];
  return interpolate(xs.data(), ys.data(), n, x, j);
}

float biliin(std::span<const float> x1s, std::span<const float> x2s, TableView table, float x1,
             float x2, int& j1, int& j2) {
  const int nr = assert_eq2(static_cast<int>(x1s.size()), table.rows, "biliin");
  const int nc = assert_eq2(static_cast<int>(x2s.size()), table.cols, "biliin");
  bracket_index_n(x1s.data(), nr, x1, j1);
  bracket_index_n(x2s.data(), nc, x2, j2);
  // j1 and j2 keep the raw bracket, 0..n, for the caller's next search; k1 and k2 are held to
  // 1..n-1, which takes two points per axis.
  const int k1 = interval_of(j1, nr);
  const int k2 = interval_of(j2, nc);
  // Off the table t leaves 0..1: with axis points 1 and 2 and x1 = 3, t is 2 and the row weights
  // are 2 and -1.
  const double t = (x1 - static_cast<double>(x1s[k1 - 1])) /
                   (static_cast<double>(x1s[k1]) - static_cast<double>(x1s[k1 - 1]));
  const double u = (x2 - static_cast<double>(x2s[k2 - 1])) /
                   (static_cast<double>(x2s[k2]) - static_cast<double>(x2s[k2 - 1]));
  const double y = t * (1.0 - u) * table(k1 + 1, k2) + (1.0 - t) * (1.0 - u) * table(k1, k2) +
                   t * u * table(k1 + 1, k2 + 1) + (1.0 - t) * u * table(k1, k2 + 1);
  return static_cast<float>(y);
}

}  // namespace tavolin::numeric
