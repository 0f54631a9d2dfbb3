/*
 * Sizes and zeroes a run's history arrays by walking the header's tables, and frees them the same
 * way; n_t must be set before glob_init.
 */
#include "galaxy/model_state.hpp"

#include <new>

#include "numeric/stops.hpp"

namespace tavolin::galaxy {

void glob_init(ModelState& s) {
  s.n_comp = n_comp_gas;
  const std::size_t n = s.n_t > 0 ? static_cast<std::size_t>(s.n_t) : 0;
  try {
    // Each array holds one unused element 0 so that grid index i addresses element i.
    for (const StateArray& a : state_arrays) {
      if (!a.on_demand) a.of(s).assign(n + 1, 0.0f);
    }
    for (const StateIndexArray& a : state_index_arrays) a.of(s).assign(n + 1, 0);
    // 3 + 4 + 1 = 8 elements, counting the unused element 0.
    s.y_arr.assign(static_cast<std::size_t>(s.n_comp + n_carried) + 1, 0.0f);
    s.carried_sum = {};
  } catch (const std::bad_alloc&) {
    numeric::nrerror("allocation error in subroutine glob_init");
  }
}

int glob_release(ModelState& s) {
  // Swapping with an empty temporary releases the capacity, which clear() would keep; arrays made
  // on demand go too.
  for (const StateArray& a : state_arrays) std::vector<float>().swap(a.of(s));
  for (const StateIndexArray& a : state_index_arrays) std::vector<std::int32_t>().swap(a.of(s));
  std::vector<float>().swap(s.y_arr);
  return 0;
}

}  // namespace tavolin::galaxy
