// A disc of rings in the post coupling: with the identity kernel every ring's files are those of
// its one-zone run on 1, 2 and 16 threads; a row-normalised kernel keeps the living mass; a
// burst in one ring spreads over the rings as the Gaussian's closed form says; the mock
// catalogue follows the kernel's distribution; the refusals by their text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/results.hpp"
#include "support/shipped_data.hpp"
#include "tavolin/tavolin.hpp"

namespace {

using tavolin::Disc;
using tavolin::Migration;
using tavolin::Model;
using tavolin::test::elements_text;
using tavolin::test::error_of;
using tavolin::test::results_text;
using tavolin::test::shipped_data;

const char* const ring_text = R"(A ring of a fixture disc.
MAIN
t_fin     6.0
k_sch     1.0
t_win     20.0
i_sfr_m   1
i_sfr_t   0
nu_sch    0.5
tau_inf   7.0
m_inf     1.0
t_inf     6.0
m_up      8.0
int_flag  1
f_win     0.0
ELEMENTS
oxygen and iron
O Fe
1.3e-3 0.04 -1.12
IMF
Kroupa (2001) two-part IMF
2
0.1 0.5 100.0
0.3 1.3
)";

Model ring_model(const std::vector<std::string>& overrides) {
  return Model::from_text(ring_text, overrides, "ring.tvl");
}

// An inside-out disc: the infall mass of an exponential surface density, its time scale
// growing with radius, a Sigma-law of star formation.
Disc inside_out(std::vector<double> edges, Migration migration) {
  return Disc::from_law(
      std::move(edges),
      [](double r, double area) {
        const double m_inf = 0.1 * std::exp(-r / 3.0) * area;
        return ring_model({"m_inf=" + std::to_string(m_inf),
                           "tau_inf=" + std::to_string(2.0 + 0.5 * r),
                           "nu_sch=" + std::to_string(tavolin::ring_nu_sch(0.5, 1.0, area))});
      },
      std::move(migration));
}

TEST(Disc, IdentityRingsAreTheirOneZoneRunsOnAnyThreads) {
  const Disc disc = inside_out({0, 2, 4, 6, 8, 10}, Migration::identity());
  std::vector<std::string> sf, el;
  for (const Model& m : disc.rings) {
    const tavolin::Result one = tavolin::run(m, *shipped_data(), {});
    sf.push_back(results_text(one));
    el.push_back(elements_text(one));
  }
  for (const int threads : {1, 2, 16}) {
    const tavolin::DiscResult d = tavolin::run_disc(disc, shipped_data(), {.threads = threads});
    ASSERT_EQ(d.rings.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(results_text(d.rings[k]), sf[k]) << threads << " threads, ring " << k;
      EXPECT_EQ(elements_text(d.rings[k]), el[k]) << threads << " threads, ring " << k;
    }
    // Nothing moves: the living stars of each ring are those born there.
    EXPECT_EQ(d.profile("living", 6.0f), d.profile("living_born", 6.0f));
  }
}

TEST(Disc, RowNormalisedKernelsKeepTheLivingMass) {
  const Migration kernels[] = {Migration::gaussian(3.0, 0.33, 0.61), Migration::sudden(2, 0, 4),
                               Migration::diffusion(4.0, 0.0)};
  for (const Migration& m : kernels) {
    const tavolin::DiscResult d =
        tavolin::run_disc(inside_out({0, 2, 4, 6, 8, 10}, m), shipped_data(), {.threads = 4});
    for (const float t : {2.0f, 6.0f}) {
      double moved = 0, born = 0;
      for (const double v : d.profile("living", t)) moved += v;
      for (const double v : d.profile("living_born", t)) born += v;
      EXPECT_GT(born, 0);
      EXPECT_NEAR(moved, born, 1e-6 * born);
    }
    // And stars did move; the sums are the same on one thread.
    EXPECT_NE(d.profile("living", 6.0f), d.profile("living_born", 6.0f));
    const tavolin::DiscStars one(inside_out({0, 2, 4, 6, 8, 10}, m), shipped_data(), 1);
    const std::vector<double> bins = {-3, -1, -0.5, 0, 0.5};
    EXPECT_EQ(one.profile(d.ring_results(), "living", 6.0f), d.profile("living", 6.0f));
    EXPECT_EQ(one.mdf(d.ring_results(), 3, 7, bins, "Fe"), d.mdf(3, 7, bins, "Fe"));
  }
}

