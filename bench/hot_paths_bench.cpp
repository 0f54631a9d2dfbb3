// Micro-benchmarks of the hot routines on a model-like state: the lifetime table's three
// lookups, the IMF and the fraction below a mass, the ejecta fractions, each integrand per point,
// a quadrature of the living-stars integrand over a long history, and the hand-over of jobs to
// the workers of a run. Every lookup carries its cursor along an ordered sweep, as the
// integrands do.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/executor.hpp"
#include "engine/grid_step.hpp"
#include "engine/model_file.hpp"
#include "galaxy/integrands.hpp"
#include "galaxy/model_state.hpp"
#include "stars/ejecta.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"
#include "support/integrands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavolin;

// The solar-disc example on the shipped tables with a smooth synthetic history of 4000 grid
// times, and the current time at the end of it.
struct HotModel {
  stars::LifetimeTable lifetimes;
  stars::EjectaTable ejecta;
  engine::ModelDefinition model;
  std::unique_ptr<galaxy::ModelState> state;
};

HotModel& hot_model() {
  static const std::unique_ptr<HotModel> m = [] {
    const fs::path source(TAVOLIN_SOURCE_DIR);
    auto h = std::make_unique<HotModel>();
    h->lifetimes = stars::load_lifetime_table((source / "data" / "lifetime.dat").string());
    h->ejecta = stars::load_ejecta_table((source / "data" / "r.dat").string());
    h->model = engine::define_model(
        engine::read_model_file((source / "examples" / "solar_disc.tvl").string()), {}, nullptr);
    h->state = std::make_unique<galaxy::ModelState>(
        h->model.par, galaxy::StellarTables{&h->lifetimes, &h->model.imf, &h->ejecta});
    galaxy::ModelState& s = *h->state;
    const stars::LifetimeLimits limits = stars::lifetime_limits(h->model.imf, h->lifetimes);
    s.t_life_min = limits.t_life_min;
    s.t_life_max = limits.t_life_max;
    const float dt = 0.99f * s.t_life_min;
    s.n_t = 4000;
    galaxy::glob_init(s);
    s.t_arr[1] = 1.0e-20f;
    for (int i = 1; i <= s.n_t; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      if (i > 1) s.t_arr[k] = static_cast<float>(i - 1) * dt;
      const double t = s.t_arr[k];
      s.sfr_arr[k] = static_cast<float>(0.5 * (1.0 - std::exp(-t / 7.0)) * std::exp(-t / 10.0));
      s.zeta_arr[k] = static_cast<float>(0.02 * (1.0 - std::exp(-t / 2.0)));
    }
    return h;
  }();
  return *m;
}

// A dense, ordered sweep of n points over [lo, hi], as an integrand stage sees its abscissae.
std::vector<float> sweep(int n, float lo, float hi) {
  std::vector<float> a(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) a[static_cast<std::size_t>(k)] = lo + (hi - lo) * (k + 0.5f) / n;
  return a;
}

// life(x, Z, flag): flag 0 over masses (lifetimes), flags 1 and 2 over ages (turn-off mass and
// its slope).
void Life(benchmark::State& state) {
  const HotModel& h = hot_model();
  const int flag = static_cast<int>(state.range(0));
  const auto x = flag == 0 ? sweep(4096, 0.6f, 100.0f) : sweep(4096, 0.003f, 13.0f);
  stars::LifeCursor cursor;
  for (auto _ : state) {
    for (float v : x) benchmark::DoNotOptimize(stars::life(h.lifetimes, v, 0.015f, flag, cursor));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(x.size()));
}
BENCHMARK(Life)->Arg(0)->Arg(1)->Arg(2);

