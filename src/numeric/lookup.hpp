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
// or beyond the last, otherwise axis(j) <= x < axis(j+1) (ascending) or axis(j) >= x > axis(j+1)
// (descending). x equal to the last point gives n-1, equal to the first gives 1. The result does
// not depend on the guess. A NaN x compares false everywhere.
void bracket_index_n(const float* axis, int n, float x, int& j);
inline void bracket_index(std::span<const float> axis, float x, int& j) {
  bracket_index_n(axis.data(), static_cast<int>(axis.size()), x, j);
}

// Linear interpolation of ys over xs at x; off the table, the straight line through the end
// pair. One point: ys(1) for every x. Unequal lengths: assert_eq2 stop with the tag "liin".
// With j the caller keeps its own remembered index (liin's own is updated as well); without it,
// liin's own remembered index is used.
float liin(std::span<const float> xs, std::span<const float> ys, float x);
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
// assert_eq2 stop with the tag "biliin". Uses biliin's two remembered indices.
float biliin(std::span<const float> x1s, std::span<const float> x2s, TableView table, float x1,
             float x2);

// The remembered indices back to 0 (a fresh program).
void reset_lookup_memory();

}  // namespace tavolin::numeric
