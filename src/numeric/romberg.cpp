/*
 * Integrates by refining a trapezoid sum stage by stage and extrapolating the latest five sums to
 * zero spacing until the estimated error is small enough. The single and the multiple quadrature
 * share the helpers for abscissae, stage values and extrapolation, which keeps their arithmetic
 * the same. Stages must run in order from 1, since each value is built from the one before.
 * Abscissae, integrand values and counters live in the caller's workspace.
 */
#include "numeric/romberg.hpp"

#include <cmath>
#include <vector>

#include "numeric/stops.hpp"

namespace tavolin::numeric {

namespace {

// Stage 20 alone adds 2^18 = 262144 points, which brings the total to 2^19 + 1 evaluations per
// integrand.
constexpr int max_stages = 20;
constexpr int extrapolation_points = 5;

// The abscissae of stage `stage` into x (2 for stage 1, 2^(stage-2) after), and the factor of the
// stage's trapezoid update: (b - a)/2 for stage 1, the spacing after.
int stage_abscissae(float a, float b, int stage, std::vector<float>& x, float& factor) {
  if (stage == 1) {
    if (x.size() < 2) x.resize(2);
    x[0] = a;
    x[1] = b;
    factor = static_cast<float>((static_cast<double>(b) - a) * 0.5f);
    return 2;
  }
  // The new points lie midway between the old ones, so no abscissa is evaluated twice. On [0, 8]
  // stage 2 adds 4, stage 3 adds 2 and 6, and stage 4 has m = 4, delta = 2 and first = 1, giving
  // 1, 3, 5, 7.
  const int m = 1 << (stage - 2);
  const float delta = static_cast<float>((static_cast<double>(b) - a) / m);
  const float first = static_cast<float>(a + 0.5f * static_cast<double>(delta));
  if (x.size() < static_cast<std::size_t>(m)) x.resize(static_cast<std::size_t>(m));
  arith_seq(first, delta, m, x.data());
  factor = delta;
  return m;
}

// The trapezoid value of the stage from its new values (and, after stage 1, the previous value).
float stage_value(int stage, float factor, const float* f, int n, float previous) {
  if (stage == 1) return static_cast<float>(((0.0 + f[0]) + f[1]) * factor);
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += f[k];
  // Averages the previous trapezoid value with the midpoint sum. For x^2 on [0, 8] stage 1 gives
  // (0 + 64) * 4 = 256, stage 2 (8 * 16 + 256) / 2 = 192 and stage 3 (4 * 40 + 192) / 2 = 176.
  return static_cast<float>((factor * sum + previous) * 0.5f);
}

// The extrapolation of stages j-4..j to zero step; true when it has converged.
bool extrapolate(const float* h, const float* s, int j, float eps, float& ss) {
  const int first = j - extrapolation_points + 1;
  float dss = 0.0f;
  poly_interp(&h[first], &s[first], extrapolation_points, 0.0f, ss, dss);
  // With <= an integrand that is zero everywhere converges at stage 5, where both sides are 0. A
  // NaN compares false, so such an integrand runs through all stages.
  return std::fabs(static_cast<double>(dss)) <= eps * std::fabs(static_cast<double>(ss));
}

void count_return(Counters& count, int stage) {
  ++count.returned_at_stage[static_cast<std::size_t>(stage)];
}

}  // namespace

void trap_stage(Integrand func, float a, float b, float& s, int stage, Workspace& buf) {
  float factor = 0.0f;
  const int n = stage_abscissae(a, b, stage, buf.x, factor);
  if (buf.f[0].size() < static_cast<std::size_t>(n)) buf.f[0].resize(static_cast<std::size_t>(n));
  func(buf.x.data(), buf.f[0].data(), n);
  s = stage_value(stage, factor, buf.f[0].data(), n, s);
}

// Starts from the ys whose abscissa is nearest to x and adds one correction per level of Neville's
// scheme. With xs = 1, 0.25 and ys = 256, 192 at x = 0, the correction is (192 - 256) / 3 and y
// becomes 170.67, the integral of x^2 on [0, 8]. The xs must be distinct, as den is the difference
// of two of them.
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
      // c[i] still belongs to the previous level here, because the pass has overwritten c only up
      // to i - 2; i must therefore run upwards.
      const float w = c[i] - d[i - 1];
      const float den = ho - hp;
      const float r = w / den;
      d[i - 1] = hp * r;
      c[i - 1] = ho * r;
    }
    // ns tracks the path through the table that stays closest to the centre. In the extrapolation
    // to 0 the last point is the nearest, so d is chosen at every level.
    if (2 * ns < n - m) {
      dy = c[ns];
    } else {
      dy = d[ns - 1];
      ns = ns - 1;
    }
    y = y + dy;
  }
}

