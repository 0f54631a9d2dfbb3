#include "numeric/lookup.hpp"

#include "numeric/stops.hpp"

namespace tavolin::numeric {

namespace {

struct LookupMemory {
  int liin_j = 0;
  int biliin_j1 = 0;
  int biliin_j2 = 0;
};
LookupMemory memory;

// Position k of the 1-based table.
inline float at(const float* axis, int k) { return axis[k - 1]; }

// Interval used for interpolation: the bracket, with the end intervals standing in beyond the
// ends so that the formula extrapolates along them.
inline int interval(int j, int n) {
  if (j >= n) return n - 1;
  if (j <= 0) return 1;
  return j;
}

float interpolate(std::span<const float> xs, std::span<const float> ys, float x, int& j) {
  const int n = assert_eq2(static_cast<int>(xs.size()), static_cast<int>(ys.size()), "liin");
  if (n <= 0) return 0.0f;  // an empty table: nothing to interpolate
  if (n == 1) return ys[0];
  bracket_index_n(xs.data(), n, x, j);
  const int k = interval(j, n);
  const double x0 = xs[k - 1], x1 = xs[k];
  const double y0 = ys[k - 1], y1 = ys[k];
  return static_cast<float>(y0 + (x - x0) * (y1 - y0) / (x1 - x0));
}

}  // namespace

void bracket_index_n(const float* axis, int n, float x, int& j) {
  const bool ascending = at(axis, n) >= at(axis, 1);
  int lo;
  int hi;
  if (j < 1 || j > n) {
    lo = 0;
    hi = n + 1;
  } else {
    lo = j;
    int inc = 1;
    if ((x >= at(axis, lo)) == ascending) {
      // Hunt upwards, doubling the step.
      for (;;) {
        hi = lo + inc;
        if (hi > n) {
          hi = n + 1;
          break;
        }
        if ((x < at(axis, hi)) == ascending) break;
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
        if ((x >= at(axis, lo)) == ascending) break;
        hi = lo;
        inc += inc;
      }
    }
  }
  while (hi - lo > 1) {
    const int mid = (hi + lo) / 2;
    if ((x >= at(axis, mid)) == ascending) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (x == at(axis, n)) lo = n - 1;
  if (x == at(axis, 1)) lo = 1;
  j = lo;
}

float liin(std::span<const float> xs, std::span<const float> ys, float x) {
  return interpolate(xs, ys, x, memory.liin_j);
}

float liin(std::span<const float> xs, std::span<const float> ys, float x, int& j) {
  const float y = interpolate(xs, ys, x, j);
  if (xs.size() > 1) memory.liin_j = j;
  return y;
}

float biliin(std::span<const float> x1s, std::span<const float> x2s, TableView table, float x1,
             float x2) {
  const int nr = assert_eq2(static_cast<int>(x1s.size()), table.rows, "biliin");
  const int nc = assert_eq2(static_cast<int>(x2s.size()), table.cols, "biliin");
  bracket_index_n(x1s.data(), nr, x1, memory.biliin_j1);
  bracket_index_n(x2s.data(), nc, x2, memory.biliin_j2);
  const int k1 = interval(memory.biliin_j1, nr);
  const int k2 = interval(memory.biliin_j2, nc);
  const double t = (x1 - static_cast<double>(x1s[k1 - 1])) /
                   (static_cast<double>(x1s[k1]) - static_cast<double>(x1s[k1 - 1]));
  const double u = (x2 - static_cast<double>(x2s[k2 - 1])) /
                   (static_cast<double>(x2s[k2]) - static_cast<double>(x2s[k2 - 1]));
  const double y = t * (1.0 - u) * table(k1 + 1, k2) + (1.0 - t) * (1.0 - u) * table(k1, k2) +
                   t * u * table(k1 + 1, k2 + 1) + (1.0 - t) * u * table(k1, k2 + 1);
  return static_cast<float>(y);
}

void reset_lookup_memory() { memory = LookupMemory{}; }

}  // namespace tavolin::numeric
