// The integrals over the birth times of earlier generations: the mass that dying stars return
// (per component of the gas and per element followed), the mass still in living stars, and the
// number of stars above m_up that die. A generation born at tau has age t - tau at time t; the
// stars dying at t are those whose lifetime is that age, with the turn-off mass and its slope
// from the lifetimes, weights from the IMF, and the star formation rate and metallicity of the
// history at tau. Time in Gyr, rates per Gyr, masses in the model's mass unit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "galaxy/elements.hpp"
#include "galaxy/model_state.hpp"
#include "galaxy/yields.hpp"
#include "numeric/counters.hpp"
#include "numeric/gauss_kronrod.hpp"
#include "numeric/romberg.hpp"
#include "numeric/workspace.hpp"
#include "stars/ejecta.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::galaxy {

// Rows 1..n of the stored history, as the birth-time lookups see them. The rows of a completed
// grid time never change again, so a view of them can be read on another thread while the run
// goes on writing later rows.
struct BirthHistory {
  const float* t = nullptr;
  const float* sfr = nullptr;
  const float* zeta = nullptr;
  int n = 0;
  float t_last = 0;
  // The latest birth time that may be asked for: t_last, or later with a grid step longer than
  // the shortest lifetime, where the stars born within the step die within it. Their births
  // after t_last are at the star formation rate, metallicity and abundances of t_last (the
  // step's start).
  float t_reach = 0;
  double inv_dt = 0;  // 1 / t_arr(2): where to start a search on the uniform grid (0: unknown)
  const float* xh = nullptr;  // the gas's hydrogen and helium mass fractions
  const float* yhe = nullptr;
  // The intervals (row k to k + 1, rows from 0) where the metallicity moves to another pair of
  // lifetime columns, those inside the rows 0..n-1 (kept for the exact weighting of the deaths).
  const std::int32_t* pair_changes = nullptr;
  int n_pair_changes = 0;
  // An analytic episode whose rate is added to the interpolated sfr (none: sfr is the whole
  // rate); its edges are kinks of every integrand.
  const EpisodeRate* episode = nullptr;
};
BirthHistory history_of(const ModelState& s, std::int32_t i);

// Search positions of one evaluator: they only save time, the values never depend on them.
struct IntegrandCursor {
  int history = 0;
  stars::LifeCursor life;
  stars::ImfCursor imf;
  stars::ImfCursor below;
  stars::EjectaCursor ejecta;
  YieldCursor yields;
};

// Elements whose ejecta a pass computes beside the gas's: their set and, for the birth
// abundances, their history (abundance[e][k] at grid time k; the pass's history starts at grid
// time 1).
struct ElementPass {
  const ElementSet* set = nullptr;
  const std::vector<std::vector<float>>* abundance = nullptr;
  const float* abundance_of(std::size_t e) const { return (*abundance)[e].data() + 1; }
};
ElementPass element_pass(const ElementRun& run);

// The integrands at the birth times tau[0..n-1] and time t, over the history h (every point
// gets exactly the arithmetic it would get alone; no allocation):
// the ejecta of every active component (active[k], values[k]: the gas's three, then the elements
// of `elements`), life(a, Z, 2) sfr(tau) IMF(m) f_k(m) with a = t - tau, Z = zet(tau), m the
// turn-off mass and f_k the fraction of the mass returned as component k (negative: the turn-off
// mass falls with age);
// with `deaths` (m_up), after those two more: the mass still in living stars as mstar_points
// gives it, and the stars of m_up and more that die as snr_points gives them;
struct DeathOutputs {
  float m_up = 0;
};
void ejecta_points(const StellarTables& st, const BirthHistory& h, float t, const float* tau, int n,
                   const bool* active, float* const* values, IntegrandCursor& c,
                   numeric::Counters& count, const ElementPass* elements = nullptr,
                   const DeathOutputs* deaths = nullptr);
// the mass of the generation born at tau still in living stars, fra_imf_below(m) sfr(tau);
void mstar_points(const StellarTables& st, const BirthHistory& h, float t, const float* tau,
                  float* v, int n, IntegrandCursor& c, numeric::Counters& count);
// the stars dying per unit time and birth time (negative), IMF(m) sfr(tau) life(a, Z, 2) / m,
// 0 for m <= 0 and for m below m_cut.
void snr_points(const StellarTables& st, const BirthHistory& h, float t, const float* tau, float* v,
                int n, IntegrandCursor& c, numeric::Counters& count, float m_cut = 0.0f);

// The birth times in (lo, hi) at which the integrands at time t bend or jump, in order, for the
// exact weighting of the deaths (StellarTables::exact_deaths): where the metallicity of the
// history crosses a metallicity of the lifetimes, where the age is a lifetime of one of the two
// columns that bracket the metallicity at birth (the turn-off mass has a corner there, its
// slope a step), and where the turn-off mass is a boundary of the IMF, m_cut (> 0) or a mass of
// the grid of a yield set (whose values are lines between them).
void death_kinks(const StellarTables& st, const BirthHistory& h, float t, float lo, float hi,
                 float m_cut, std::vector<float>& kinks);

