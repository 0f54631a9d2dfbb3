// Whole runs of the example models through the public interface, timed, with the work they
// took: integrand points per integrand, quadratures (and the stage they returned at), derivative
// calls and accepted integrator steps. Each model runs on one thread and on several, the solar
// disc also following O, Mg and Fe. The stellar data and the model are read once per benchmark;
// each iteration is one tavolin::run, with its console and results text formed and dropped.
// Build with -DTAVOLIN_BENCH=ON; run bench/whole_run_bench.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tavolin/tavolin.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A sink that keeps only the count of what it was given, so that the text is formed as for a
// file but not written anywhere.
class CountingSink final : public tavolin::Sink {
 public:
  void write(std::string_view lines) override { bytes += lines.size(); }
  std::size_t bytes = 0;
};

void WholeRun(benchmark::State& state, const std::string& example, int threads,
              const std::vector<std::string>& elements) {
  const fs::path source(TAVOLIN_SOURCE_DIR);
  std::shared_ptr<const tavolin::StellarData> data;
  std::unique_ptr<tavolin::Model> model;
  try {
    data = tavolin::StellarData::load(source / "data");
    model = std::make_unique<tavolin::Model>(
        tavolin::Model::read(source / "examples" / (example + ".tvl")));
  } catch (const tavolin::Error& e) {
    state.SkipWithError(e.what());
    return;
  }

  tavolin::Counters work;
  double seconds = 0;
  for (auto _ : state) {
    CountingSink console;
    CountingSink results;
    tavolin::RunOptions options;
    options.threads = threads;
    options.console = &console;
    options.results = &results;
    // The elements' file is formed as well, as the program writes it.
    CountingSink element_lines;
    options.elements = elements;
    if (!elements.empty()) options.elements_file = &element_lines;
    const auto start = std::chrono::steady_clock::now();
    try {
      const tavolin::Result r = tavolin::run(*model, *data, options);
      work = r.counters;
    } catch (const tavolin::Error& e) {
      state.SkipWithError(e.what());
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(results.bytes + console.bytes);
  }

  const double points =
      static_cast<double>(work.mstar_points + work.snr_points + work.ejecta_points);
  state.counters["threads"] = threads;
  state.counters["elements"] = static_cast<double>(elements.size());
  state.counters["mstar_points"] = static_cast<double>(work.mstar_points);
  state.counters["snr_points"] = static_cast<double>(work.snr_points);
  state.counters["ejecta_points"] = static_cast<double>(work.ejecta_points);
  state.counters["ejecta_passes"] = static_cast<double>(work.ejecta_passes);
  state.counters["quadratures"] = static_cast<double>(work.quadratures);
  state.counters["unconverged"] = static_cast<double>(work.unconverged);
  state.counters["derivs_calls"] = static_cast<double>(work.derivative_calls);
  state.counters["ode_steps"] = static_cast<double>(work.ode_steps);
  state.counters["ns_per_point"] =
      seconds * 1e9 / (points * static_cast<double>(state.iterations()));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kB"] = static_cast<double>(usage.ru_maxrss);
  for (std::size_t s = 5; s < work.returned_at_stage.size(); ++s) {
    if (work.returned_at_stage[s] != 0) {
      state.counters["stage" + std::to_string(s)] = static_cast<double>(work.returned_at_stage[s]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // One thread, and several: the run's own thread and workers that take the living-stars and
  // supernova integrals off it. The solar disc once more following O, Mg and Fe: the cost of
  // the elements is the ratio of its times to those of the disc alone.
  const std::vector<std::string> none, elements = {"O", "Mg", "Fe"};
  for (const char* example : {"solar_disc", "elliptical_wind", "starburst", "solar_disc+OMgFe"}) {
    const std::string name(example);
    const bool with = name.ends_with("+OMgFe");
    for (int threads : {1, 2, 3, 6}) {
      benchmark::RegisterBenchmark(
          ("WholeRun/" + name + "/threads:" + std::to_string(threads)).c_str(), WholeRun,
          with ? name.substr(0, name.find('+')) : name, threads, with ? elements : none)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
