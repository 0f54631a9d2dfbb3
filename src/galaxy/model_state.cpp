#include "galaxy/model_state.hpp"

#include <new>

#include "numeric/stops.hpp"

namespace tavolin::galaxy {

void glob_init(ModelState& s) {
  s.n_comp = n_comp_gas;
  const std::size_t n = s.n_t > 0 ? static_cast<std::size_t>(s.n_t) : 0;
  try {
    // Each array holds one unused element 0 so that grid index i addresses element i.
    for (auto* a : {&s.t_arr, &s.sfr_arr, &s.zeta_arr}) a->assign(n + 1, 0.0f);
    s.y_arr.assign(static_cast<std::size_t>(s.n_comp + n_carried) + 1, 0.0f);
    for (auto& column : s.mgas_arr) column.assign(n + 1, 0.0f);
    for (auto& column : s.ej_arr) column.assign(n + 1, 0.0f);
    s.mstar_arr.assign(n + 1, 0.0f);
    s.snr_arr.assign(n + 1, 0.0f);
    s.out_arr.assign(n + 1, 0.0f);
    s.formed_arr.assign(n + 1, 0.0f);
    s.mout_arr.assign(n + 1, 0.0f);
    s.returned_arr.assign(n + 1, 0.0f);
    s.accreted_arr.assign(n + 1, 0.0f);
    s.xh_arr.assign(n + 1, 0.0f);
    s.yhe_arr.assign(n + 1, 0.0f);
    s.snia_arr.assign(n + 1, 0.0f);
    s.pair_changes.assign(n + 1, 0);
    s.pair_count.assign(n + 1, 0);
    s.carried_sum = {};
  } catch (const std::bad_alloc&) {
    numeric::nrerror("allocation error in subroutine glob_init");
  }
}

int glob_release(ModelState& s) {
  for (auto* a : {&s.t_arr, &s.sfr_arr, &s.zeta_arr, &s.y_arr}) std::vector<float>().swap(*a);
  for (auto& column : s.mgas_arr) std::vector<float>().swap(column);
  for (auto& column : s.ej_arr) std::vector<float>().swap(column);
  std::vector<float>().swap(s.mstar_arr);
  std::vector<float>().swap(s.snr_arr);
  std::vector<float>().swap(s.out_arr);
  std::vector<float>().swap(s.formed_arr);
  std::vector<float>().swap(s.mout_arr);
  std::vector<float>().swap(s.returned_arr);
  std::vector<float>().swap(s.accreted_arr);
  std::vector<float>().swap(s.xh_arr);
  std::vector<float>().swap(s.yhe_arr);
  std::vector<float>().swap(s.snia_arr);
  std::vector<std::int32_t>().swap(s.pair_changes);
  std::vector<std::int32_t>().swap(s.pair_count);
  return 0;
}

}  // namespace tavolin::galaxy
