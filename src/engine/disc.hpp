// A disc of rings in the post coupling: every ring is an independent one-zone run, and the
// radial migration of its stars is applied afterwards from the rings' stored histories and the
// migration kernel at each age. Here: the rings' runs on threads, the stars alive by birth time,
// the kernel's sums over rings and birth times (stars by radius, the weights of a metallicity
// distribution at a radius range) and a seeded mock catalogue. Radii in kpc, times in Gyr,
// masses in the disc's one mass unit. Nothing here holds state beyond its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <vector>

#include "engine/run.hpp"
#include "galaxy/migration.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::engine {

// Calls run_ring(k) once for every ring k < n, on `threads` threads (the caller's among them),
// each ring on one thread; the rings are taken in the order of their index. When rings fail, the
// rings already taken run to their end, no further ring starts, and the exception of the lowest
// ring that failed is rethrown: the same one on any number of threads.
void for_each_ring(std::size_t n, int threads, const std::function<void(std::size_t)>& run_ring);

// The number of stars with initial masses in [m_lo, m_hi] (solar masses) per solar mass formed:
// the integral of IMF(m) / m of the mass-weighted IMF over the part of the interval inside its
// mass range, exact for every power-law segment (in double).
double imf_stars_between(const stars::ImfTable& imf, double m_lo, double m_hi);

// What of a generation is counted while it lives: its stars with initial masses in [m_lo, m_hi]
// (by number per solar mass formed), or the mass still in its living stars.
struct LivingMeasure {
  bool mass = false;
  double m_lo = 0, m_hi = 0;
};

// The generations of a history alive at t_now by their birth: for every time t[k] (ascending,
// with sfr[k], zeta[k]) the mass formed in the share of time that the trapezoidal rule on the
// times gives t[k], times the measure of its stars whose lifetime at zeta[k] exceeds the age
// t_now - t[k]; 0 for times after t_now. The arrays are not checked.
std::vector<double> living_by_birth(const stars::ImfTable& imf,
                                    const stars::LifetimeTable& lifetimes, std::span<const float> t,
                                    std::span<const float> sfr, std::span<const float> zeta,
                                    float t_now, const LivingMeasure& measure);

// The share of each ring's area that lies between the radii r_lo and r_hi (r_lo <= r_hi, both
// finite); a range that meets no ring is refused, naming it and the rings' span.
std::vector<double> rings_in_range(const galaxy::RingEdges& rings, double r_lo, double r_hi);

// For the generations of birth ring q (times t, living weights w), the weight of each that
// migration puts into the rings with the shares `share` (one per ring: 1 for a ring counted
// whole, 0 for one left out) at t_now: w[k] sum_j share[j] P(j | q, t_now - t[k]), into out[k].
// Only the rings with a share are evaluated.
void migrated_weights(const galaxy::MigrationKernel& kernel, std::size_t q,
                      std::span<const float> t, std::span<const double> w, float t_now,
                      std::span<const double> share, std::span<double> out);

// migrated_weights for every birth ring q, w[q] replaced by its weights in the rings of `share`;
// the rings shared out over `threads` threads (the same values on any number).
void migrate_into(const galaxy::MigrationKernel& kernel, std::span<const std::span<const float>> t,
                  std::span<std::vector<double>> w, float t_now, std::span<const double> share,
                  int threads);

// The living weights of every ring's generations spread over the rings at t_now:
// sum_q sum_k w[q][k] P(j | q, t_now - t[q][k]) for every ring j, each birth ring's share on one
// of `threads` threads and the shares summed in the order of q: the same values on any number.
std::vector<double> migrated_by_ring(const galaxy::MigrationKernel& kernel,
                                     std::span<const std::span<const float>> t,
                                     std::span<const std::vector<double>> w, float t_now,
                                     int threads);

// A star of a mock catalogue: its birth ring and grid time (index into the ring's history), the
// ring it is in at t_now, and radii drawn evenly in area inside those rings.
struct MockStar {
  std::uint32_t ring_birth = 0, ring_now = 0;
  std::uint32_t birth = 0;  // index of the birth time in the ring's history
  double r_birth = 0, r_now = 0;
};

// n stars drawn from the living weights w[q][k] of every ring's generations and the kernel at
// their age at t_now: the same catalogue for the same seed, on any machine (the generator and
// the draws are this library's own). No living weight is refused.
std::vector<MockStar> mock_stars(const galaxy::MigrationKernel& kernel,
                                 std::span<const std::span<const float>> t,
                                 std::span<const std::vector<double>> w, float t_now, std::size_t n,
                                 std::uint64_t seed);

// ---- the full coupling -------------------------------------------------------------------------

// The edges of `bins` bins of the stars' age for the deposits of the full coupling: 0, then
// bins - 1 edges spaced evenly in log age from a_min to a_max (Gyr, 0 < a_min < a_max), the
// last bin taking every older age.
std::vector<double> age_bin_edges(std::size_t bins, double a_min, double a_max);

// Where the ejecta of each birth ring's stars in each age bin go: for every destination ring j
// the birth rings q and bins b whose stars put a share there, in the order of q and then of b,
// each share the kernel's P(j | q, age) averaged over ages spread evenly (in log age beyond the
// first bin) over the bin up to a_max. Shares below 1e-13 of their row are left out. Made on
// `threads` threads, the same on any number.
struct Deposits {
  std::size_t bins = 0;
  struct Share {
    std::uint32_t source;  // q * bins + b
    float weight;
  };
  std::vector<std::vector<Share>> into;  // by destination ring
};
Deposits deposit_shares(const galaxy::MigrationKernel& kernel, std::span<const double> age_edges,
                        double a_max, int threads);

// A radial flow of the gas at the ring edges: its speed v(R, t) (kpc/Gyr, positive outwards; a
// function safe to call from several threads at once), donor-cell: across an edge passes the
// share galaxy::swept_share of the donor ring's gas, every species with the donor's
// composition. The inner edge of the first ring is closed; at the outer edge of the last the gas
// leaves (v > 0, counted) or, for v < 0, gas of the last ring's inflow composition comes in
// from beyond it at the surface density outer_sigma (mass per kpc^2; 0: none).
struct RadialFlow {
  std::function<double(double r, double t)> v;
  double outer_sigma = 0;
};

// A disc in the full coupling: its kernel, age bins and flow (none: no flow), on `threads`
// threads.
struct CoupledDisc {
  const galaxy::MigrationKernel* kernel = nullptr;
  std::vector<double> age_edges;
  const Deposits* deposits = nullptr;
  const RadialFlow* flow = nullptr;
  int threads = 1;
};

// What the coupled run found beyond its rings: the mass that left through the outer edge and
// that came in through it, and the failure of the lowest ring that failed (none: the run went
// to its end; then every ring is done).
struct CoupledOutcome {
  double boundary_out = 0, boundary_in = 0;
  std::size_t failed_ring = 0;
  std::exception_ptr failure;
};

// The rings advanced together, grid time by grid time, with two barriers per step: (1) each ring
// takes the radial flow of the step just made (from the gas of every ring before it, in a
// buffer) and completes its grid time, finding its ejecta by age for the next; (2) each ring
// takes the ejecta that the kernel puts there from every ring's stars (summed in the order of
// the rings and bins) and advances its gas, leaving it in the buffer. Each ring is worked on by
// one thread at a time, the rings of a phase taken in order by the threads free: the values do
// not depend on the number of threads. The runs must be made on the kernel's rings, each on one
// thread with int_flag 1, all of one grid.
CoupledOutcome run_coupled(std::span<SteppedRun* const> rings, const CoupledDisc& disc);

}  // namespace tavolin::engine
