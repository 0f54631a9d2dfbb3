// The lifetime table loader: the input is lifetime.dat. A table that loads is then asked for
// lifetimes, turn-off masses and slopes inside, at and beyond its grid.
#include <cstdint>

#include "fuzz_support.hpp"
#include "stars/lifetimes.hpp"

namespace {

using namespace tavolin;

constexpr float masses[] = {0.0f, 0.1f, 0.9f, 1.0f, 8.0f, 40.0f, 100.0f, 1.0e4f};
constexpr float ages[] = {0.0f, 1.0e-4f, 3.0e-3f, 0.04f, 1.0f, 10.0f, 1.0e3f};
constexpr float metallicities[] = {0.0f, 1.0e-4f, 0.004f, 0.02f, 0.05f, 1.0f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_bytes(fuzz::scratch_dir() + "lifetime.dat", fuzz::as_text(data, size));
  fuzz::run_input("", [] {
    stars::life(1.0f, 0.02f);
    for (float z : metallicities) {
      for (float m : masses) stars::life(m, z, 0);
      for (float t : ages) {
        stars::life(t, z, 1);
        stars::life(t, z, 2);
      }
    }
  });
  return 0;
}