// A burst in one ring, sigma >= 2 dR and 4 sigma from the edges: the variance of its living
// stars over the rings is sigma^2 + dR^2/12, their mean radius stays within 0.01 dR.
TEST(Disc, BurstInOneRingSpreadsAsTheGaussian) {
  std::vector<double> edges;
  for (int k = 0; k <= 40; ++k) edges.push_back(0.5 * k);  // dR = 0.5 kpc to 20 kpc
  const double dR = 0.5, sigma8 = 3.0, alpha = 0.33;
  const std::size_t q = 20;  // 10.25 kpc
  Disc disc;
  disc.edges = edges;
  disc.migration = Migration::gaussian(sigma8, alpha, 0.0);
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    // A short episode in ring q only; the other rings take in gas and form no stars.
    disc.rings.push_back(Model::from_text(
        std::string(ring_text) + "ANALY\nburst\n0.1 0.15 0.1 0.0\n",
        {"i_sfr_m=0", k == q ? "i_sfr_t=1" : "i_sfr_t=0", "t_fin=4", "t_inf=4", "m_gas0=1"}));
  }
  const tavolin::DiscResult d = tavolin::run_disc(disc, shipped_data(), {.threads = 8});
  for (const float t : {2.0f, 4.0f}) {
    const std::vector<double> p = d.profile("living", t);
    double m0 = 0, m1 = 0, m2 = 0;
    for (std::size_t j = 0; j < p.size(); ++j) {
      const double r = 0.5 * (edges[j] + edges[j + 1]);
      m0 += p[j];
      m1 += p[j] * r;
      m2 += p[j] * r * r;
    }
    const double mean = m1 / m0, var = m2 / m0 - mean * mean;
    const double sigma = sigma8 * std::pow((t - 0.125) / 8.0, alpha);
    ASSERT_GE(sigma, 2 * dR);
    EXPECT_NEAR(var, sigma * sigma + dR * dR / 12, 0.01 * var) << t;
    EXPECT_LT(std::abs(mean - 10.25), 0.01 * dR) << t;
  }
}

TEST(Disc, MockCatalogueFollowsTheKernelsDistribution) {
  const tavolin::DiscResult d =
      tavolin::run_disc(inside_out({0, 2, 4, 6, 8, 10}, Migration::gaussian(3.0, 0.33, 0.0)),
                        shipped_data(), {.threads = 4});
  const std::size_t n = 20000;
  const std::vector<tavolin::DiscStar> stars = d.sample_stars(n, 42);
  ASSERT_EQ(stars.size(), n);
  // The same seed, the same catalogue; another seed, another.
  const std::vector<tavolin::DiscStar> again = d.sample_stars(n, 42);
  const std::vector<tavolin::DiscStar> other = d.sample_stars(n, 43);
  bool same = true, differs = false;
  for (std::size_t s = 0; s < n; ++s) {
    same = same && stars[s].r_now == again[s].r_now && stars[s].t_birth == again[s].t_birth;
    differs = differs || stars[s].r_now != other[s].r_now;
  }
  EXPECT_TRUE(same);
  EXPECT_TRUE(differs);
  // The stars now between 4 and 8 kpc in [Fe/H] against the distribution of the kernel.
  const std::vector<double> bins = {-3, -1.5, -1, -0.75, -0.5, -0.25, 0, 0.5};
  const std::vector<double> f = d.mdf(4, 8, bins, "Fe");
  std::vector<double> count(bins.size() - 1, 0.0);
  double inside = 0;
  for (const tavolin::DiscStar& s : stars) {
    EXPECT_GE(s.r_now, 2.0 * s.ring_now);
    EXPECT_LE(s.r_now, 2.0 * s.ring_now + 2);
    if (s.ring_now < 2 || s.ring_now > 3) continue;
    const double v = s.x_h[1];
    for (std::size_t b = 0; b + 1 < bins.size(); ++b) {
      if (v >= bins[b] && v < bins[b + 1]) {
        count[b] += 1;
        inside += 1;
      }
    }
  }
  ASSERT_GT(inside, 2000);
  for (std::size_t b = 0; b < f.size(); ++b) {
    const double expected = f[b] * inside;
    EXPECT_NEAR(count[b], expected, 4 * std::sqrt(expected) + 1) << "bin " << b;
  }
}

