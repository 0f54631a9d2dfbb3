/*
 * Computes with the rings of a disc on several threads: weights of living stars by birth time,
 * their spread over the rings by a migration kernel, mock catalogues of stars, and a run of all
 * rings in step. living_by_birth gives one ring's weights; migrate_into and migrated_by_ring then
 * apply the kernel to weights of this kind through for_each_ring, while mock_stars takes them
 * unmigrated and applies the kernel itself. run_coupled works from age edges and deposit shares
 * prepared beforehand, and its threads alternate between two phases parted by a barrier. Sums over
 * rings are added in a fixed order, whatever the number of threads.
 */
#include "engine/disc.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>
#include <string>
#include <thread>

#include "galaxy/flows.hpp"
#include "numeric/stops.hpp"
#include "text/text_forms.hpp"

namespace tavolin::engine {

// The threads of a disc's rings: they take the rings in order. In a named namespace with its
// members inline, so that the threads' state types are shared read-only data, not objects of
// this library.
namespace rings {

// One object is shared by all threads of a for_each_ring call. The atomic counter hands out each
// index once and a ring writes only its own slot of failed, so no lock is needed.
struct RingWorkers {
  std::size_t n;
  const std::function<void(std::size_t)>* run_ring;
  std::vector<std::exception_ptr> failed;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};

  void work() {
    for (;;) {
      // The flag is read before an index is taken, not after, so a ring once taken is run to its
      // end. As indices go out in rising order, every ring below a failed one has been run too,
      // and the lowest failure does not depend on the timing of the threads.
      if (stop.load()) return;
      const std::size_t k = next.fetch_add(1);
      if (k >= n) return;
      try {
        (*run_ring)(k);
      } catch (...) {
        // An exception that left a thread's function would end the program, so it is kept here for
        // the calling thread.
        failed[k] = std::current_exception();
        stop.store(true);
      }
    }
  }
};

}  // namespace rings

// The calling thread works too: 10 rings with 4 threads start 3 helpers, and n = 0 starts none.
// run_ring is called from several threads at once, so it may write only what belongs to its own
// ring.
void for_each_ring(std::size_t n, int threads, const std::function<void(std::size_t)>& run_ring) {
  rings::RingWorkers workers{n, &run_ring, std::vector<std::exception_ptr>(n)};
  const std::size_t helpers =
      std::min(n, static_cast<std::size_t>(std::max(threads, 1))) - (n > 0 ? 1 : 0);
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t h = 0; h < helpers; ++h) pool.emplace_back(&rings::RingWorkers::work, &workers);
  workers.work();
  for (std::thread& t : pool) t.join();
  // The slots are read only after the joins. The failure of the lowest ring is thrown and any
  // others are dropped.
  for (const std::exception_ptr& e : workers.failed) {
    if (e) std::rethrow_exception(e);
  }
}

// Adds up the IMF's power-law segments, each cut to the range asked for. A range that is empty,
// reversed or outside the table gives 0.
double imf_stars_between(const stars::ImfTable& imf, double m_lo, double m_hi) {
  double n = 0;
  for (int j = 1; j <= imf.n_imf; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    // Segment j runs from mb_arr[j - 1] to mb_arr[j], while its constant and slope stand at index
    // j.
    const double a = std::max(m_lo, static_cast<double>(imf.mb_arr[i - 1]));
    const double b = std::min(m_hi, static_cast<double>(imf.mb_arr[i]));
    if (!(a < b)) continue;
    // The integral of c m^(-x-1) from a to b.
    const double c = imf.c_imf[i], x = imf.x_arr[i];
    // At x = 0 the integrand is c / m and the power form would divide by zero, hence the
    // logarithm. With c = 1 and x = 1 from 1 to 2 the power form gives (1 - 0.5) / 1 = 0.5.
    n += x == 0 ? c * std::log(b / a) : c * (std::pow(a, -x) - std::pow(b, -x)) / x;
  }
  return n;
}

// Expects t in rising order, since the scan for birth times stops at the first one after t_now.
// The result is as long as t, with zeros for later births and for times without star formation.
std::vector<double> living_by_birth(const stars::ImfTable& imf,
                                    const stars::LifetimeTable& lifetimes, std::span<const float> t,
                                    std::span<const float> sfr, std::span<const float> zeta,
                                    float t_now, const LivingMeasure& measure) {
  const double lo = std::max(measure.m_lo, static_cast<double>(imf.m_imf_min));
  std::vector<double> w(t.size(), 0.0);
  // The birth times up to t_now, and the trapezoidal rule on them.
  std::size_t n = 0;
  while (n < t.size() && t[n] <= t_now) ++n;
  stars::LifeCursor cursor;
  stars::ImfCursor imf_cursor;
  for (std::size_t k = 0; k < n; ++k) {
    // Each time gets half the interval on either side, and the end points only one half. Times 0,
    // 1 and 3 with t_now = 3 get 0.5, 1.5 and 1, which add up to 3.
    const double before = k > 0 ? t[k - 1] : t[k];
    const double after = k + 1 < n ? t[k + 1] : t[k];
    const double share = 0.5 * (after - before);
    // A lone birth time has no width and so no weight. The negated comparison also drops a rate
    // that is not a number.
    if (share <= 0 || !(sfr[k] > 0)) continue;
    // Stars born at t[k] whose lifetime is longer than their age are alive: those below the
    // turn-off mass of that age at their birth metallicity.
    const float m_turn_off = stars::life(lifetimes, t_now - t[k], zeta[k], 1, cursor);
    // The mass measure takes everything below the turn-off; the limits m_lo and m_hi apply only to
    // the count of stars.
    if (measure.mass) {
      w[k] = share * sfr[k] * stars::imf_fraction_below(imf, m_turn_off, imf_cursor);
    } else {
      const double hi = std::min(measure.m_hi, static_cast<double>(m_turn_off));
      if (lo < hi) w[k] = share * sfr[k] * imf_stars_between(imf, lo, hi);
    }
  }
  return w;
}

// Gives for each ring the fraction of its area inside the range. Equal radii pass the first check
// but cover no area, so they end in the second error.
std::vector<double> rings_in_range(const galaxy::RingEdges& rings, double r_lo, double r_hi) {
  const std::string range = "the radius range " + text::short_real(static_cast<float>(r_lo)) +
                            " to " + text::short_real(static_cast<float>(r_hi)) + " kpc";
  if (!(std::isfinite(r_lo) && std::isfinite(r_hi) && r_lo <= r_hi)) {
    numeric::fail(range + ": give two finite radii, the first not beyond the second");
  }
  std::vector<double> share(rings.size(), 0.0);
  bool any = false;
  for (std::size_t j = 0; j < rings.size(); ++j) {
    const double a = std::max(r_lo, rings.edges[j]), b = std::min(r_hi, rings.edges[j + 1]);
    if (!(a < b)) continue;
    const double inner = rings.edges[j] * rings.edges[j],
                 outer = rings.edges[j + 1] * rings.edges[j + 1];
    // A whole ring gets exactly 1, free of rounding. For a ring from 2 to 4 and a range from 3 to
    // 10, the share is (16 - 9) / (16 - 4) = 0.583.
    share[j] =
        a == rings.edges[j] && b == rings.edges[j + 1] ? 1.0 : (b * b - a * a) / (outer - inner);
    any = true;
  }
  if (!any) {
    numeric::fail(range + " holds no part of a ring (the rings span " +
                  text::short_real(static_cast<float>(rings.edges.front())) + " to " +
                  text::short_real(static_cast<float>(rings.edges.back())) + " kpc)");
  }
  return share;
}

