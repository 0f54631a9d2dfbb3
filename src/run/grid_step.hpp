// The physics work of one grid time: the mass in living stars and the supernova rate integrated
// over the star formation history so far, and the gas advanced to the next grid time by the rate
// equations, with the blow-out of the galactic wind.
#pragma once

#include <cstdint>

namespace tavolin::run {

// mstar_arr(i), t_sn_lo, t_sn_hi and snr_arr(i) at grid time i (needs i_cur = i and
// t_cur = t_arr(i)). The supernova rate counts the stars from m_up to the top of the IMF that
// die per Gyr, times 1.25 for the type I supernovae (SNI/SNII = 0.25). With next_ejecta (and
// t_arr(i+1) set), the ejecta integrals of the coming gas advance may be computed here too, at
// the same time on other threads; the results do not change.
void grid_integrals(std::int32_t i, bool next_ejecta = false);

// Threads for the quadratures of a grid step (1: all on the calling thread, in order): as
// configured by the environment unless set_thread_count gave a count (0 restores that).
int thread_count();
void set_thread_count(int threads);

// mgas_arr(i+1, 1:3) from mgas_arr(i, 1:3) by integrating the rate equations from t_arr(i) to
// t_arr(i+1) (tolerance 0.001, first trial step dt, smallest step 0.01 dt); at the first step
// that ends after t_win the wind blows all gas out instead (once).
void advance_gas(std::int32_t i, float dt);

}  // namespace tavolin::run