// qromb_eps_multi of `count` integrands over birth times [lo, hi] at time t: as it is, or with
// the exact weighting of the deaths, on each piece between the kinks by adaptive Gauss-Kronrod
// quadrature with the rule `points` (whose points never touch the ends of a piece, where the
// integrand may jump), to the tolerance eps on each, their sums added in double. Returns how
// many did not converge (on some piece).
// With m_jump > 0 the birth times whose turn-off mass is m_jump are kinks too (an integrand
// jumps there), the pieces below it kept.
int birth_quadratures(const StellarTables& st, const BirthHistory& h, float t,
                      numeric::MultiIntegrand func, int count, float lo, float hi, float eps,
                      float* result, numeric::Workspace& work, bool* converged = nullptr,
                      float m_cut = 0.0f,
                      numeric::KronrodPoints points = numeric::KronrodPoints::fifteen,
                      float m_jump = 0.0f);

// The rule of the once-per-step ejecta between the kinks: 7 points. Between its kinks every
// integrand is smooth (the turn-off mass, the IMF and the yields each follow one line or power
// there), where the 7-point rule reaches the tolerance of 1e-4 with some half the points of the
// 15-point one.
inline constexpr numeric::KronrodPoints ejecta_rule = numeric::KronrodPoints::seven;

// The living-stars and supernova integrals at time t over birth times [lo, hi] of the history h:
// qromb_eps of mstar_points and snr_points without the warning line (`converged` tells whether
// it is due), on the working storage `work`. They read nothing but their arguments.
float mstar_quadrature(const StellarTables& tables, const BirthHistory& h, float t, float lo,
                       float hi, float eps, numeric::Workspace& work, bool& converged);
// The supernova integral counts, with the exact weighting of the deaths, only the stars of m_cut
// (m_up) and more.
float snr_quadrature(const StellarTables& tables, const BirthHistory& h, float t, float lo,
                     float hi, float eps, numeric::Workspace& work, bool& converged,
                     float m_cut = 0.0f);

// The mass formed from birth time a to b (within rows 1..n of h): the integral of the history's
// rate, linear between its rows, and of an episode's kept as the rate it is, in closed form.
double formed_between(const BirthHistory& h, float a, float b);

// The warning of an integral over birth times at time t that did not reach its tolerance, to
// `console` (none: not shown). Romberg's, of the tabulated weighting, at each one; that of the
// adaptive quadrature over the pieces between the kinks once per run, naming the time and the
// spacing of 32-bit birth times there (what such an integral fails on: pieces too short to
// halve), the later ones only counted (Counters::unconverged).
void warn_unconverged(ModelState& s, numeric::LineSink* console, float t);
std::string kronrod_warning(float t);

// The tolerance of the once-per-step ejecta integrals, per half of the range.
inline constexpr float ejecta_eps_split = 1.0e-4f;

// Where the once-per-step ejecta of t_arr(i+1) come from: the birth times [lo, hi] of the stars
// that die then, split at `mid`, the birth time of the m_up stars (the older, lower-mass part
// first), and the history 1..i.
struct StepEjecta {
  float t_next, lo, mid, hi;
  BirthHistory history;
};
StepEjecta step_ejecta_limits(const ModelState& s, std::size_t i, stars::LifeCursor& life_cursor);

// The integral over the two halves, as a rate of the gas.
inline float both_halves(float older, float younger) {
  return static_cast<float>(-static_cast<double>(older) - younger);
}

// The integrands of an ejecta pass: the gas's three components and the elements of `elements`.
inline std::size_t ejecta_count(const ElementPass* elements) {
  return n_comp_gas + (elements != nullptr ? elements->set->size() : 0);
}
// The integrands of the deaths after them (DeathOutputs).
inline constexpr std::size_t n_death_outputs = 2;

// The ejecta integrals of the gas's three components over birth times [lo, hi] at time t, into
// result[0..2], their warning lines written to the state's console for those that did not
// converge. With `elements` the elements' ejecta in the same pass, into result[3..] (no warning
// line: the console is the gas model's), and with `deaths` the two integrals of the deaths
// after them (the birth times of the m_up stars kinks). Whether each converged is left in the
// flags of s.work.caller; its numbers are the caller's to use.
void ejecta_quadratures(ModelState& s, const BirthHistory& h, float t, float lo, float hi,
                        float eps, float* result, const ElementPass* elements = nullptr,
                        const DeathOutputs* deaths = nullptr);

// The ejecta of the elements of `run` at t_arr(i+1) from the history 1..i, split at the birth
// time of the m_up stars as in the once-per-step scheme of the gas (whose pass computes them
// with the gas ejecta when the elements are its riders): for the every-call scheme and for
// elements followed on a thread of their own, after the gas step. The same values as that pass:
// the same points, sums and convergence test for each element. `which`: the elements to compute
// (their indices in the run's set; empty: all); the others are left as they are.
void element_ejecta(const ModelState& s, ElementRun& run, std::int32_t i, numeric::Workspace& work,
                    stars::LifeCursor& life_cursor, std::span<const int> which = {});

}  // namespace tavolin::galaxy