// Multiplies each birth time's weight in ring q by the fraction of its stars that the kernel puts
// into the range by t_now. w and out need at least as many entries as t.
void migrated_weights(const galaxy::MigrationKernel& kernel, std::size_t q,
                      std::span<const float> t, std::span<const double> w, float t_now,
                      std::span<const double> share, std::span<double> out) {
  // Zero shares at both ends are trimmed so that the kernel is asked only for rings that can
  // count. If all shares are zero the two bounds meet and out is all zeros.
  std::size_t j_lo = 0, j_hi = share.size();
  while (j_lo < j_hi && share[j_lo] == 0) ++j_lo;
  while (j_hi > j_lo && share[j_hi - 1] == 0) --j_hi;
  std::vector<double> p(j_hi - j_lo);
  for (std::size_t k = 0; k < t.size(); ++k) {
    // This is written before w[k] is read, so out must not be the same storage as w.
    out[k] = 0;
    if (w[k] == 0 || j_lo == j_hi) continue;
    kernel.row(q, static_cast<double>(t_now) - t[k], j_lo, j_hi, p);
    double in = 0;
    for (std::size_t j = j_lo; j < j_hi; ++j) in += share[j] * p[j - j_lo];
    out[k] = w[k] * in;
  }
}

namespace rings {

// The rings' shares of the sums below, one birth ring at a time.
struct IntoRange {
  const galaxy::MigrationKernel* kernel;
  std::span<const std::span<const float>> t;
  std::span<std::vector<double>> w;
  float t_now;
  std::span<const double> share;
  void operator()(std::size_t q) const {
    // A separate vector is needed because migrated_weights clears each output before reading its
    // weight. Each call replaces only w[q], so rings can run side by side.
    std::vector<double> moved(w[q].size());
    migrated_weights(*kernel, q, t[q], w[q], t_now, share, moved);
    w[q] = std::move(moved);
  }
};

// Spreads the weights of birth ring q over all present rings. Each q fills its own row of part, so
// the threads never add to a common sum.
struct ByRing {
  const galaxy::MigrationKernel* kernel;
  std::span<const std::span<const float>> t;
  std::span<const std::vector<double>> w;
  float t_now;
  std::vector<std::vector<double>>* part;
  void operator()(std::size_t q) const {
    const std::size_t n = kernel->size();
    std::vector<double>& sum = (*part)[q];
    sum.assign(n, 0.0);
    std::vector<double> p(n);
    for (std::size_t k = 0; k < t[q].size(); ++k) {
      if (w[q][k] == 0) continue;
      kernel->row(q, static_cast<double>(t_now) - t[q][k], 0, n, p);
      for (std::size_t j = 0; j < n; ++j) sum[j] += w[q][k] * p[j];
    }
  }
};

}  // namespace rings

// Replaces the weights in place. If a ring throws, rings already finished keep their new weights,
// so w is then a mixture.
void migrate_into(const galaxy::MigrationKernel& kernel, std::span<const std::span<const float>> t,
                  std::span<std::vector<double>> w, float t_now, std::span<const double> share,
                  int threads) {
  for_each_ring(kernel.size(), threads, rings::IntoRange{&kernel, t, w, t_now, share});
}

std::vector<double> migrated_by_ring(const galaxy::MigrationKernel& kernel,
                                     std::span<const std::span<const float>> t,
                                     std::span<const std::vector<double>> w, float t_now,
                                     int threads) {
  const std::size_t n = kernel.size();
  std::vector<std::vector<double>> part(n);
  for_each_ring(n, threads, rings::ByRing{&kernel, t, w, t_now, &part});
  std::vector<double> by_ring(n, 0.0);
  // Adding the rows here, on one thread and in ring order, keeps the rounding the same for any
  // number of threads.
  for (std::size_t q = 0; q < n; ++q) {
    for (std::size_t j = 0; j < n; ++j) by_ring[j] += part[q][j];
  }
  return by_ring;
}

