/*
 * Regroups the set's tables, one block of nodes per species, into the interleaved array that
 * locate and yield_at index, summing the metals on the way.
 */
#include "galaxy/yields.hpp"

namespace tavolin::galaxy {

YieldGrid make_yield_grid(const stars::StellarYields& set, const std::vector<int>& elements) {
  YieldGrid g;
  // Only the pointer is kept, so the set must outlive its use through the grid; the axes below are
  // copies.
  g.set = &set;
  g.n_z = static_cast<int>(set.z.size());
  g.n_m = static_cast<int>(set.mass.size());
  g.log_z = set.log_z;
  g.mass = set.mass;
  g.z_min = set.z.front();
  g.z_max = set.z.back();
  g.columns = YieldGrid::first_element + static_cast<int>(elements.size());
  const std::size_t nodes = static_cast<std::size_t>(g.n_z) * static_cast<std::size_t>(g.n_m);
  g.value.assign(static_cast<std::size_t>(g.columns) * nodes, 0.0f);
  const std::size_t columns = static_cast<std::size_t>(g.columns);
  // Species s starts s * nodes into net: with 6 nodes, species 2 starts at 12.
  const auto net = [&](int s) { return set.net.data() + static_cast<std::size_t>(s) * nodes; };
  const int h = set.species_index("H"), he = set.species_index("He");
  for (std::size_t k = 0; k < nodes; ++k) {
    // With two elements followed there are 6 columns, so node 3 starts at 18.
    float* node = g.value.data() + k * columns;
    node[YieldGrid::ejected] = set.ejected[k];
    node[YieldGrid::net_h] = net(h)[k];
    node[YieldGrid::net_he] = net(he)[k];
    // Every species after H and He is a metal.
    double metals = 0;
    for (std::size_t s = 0; s < set.species.size(); ++s) {
      if (static_cast<int>(s) != h && static_cast<int>(s) != he) {
        metals += net(static_cast<int>(s))[k];
      }
    }
    node[YieldGrid::net_metals] = static_cast<float>(metals);
    for (std::size_t e = 0; e < elements.size(); ++e) {
      // A metal followed here is also counted in net_metals, so the two must not be added.
      node[YieldGrid::first_element + e] = net(elements[e])[k];
    }
  }
  return g;
}

}  // namespace tavolin::galaxy
