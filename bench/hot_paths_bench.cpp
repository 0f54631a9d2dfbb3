// Micro-benchmarks of the hot routines on a model-like state: the turn-off mass and its slope
// from the lifetime table, each integrand per point, and a quadrature of the living-stars
// integrand over a long history.
#include <benchmark/benchmark.h>

#include <atomic>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "galaxy/model_state.hpp"
#include "galaxy/rates.hpp"
#include "numeric/parallel.hpp"
#include "numeric/romberg.hpp"
#include "run/driver.hpp"
#include "run/model_file.hpp"
#include "run/program.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"

namespace {

namespace fs = std::filesystem;

// The solar-disc example with a smooth synthetic history of 4000 grid times, and the current
// time at the end of it.
void set_up_model() {
  static bool done = false;
  if (done) return;
  done = true;
  const fs::path source(TAVOLIN_SOURCE_DIR);
  const fs::path dir = fs::temp_directory_path() / "tavolin-hot-bench";
  fs::create_directories(dir);
  for (const char* data : {"lifetime.dat", "r.dat"}) {
    fs::copy_file(source / "data" / data, dir / data, fs::copy_options::overwrite_existing);
  }
  fs::copy_file(source / "examples" / "solar_disc.tvl", dir / "solar_disc.tvl",
                fs::copy_options::overwrite_existing);
  tavolin::run::reset_program_state();
  auto& rv = tavolin::run::run_values();
  rv.model_name = (dir / "solar_disc").string();
  rv.prog_dir = (dir / "").string();
  std::FILE* saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  tavolin::run::read_model();
  float norm = 0;
  tavolin::stars::IMF(3.0f, tavolin::run::model_file_name(), &norm);
  std::fclose(stdout);
  stdout = saved;
  auto& s = tavolin::galaxy::state();
  const float dt = 0.99f * s.t_life_min;
  s.n_t = 4000;
  tavolin::galaxy::glob_init();
  s.t_arr[1] = 1.0e-20f;
  for (int i = 1; i <= s.n_t; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (i > 1) s.t_arr[k] = static_cast<float>(i - 1) * dt;
    const double t = s.t_arr[k];
    s.sfr_arr[k] = static_cast<float>(0.5 * (1.0 - std::exp(-t / 7.0)) * std::exp(-t / 10.0));
    s.zeta_arr[k] = static_cast<float>(0.02 * (1.0 - std::exp(-t / 2.0)));
  }
  s.i_cur = s.n_t;
  s.t_cur = s.t_arr[static_cast<std::size_t>(s.n_t)];
  s.k_comp = 3;
}

// Ages as an integrand stage sees them: a dense, ordered sweep.
std::vector<float> ages(int n, float lo, float hi) {
  std::vector<float> a(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) a[static_cast<std::size_t>(k)] = lo + (hi - lo) * (k + 0.5f) / n;
  return a;
}

void Life(benchmark::State& state) {
  set_up_model();
  const auto a = ages(4096, 0.003f, 13.0f);
  const int flag = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (float x : a) benchmark::DoNotOptimize(tavolin::stars::life(x, 0.015f, flag));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(a.size()));
}
BENCHMARK(Life)->Arg(1)->Arg(2);

template <void (*F)(const float*, float*, int)>
void Integrand(benchmark::State& state) {
  set_up_model();
  const auto& s = tavolin::galaxy::state();
  const auto tau = ages(4096, s.t_arr[1], s.t_cur - s.t_life_min);
  std::vector<float> v(tau.size());
  for (auto _ : state) {
    F(tau.data(), v.data(), static_cast<int>(tau.size()));
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(tau.size()));
}
BENCHMARK(Integrand<tavolin::galaxy::ejecta_integrand>)->Name("EjectaIntegrand");
BENCHMARK(Integrand<tavolin::galaxy::mstar_integrand>)->Name("MstarIntegrand");
BENCHMARK(Integrand<tavolin::galaxy::snr_integrand>)->Name("SnrIntegrand");

void QrombMstar(benchmark::State& state) {
  set_up_model();
  const auto& s = tavolin::galaxy::state();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavolin::numeric::qromb_eps(tavolin::galaxy::mstar_integrand,
                                                         s.t_arr[1], s.t_cur, 1.0e-6f));
  }
}
BENCHMARK(QrombMstar)->Unit(benchmark::kMicrosecond);

}  // namespace

// One batch of trivial tasks through a team: the hand-over cost that every shared-out grid step
// pays, by thread count.
void TeamRoundTrip(benchmark::State& state) {
  static tavolin::numeric::Team team;
  const int threads = static_cast<int>(state.range(0));
  std::atomic<int> sink = 0;
  auto task = [&] { sink.fetch_add(1, std::memory_order_relaxed); };
  const tavolin::numeric::Task tasks[] = {task, task, task, task};
  for (auto _ : state) team.run(tasks, threads);
  benchmark::DoNotOptimize(sink.load());
}
BENCHMARK(TeamRoundTrip)->Arg(2)->Arg(4);