namespace {

// A counter-based generator: star s of a catalogue draws from its own stream, so that a
// catalogue does not depend on the order its stars are made in.
struct Stream {
  std::uint64_t state;
  std::uint64_t next() {
    // This is the SplitMix64 step; the unsigned arithmetic is meant to wrap. Each call moves the
    // state on, so the order of draws is part of a catalogue's result.
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// A radius drawn evenly in area in the annulus [a, b].
double radius_in(double a, double b, double u) {
  // Area grows with the square of the radius, so the draw is even in r squared: from 0 to 2 with u
  // = 0.25 the radius is 1, which encloses a quarter of the area.
  return std::sqrt(a * a + u * (b * b - a * a));
}

}  // namespace

// w holds the weights by birth ring before migration, as the kernel is applied here for each star.
// The same seed and inputs give the same stars, and a larger n only adds stars at the end.
std::vector<MockStar> mock_stars(const galaxy::MigrationKernel& kernel,
                                 std::span<const std::span<const float>> t,
                                 std::span<const std::vector<double>> w, float t_now, std::size_t n,
                                 std::uint64_t seed) {
  const std::size_t rings = kernel.size();
  // The running sum of the living weights over rings and birth times, in that order.
  std::vector<double> cumulative;
  // Entry g names the ring and birth time behind cumulative[g]. Zero weights are left out of both
  // lists, so they can never be drawn.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> where;
  double total = 0;
  for (std::size_t q = 0; q < rings; ++q) {
    for (std::size_t k = 0; k < w[q].size(); ++k) {
      if (!(w[q][k] > 0)) continue;
      total += w[q][k];
      cumulative.push_back(total);
      where.emplace_back(static_cast<std::uint32_t>(q), static_cast<std::uint32_t>(k));
    }
  }
  if (!(total > 0)) numeric::fail("mock stars: no stars of the disc are alive at that time");
  const std::vector<double>& e = kernel.rings().edges;
  std::vector<MockStar> out(n);
  std::vector<double> p(rings);
  for (std::size_t s = 0; s < n; ++s) {
    // The multiplier is odd, so different s give different starting states; s + 1 keeps star 0
    // from starting at the bare seed.
    Stream r{seed ^ (0xd1b54a32d192ed03ULL * (s + 1))};
    const double u = r.uniform() * total;
    // Finds the first running sum above u: with weights 2 and 3 the sums are 2 and 5, so u = 1.9
    // picks the first and u = 2 the second. The limit covers a u that rounding brings up to the
    // total.
    const std::size_t g = std::min(
        static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), u) -
                                 cumulative.begin()),
        cumulative.size() - 1);
    const auto [q, k] = where[g];
    kernel.row(q, static_cast<double>(t_now) - t[q][k], 0, rings, p);
    double v = r.uniform(), sum = 0;
    std::size_t j = 0;
    // The last ring with a share takes what rounding leaves over.
    std::size_t last = 0;
    for (std::size_t i = 0; i < rings; ++i) {
      if (p[i] > 0) last = i;
    }
    // Walks the running sum of the kernel's row: for shares 0.2, 0.5 and 0.3, v = 0.6 passes 0.2
    // and stops at 0.7, in ring 1.
    for (j = 0; j < last; ++j) {
      sum += p[j];
      if (v < sum) break;
    }
    MockStar& star = out[s];
    star.ring_birth = q;
    star.birth = k;
    star.ring_now = static_cast<std::uint32_t>(j);
    star.r_birth = radius_in(e[q], e[q + 1], r.uniform());
    star.r_now = radius_in(e[j], e[j + 1], r.uniform());
  }
  return out;
}

// The first bin starts at 0 and the last is open to infinity; the edges between run from a_min to
// a_max in equal ratios. With 4 bins, 0.01 and 1 they are 0, 0.01, 0.1, 1 and infinity. With 2
// bins a_max is not used.
std::vector<double> age_bin_edges(std::size_t bins, double a_min, double a_max) {
  std::vector<double> edges(bins + 1, 0.0);
  edges[bins] = std::numeric_limits<double>::infinity();
  if (bins < 2) return edges;
  const double ratio = bins > 2 ? std::log(a_max / a_min) / static_cast<double>(bins - 2) : 0.0;
  for (std::size_t b = 1; b < bins; ++b) {
    edges[b] = a_min * std::exp(ratio * static_cast<double>(b - 1));
  }
  return edges;
}

