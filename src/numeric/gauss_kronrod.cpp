#include "numeric/gauss_kronrod.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavolin::numeric {

namespace {

// The Kronrod nodes on [0, 1) (and their mirror images), with the weights of the 15-point
// Kronrod rule and of the 7-point Gauss rule, whose nodes are those of odd index and 0.
constexpr double xgk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                           0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                           0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                           0.207784955007898467600689403773245, 0.0};
constexpr double wgk[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double wg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                          0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

constexpr int points = 15;

}  // namespace

int gauss_kronrod_multi(MultiIntegrand func, int count, std::span<const float> cuts, float eps,
                        float* result, Workspace& work, bool* converged, int max_pieces) {
  ++work.counts.quadratures;
  bool active[max_multi_integrands];
  float* values[max_multi_integrands];
  for (int k = 0; k < count; ++k) {
    active[k] = true;
    auto& f = work.f[static_cast<std::size_t>(k)];
    if (f.size() < points) f.resize(points);
    values[k] = f.data();
  }
  if (work.x.size() < points) work.x.resize(points);
  float* x = work.x.data();
  // Every piece: its ends, and for every integrand its Kronrod value and error. The pieces live
  // in the workspace, reused from call to call.
  std::vector<double>& store = work.pieces;
  const std::size_t stride = 2 + 2 * static_cast<std::size_t>(count);
  store.clear();
  double total[max_multi_integrands] = {};
  double error[max_multi_integrands] = {};
  const auto evaluate = [&](float a, float b) {
    const double half = 0.5 * (static_cast<double>(b) - a);
    const double mid = 0.5 * (static_cast<double>(a) + b);
    // Rounded to 32 bits, the outer nodes of a piece shorter than some hundred spacings of
    // 32-bit times fall onto its ends, and a cut at a jump of the integrand is the last time
    // before the jump or the first after it: the nodes are kept to the times strictly inside the
    // piece, so that each piece sees the integrand of its own side of a cut.
    const float first = std::nextafter(a, b), last = std::nextafter(b, a);
    const auto node = [&](double v) {
      const float p = static_cast<float>(v);
      return first <= last ? std::min(std::max(p, first), last) : p;
    };
    for (int j = 0; j < 7; ++j) {
      x[2 * j] = node(mid - half * xgk[j]);
      x[2 * j + 1] = node(mid + half * xgk[j]);
    }
    x[14] = node(mid);
    func(x, points, active, values);
    store.push_back(a);
    store.push_back(b);
    for (int k = 0; k < count; ++k) {
      const float* f = values[k];
      double sk = wgk[7] * f[14];
      double sg = wg[3] * f[14];
      for (int j = 0; j < 7; ++j) {
        const double pair = static_cast<double>(f[2 * j]) + f[2 * j + 1];
        sk += wgk[j] * pair;
        if (j % 2 == 1) sg += wg[j / 2] * pair;
      }
      const double kronrod = sk * half;
      const double err = std::fabs(sk - sg) * std::fabs(half);
      store.push_back(kronrod);
      store.push_back(err);
      total[k] += kronrod;
      error[k] += err;
    }
  };
  for (std::size_t p = 0; p + 1 < cuts.size(); ++p) evaluate(cuts[p], cuts[p + 1]);
  // The integrand farthest from its tolerance, and the piece of its largest error, until all
  // are within theirs.
  const auto worst = [&]() {
    int k_worst = -1;
    double ratio_worst = 1.0;
    for (int k = 0; k < count; ++k) {
      const double allowed = eps * std::fabs(total[k]);
      const double ratio = allowed > 0 ? error[k] / allowed : (error[k] > 0 ? 1e300 : 0.0);
      if (ratio > ratio_worst) {
        ratio_worst = ratio;
        k_worst = k;
      }
    }
    return k_worst;
  };
  bool exhausted = false;
  for (int k = worst(); k >= 0; k = worst()) {
    const std::size_t n = store.size() / stride;
    if (static_cast<int>(n) >= max_pieces) {
      exhausted = true;
      break;
    }
    std::size_t pick = n;
    double largest = -1;
    for (std::size_t p = 0; p < n; ++p) {
      const double* piece = store.data() + p * stride;
      const float a = static_cast<float>(piece[0]), b = static_cast<float>(piece[1]);
      const float m = static_cast<float>(0.5 * (static_cast<double>(a) + b));
      // Too short to halve: a half would hold no 32-bit time inside it for its nodes.
      if (!(m > std::nextafter(a, b) && m < std::nextafter(b, a))) continue;
      const double err = piece[2 + 2 * static_cast<std::size_t>(k) + 1];
      if (err > largest) {
        largest = err;
        pick = p;
      }
    }
    if (pick == n || largest <= 0) {
      exhausted = true;
      break;
    }
    double* piece = store.data() + pick * stride;
    const float a = static_cast<float>(piece[0]), b = static_cast<float>(piece[1]);
    const float m = static_cast<float>(0.5 * (static_cast<double>(a) + b));
    for (int j = 0; j < count; ++j) {
      total[j] -= piece[2 + 2 * j];
      error[j] -= piece[2 + 2 * j + 1];
    }
    // The piece gives way to its two halves: the first in its place, the second at the end.
    evaluate(a, m);
    std::copy(store.end() - static_cast<std::ptrdiff_t>(stride), store.end(),
              store.begin() + static_cast<std::ptrdiff_t>(pick * stride));
    store.resize(store.size() - stride);
    evaluate(m, b);
  }
  int failed = 0;
  for (int k = 0; k < count; ++k) {
    result[k] = static_cast<float>(total[k]);
    const bool good = !exhausted || error[k] <= eps * std::fabs(total[k]);
    if (converged != nullptr) converged[k] = good;
    if (!good) ++failed;
  }
  if (failed > 0) ++work.counts.unconverged;
  return failed;
}

}  // namespace tavolin::numeric
