// The rate equations of the three gas components (1 hydrogen, 2 helium, 3 metals):
//   dy_k/dt = w(t) E_k(t) + I_k(t) - psi(M, t) y_k / M,
// with the infall I_k, the star formation rate psi of the total gas M, the ejecta E_k returned by
// dying stars of earlier generations and the wind factor w (1 before t_win, f_win after). The
// ejecta, the mass in living stars and the supernova rate are integrals over birth time.
#pragma once

#include <span>

namespace tavolin::galaxy {

// Right-hand side for the gas integrator during grid step i_cur: x in [t_arr(i), t_arr(i+1)],
// y the three gas masses. int_flag true: ejecta integrated once per step for t_arr(i+1) (at the
// step's first call) and interpolated linearly in between; false: integrated at every call.
// Stores the ejecta rates of t_arr(i+1) in ej_arr; overwrites t_cur and k_comp.
void gas_rates(float x, std::span<const float> y, std::span<float> dydx);

// Integrands over birth times tau[0..n-1] at the time t_cur, filling v[0..n-1]:
// mass returned as component k_comp per unit birth time (negative: the turn-off mass falls with
// age), life(a, Z, 2) sfr(tau) IMF(m) ejecta_frac(m, Z, k_comp) with a = t_cur - tau,
// Z = zet(tau), m the turn-off mass;
void ejecta_integrand(const float* tau, float* v, int n);
// mass of the generation born at tau still in living stars: fra_imf_below(m) sfr(tau);
void mstar_integrand(const float* tau, float* v, int n);
// stars dying per unit time and birth time (negative): IMF(m) sfr(tau) life(a, Z, 2) / m, 0 for
// m <= 0.
void snr_integrand(const float* tau, float* v, int n);

}  // namespace tavolin::galaxy
