#include "galaxy/model_state.hpp"

#include <new>

#include "numeric/stops.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::galaxy {

namespace {
ModelState the_state;
}

ModelState& state() { return the_state; }

void glob_init() {
  ModelState& s = the_state;
  s.n_comp = n_comp_gas;
  const std::size_t n = s.n_t > 0 ? static_cast<std::size_t>(s.n_t) : 0;
  try {
    // Each array holds one unused element 0 so that grid index i addresses element i.
    for (auto* a : {&s.t_arr, &s.sfr_arr, &s.zeta_arr}) a->assign(n + 1, 0.0f);
    s.y_arr.assign(static_cast<std::size_t>(s.n_comp) + 1, 0.0f);
    for (auto& column : s.mgas_arr) column.assign(n + 1, 0.0f);
    for (auto& column : s.ej_arr) column.assign(n + 1, 0.0f);
    s.mstar_arr.assign(n + 1, 0.0f);
    s.snr_arr.assign(n + 1, 0.0f);
  } catch (const std::bad_alloc&) {
    numeric::nrerror("allocation error in subroutine glob_init");
  }
}

int glob_release() {
  ModelState& s = the_state;
  for (auto* a : {&s.t_arr, &s.sfr_arr, &s.zeta_arr, &s.y_arr}) std::vector<float>().swap(*a);
  for (auto& column : s.mgas_arr) std::vector<float>().swap(column);
  for (auto& column : s.ej_arr) std::vector<float>().swap(column);
  stars::release_lifetime_table();
  std::vector<float>().swap(s.mstar_arr);
  std::vector<float>().swap(s.snr_arr);
  return 0;
}

void reset_model_state() { the_state = ModelState{}; }

}  // namespace tavolin::galaxy