namespace rings {

// The shares of one birth ring's bins, by destination.
struct BirthShares {
  const galaxy::MigrationKernel* kernel;
  std::span<const double> age_edges;
  double a_max;
  std::vector<std::vector<std::pair<std::uint32_t, double>>>* by_source;  // [q * bins + b]
  void operator()(std::size_t q) const {
    constexpr int samples = 8;
    const std::size_t n = kernel->size(), bins = age_edges.size() - 1;
    std::vector<double> p(n), mean(n);
    for (std::size_t b = 0; b < bins; ++b) {
      std::fill(mean.begin(), mean.end(), 0.0);
      // The open last bin is cut at a_max. If it begins there, hi equals lo and every sample is
      // taken at that one age.
      const double lo = age_edges[b], hi = std::min(age_edges[b + 1], a_max);
      for (int k = 0; k < samples; ++k) {
        const double u = (k + 0.5) / samples;
        // Samples sit at the midpoints of equal steps, in the logarithm of age where lo is
        // positive. A bin from 0 has no logarithm at its start, so it is stepped evenly in age.
        const double age = !(hi > lo) ? lo : lo > 0 ? lo * std::pow(hi / lo, u) : hi * u;
        kernel->row(q, age, 0, n, p);
        for (std::size_t j = 0; j < n; ++j) mean[j] += p[j] / samples;
      }
      double top = 0;
      for (const double v : mean) top = std::max(top, v);
      auto& out = (*by_source)[q * bins + b];
      for (std::size_t j = 0; j < n; ++j) {
        // Shares negligible beside the largest are dropped to keep the lists short, and the rest
        // are not scaled up to make good the loss.
        if (mean[j] > 1.0e-13 * top) out.emplace_back(static_cast<std::uint32_t>(j), mean[j]);
      }
    }
  }
};

}  // namespace rings

Deposits deposit_shares(const galaxy::MigrationKernel& kernel, std::span<const double> age_edges,
                        double a_max, int threads) {
  const std::size_t n = kernel.size(), bins = age_edges.size() - 1;
  std::vector<std::vector<std::pair<std::uint32_t, double>>> by_source(n * bins);
  for_each_ring(n, threads, rings::BirthShares{&kernel, age_edges, a_max, &by_source});
  Deposits d;
  d.bins = bins;
  d.into.resize(n);
  // Turns the lists by source into lists by destination, which lets a ring gather its deposits
  // without writing to another. The source is q * bins + b: with 4 bins, ring 2 and bin 3 give 11,
  // and deposit_into gets them back as 11 / 4 and 11 % 4.
  for (std::size_t s = 0; s < by_source.size(); ++s) {
    for (const auto& [j, w] : by_source[s]) {
      d.into[j].push_back({static_cast<std::uint32_t>(s), static_cast<float>(w)});
    }
  }
  return d;
}

namespace rings {

struct Coupled;

// What the last thread to reach a barrier does: the next phase starts at ring 0, and the run
// stops after a failure or the last grid time.
struct Completion {
  Coupled* c;
  // std::barrier requires a completion that cannot throw.
  void operator()() noexcept;
};

// The state the threads of a coupled disc share: the rings, the phase's next ring, the gas of
// every ring before the flow, and the failures.
struct Coupled {
  std::span<SteppedRun* const> runs;
  const CoupledDisc* disc = nullptr;
  std::size_t species = 0;
  // Written by each ring for itself at the end of a step and read by its neighbours in the next
  // step's first phase; the barrier keeps the two apart.
  std::vector<double> buffer;       // [ring * species + c]: the gas the flow moves
  std::vector<double> composition;  // the last ring's inflow, for gas coming in from beyond it
  std::vector<std::exception_ptr> failed;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failing{false};
  // A plain bool is enough because the completion runs while every thread is waiting at the
  // barrier.
  bool stop = false;                         // set by the barrier's completion alone
  double boundary_out = 0, boundary_in = 0;  // written by the last ring alone

