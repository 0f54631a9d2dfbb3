// Two models run at once in two threads of one process, on one set of stellar data: the solar
// disc as it is and with twice the star formation efficiency. Prints the present-day gas
// metallicity and gas fraction of each, and writes each results file as the program would.
//
//   two_models <directory holding solar_disc.tvl> [output directory]
#include <tavolin/tavolin.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: two_models <directory of the example models> [output dir]\n");
    return 2;
  }
  const std::filesystem::path models = argv[1];
  const std::filesystem::path out = argc > 2 ? argv[2] : ".";
  try {
    // The tables installed with the library, loaded once and shared by both runs.
    const auto data = tavolin::StellarData::load();
    const tavolin::Model disc = tavolin::Model::read(models / "solar_disc.tvl");
    const std::vector<std::string> faster = {"nu_sch=1.6"};
    const tavolin::Model efficient = disc.with(faster);

    tavolin::Result results[2];
    std::exception_ptr errors[2];
    const tavolin::Model* runs[2] = {&disc, &efficient};
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k) {
      threads.emplace_back([&, k] {
        try {
          results[k] = tavolin::run(*runs[k], *data);
        } catch (...) {
          errors[k] = std::current_exception();
        }
      });
    }
    for (auto& t : threads) t.join();
    for (auto& e : errors) {
      if (e) std::rethrow_exception(e);
    }

    const char* names[2] = {"solar_disc", "solar_disc_fast"};
    for (int k = 0; k < 2; ++k) {
      const tavolin::History& h = results[k].history;
      const float gas = h.mgas.back();
      const float total = h.mtot.back();
      std::printf("%-16s t = %6.3f Gyr  Z = %.6f  gas fraction = %.4f  records = %zu\n", names[k],
                  h.t.back(), h.zeta.back(), gas / total, results[k].records.size());
      std::ofstream file(out / (std::string(names[k]) + ".sf"));
      tavolin::write_results(results[k], file);
    }
    return 0;
  } catch (const tavolin::Error& e) {
    std::fprintf(stderr, "two_models: %s\n", e.what());
    return 1;
  }
}
