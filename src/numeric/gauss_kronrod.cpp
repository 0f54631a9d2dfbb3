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
  const std::size_t nk = static_cast<std::size_t>(count > 0 ? count : 0);
  PassStorage& pass = work.quadrature;
  pass.fit(nk, 2);
  bool* active = pass.active.get();
  float** values = pass.values.data();
  work.fit_values(nk, points);
  for (std::size_t k = 0; k < nk; ++k) values[k] = work.f[k].data();
  if (work.x.size() < points) work.x.resize(points);
  float* x = work.x.data();
  // The 15 points of [a, b] for the integrands `active`, each integrand's Kronrod value and
  // error estimate into rule[2k] and rule[2k + 1].
  double* rule = pass.wides.data();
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
    for (int k = 0; k < count; ++k) {
      if (!active[k]) continue;
      const float* f = values[k];
      double sk = wgk[7] * f[14];
      double sg = wg[3] * f[14];
      for (int j = 0; j < 7; ++j) {
        const double pair = static_cast<double>(f[2 * j]) + f[2 * j + 1];
        sk += wgk[j] * pair;
        if (j % 2 == 1) sg += wg[j / 2] * pair;
      }
      rule[2 * k] = sk * half;
      rule[2 * k + 1] = std::fabs(sk - sg) * std::fabs(half);
    }
  };
  // Every integrand keeps pieces of its own (in the workspace, reused from call to call), so
  // that its value does not depend on the others a pass takes with it: the cuts are evaluated
  // for all at once, each then refines its own.
  std::vector<std::vector<double>>& lists = work.pieces;
  if (lists.size() < static_cast<std::size_t>(count)) lists.resize(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    lists[static_cast<std::size_t>(k)].clear();
    active[k] = true;
  }
  const auto keep = [&](int k, float a, float b) {
    std::vector<double>& list = lists[static_cast<std::size_t>(k)];
    list.push_back(a);
    list.push_back(b);
    list.push_back(rule[2 * k]);
    list.push_back(rule[2 * k + 1]);
  };
  for (std::size_t p = 0; p + 1 < cuts.size(); ++p) {
    evaluate(cuts[p], cuts[p + 1]);
    for (int k = 0; k < count; ++k) keep(k, cuts[p], cuts[p + 1]);
  }
  // Too short to halve: a half would hold no 32-bit time inside it for its nodes.
  const auto halves = [](double a_wide, double b_wide) {
    const float a = static_cast<float>(a_wide), b = static_cast<float>(b_wide);
    const float m = static_cast<float>(0.5 * (static_cast<double>(a) + b));
    return m > std::nextafter(a, b) && m < std::nextafter(b, a);
  };
  // The halves that the integrands refine are shared: a half evaluated for one integrand is
  // evaluated for all those still to refine and kept, so that another that halves the same
  // piece finds its rule there. Each integrand's rule is the same however many are evaluated.
  std::vector<float>& halved = work.halved;
  std::vector<double>& halved_rules = work.halved_rules;
  halved.clear();
  halved_rules.clear();
  const auto half = [&](int k, float a, float b) {
    const std::size_t per = 2 * nk;
    for (std::size_t e = 0; e < halved.size(); e += 2) {
      if (halved[e] == a && halved[e + 1] == b) {
        const double* kept = halved_rules.data() + (e / 2) * per;
        rule[2 * k] = kept[2 * k];
        rule[2 * k + 1] = kept[2 * k + 1];
        return;
      }
    }
    for (int j = 0; j < count; ++j) active[j] = j >= k;
    evaluate(a, b);
    halved.push_back(a);
    halved.push_back(b);
    halved_rules.insert(halved_rules.end(), rule, rule + per);
  };
  int failed = 0;
  for (int k = 0; k < count; ++k) {
    std::vector<double>& list = lists[static_cast<std::size_t>(k)];
    double total = 0, error = 0, magnitude = 0;
    // The error of the pieces that cannot be halved: what 32-bit times resolve of the integrand
    // there (a bend or a jump met between two neighbouring times, or a turn-off mass that steps
    // with the spacing of the ages), which no refinement lowers.
    double stuck = 0;
    for (std::size_t p = 0; p < list.size(); p += 4) {
      total += list[p + 2];
      error += list[p + 3];
      magnitude += std::fabs(list[p + 2]);
      if (!halves(list[p], list[p + 1])) stuck += list[p + 3];
    }
    bool good = true;
    // Pieces of opposite signs that cancel leave an integral whose relative error 32-bit values
    // cannot bring below a few units in their last place of the pieces' own size: there is no
    // refining beyond that.
    const double floor = 1.0e-6 * magnitude;
    while (error > eps * std::fabs(total) && error > floor) {
      // With the pieces that cannot be halved over the tolerance alone, the others are refined
      // to a tenth of it, and no further: the integral cannot reach its tolerance.
      if (stuck > eps * std::fabs(total) && error - stuck <= 0.1 * eps * std::fabs(total)) {
        good = false;
        break;
      }
      // The piece of the largest error that can still be halved.
      std::size_t pick = list.size();
      double largest = -1;
      for (std::size_t p = 0; p < list.size(); p += 4) {
        if (!halves(list[p], list[p + 1])) continue;
        if (list[p + 3] > largest) {
          largest = list[p + 3];
          pick = p;
        }
      }
      if (pick == list.size() || !(largest > 0) ||
          static_cast<int>(list.size() / 4) >= max_pieces) {
        good = false;
        break;
      }
      const float a = static_cast<float>(list[pick]), b = static_cast<float>(list[pick + 1]);
      const float m = static_cast<float>(0.5 * (static_cast<double>(a) + b));
      total -= list[pick + 2];
      error -= list[pick + 3];
      half(k, a, m);
      list[pick] = a;
      list[pick + 1] = m;
      list[pick + 2] = rule[2 * k];
      list[pick + 3] = rule[2 * k + 1];
      total += rule[2 * k];
      error += rule[2 * k + 1];
      if (!halves(a, m)) stuck += rule[2 * k + 1];
      half(k, m, b);
      keep(k, m, b);
      total += rule[2 * k];
      error += rule[2 * k + 1];
      if (!halves(m, b)) stuck += rule[2 * k + 1];
    }
    result[k] = static_cast<float>(total);
    if (converged != nullptr) converged[k] = good;
    if (!good) ++failed;
  }
  if (failed > 0) ++work.counts.unconverged;
  return failed;
}

}  // namespace tavolin::numeric