// The IMF and the fraction of it below a mass, as the integrands evaluate them.
template <float (*F)(const stars::ImfTable&, float, stars::ImfCursor&)>
void Imf(benchmark::State& state) {
  const HotModel& h = hot_model();
  const auto m = sweep(4096, 0.1f, 100.0f);
  stars::ImfCursor cursor;
  for (auto _ : state) {
    for (float v : m) benchmark::DoNotOptimize(F(h.model.imf, v, cursor));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(m.size()));
}
BENCHMARK(Imf<stars::imf_value>)->Name("ImfValue");
BENCHMARK(Imf<stars::imf_fraction_below>)->Name("ImfFractionBelow");

// The ejecta fraction of one component (the metals), and of all three with one search.
void EjectaFrac(benchmark::State& state) {
  const HotModel& h = hot_model();
  const auto m = sweep(4096, 0.8f, 100.0f);
  stars::EjectaCursor cursor;
  for (auto _ : state) {
    for (float v : m) benchmark::DoNotOptimize(stars::ejecta_frac(h.ejecta, v, 0.02f, 3, cursor));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(m.size()));
}
BENCHMARK(EjectaFrac);

void EjectaFractions(benchmark::State& state) {
  const HotModel& h = hot_model();
  const auto m = sweep(4096, 0.8f, 100.0f);
  stars::EjectaCursor cursor;
  float fractions[4];
  for (auto _ : state) {
    for (float v : m) {
      stars::ejecta_fractions(h.ejecta, v, fractions, cursor);
      benchmark::DoNotOptimize(fractions);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(m.size()));
}
BENCHMARK(EjectaFractions);

// Each integrand over the birth times of the whole history at the last grid time.
template <void (*F)(galaxy::ModelState&, std::int32_t, float, const float*, float*, int)>
void Integrand(benchmark::State& state) {
  galaxy::ModelState& s = *hot_model().state;
  const float t = s.t_arr[static_cast<std::size_t>(s.n_t)];
  const auto tau = sweep(4096, s.t_arr[1], t - s.t_life_min);
  std::vector<float> v(tau.size());
  for (auto _ : state) {
    F(s, s.n_t, t, tau.data(), v.data(), static_cast<int>(tau.size()));
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(tau.size()));
}
BENCHMARK(Integrand<test::ejecta_integrand>)->Name("EjectaIntegrand");
BENCHMARK(Integrand<test::mstar_integrand>)->Name("MstarIntegrand");
BENCHMARK(Integrand<test::snr_integrand>)->Name("SnrIntegrand");

// The mass in living stars at the last grid time, as a grid step computes it: one Romberg
// quadrature of the living-stars integrand over the whole history, on the state's workspace.
void QrombMstar(benchmark::State& state) {
  galaxy::ModelState& s = *hot_model().state;
  const galaxy::BirthHistory history = galaxy::history_of(s, s.n_t);
  const float t = s.t_arr[static_cast<std::size_t>(s.n_t)];
  std::uint64_t points = 0;
  for (auto _ : state) {
    const std::uint64_t before = s.work.counts.mstar_points;
    bool converged = false;
    benchmark::DoNotOptimize(galaxy::mstar_quadrature(s.stars, history, t, s.t_arr[1], t,
                                                      engine::mstar_eps, s.work, converged));
    points = s.work.counts.mstar_points - before;
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(QrombMstar)->Unit(benchmark::kMicrosecond);

// A batch of trivial jobs through the workers of a run and back: the hand-over cost that every
// shared-out grid step pays, by number of workers.
void ExecutorRoundTrip(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  engine::Executor executor(workers, 8);
  std::atomic<int> sink = 0;
  std::vector<engine::Executor::Job> jobs(16);
  for (auto& job : jobs) {
    job.context = &sink;
    job.run = [](engine::Executor::Job& j, int) {
      static_cast<std::atomic<int>*>(j.context)->fetch_add(1, std::memory_order_relaxed);
    };
  }
  for (auto _ : state) {
    for (auto& job : jobs) executor.post(job);
    for (auto& job : jobs) executor.finish(job);
  }
  benchmark::DoNotOptimize(sink.load());
  state.SetItemsProcessed(state.iterations() * static_cast<long>(jobs.size()));
}
BENCHMARK(ExecutorRoundTrip)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace
