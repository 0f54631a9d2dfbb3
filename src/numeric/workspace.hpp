// The working storage of one thread of a run: the abscissae and values of a quadrature stage
// (up to 2^18 points each, on the heap, reused from call to call so that no integrand point
// allocates) and the counters of the work that thread has done.
#pragma once

#include <array>
#include <vector>

#include "numeric/counters.hpp"

namespace tavolin::numeric {

// Integrands that one quadrature pass may take at once: the three gas components and the
// elements a run may follow.
inline constexpr int max_multi_integrands = 16;

struct Workspace {
  std::vector<float> x;
  std::vector<float> splits;                // where a quadrature is split into pieces
  std::vector<std::vector<double>> pieces;  // the pieces of an adaptive quadrature, by integrand
  std::array<std::vector<float>, max_multi_integrands> f;  // each grows only when used
  Counters counts;
};

}  // namespace tavolin::numeric
