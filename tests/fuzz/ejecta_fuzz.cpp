// The ejecta table loader: the input is r.dat. A table that loads is then looked up for every
// component inside, at and beyond its masses.
#include <cstdint>

#include "fuzz_support.hpp"
#include "stars/ejecta.hpp"

namespace {

using namespace tavolin;

constexpr float masses[] = {0.0f, 0.8f, 1.0f, 6.5f, 8.0f, 40.0f, 100.0f, 1.0e4f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_bytes(fuzz::scratch_dir() + "r.dat", fuzz::as_text(data, size));
  fuzz::run_input("", [] {
    for (float m : masses) {
      for (int k = 1; k <= 3; ++k) stars::ejecta_frac(m, 0.02f, k);
    }
  });
  return 0;
}