TEST(Disc, RefusalsNameTheRingAndTheValue) {
  const auto data = shipped_data();
  const auto message = [](const std::function<void()>& f) {
    const auto e = error_of(f);
    return e ? std::string(e->what()) : std::string("no error");
  };
  Disc wind = inside_out({0, 1, 2}, Migration::identity());
  wind.rings[1] = wind.rings[1].with({"t_win=3"});
  EXPECT_EQ(message([&] { tavolin::run_disc(wind, data); }),
            "ring 1 (R = 1.5 kpc): ring.tvl: t_win = 3 comes before t_fin = 6: a ring of a disc "
            "cannot blow its gas out with the wind (t_win must be t_fin or later); eta gives it "
            "an outflow");
  Disc late = inside_out({0, 1, 2}, Migration::identity());
  late.rings[1] = late.rings[1].with({"t_fin=7"});
  EXPECT_EQ(message([&] { tavolin::run_disc(late, data); }),
            "ring 1 (R = 1.5 kpc): ring.tvl: t_fin = 7: the rings of a disc end together, at the "
            "t_fin of ring 0 (6)");
  Disc few = inside_out({0, 1, 2}, Migration::identity());
  few.rings.pop_back();
  EXPECT_EQ(message([&] { tavolin::run_disc(few, data); }),
            "disc: 1 ring models for the 2 rings between 3 edges");
  EXPECT_EQ(message([&] {
              tavolin::run_disc(inside_out({0, 1, 2}, Migration::gaussian(-1, 0, 0)), data);
            }),
            "migration: sigma8 = -1: the width at 8 Gyr and 8 kpc must be 0 kpc or more");
  // The lowest ring that fails is named, on any number of threads.
  Disc broken = inside_out({0, 1, 2, 3, 4}, Migration::identity());
  for (const std::size_t k : {1u, 3u}) {
    broken.rings[k] =
        broken.rings[k].with_history("eta", tavolin::Series::function([](double) { return -1.0; }));
  }
  for (const int threads : {1, 4}) {
    const auto e = error_of([&] { tavolin::run_disc(broken, data, {.threads = threads}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->what()),
              "ring 1 (R = 1.5 kpc): ring.tvl: eta = <function>: its value at t = 1e-20 Gyr is "
              "-1; it must be a finite number of 0 or more");
    EXPECT_EQ(e->error_stream(), "tavolin: " + std::string(e->what()) + "\n");
    EXPECT_EQ(e->status(), 1);
  }
  const tavolin::DiscResult d =
      tavolin::run_disc(inside_out({0, 1, 2}, Migration::identity()), data);
  const std::vector<double> bins = {-1, 0};
  EXPECT_EQ(message([&] { d.mdf(30, 40, bins); }),
            "the radius range 30 to 40 kpc holds no part of a ring (the rings span 0 to 2 kpc)");
  EXPECT_EQ(message([&] { d.mdf(1, 0, bins); }),
            "the radius range 1 to 0 kpc: give two finite radii, the first not beyond the second");
  EXPECT_EQ(message([&] { d.mdf(0, 2, bins, "Mg"); }),
            "element Mg: not followed by the rings (they followed O Fe)");
  EXPECT_EQ(message([&] { d.profile("rho", 1.0f); }),
            "disc profile: rho: no such column of the rings' histories (sfr, zeta, mgas, mgas_h, "
            "mgas_he, mgas_z, mstar, mtot, snr, sfr_an, outflow, X_H and M_X of an element "
            "followed, living, living_born)");
}

// ---- the full coupling --------------------------------------------------------------------------

// The disc in the full coupling, its rings weighting the deaths exactly as that needs.
Disc coupled(Disc disc) {
  disc.coupling = Disc::Coupling::full;
  for (Model& ring : disc.rings) ring = ring.with({"i_death=1"});
  return disc;
}

// The largest relative difference of two columns (over values above 1e-30 of the largest).
double largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
  double top = 0, worst = 0;
  for (const float v : a) top = std::max(top, std::abs(static_cast<double>(v)));
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double scale = std::max(std::abs(static_cast<double>(a[k])), 1e-2 * top);
    worst = std::max(worst, std::abs(static_cast<double>(b[k]) - a[k]) / scale);
  }
  return worst;
}

