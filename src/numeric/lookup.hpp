// Table search and interpolation over monotonic axes of 32-bit floats: a bracketing search
// that hunts outward from a remembered index before bisecting, and linear (`liin`) and
// bilinear (`biliin`) interpolation that extrapolate linearly off the table (never clamp).
// Axes are passed as pointers to their first point; indices follow the 1-based table
// convention (0 = before the first point, n = at or beyond the last).
#pragma once

#include <span>

namespace tavolin::numeric {

// Bracket x in axis[1..n] (axis points to point 1). On entry j is the starting guess (a guess
// outside 1..n means a plain bisection); on return j is in 0..n: 0 before the first point, n at
// or beyond the last, otherwise axis(j) <= x < axis(j+1) (ascending) or axis(j) > x >= axis(j+1)
// (descending). x equal to the last point gives n-1, equal to the first gives 1. The result does
// not depend on the guess for any x but a NaN, which compares false everywhere.
inline void bracket_index_n(const float* axis, int n, float x, int& j) {
  const auto at = [axis](int k) { return axis[k - 1]; };
  const bool ascending = at(n) >= at(1);
  int lo;
  int hi;
  if (j < 1 || j > n) {
    lo = 0;
    hi = n + 1;
  } else {
    lo = j;
    int inc = 1;
    if ((x >= at(lo)) == ascending) {
      // Hunt upwards, doubling the step.
      for (;;) {
        hi = lo + inc;
        if (hi > n) {
          hi = n + 1;
          break;
        }
        if ((x < at(hi)) == ascending) break;
        lo = hi;
        inc += inc;
      }
    } else {
      // Hunt downwards.
      hi = lo;
      for (;;) {
        lo = hi - inc;
        if (lo < 1) {
          lo = 0;
          break;
        }
        if ((x >= at(lo)) == ascending) break;
        hi = lo;
        inc += inc;
      }
    }
  }
  while (hi - lo > 1) {
    const int mid = (hi + lo) / 2;
    if ((x >= at(mid)) == ascending) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (x == at(n)) lo = n - 1;
  if (x == at(1)) lo = 1;
  j = lo;
}

// Whether the remembered bracket j of x on a monotonic axis of n >= 2 points is still the one the
// search would find: x lies in the interval j (axis(j) <= x < axis(j+1) ascending,
// axis(j) > x >= axis(j+1) descending) and is neither end point (where the search's end rules
// decide). On a monotonic axis only one interval holds a given x, so the answer is exact, and
// successive lookups of an integration mostly stay in their interval.
inline bool bracket_still_holds(const float* axis, int n, float x, int j) {
  if (j < 1 || j >= n) return false;
  const float first = axis[0];
  const float last = axis[n - 1];
  if (x == first || x == last) return false;
  const float lo = axis[j - 1];
  const float hi = axis[j];
  return last >= first ? (x >= lo && x < hi) : (x < lo && x >= hi);
}

// bracket_index_n for the hot loops: the remembered bracket when it still holds, else the search
// from it. The result is that of bracket_index_n.
inline void bracket_from(const float* axis, int n, float x, int& j) {
  if (!bracket_still_holds(axis, n, x, j)) bracket_index_n(axis, n, x, j);
}

// The interpolation interval (interval_of of the bracket) of x on a short monotonic axis of
// n >= 2 points, found by counting the points on either side: no branch to mispredict, however
// far x has moved since the last lookup. The counts give exactly the bracket of the search: for
// an ascending axis the number of points not above x, for a descending one the number above it,
// with the search's end rules for x equal to an end point. (A NaN x gives some interval; every
// line through it gives NaN.)
inline int interval_by_count(const float* axis, int n, float x) {
  int count = 0;
  if (axis[n - 1] >= axis[0]) {
    for (int i = 0; i < n; ++i) count += axis[i] <= x;
  } else {
    for (int i = 0; i < n; ++i) count += axis[i] > x;
  }
  if (x == axis[n - 1]) count = n - 1;
  if (x == axis[0]) count = 1;
  return count >= n ? n - 1 : (count <= 0 ? 1 : count);
}

// The same, trying the caller's interval k first: successive lookups of a quadrature stage mostly
// stay in their interval. k receives the result.
inline int interval_from(const float* axis, int n, float x, int& k) {
  if (!bracket_still_holds(axis, n, x, k)) k = interval_by_count(axis, n, x);
  return k;
}

// The interval used for interpolation from a bracket j of n points: the bracket itself, or the
// end interval beyond either end, so that the line extrapolates along it.
inline int interval_of(int j, int n) {
  return j >= n ? n - 1 : (j <= 0 ? 1 : j);
}

// ys(k) + (x - xs(k)) (ys(k+1) - ys(k)) / (xs(k+1) - xs(k)) in double, rounded once: the line
// through points k and k+1 (1-based) at x.
inline float line_at(const float* xs, const float* ys, int k, float x) {
  const double x0 = xs[k - 1], x1 = xs[k];
  const double y0 = ys[k - 1], y1 = ys[k];
  return static_cast<float>(y0 + (x - x0) * (y1 - y0) / (x1 - x0));
}

// liin for n >= 2 points without the size check, searching from the caller's index j: the form
// of the hot loops (same result as liin).
inline float interpolate(const float* xs, const float* ys, int n, float x, int& j) {
  bracket_from(xs, n, x, j);
  return line_at(xs, ys, interval_of(j, n), x);
}

inline void bracket_index(std::span<const float> axis, float x, int& j) {
  bracket_index_n(axis.data(), static_cast<int>(axis.size()), x, j);
}

// Linear interpolation of ys over xs at x; off the table, the straight line through the end
// pair. One point: ys(1) for every x; no point: 0. Unequal lengths: assert_eq2 stop with the tag
// "liin". The search starts from the caller's remembered index j, which receives the result.
float liin(std::span<const float> xs, std::span<const float> ys, float x, int& j);

// A table of rows x columns stored column by column (row index fastest): value(r, c) with
// r = 1..rows, c = 1..cols.
struct TableView {
  const float* data;
  int rows;
  int cols;
  float operator()(int r, int c) const { return data[(r - 1) + static_cast<long>(c - 1) * rows]; }
};

// Bilinear interpolation at (x1, x2) over the first axis x1s (table rows) and the second axis
// x2s (table columns); off the table it extrapolates from the edge cell. Unequal sizes:
// assert_eq2 stop with the tag "biliin". The searches start from the caller's remembered
// indices j1 and j2, which receive the results.
float biliin(std::span<const float> x1s, std::span<const float> x2s, TableView table, float x1,
             float x2, int& j1, int& j2);

}  // namespace tavolin::numeric