  void fail(std::size_t j) {
    failed[j] = std::current_exception();
    failing.store(true);
  }

  // The flow of the step from grid time i - 1 to i into ring j's gas of grid time i.
  void flow_into(std::size_t j, std::int32_t i, std::vector<double>& delta) {
    const galaxy::RingEdges& e = disc->kernel->rings();
    const std::size_t n = runs.size();
    SteppedRun& run = *runs[j];
    const double t = run.grid_time(i), dt = t - static_cast<double>(run.grid_time(i - 1));
    std::fill(delta.begin(), delta.end(), 0.0);
    double mass_in = 0, leaving = 0;
    const double* own = buffer.data() + j * species;
    // A ring visits both its edges and changes only its own gas. The neighbour works out the same
    // exchange from the same buffer, speed and donor area, so what one loses the other gains.
    for (std::size_t edge = j; edge <= j + 1; ++edge) {
      if (edge == 0) continue;  // the inner edge is closed
      const double r = e.edges[edge];
      const double v = disc->flow->v(r, t);
      if (!std::isfinite(v)) {
        numeric::fail("the radial flow at R = " + text::short_real(static_cast<float>(r)) +
                      " kpc, t = " + text::short_real(static_cast<float>(t)) +
                      " Gyr: v = " + text::short_real(static_cast<float>(v)) +
                      " kpc/Gyr; the speed must be a finite number");
      }
      if (v == 0) continue;
      const bool outer = edge == j + 1;
      // Outwards across the outer edge, or inwards across the inner one: the ring gives.
      const bool gives = (v > 0) == outer;
      if (gives) {
        const double share = galaxy::swept_share(r, v, dt, e.area(j));
        leaving += share;
        // The limit holds for both edges together: 0.3 outwards and 0.25 inwards make 0.55 and
        // stop the run. Only the giving ring makes this check.
        if (leaving > 0.5) {
          numeric::fail(
              "the radial flow at t = " + text::short_real(static_cast<float>(t)) + " Gyr moves " +
              text::short_real(static_cast<float>(leaving)) +
              " of the ring's gas in one step (v = " + text::short_real(static_cast<float>(v)) +
              " kpc/Gyr at R = " + text::short_real(static_cast<float>(r)) +
              " kpc): a step may move at most half of it; give a slower flow or "
              "wider rings");
        }
        double moved = 0;
        for (std::size_t c = 0; c < species; ++c) {
          const double m = share * own[c];
          delta[c] -= m;
          // All species move, but only the first n_comp_gas count towards the gas mass passed to
          // add_gas.
          if (c < galaxy::n_comp_gas) moved += m;
        }
        mass_in -= moved;
        if (outer && j + 1 == n) boundary_out += moved;
      } else if (outer && j + 1 == n) {
        // From beyond the disc: gas of the inflow's composition at outer_sigma.
        const double d = std::fabs(v) * dt;
        // The gas that crosses is what lies in the annulus of width d just outside the disc, at
        // surface density outer_sigma.
        const double mass =
            disc->flow->outer_sigma * std::numbers::pi * ((r + d) * (r + d) - r * r);
        for (std::size_t c = 0; c < species; ++c) delta[c] += mass * composition[c];
        mass_in += mass;
        boundary_in += mass;
      } else {
        const std::size_t donor = outer ? j + 1 : j - 1;
        const double share = galaxy::swept_share(r, v, dt, e.area(donor));
        const double* from = buffer.data() + donor * species;
        for (std::size_t c = 0; c < species; ++c) {
          const double m = share * from[c];
          delta[c] += m;
          if (c < galaxy::n_comp_gas) mass_in += m;
        }
      }
    }
    run.add_gas(delta, mass_in);
  }