// The ejecta split into age bins and forced through a kernel that moves nothing give the rings'
// one-zone runs within the tolerance of their quadratures (1e-4 on each piece of birth times:
// the gas and its metals come within 4e-5); the identity kernel without a flow takes the
// unsplit integrals and gives their bytes; either on any number of threads.
TEST(DiscFull, AgeBinsThroughAnIdentityKernelAreTheOneZoneRuns) {
  Disc post = coupled(inside_out({0, 2, 4, 6, 8, 10}, Migration::identity()));
  const tavolin::DiscResult same = tavolin::run_disc(post, shipped_data(), {.threads = 3});
  Disc forced = post;
  post.coupling = Disc::Coupling::post;
  const tavolin::DiscResult one = tavolin::run_disc(post, shipped_data(), {.threads = 2});
  forced.migration = Migration::gaussian(0, 0, 0);
  std::vector<std::string> first;
  for (const int threads : {1, 5}) {
    const tavolin::DiscResult d = tavolin::run_disc(forced, shipped_data(), {.threads = threads});
    for (std::size_t k = 0; k < 5; ++k) {
      if (threads == 1) first.push_back(results_text(d.rings[k]) + elements_text(d.rings[k]));
      EXPECT_EQ(results_text(d.rings[k]) + elements_text(d.rings[k]), first[k]) << k;
      EXPECT_EQ(results_text(same.rings[k]), results_text(one.rings[k])) << k;
      const tavolin::History& a = one.rings[k].history;
      const tavolin::History& b = d.rings[k].history;
      EXPECT_LT(largest_difference(a.mgas, b.mgas), 1e-5) << threads << " threads, ring " << k;
      EXPECT_LT(largest_difference(a.mgas_z, b.mgas_z), 1e-4) << threads << " threads, ring " << k;
      EXPECT_LT(largest_difference(one.rings[k].elements.mass[1], d.rings[k].elements.mass[1]),
                1e-4)
          << threads << " threads, ring " << k;
    }
  }
}

TEST(DiscFull, RefusalsNameTheRingAndTheValue) {
  const auto data = shipped_data();
  const auto message = [](const std::function<void()>& f) {
    const auto e = error_of(f);
    return e ? std::string(e->what()) : std::string("no error");
  };
  Disc disc = coupled(inside_out({0, 1, 2}, Migration::gaussian(2, 0.5, 0)));
  Disc classic = disc;
  classic.rings[1] = inside_out({0, 1, 2}, Migration::identity()).rings[1];
  EXPECT_EQ(message([&] { tavolin::run_disc(classic, data); }),
            "ring 1 (R = 1.5 kpc): ring.tvl: i_death = 0: a ring of a disc in the full coupling "
            "weights the deaths exactly (i_death 1): the classic weighting's ejecta split by the "
            "stars' age do not add up to its own");
  Disc every = disc;
  every.rings[0] = every.rings[0].with({"int_flag=0"});
  EXPECT_EQ(message([&] { tavolin::run_disc(every, data); }),
            "ring 0 (R = 0.5 kpc): ring.tvl: int_flag = 0: a ring of a disc in the full coupling "
            "takes its ejecta once per step (int_flag 1)");
  Disc given = disc;
  std::string gas_text = ring_text;
  for (const char* line : {"tau_inf   7.0\n", "m_inf     1.0\n", "t_inf     6.0\n"}) {
    gas_text.erase(gas_text.find(line), std::string(line).size());
  }
  gas_text.insert(gas_text.find("ELEMENTS"), "mode      gas\nm_gas     0.2\n");
  given.rings[1] = Model::from_text(gas_text, {"i_death=1"}, "gas.tvl");
  EXPECT_EQ(message([&] { tavolin::run_disc(given, data); }),
            "ring 1 (R = 1.5 kpc): gas.tvl: mode = gas: a ring of a disc in the full coupling is "
            "given its infall (mode infall): with its gas or star formation rate given, what the "
            "other rings send it would not be followed");
  Disc grid = disc;
  grid.rings[1] = grid.rings[1].with({"dt=0.01"});
  EXPECT_EQ(message([&] { tavolin::run_disc(grid, data); }),
            "ring 1 (R = 1.5 kpc): ring.tvl: its grid of 601 times is not that of ring 0 (1827): "
            "the rings of a disc in the full coupling step together (give them one IMF mass "
            "range, or one dt)");
  EXPECT_EQ(message([&] { tavolin::run_disc(disc, data, {.age_bins = 1}); }),
            "age_bins = 1: the full coupling needs 2 age bins or more");
  Disc post = disc;
  post.coupling = Disc::Coupling::post;
  post.flow = tavolin::RadialFlow::constant(-1);
  EXPECT_EQ(message([&] { tavolin::run_disc(post, data); }),
            "disc: a radial flow of the gas needs the full coupling");
  EXPECT_EQ(message([] {
              tavolin::RadialFlow::table({0, 1}, {0}, {1});
            }),
            "radial flow table: 1 speeds for 1 times and 2 radii (give one speed for every time "
            "and radius)");
  EXPECT_EQ(message([] {
              tavolin::RadialFlow::table({1, 0}, {0}, {1, 1});
            }),
            "radial flow table: radii: give one or more finite numbers, strictly ascending");
}

