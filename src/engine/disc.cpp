#include "engine/disc.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <string>
#include <thread>

#include "numeric/stops.hpp"
#include "text/text_forms.hpp"

namespace tavolin::engine {

// The threads of a disc's rings: they take the rings in order. In a named namespace with its
// members inline, so that the threads' state types are shared read-only data, not objects of
// this library.
namespace rings {

struct RingWorkers {
  std::size_t n;
  const std::function<void(std::size_t)>* run_ring;
  std::vector<std::exception_ptr> failed;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};

  void work() {
    for (;;) {
      if (stop.load()) return;
      const std::size_t k = next.fetch_add(1);
      if (k >= n) return;
      try {
        (*run_ring)(k);
      } catch (...) {
        failed[k] = std::current_exception();
        stop.store(true);
      }
    }
  }
};

}  // namespace rings

void for_each_ring(std::size_t n, int threads, const std::function<void(std::size_t)>& run_ring) {
  rings::RingWorkers workers{n, &run_ring, std::vector<std::exception_ptr>(n)};
  const std::size_t helpers =
      std::min(n, static_cast<std::size_t>(std::max(threads, 1))) - (n > 0 ? 1 : 0);
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t h = 0; h < helpers; ++h) pool.emplace_back(&rings::RingWorkers::work, &workers);
  workers.work();
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : workers.failed) {
    if (e) std::rethrow_exception(e);
  }
}

double imf_stars_between(const stars::ImfTable& imf, double m_lo, double m_hi) {
  double n = 0;
  for (int j = 1; j <= imf.n_imf; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    const double a = std::max(m_lo, static_cast<double>(imf.mb_arr[i - 1]));
    const double b = std::min(m_hi, static_cast<double>(imf.mb_arr[i]));
    if (!(a < b)) continue;
    // The integral of c m^(-x-1) from a to b.
    const double c = imf.c_imf[i], x = imf.x_arr[i];
    n += x == 0 ? c * std::log(b / a) : c * (std::pow(a, -x) - std::pow(b, -x)) / x;
  }
  return n;
}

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
    const double before = k > 0 ? t[k - 1] : t[k];
    const double after = k + 1 < n ? t[k + 1] : t[k];
    const double share = 0.5 * (after - before);
    if (share <= 0 || !(sfr[k] > 0)) continue;
    // Stars born at t[k] whose lifetime is longer than their age are alive: those below the
    // turn-off mass of that age at their birth metallicity.
    const float m_turn_off = stars::life(lifetimes, t_now - t[k], zeta[k], 1, cursor);
    if (measure.mass) {
      w[k] = share * sfr[k] * stars::imf_fraction_below(imf, m_turn_off, imf_cursor);
    } else {
      const double hi = std::min(measure.m_hi, static_cast<double>(m_turn_off));
      if (lo < hi) w[k] = share * sfr[k] * imf_stars_between(imf, lo, hi);
    }
  }
  return w;
}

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

void migrated_weights(const galaxy::MigrationKernel& kernel, std::size_t q,
                      std::span<const float> t, std::span<const double> w, float t_now,
                      std::span<const double> share, std::span<double> out) {
  std::size_t j_lo = 0, j_hi = share.size();
  while (j_lo < j_hi && share[j_lo] == 0) ++j_lo;
  while (j_hi > j_lo && share[j_hi - 1] == 0) --j_hi;
  std::vector<double> p(j_hi - j_lo);
  for (std::size_t k = 0; k < t.size(); ++k) {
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
    std::vector<double> moved(w[q].size());
    migrated_weights(*kernel, q, t[q], w[q], t_now, share, moved);
    w[q] = std::move(moved);
  }
};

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
  return std::sqrt(a * a + u * (b * b - a * a));
}

}  // namespace

std::vector<MockStar> mock_stars(const galaxy::MigrationKernel& kernel,
                                 std::span<const std::span<const float>> t,
                                 std::span<const std::vector<double>> w, float t_now, std::size_t n,
                                 std::uint64_t seed) {
  const std::size_t rings = kernel.size();
  // The running sum of the living weights over rings and birth times, in that order.
  std::vector<double> cumulative;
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
    Stream r{seed ^ (0xd1b54a32d192ed03ULL * (s + 1))};
    const double u = r.uniform() * total;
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

}  // namespace tavolin::engine