float qromb_eps_quiet(Integrand func, float a, float b, float eps, Workspace& work,
                      bool& converged) {
  Counters& count = work.counts;
  ++count.quadratures;
  // Step measures h(j) (a quarter of the one before) and trapezoid sums s(j) of the stages.
  float h[max_stages + 2];
  // Indexed from 1, and stage 20 still writes element 21, hence the two extra places.
  float s[max_stages + 2];
  h[1] = 1.0f;
  float ss = 0.0f;
  converged = true;
  for (int j = 1; j <= max_stages; ++j) {
    trap_stage(func, a, b, s[j], j, work);
    if (j >= extrapolation_points && extrapolate(h, s, j, eps, ss)) {
      count_return(count, j);
      return ss;
    }
    // trap_stage reads the previous value from the element it is about to overwrite, so the next
    // one is seeded here.
    s[j + 1] = s[j];
    // The measure follows the square of the spacing, as the trapezoid error of a smooth integrand
    // is a series in even powers of it.
    h[j + 1] = 0.25f * h[j];
  }
  ++count.unconverged;
  converged = false;
  return ss;
}

float qromb_eps(Integrand func, float a, float b, float eps, Workspace& work, LineSink* warnings) {
  bool converged = true;
  const float ss = qromb_eps_quiet(func, a, b, eps, work, converged);
  if (!converged && warnings != nullptr) warnings->line(unconverged_warning);
  return ss;
}

int qromb_eps_multi(MultiIntegrand func, int count, float a, float b, float eps, float* result,
                    Workspace& buf, bool* converged) {
  Counters& counted = buf.counts;
  counted.quadratures += static_cast<std::uint64_t>(count);
  constexpr std::size_t row = max_stages + 2;
  const std::size_t nk = static_cast<std::size_t>(count > 0 ? count : 0);
  PassStorage& pass = buf.quadrature;
  pass.fit(nk, row + 1);
  float h[row];
  // Per integrand its trapezoid sums s(j) and its last extrapolation.
  float* s = pass.reals.data();
  // The sums occupy nk rows of 22, followed by one extrapolation per integrand; for three
  // integrands ss begins at element 66.
  float* ss = s + nk * row;
  bool* active = pass.active.get();
  float** values = pass.values.data();
  for (std::size_t k = 0; k < nk; ++k) {
    active[k] = true;
    ss[k] = 0.0f;
  }
  int left = count;
  h[1] = 1.0f;
  for (int j = 1; j <= max_stages && left > 0; ++j) {
    float factor = 0.0f;
    const int n = stage_abscissae(a, b, j, buf.x, factor);
    buf.fit_values(nk, static_cast<std::size_t>(n));
    // Fetched again at each stage, after fit_values, since a vector that grows may move its data.
    for (std::size_t k = 0; k < nk; ++k) values[k] = buf.f[k].data();
    func(buf.x.data(), n, active, values);
    for (std::size_t k = 0; k < nk; ++k) {
      if (!active[k]) continue;
      float* sk = s + k * row;
      sk[j] = stage_value(j, factor, values[k], n, sk[j]);
      if (j >= extrapolation_points && extrapolate(h, sk, j, eps, ss[k])) {
        count_return(counted, j);
        result[k] = ss[k];
        active[k] = false;
        --left;
        continue;
      }
      sk[j + 1] = sk[j];
    }
    h[j + 1] = 0.25f * h[j];
  }
  for (std::size_t k = 0; k < nk; ++k) {
    // Converged integrands got their result at their own stage; the rest receive their last
    // extrapolation.
    if (active[k]) result[k] = ss[k];
    if (converged != nullptr) converged[k] = !active[k];
  }
  counted.unconverged += static_cast<std::uint64_t>(left);
  return left;
}

}  // namespace tavolin::numeric