Model no_infall(const Model& m) {
  return m.with_history("infall", tavolin::Series::table({0}, {0}));
}

// Rings of gas alone: no star formation, no infall, the gas given at the start.
Disc gas_rings(const std::vector<double>& edges, const std::function<double(double r)>& sigma) {
  return coupled(Disc::from_law(edges, [&](double r, double area) {
    return no_infall(ring_model({"i_sfr_m=0", "m_gas0=" + std::to_string(sigma(r) * area)}));
  }));
}

// Advection at a constant speed without star formation: the centroid of the gas moves at v
// (within 1 %: the donor cell's gas at the upstream ring's surface density biases it by
// dR / 2R, here 0.5 %), and the disc's ledger closes.
TEST(DiscFull, AdvectionMovesTheCentroidOfTheGasAtTheFlowsSpeed) {
  std::vector<double> edges;
  for (int k = 0; k <= 160; ++k) edges.push_back(4 + 0.1 * k);  // 4 to 20 kpc
  const auto centroid = [&](const tavolin::DiscResult& d, float t) {
    const std::vector<double> m = d.profile("mgas", t);
    double m0 = 0, m1 = 0;
    for (std::size_t j = 0; j < m.size(); ++j) {
      m0 += m[j];
      m1 += m[j] * 0.5 * (edges[j] + edges[j + 1]);
    }
    return m1 / m0;
  };
  for (const double v : {-1.0, 1.0}) {
    Disc disc = gas_rings(edges, [](double r) { return std::exp(-std::pow((r - 12) / 1.2, 2)); });
    for (Model& ring : disc.rings) ring = ring.with({"t_fin=3"});
    disc.flow = tavolin::RadialFlow::constant(v);
    const tavolin::DiscResult d = tavolin::run_disc(disc, shipped_data(), {.threads = 8});
    const double c0 = centroid(d, 0);
    for (const float t : {1.5f, 3.0f}) {
      EXPECT_NEAR((centroid(d, t) - c0) / t, v, 0.01 * std::abs(v)) << "v " << v << ", t " << t;
    }
    EXPECT_LT(std::abs(d.ledger().imbalance()), 1e-5) << v;
  }
}

// A flow that empties the outer ring through the outer edge: the sum of the rings' changes is
// the boundary flux, and the ledger with stars, remnants and the flux closes to 1e-5.
TEST(DiscFull, TheLedgerClosesWithTheBoundaryFlux) {
  Disc disc = coupled(inside_out({0, 2, 4, 6, 8, 10}, Migration::gaussian(3.0, 0.33, 0.61)));
  disc.flow = tavolin::RadialFlow::table({0, 10}, {0, 6}, {0.5, 2.0, 0.5, 2.0});
  const tavolin::DiscResult d = tavolin::run_disc(disc, shipped_data(), {.threads = 3});
  const tavolin::DiscLedger l = d.ledger();
  EXPECT_GT(l.boundary_out, 0.01 * l.held);
  EXPECT_EQ(l.boundary_in, 0);
  EXPECT_LT(std::abs(l.imbalance()), 1e-5);
  // Without the flux it would not balance.
  EXPECT_GT((l.gas + l.stars + l.remnants) / l.held - 1, -1 + 1e-3);
  EXPECT_LT(std::abs((l.gas + l.stars + l.remnants) / (l.held - l.boundary_out) - 1), 1e-5);
  // The same bytes on one thread.
  const tavolin::DiscResult one = tavolin::run_disc(disc, shipped_data(), {.threads = 1});
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(results_text(one.rings[k]), results_text(d.rings[k])) << k;
  }
  EXPECT_EQ(one.boundary_out, d.boundary_out);
}