  // The ejecta the kernel puts into ring j from every ring's stars.
  void deposit_into(std::size_t j, std::vector<double>& sum) const {
    const std::size_t width = species + 1, bins = disc->deposits->bins;
    std::fill(sum.begin(), sum.end(), 0.0);
    for (const Deposits::Share& share : disc->deposits->into[j]) {
      // A source holds both the birth ring and the age bin. Each bin's row in the ejecta table is
      // one value longer than the number of species.
      const std::size_t q = share.source / bins, b = share.source % bins;
      const double* e = runs[q]->ejecta_by_age().data() + b * width;
      const double w = share.weight;
      for (std::size_t c = 0; c < width; ++c) sum[c] += w * e[c];
    }
  }

  // Every thread runs this same loop and must reach both barriers in each step, even after a
  // failure, or the others would wait forever. That is why exceptions are caught inside the ring
  // loops.
  void work(std::barrier<Completion>& sync) {
    const std::size_t n = runs.size();
    std::vector<double> delta(species), sum(species + 1);
    for (std::int32_t i = 1;; ++i) {
      for (std::size_t j; !failing.load() && (j = next.fetch_add(1)) < n;) {
        try {
          // The buffer is still all zeros in the first step, being filled only at its end, so the
          // flow starts with i = 2.
          if (i > 1 && disc->flow != nullptr) flow_into(j, i, delta);
          runs[j]->begin_step(disc->age_edges);
        } catch (...) {
          fail(j);
        }
      }
      sync.arrive_and_wait();
      if (stop) return;
      for (std::size_t j; !failing.load() && (j = next.fetch_add(1)) < n;) {
        try {
          // Reads the ejecta of all rings, which is why every begin_step must be finished first.
          // Other threads may still be reading ring j's ejecta while its end_step runs, so
          // end_step must leave ejecta_by_age unchanged.
          deposit_into(j, sum);
          runs[j]->end_step(sum);
          runs[j]->gas(std::span<double>(buffer.data() + j * species, species));
        } catch (...) {
          fail(j);
        }
      }
      sync.arrive_and_wait();
      if (stop) return;
    }
  }
};

inline void Completion::operator()() noexcept {
  c->next.store(0);
  // Evaluated at both barriers of a step. The first ring answers for all, as they advance
  // together, and the test for no rings must come before front().
  c->stop = c->failing.load() || c->runs.empty() || c->runs.front()->done();
}

}  // namespace rings

// Returns a ring's failure in the outcome instead of throwing it, together with the boundary
// masses summed so far. The runs are advanced in place.
CoupledOutcome run_coupled(std::span<SteppedRun* const> runs, const CoupledDisc& disc) {
  const std::size_t n = runs.size();
  rings::Coupled c;
  c.runs = runs;
  c.disc = &disc;
  c.species = n > 0 ? runs.front()->species() : 0;
  c.buffer.assign(n * c.species, 0.0);
  c.composition.assign(c.species, 0.0);
  if (n > 0) runs.back()->inflow_composition(c.composition);
  c.failed.resize(n);
  // At least one thread and at most one per ring. The barrier waits for exactly this many
  // arrivals, and the calling thread is one of them, so one fewer is started.
  const std::size_t threads = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::max(disc.threads, 1)), 1, std::max<std::size_t>(n, 1));
  std::barrier<rings::Completion> sync(static_cast<std::ptrdiff_t>(threads), rings::Completion{&c});
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t h = 1; h < threads; ++h)
    pool.emplace_back(&rings::Coupled::work, &c, std::ref(sync));
  c.work(sync);
  for (std::thread& t : pool) t.join();
  CoupledOutcome out;
  out.boundary_out = c.boundary_out;
  out.boundary_in = c.boundary_in;
  // Several rings can fail in the same phase; the lowest is reported.
  for (std::size_t j = 0; j < n; ++j) {
    if (c.failed[j]) {
      out.failed_ring = j;
      out.failure = c.failed[j];
      break;
    }
  }
  return out;
}

}  // namespace tavolin::engine
