#include "numeric/romberg.hpp"

#include <cmath>
#include <vector>

#include "numeric/counters.hpp"
#include "numeric/stops.hpp"
#include "run/text_forms.hpp"

namespace tavolin::numeric {

namespace {

constexpr int max_stages = 20;
constexpr int extrapolation_points = 5;

// Stage tables, kept between calls (every call rewrites what it reads).
float h_stage[max_stages + 2];
float s_stage[max_stages + 2];

// Abscissae and values of a stage: up to 2^18 points, on the heap, reused from call to call.
std::vector<float> stage_x;
std::vector<float> stage_f;

}  // namespace

void trap_stage(Integrand func, float a, float b, float& s, int stage) {
  if (stage == 1) {
    const float d = static_cast<float>((static_cast<double>(b) - a) * 0.5f);
    float ends[2] = {a, b};
    float values[2];
    func(ends, values, 2);
    s = static_cast<float>(((0.0 + values[0]) + values[1]) * d);
    return;
  }
  const int m = 1 << (stage - 2);
  const float delta = static_cast<float>((static_cast<double>(b) - a) / m);
  const float first = static_cast<float>(a + 0.5f * static_cast<double>(delta));
  if (stage_x.size() < static_cast<std::size_t>(m)) {
    stage_x.resize(static_cast<std::size_t>(m));
    stage_f.resize(static_cast<std::size_t>(m));
  }
  arith_seq(first, delta, m, stage_x.data());
  func(stage_x.data(), stage_f.data(), m);
  double sum = 0.0;
  for (int k = 0; k < m; ++k) sum += stage_f[static_cast<std::size_t>(k)];
  s = static_cast<float>((delta * sum + s) * 0.5f);
}

void poly_interp(const float* xs, const float* ys, int n, float x, float& y, float& dy) {
  float c[10];
  float d[10];
  int ns = 1;
  float dif = std::fabs(x - xs[0]);
  for (int i = 1; i <= n; ++i) {
    const float dift = std::fabs(x - xs[i - 1]);
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
    c[i - 1] = ys[i - 1];
    d[i - 1] = ys[i - 1];
  }
  y = ys[ns - 1];
  ns = ns - 1;
  dy = 0.0f;
  for (int m = 1; m <= n - 1; ++m) {
    for (int i = 1; i <= n - m; ++i) {
      const float ho = xs[i - 1] - x;
      const float hp = xs[i + m - 1] - x;
      const float w = c[i] - d[i - 1];
      const float den = ho - hp;
      const float r = w / den;
      d[i - 1] = hp * r;
      c[i - 1] = ho * r;
    }
    if (2 * ns < n - m) {
      dy = c[ns];
    } else {
      dy = d[ns - 1];
      ns = ns - 1;
    }
    y = y + dy;
  }
}

float qromb_eps(Integrand func, float a, float b, float eps) {
  Counters& count = counters();
  ++count.quadratures;
  h_stage[1] = 1.0f;
  float ss = 0.0f;
  float dss = 0.0f;
  for (int j = 1; j <= max_stages; ++j) {
    trap_stage(func, a, b, s_stage[j], j);
    if (j >= extrapolation_points) {
      const int first = j - extrapolation_points + 1;
      poly_interp(&h_stage[first], &s_stage[first], extrapolation_points, 0.0f, ss, dss);
      if (std::fabs(static_cast<double>(dss)) <= eps * std::fabs(static_cast<double>(ss))) {
        ++count.returned_at_stage[static_cast<std::size_t>(j)];
        return ss;
      }
    }
    s_stage[j + 1] = s_stage[j];
    h_stage[j + 1] = 0.25f * h_stage[j];
  }
  ++count.unconverged;
  run::console(run::FreeLine() << "qromb_eps: too many steps");
  return ss;
}

}  // namespace tavolin::numeric
