// The physics work of one grid time: the mass in living stars and the supernova rate integrated
// over the star formation history so far, and the gas advanced to the next grid time by the rate
// equations, with the blow-out of the galactic wind.
#pragma once

#include <cstdint>

namespace tavolin::run {

// mstar_arr(i), t_sn_lo, t_sn_hi and snr_arr(i) at grid time i (needs i_cur = i and
// t_cur = t_arr(i)). The supernova rate counts the stars from m_up to the top of the IMF that
// die per Gyr, times 1.25 for the type I supernovae (SNI/SNII = 0.25).
void grid_integrals(std::int32_t i);

// mgas_arr(i+1, 1:3) from mgas_arr(i, 1:3) by integrating the rate equations from t_arr(i) to
// t_arr(i+1) (tolerance 0.001, first trial step dt, smallest step 0.01 dt); at the first step
// that ends after t_win the wind blows all gas out instead (once).
void advance_gas(std::int32_t i, float dt);

}  // namespace tavolin::run
