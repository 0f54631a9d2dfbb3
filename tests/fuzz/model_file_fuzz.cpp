// The model file: the input up to its first NUL byte is the model file m.tvl, every further
// NUL-separated piece one command-line argument after the model name (an override). The model
// is read as a run reads it (MAIN, overrides, composition, ANALY, the refusals), then the IMF
// section is set up against well-formed stellar tables, the time grid sized and the results
// header formed.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "galaxy/model_state.hpp"
#include "run/driver.hpp"
#include "run/model_file.hpp"
#include "run/output.hpp"
#include "run/program.hpp"
#include "stars/imf.hpp"

namespace {

using namespace tavolin;

constexpr std::size_t max_overrides = 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::write_bytes(fuzz::scratch_dir() + "lifetime.dat", tavolin::test::small_lifetime_table());
  fuzz::write_bytes(fuzz::scratch_dir() + "r.dat", tavolin::test::small_ejecta_table());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(fuzz::as_text(data, size));
  std::size_t end = input.find('\0');
  fuzz::write_bytes(fuzz::scratch_dir() + "m.tvl", input.substr(0, end));

  std::vector<std::string> args = {fuzz::scratch_dir() + "tavolin", fuzz::scratch_dir() + "m"};
  while (end != std::string::npos && args.size() < 2 + max_overrides) {
    const std::size_t next = input.find('\0', end + 1);
    args.push_back(input.substr(end + 1, next == std::string::npos ? next : next - end - 1));
    end = next;
  }
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  fuzz::run_input("", [&] {
    run::take_command_line(static_cast<int>(args.size()), argv.data());
    run::read_model();
    float imf_norm = 0;
    stars::IMF(3.0f, run::model_file_name(), &imf_norm);
    const galaxy::ModelState& s = galaxy::state();
    run::grid_size(s.par.t_fin, 0.99f * s.t_life_min);
    run::header_line_1(s.par.m_up);
    run::header_line_2(imf_norm);
  });
  return 0;
}
