#include "numeric/gauss_kronrod.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tavolin::numeric {

namespace {

// The Kronrod nodes on [0, 1) (and their mirror images), with the weights of the Kronrod rule
// and of the embedded Gauss rule, whose nodes are those of odd index and 0: 15 points around 7,
// and 7 around 3.
struct Rule {
  int half;  // nodes on either side of the middle
  double xgk[8];
  double wgk[8];
  double wg[4];
  int points() const { return 2 * half + 1; }
};
constexpr Rule rule15{7,
                      {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                       0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                       0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                       0.207784955007898467600689403773245, 0.0},
                      {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                       0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                       0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                       0.204432940075298892414161999234649, 0.209482141084727828012999174891714},
                      {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                       0.381830050505118944950369775488975, 0.417959183673469387755102040816327}};
constexpr Rule rule7{3,
                     {0.960491268708020283423507092629080, 0.774596669241483377035853079956480,
                      0.434243749346802558002071502844628, 0.0},
                     {0.104656226026467265193823857192073, 0.268488089868333440728569280666710,
                      0.401397414775962222905051818618432, 0.450916538658474142345110087045571},
                     {0.555555555555555555555555555555556, 0.888888888888888888888888888888889}};

constexpr int most_points = 15;

// std::nextafter(a, b) of finite nonzero a without the library call: the neighbouring 32-bit
// value is the next bit pattern, up or down as the magnitude grows or shrinks.
inline float next_toward(float a, float b) {
  if (a == b || a == 0.0f || !std::isfinite(a) || std::isnan(b)) return std::nextafter(a, b);
  std::uint32_t bits = std::bit_cast<std::uint32_t>(a);
  bits = (b > a) == (a > 0.0f) ? bits + 1 : bits - 1;
  return std::bit_cast<float>(bits);
}

}  // namespace

int gauss_kronrod_multi(MultiIntegrand func, int count, std::span<const float> cuts, float eps,
                        float* result, Workspace& work, bool* converged, KronrodPoints points,
                        int max_pieces) {
  const Rule& rule_asked = points == KronrodPoints::seven ? rule7 : rule15;
  ++work.counts.quadratures;
  const std::size_t nk = static_cast<std::size_t>(count > 0 ? count : 0);
  PassStorage& pass = work.quadrature;
  pass.fit(nk, 2);
  bool* active = pass.active.get();
  float** values = pass.values.data();
  work.fit_values(nk, most_points);
  for (std::size_t k = 0; k < nk; ++k) values[k] = work.f[k].data();
  if (work.x.size() < most_points) work.x.resize(most_points);
  float* x = work.x.data();
  // The points of [a, b] for the integrands `active`, each integrand's Kronrod value and
  // error estimate into rule[2k] and rule[2k + 1].
  double* rule = pass.wides.data();
  // Too short to halve: a half would hold no 32-bit time inside it for its nodes.
  const auto halves = [](float a, float b) {
    const float m = static_cast<float>(0.5 * (static_cast<double>(a) + b));
    return m > next_toward(a, b) && m < next_toward(b, a);
  };
  const auto evaluate = [&](float a, float b) {
    // A piece too short to halve is where the error of a rule stays as it is: there the 7-point
    // rule gives way to the 15-point one, whose estimate is the closer.
    const Rule& r = rule_asked.half < rule15.half && !halves(a, b) ? rule15 : rule_asked;
    const int n_points = r.points();
    const double half = 0.5 * (static_cast<double>(b) - a);
    const double mid = 0.5 * (static_cast<double>(a) + b);
    // Rounded to 32 bits, the outer nodes of a piece shorter than some hundred spacings of
    // 32-bit times fall onto its ends, and a cut at a jump of the integrand is the last time
    // before the jump or the first after it: the nodes are kept to the times strictly inside the
    // piece, so that each piece sees the integrand of its own side of a cut.
    const float first = next_toward(a, b), last = next_toward(b, a);
    const auto node = [&](double v) {
      const float p = static_cast<float>(v);
      return first <= last ? std::min(std::max(p, first), last) : p;
    };
    const int h = r.half;
    for (int j = 0; j < h; ++j) {
      x[2 * j] = node(mid - half * r.xgk[j]);
      x[2 * j + 1] = node(mid + half * r.xgk[j]);
    }
    x[2 * h] = node(mid);
    func(x, n_points, active, values);
    for (int k = 0; k < count; ++k) {
      if (!active[k]) continue;
      const float* f = values[k];
      double sk = r.wgk[h] * f[2 * h];
      double sg = r.wg[h / 2] * f[2 * h];
      for (int j = 0; j < h; ++j) {
        const double pair = static_cast<double>(f[2 * j]) + f[2 * j + 1];
        sk += r.wgk[j] * pair;
        if (j % 2 == 1) sg += r.wg[j / 2] * pair;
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
  // A piece is its ends, its rule's value and error, and whether it can be halved (1 or 0).
  constexpr std::size_t stride = 5;
  const auto keep = [&](int k, float a, float b) {
    std::vector<double>& list = lists[static_cast<std::size_t>(k)];
    list.push_back(a);
    list.push_back(b);
    list.push_back(rule[2 * k]);
    list.push_back(rule[2 * k + 1]);
    list.push_back(halves(a, b) ? 1.0 : 0.0);
  };
  for (std::size_t p = 0; p + 1 < cuts.size(); ++p) {
    evaluate(cuts[p], cuts[p + 1]);
    for (int k = 0; k < count; ++k) keep(k, cuts[p], cuts[p + 1]);
  }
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
    for (std::size_t p = 0; p < list.size(); p += stride) {
      total += list[p + 2];
      error += list[p + 3];
      magnitude += std::fabs(list[p + 2]);
      if (list[p + 4] == 0) stuck += list[p + 3];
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
      for (std::size_t p = 0; p < list.size(); p += stride) {
        if (list[p + 4] == 0) continue;
        if (list[p + 3] > largest) {
          largest = list[p + 3];
          pick = p;
        }
      }
      if (pick == list.size() || !(largest > 0) ||
          static_cast<int>(list.size() / stride) >= max_pieces) {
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
      list[pick + 4] = halves(a, m) ? 1.0 : 0.0;
      total += rule[2 * k];
      error += rule[2 * k + 1];
      if (list[pick + 4] == 0) stuck += rule[2 * k + 1];
      half(k, m, b);
      keep(k, m, b);
      total += rule[2 * k];
      error += rule[2 * k + 1];
      if (list.back() == 0) stuck += rule[2 * k + 1];
    }
    result[k] = static_cast<float>(total);
    if (converged != nullptr) converged[k] = good;
    if (!good) ++failed;
  }
  if (failed > 0) ++work.counts.unconverged;
  return failed;
}

}  // namespace tavolin::numeric
