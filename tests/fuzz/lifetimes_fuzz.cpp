// The lifetime table loader: the input is lifetime.dat. A table that loads is then asked for
// lifetimes, turn-off masses and slopes inside, at and beyond its grid. The remembered search
// positions only save time: every lookup is repeated with a fresh cursor and must give the same
// value (where the table allows it, see below), and the combined turn-off lookups must give
// exactly the values of flags 1 and 2.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "stars/lifetimes.hpp"

namespace {

using namespace tavolin;

constexpr float fixed_masses[] = {0.0f, 0.1f, 0.9f, 1.0f, 8.0f, 40.0f, 100.0f, 1.0e4f};
constexpr float fixed_ages[] = {0.0f, 1.0e-4f, 3.0e-3f, 0.04f, 1.0f, 10.0f, 1.0e3f};
constexpr float fixed_metallicities[] = {0.0f, 1.0e-4f, 0.004f, 0.02f, 0.05f, 1.0f};

// The fixed points, then the table's own grid points and the midpoints between them.
std::vector<float> probes(const float* fixed, std::size_t n, const std::vector<float>& grid) {
  std::vector<float> p(fixed, fixed + n);
  for (std::size_t k = 0; k < grid.size() && k < 64; ++k) {
    p.push_back(grid[k]);
    if (k + 1 < grid.size()) p.push_back(static_cast<float>(0.5 * (grid[k] + grid[k + 1])));
  }
  return p;
}

bool strictly_monotonic(std::span<const float> v) {
  if (v.size() < 2) return true;
  const bool ascending = v[1] > v[0];
  for (std::size_t k = 1; k < v.size(); ++k) {
    if (!(ascending ? v[k] > v[k - 1] : v[k] < v[k - 1])) return false;
  }
  return true;
}

void look_up(const stars::LifetimeTable& t) {
  const std::vector<float> zs =
      probes(fixed_metallicities, std::size(fixed_metallicities), t.z_life);
  const std::vector<float> ms = probes(fixed_masses, std::size(fixed_masses), t.m_life);
  std::vector<float> ages(fixed_ages, fixed_ages + std::size(fixed_ages));
  for (std::size_t k = 0; k < t.t_life.size() && k < 64; ++k) ages.push_back(t.t_life[k]);
  const auto [t_lo, t_hi] = std::minmax_element(t.t_life.begin(), t.t_life.end());

  // The turn-off lookups search each lifetime column as an axis: only over a strictly monotonic
  // one is the bracket unique, and so the value independent of where the search starts. The
  // loader refuses every other column; the mid-points of lifetimes a rounding apart may still
  // coincide.
  bool monotonic_columns = true;
  for (int j = 1; j <= t.n_z_life; ++j) {
    FUZZ_CHECK(strictly_monotonic(t.t_column(j)));
    monotonic_columns = monotonic_columns && strictly_monotonic(t.t_mid_column(j));
  }

  stars::LifeCursor warm;
  for (float z : zs) {
    for (float m : ms) {
      // Mass and metallicity are clamped to the table: the lifetime lies within its values.
      const float lifetime = stars::life(t, m, z, 0, warm);
      stars::LifeCursor fresh;
      FUZZ_CHECK(fuzz::same_float(lifetime, stars::life(t, m, z, 0, fresh)));
      FUZZ_CHECK(lifetime >= *t_lo && lifetime <= *t_hi);
    }
    for (float a : ages) {
      // The combined lookups from the same search positions as flags 1 and 2.
      stars::LifeCursor same = warm;
      stars::LifeCursor same_mass = warm;
      const float mass = stars::life(t, a, z, 1, warm);
      const float slope = stars::life(t, a, z, 2, warm);
      const stars::TurnOff off = stars::turn_off(t, a, z, same);
      FUZZ_CHECK(fuzz::same_float(off.mass, mass));
      FUZZ_CHECK(fuzz::same_float(off.slope, slope));
      FUZZ_CHECK(fuzz::same_float(stars::turn_off_mass(t, a, z, same_mass), mass));
      if (monotonic_columns) {
        stars::LifeCursor fresh;
        FUZZ_CHECK(fuzz::same_float(mass, stars::life(t, a, z, 1, fresh)));
        stars::LifeCursor fresh_slope;
        FUZZ_CHECK(fuzz::same_float(slope, stars::life(t, a, z, 2, fresh_slope)));
      }
    }
  }
  for (std::int32_t flag : {-1, 3}) {
    fuzz::expect_stop([&] { stars::life(t, 1.0f, 0.02f, flag, warm); },
                      "invalid flag in function life");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::scratch_dir() + "lifetime.dat";
  fuzz::write_bytes(path, fuzz::as_text(data, size));
  fuzz::run_input([&] { look_up(stars::load_lifetime_table(path)); });
  return 0;
}
