// Whole runs of the example models in this process, timed, with the work they took: integrand
// points per integrand, quadratures (and the stage they returned at), derivative calls and
// accepted integrator steps. Build with -DTAVOLIN_BENCH=ON; run bench/whole_run_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "numeric/counters.hpp"
#include "numeric/stops.hpp"
#include "run/driver.hpp"
#include "run/program.hpp"

namespace {

namespace fs = std::filesystem;

// A scratch directory with the shipped data and the example model.
std::string prepare(const std::string& example) {
  const fs::path source(TAVOLIN_SOURCE_DIR);
  const fs::path dir = fs::temp_directory_path() / "tavolin-bench";
  fs::create_directories(dir);
  for (const char* data : {"lifetime.dat", "r.dat"}) {
    fs::copy_file(source / "data" / data, dir / data, fs::copy_options::overwrite_existing);
  }
  fs::copy_file(source / "examples" / (example + ".tvl"), dir / (example + ".tvl"),
                fs::copy_options::overwrite_existing);
  return (dir / "").string();
}

// Runs one model with the console sent to /dev/null.
void run_model(const std::string& dir, const std::string& example) {
  tavolin::run::reset_program_state();
  auto& rv = tavolin::run::run_values();
  rv = tavolin::run::RunValues{};
  rv.model_name = dir + example;
  rv.prog_dir = dir;
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  try {
    tavolin::run::evolve();
  } catch (const tavolin::numeric::Stop&) {
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

void WholeRun(benchmark::State& state, const std::string& example) {
  const std::string dir = prepare(example);
  tavolin::numeric::Counters work;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run_model(dir, example);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    work = tavolin::numeric::counters_total();
  }
  const double points =
      static_cast<double>(work.mstar_points + work.snr_points + work.ejecta_points);
  state.counters["mstar_points"] = static_cast<double>(work.mstar_points);
  state.counters["snr_points"] = static_cast<double>(work.snr_points);
  state.counters["ejecta_points"] = static_cast<double>(work.ejecta_points);
  state.counters["ejecta_passes"] = static_cast<double>(work.ejecta_passes);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kB"] = static_cast<double>(usage.ru_maxrss);
  state.counters["quadratures"] = static_cast<double>(work.quadratures);
  state.counters["unconverged"] = static_cast<double>(work.unconverged);
  state.counters["derivs_calls"] = static_cast<double>(work.derivative_calls);
  state.counters["ode_steps"] = static_cast<double>(work.ode_steps);
  state.counters["ns_per_point"] =
      seconds * 1e9 / (points * static_cast<double>(state.iterations()));
  for (std::size_t s = 5; s < work.returned_at_stage.size(); ++s) {
    if (work.returned_at_stage[s] != 0) {
      state.counters["stage" + std::to_string(s)] = static_cast<double>(work.returned_at_stage[s]);
    }
  }
}

BENCHMARK_CAPTURE(WholeRun, solar_disc, std::string("solar_disc"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeRun, elliptical_wind, std::string("elliptical_wind"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeRun, starburst, std::string("starburst"))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
