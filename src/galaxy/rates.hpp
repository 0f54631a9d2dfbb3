// The rate equations of the three gas components (1 hydrogen, 2 helium, 3 metals):
//   dy_k/dt = w(t) E_k(t) + I_k(t) - psi(M, t) y_k / M,
// with the infall I_k, the star formation rate psi of the total gas M, the ejecta E_k returned by
// dying stars of earlier generations and the wind factor w (1 before t_win, f_win after). The
// ejecta, the mass in living stars and the supernova rate are integrals over birth time of the
// stored history, with turn-off masses from the lifetimes and weights from the IMF.
#pragma once

#include <cstdint>
#include <span>

#include "galaxy/model_state.hpp"
#include "numeric/workspace.hpp"

namespace tavolin::galaxy {

// Right-hand side for the gas integrator during grid step i_cur: x in [t_arr(i), t_arr(i+1)],
// y the three gas masses. int_flag true: ejecta integrated once per step for t_arr(i+1) (at the
// step's first call) and interpolated linearly in between; false: integrated at every call.
// Stores the ejecta rates of t_arr(i+1) in ej_arr; overwrites t_cur and k_comp. Quadratures that
// do not converge write their warning line to the state's console.
void gas_rates(ModelState& s, float x, std::span<const float> y, std::span<float> dydx);

// The ejecta of the elements of `run` at t_arr(i+1) from the history 1..i, split at the birth
// time of the m_up stars as in the once-per-step scheme (which computes them with the gas
// ejecta, in the same pass, when they ride on it): for the every-call scheme and for elements
// followed on a thread of their own, after the gas step. The same values as the pass of the
// gas: the same points, sums and convergence test for each element. `which`: the elements to
// compute (their indices in the run's set; empty: all); the others are left as they are.
void element_ejecta(const ModelState& s, ElementRun& run, std::int32_t i, numeric::Workspace& work,
                    stars::LifeCursor& life_cursor, std::span<const int> which = {});

// Integrands over birth times tau[0..n-1] at the state's t_cur, filling v[0..n-1]:
// mass returned as component k_comp per unit birth time (negative: the turn-off mass falls with
// age), life(a, Z, 2) sfr(tau) IMF(m) ejecta_frac(m, Z, k_comp) with a = t_cur - tau,
// Z = zet(tau), m the turn-off mass;
void ejecta_integrand(ModelState& s, const float* tau, float* v, int n);
// mass of the generation born at tau still in living stars: fra_imf_below(m) sfr(tau);
void mstar_integrand(ModelState& s, const float* tau, float* v, int n);
// stars dying per unit time and birth time (negative): IMF(m) sfr(tau) life(a, Z, 2) / m, 0 for
// m <= 0.
void snr_integrand(ModelState& s, const float* tau, float* v, int n);

// Rows 1..n of the stored history, as the birth-time lookups see them. The rows of a completed
// grid time never change again, so a view of them can be read on another thread while the run
// goes on writing later rows.
struct BirthHistory {
  const float* t = nullptr;
  const float* sfr = nullptr;
  const float* zeta = nullptr;
  int n = 0;
  float t_last = 0;
  double inv_dt = 0;  // 1 / t_arr(2): where to start a search on the uniform grid (0: unknown)
};
BirthHistory history_of(const ModelState& s, std::int32_t i);

// The living-stars and supernova integrals at time t over birth times [lo, hi] of the history h:
// qromb_eps of mstar_integrand and snr_integrand without the warning line (`converged` tells
// whether it is due), on the working storage `work`. They read nothing but their arguments.
float mstar_quadrature(const StellarTables& tables, const BirthHistory& h, float t, float lo,
                       float hi, float eps, numeric::Workspace& work, bool& converged);
float snr_quadrature(const StellarTables& tables, const BirthHistory& h, float t, float lo,
                     float hi, float eps, numeric::Workspace& work, bool& converged);

}  // namespace tavolin::galaxy