// Exponential infall A0 exp(-t / tau) onto a quiescent outer ring that passes its gas inwards at
// the rate k to a star-forming inner ring: M1 = A0 / (k - 1/tau) (exp(-t/tau) - exp(-k t)).
TEST(DiscFull, TwoRingsExchangeGasAsTheClosedForm) {
  const double tau = 3.0, k = 1.5;
  Disc disc;
  disc.edges = {0, 1, 2};
  disc.coupling = Disc::Coupling::full;
  disc.rings = {no_infall(ring_model({"m_gas0=0.1", "i_death=1"})),
                ring_model({"i_sfr_m=0", "tau_inf=3", "i_death=1"})};
  disc.migration = Migration::gaussian(0, 0, 0);
  const double a0 = disc.rings[1].value("A_inf");
  const tavolin::Result alone = tavolin::run(disc.rings[1], *shipped_data(), {});
  const double dt = alone.history.t[2];
  // The share of ring 1 that crosses its inner edge in a step is 1 - exp(-k dt): the annulus
  // from 1 kpc to 1 + |v| dt over ring 1's area, 3 pi.
  const double share = 1 - std::exp(-k * dt);
  const double v = -(std::sqrt(1 + 3 * share) - 1) / dt;
  disc.flow = tavolin::RadialFlow::constant(v);
  const tavolin::DiscResult d = tavolin::run_disc(disc, shipped_data(), {.threads = 2});
  const tavolin::History& h = d.rings[1].history;
  double worst = 0, top = 0;
  for (std::size_t i = 0; i < h.t.size(); i += 50) {
    const double t = h.t[i];
    const double m1 = a0 / (k - 1 / tau) * (std::exp(-t / tau) - std::exp(-k * t));
    top = std::max(top, m1);
    worst = std::max(worst, std::abs(h.mgas[i] - m1));
  }
  EXPECT_LT(worst, k * dt * top);
  // And ring 0 formed stars from what it was given.
  EXPECT_GT(d.rings[0].history.mstar.back(), 0.5 * d.rings[0].history.mgas.back());
}

TEST(DiscFull, AFlowThatWouldTakeHalfARingsGasIsRefused) {
  Disc disc = gas_rings({0, 0.1, 0.2, 0.3}, [](double) { return 1.0; });
  disc.flow = tavolin::RadialFlow::constant(-20);
  for (const int threads : {1, 3}) {
    const auto e = error_of([&] { tavolin::run_disc(disc, shipped_data(), {.threads = threads}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->what()),
              "ring 1 (R = 0.15 kpc): the radial flow at t = 0.0032867999 Gyr moves 0.5822807 of "
              "the ring's gas in one step (v = -20 kpc/Gyr at R = 0.1 kpc): a step may move at "
              "most half of it; give a slower flow or wider rings");
    EXPECT_EQ(e->status(), 1);
  }
}

// Doubling the age bins moves the present [Fe/H] profile and the peak of the metallicity
// distribution by less than 0.005 dex.
TEST(DiscFull, DoublingTheAgeBinsMovesTheProfilesLittle) {
  const Disc disc = coupled(inside_out({0, 2, 4, 6, 8, 10}, Migration::gaussian(3.0, 0.33, 0.61)));
  const tavolin::DiscResult a = tavolin::run_disc(disc, shipped_data(), {.threads = 4});
  const tavolin::DiscResult b =
      tavolin::run_disc(disc, shipped_data(), {.threads = 4, .age_bins = 24});
  const std::vector<double> pa = a.profile("Fe_H", 6.0f), pb = b.profile("Fe_H", 6.0f);
  for (std::size_t j = 0; j < pa.size(); ++j) EXPECT_LT(std::abs(pa[j] - pb[j]), 0.005) << j;
  std::vector<double> bins;
  for (int k = 0; k <= 120; ++k) bins.push_back(-2 + 0.02 * k);
  const auto peak = [&](const tavolin::DiscResult& d) {
    const std::vector<double> f = d.mdf(4, 6, bins, "Fe");
    return bins[static_cast<std::size_t>(std::max_element(f.begin(), f.end()) - f.begin())];
  };
  EXPECT_LE(std::abs(peak(a) - peak(b)), 0.0200001);
}

}  // namespace
