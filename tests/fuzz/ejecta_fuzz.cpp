// The ejecta table loader: the input is r.dat. A table that loads is then looked up for every
// component inside, at and beyond its masses. The remembered row only saves time: every lookup
// is repeated with a fresh cursor and must give the same value, and the fractions of all three
// components at once must be exactly those of one component at a time.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "stars/ejecta.hpp"

namespace {

using namespace tavolin;

constexpr float fixed_masses[] = {0.0f, 0.8f, 1.0f, 6.5f, 8.0f, 40.0f, 100.0f, 1.0e4f};

void look_up(const stars::EjectaTable& t) {
  const auto& rows = t.column[0];
  std::vector<float> masses(std::begin(fixed_masses), std::end(fixed_masses));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    masses.push_back(rows[k]);
    if (k + 1 < rows.size()) masses.push_back(static_cast<float>(0.5 * (rows[k] + rows[k + 1])));
  }
  const auto [m_lo, m_hi] = std::minmax_element(rows.begin(), rows.end());

  stars::EjectaCursor warm;
  stars::EjectaCursor warm_all;
  for (float m : masses) {
    float all[4] = {0, 0, 0, 0};
    stars::ejecta_fractions(t, m, all, warm_all);
    for (int k = 1; k <= 3; ++k) {
      const float f = stars::ejecta_frac(t, m, 0.02f, k, warm);
      stars::EjectaCursor fresh;
      FUZZ_CHECK(fuzz::same_float(f, stars::ejecta_frac(t, m, 0.02f, k, fresh)));
      FUZZ_CHECK(fuzz::same_float(f, all[k]));
      // Between rows the line joins two fractions of [0, 1].
      if (m >= *m_lo && m <= *m_hi) FUZZ_CHECK(f >= 0.0f && f <= 1.0f);
    }
  }
  for (std::int32_t k : {0, 4}) {
    fuzz::expect_stop([&] { stars::ejecta_frac(t, 10.0f, 0.02f, k, warm); },
                      "invalid component in function ejecta_frac");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::scratch_dir() + "r.dat";
  fuzz::write_bytes(path, fuzz::as_text(data, size));
  fuzz::run_input([&] { look_up(stars::load_ejecta_table(path)); });
  return 0;
}
