// The yields a run takes from a yield set of net yields (a star of initial mass m born from gas
// of mass fractions x returns e x_X + y_X of its mass as species X, e the ejected fraction and y
// the net yields, which add up to 0): on the set's grid, for every metallicity and mass, the
// ejected fraction and the net yields of hydrogen, helium, all the metals together and of each
// element followed, so that a point of an integrand looks them up once. Linear in mass between
// the masses of the grid, linear in log10 Z between its metallicities, held constant outside
// both. Masses in Msun, fractions per unit initial mass.
#pragma once

#include <cmath>
#include <vector>

#include "numeric/lookup.hpp"
#include "stars/yield_sets.hpp"

namespace tavolin::galaxy {

struct YieldGrid {
  const stars::StellarYields* set = nullptr;
  int n_z = 0, n_m = 0;
  std::vector<float> log_z, mass;
  float z_min = 0, z_max = 0;
  // Columns: 0 the ejected fraction, 1 the net yield of H, 2 of He, 3 of all the metals, then one
  // per element followed, stored node by node so that the columns of a node lie together (a
  // point reads the same four nodes for every column): value[(iz * n_m + im) * columns + column].
  int columns = 0;
  std::vector<float> value;

  static constexpr int ejected = 0, net_h = 1, net_he = 2, net_metals = 3, first_element = 4;
};

// The grid of `set` with the net yields of the species `elements` (indices into its species).
YieldGrid make_yield_grid(const stars::StellarYields& set, const std::vector<int>& elements);

// Where a mass and a metallicity fall on the grid: the lower corner and the weights of the upper
// neighbours (0 at and beyond the ends of each axis), and where the values of the lower corner
// start and how far on its neighbours in mass and in metallicity lie (0 on an axis of one node).
struct YieldPoint {
  int im = 0, iz = 0;
  double wm = 0, wz = 0;
  std::size_t base = 0, up_m = 0, up_z = 0;
};

struct YieldCursor {
  int m = 0, z = 0;
};

inline YieldPoint locate(const YieldGrid& g, float m, float z, YieldCursor& c) {
  YieldPoint p;
  if (g.n_m > 1) {
    const float mc = m < g.mass.front() ? g.mass.front() : (m > g.mass.back() ? g.mass.back() : m);
    const int k = numeric::interval_from(g.mass.data(), g.n_m, mc, c.m);
    p.im = k - 1;
    p.wm = (static_cast<double>(mc) - g.mass[static_cast<std::size_t>(k - 1)]) /
           (static_cast<double>(g.mass[static_cast<std::size_t>(k)]) -
            g.mass[static_cast<std::size_t>(k - 1)]);
  }
  if (g.n_z > 1) {
    if (!(z > g.z_min)) {
      p.iz = 0;
      p.wz = 0;
    } else if (z >= g.z_max) {
      p.iz = g.n_z - 2;
      p.wz = 1;
    } else {
      const float lz = std::log10(z);
      const int k = numeric::interval_from(g.log_z.data(), g.n_z, lz, c.z);
      p.iz = k - 1;
      p.wz = (static_cast<double>(lz) - g.log_z[static_cast<std::size_t>(k - 1)]) /
             (static_cast<double>(g.log_z[static_cast<std::size_t>(k)]) -
              g.log_z[static_cast<std::size_t>(k - 1)]);
    }
  }
  const std::size_t columns = static_cast<std::size_t>(g.columns);
  p.base = (static_cast<std::size_t>(p.iz) * static_cast<std::size_t>(g.n_m) +
            static_cast<std::size_t>(p.im)) *
           columns;
  p.up_m = g.n_m > 1 ? columns : 0;
  p.up_z = g.n_z > 1 ? static_cast<std::size_t>(g.n_m) * columns : 0;
  return p;
}

// The value of a column at a located point.
inline double yield_at(const YieldGrid& g, int column, const YieldPoint& p) {
  const float* v = g.value.data() + p.base + static_cast<std::size_t>(column);
  const std::size_t up_m = p.up_m, up_z = p.up_z;
  const double low = v[0] + p.wm * (static_cast<double>(v[up_m]) - v[0]);
  const double high = v[up_z] + p.wm * (static_cast<double>(v[up_z + up_m]) - v[up_z]);
  return low + p.wz * (high - low);
}

}  // namespace tavolin::galaxy
