#include "run/program.hpp"

#include <chrono>
#include <cstdio>
#include <new>

#include "numeric/stops.hpp"
#include "run/driver.hpp"
#include "run/text_forms.hpp"

namespace tavolin::run {

RunValues& run_values() {
  static RunValues values;
  return values;
}

std::string directory_part(const std::string& path) {
  const auto p = path.find_last_of("/\\");
  if (p == std::string::npos) return std::string();
  return path.substr(0, p + 1);
}

void take_command_line(int argc, const char* const* argv) {
  RunValues& rv = run_values();
  rv = RunValues{};
  std::string name = argc > 1 && argv[1] != nullptr ? argv[1] : "";
  if (name.empty() || name[0] == ' ') {
    console(" I need at least one argument to run!");
    console(" Usage: tavolin {model_name} [par=value]...");
    console(" Cheers!");
    numeric::plain_stop(numeric::exit_usage);
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  rv.model_name = name;
  for (int k = 2; k < argc; ++k) {
    const std::string arg = argv[k] != nullptr ? argv[k] : "";
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      console(FreeLine() << "Invalid argument in command line (missing =)");
      numeric::plain_stop(numeric::exit_failure);
    }
    rv.par_list.push_back(Override{arg.substr(0, eq), arg.substr(eq + 1)});
  }
  rv.prog_dir = directory_part(argc > 0 && argv[0] != nullptr ? argv[0] : "");
}

int main_program(int argc, const char* const* argv) {
  // Elapsed time from a monotonic clock: a run across midnight still reports its true length.
  const auto start = std::chrono::steady_clock::now();
  try {
    take_command_line(argc, argv);
    evolve();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    console(FreeLine() << "elapsed time (sec) = " << static_cast<float>(elapsed.count()));
    return numeric::exit_ok;
  } catch (const numeric::Stop& stop) {
    std::fflush(stdout);
    return stop.status();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("tavolin: out of memory\n", stderr);
    return numeric::exit_failure;
  }
}

}  // namespace tavolin::run
