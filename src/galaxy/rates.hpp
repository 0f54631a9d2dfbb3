// The rate equations of the three gas components (1 hydrogen, 2 helium, 3 metals):
//   dy_k/dt = w(t) E_k(t) + I_k(t) - psi(M, t) y_k / M,
// with the infall I_k, the star formation rate psi of the total gas M, the ejecta E_k returned by
// dying stars of earlier generations and the wind factor w (1 before t_win, f_win after). The
// ejecta, the mass in living stars and the supernova rate are integrals over birth time.
#pragma once

#include <cstdint>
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

// The living-stars and supernova integrals at t_cur over birth times [lo, hi] of the history
// 1..i_cur, like qromb_eps of mstar_integrand and snr_integrand but without the warning line
// (`converged` tells whether it is due) and with search positions of their own, so that they
// can run at the same time on different threads.
float mstar_quadrature(float lo, float hi, float eps, bool& converged);
float snr_quadrature(float lo, float hi, float eps, bool& converged);
// The same for grid time i at time t, whatever i_cur and t_cur are meanwhile: the history rows
// 1..i do not change once written, so these can run while the driver goes on.
float mstar_quadrature_at(std::int32_t i, float t, float lo, float hi, float eps, bool& converged);
float snr_quadrature_at(std::int32_t i, float t, float lo, float hi, float eps, bool& converged);

// The ejecta integrals that the first derivative call of grid step i needs in the
// once-per-step scheme (for t_arr(i+1), from the history 1..i), computed ahead of that call:
// prepare_ejecta_ahead(i) with i_cur = i and t_arr(i+1) set says whether they can be (not when
// anything could fail or print in them); then the two halves, possibly at the same time on
// different threads; then complete_ejecta_ahead(). The derivative call uses them, and writes
// their warning lines, in place of integrating.
bool prepare_ejecta_ahead(std::int32_t i);
void ejecta_ahead_older();
void ejecta_ahead_younger();
void complete_ejecta_ahead();
void forget_ejecta_ahead();

}  // namespace tavolin::galaxy
