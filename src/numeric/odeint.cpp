/*
 * Carries a system of equations from x1 to x2 in steps whose length follows the measured error.
 * For each step odeint evaluates the derivatives, builds the error scale, shortens a step that
 * would pass x2 and calls the stepper. rkqs serves as that stepper: it tries a step with rkck,
 * retries from the same point with a smaller one while the error is too large, and proposes the
 * next length. All three work in the vectors of one OdeWork, so a derivative routine must not
 * start another integration on the same one.
 */
#include "numeric/odeint.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/stops.hpp"

namespace tavolin::numeric {

namespace {

// The Cash-Karp tableau, each coefficient rounded to 32 bits.
constexpr float a2 = 0.2f, a3 = 0.3f, a4 = 0.6f, a5 = 1.0f, a6 = 0.875f;
constexpr float b21 = 0.2f;
constexpr float b31 = 3.0f / 40.0f, b32 = 9.0f / 40.0f;
constexpr float b41 = 0.3f, b42 = -0.9f, b43 = 1.2f;
constexpr float b51 = -11.0f / 54.0f, b52 = 2.5f, b53 = -70.0f / 27.0f, b54 = 35.0f / 27.0f;
constexpr float b61 = 1631.0f / 55296.0f, b62 = 175.0f / 512.0f, b63 = 575.0f / 13824.0f,
                b64 = 44275.0f / 110592.0f, b65 = 253.0f / 4096.0f;
constexpr float c1 = 37.0f / 378.0f, c3 = 250.0f / 621.0f, c4 = 125.0f / 594.0f,
                c6 = 512.0f / 1771.0f;
// Error weights: fifth-order minus fourth-order weights, the difference taken in 32 bits.
constexpr float dc1 = c1 - 2825.0f / 27648.0f, dc3 = c3 - 18575.0f / 48384.0f,
                dc4 = c4 - 13525.0f / 55296.0f, dc5 = -277.0f / 14336.0f, dc6 = c6 - 0.25f;

constexpr int max_steps = 10000;
constexpr float safety = 0.9f;
// The growth and shrink exponents apply to the error ratio errmax, with the safety factor in
// front. A refused step with errmax = 16 is retried at 0.9 * 16^-0.25 = 0.45 of its length; an
// accepted one with errmax = 1/32 is followed by one 0.9 * 2 = 1.8 times as long.
constexpr float p_grow = -0.2f;
constexpr float p_shrink = -0.25f;
// The errmax at which 0.9 * errmax^-0.2 reaches 5, that is (5/0.9)^-5. It has to change together
// with safety, p_grow or the factor 5 in rkqs, or the proposed step jumps at the threshold.
constexpr float err_con = 1.89e-4f;

// Sets the exact size, not just a sufficient one: rkqs copies the whole of ytry into y, so a
// vector left longer by a larger system would write past the end of y.
void fit(std::vector<float>& v, std::size_t n) {
  if (v.size() != n) v.resize(n);
}

}  // namespace

void rkck(std::span<const float> y, std::span<const float> dydx, float x, float h,
          std::span<float> yout, std::span<float> yerr, Derivs derivs, OdeWork& w) {
  const std::size_t n = static_cast<std::size_t>(
      assert_eq4(static_cast<int>(y.size()), static_cast<int>(dydx.size()),
                 static_cast<int>(yout.size()), static_cast<int>(yerr.size()), "rkck"));
  for (auto* v : {&w.ak2, &w.ak3, &w.ak4, &w.ak5, &w.ak6, &w.ytemp}) fit(*v, n);
  // The double copy of h keeps the products below in double, including those that form the stage
  // abscissae.
  const double hd = h;
  const auto& k1 = dydx;
  const auto& k2 = w.ak2;
  const auto& k3 = w.ak3;
  const auto& k4 = w.ak4;
  const auto& k5 = w.ak5;
  const auto& k6 = w.ak6;
  auto& yt = w.ytemp;
  // Every weighted sum is formed in double and rounded once where it is stored.
  using D = double;
  for (std::size_t i = 0; i < n; ++i) yt[i] = static_cast<float>(y[i] + hd * (D(b21) * k1[i]));
  derivs(static_cast<float>(x + D(a2) * hd), yt, w.ak2);
  for (std::size_t i = 0; i < n; ++i) {
    yt[i] = static_cast<float>(y[i] + hd * (D(b31) * k1[i] + D(b32) * k2[i]));
  }
  derivs(static_cast<float>(x + D(a3) * hd), yt, w.ak3);
  for (std::size_t i = 0; i < n; ++i) {
    yt[i] = static_cast<float>(y[i] + hd * (D(b41) * k1[i] + D(b42) * k2[i] + D(b43) * k3[i]));
  }
  derivs(static_cast<float>(x + D(a4) * hd), yt, w.ak4);
  for (std::size_t i = 0; i < n; ++i) {
    yt[i] = static_cast<float>(
        y[i] + hd * (D(b51) * k1[i] + D(b52) * k2[i] + D(b53) * k3[i] + D(b54) * k4[i]));
  }
  derivs(static_cast<float>(x + D(a5) * hd), yt, w.ak5);
  for (std::size_t i = 0; i < n; ++i) {
    yt[i] = static_cast<float>(y[i] + hd * (D(b61) * k1[i] + D(b62) * k2[i] + D(b63) * k3[i] +
                                            D(b64) * k4[i] + D(b65) * k5[i]));
  }
  derivs(static_cast<float>(x + D(a6) * hd), yt, w.ak6);
  for (std::size_t i = 0; i < n; ++i) {
    // k2 has no weight in the result or the error, and k5 enters the error alone. yout is written
    // only after the last derivs call, and yerr still reads dydx afterwards, so yout must not
    // overlap dydx.
    yout[i] = static_cast<float>(
        y[i] + hd * (D(c1) * k1[i] + D(c3) * k3[i] + D(c4) * k4[i] + D(c6) * k6[i]));
  }
  for (std::size_t i = 0; i < n; ++i) {
    yerr[i] = static_cast<float>(
        hd * (D(dc1) * k1[i] + D(dc3) * k3[i] + D(dc4) * k4[i] + D(dc5) * k5[i] + D(dc6) * k6[i]));
  }
}

void rkqs(std::span<float> y, std::span<const float> dydx, float& x, float htry, float eps,
          std::span<const float> yscal, float& hdid, float& hnext, Derivs derivs, OdeWork& w) {
  const std::size_t n =
      static_cast<std::size_t>(assert_eq3(static_cast<int>(y.size()), static_cast<int>(dydx.size()),
                                          static_cast<int>(yscal.size()), "rkqs"));
  fit(w.yerr, n);
  fit(w.ytry, n);
  float h = htry;
  float errmax;
  for (;;) {
    // x, y and dydx stay unchanged until a step is accepted, so a retry needs no new derivative at
    // the start point and costs the five evaluations inside rkck.
    rkck(y, dydx, x, h, w.ytry, w.yerr, derivs, w);
    // The largest error ratio; a NaN ratio makes it NaN, so that the step is refused.
    double largest = 0.0;
    // The min keeps the unsigned subtraction from wrapping when carried exceeds n. With n = 6 and
    // carried = 2 the first four components are checked; if none is left, errmax is 0 and the step
    // is accepted at once.
    const std::size_t checked = n - std::min(w.carried, n);
    for (std::size_t i = 0; i < checked; ++i) {
      const double ratio = std::fabs(static_cast<double>(w.yerr[i]) / yscal[i]);
      if (ratio > largest || std::isnan(ratio)) largest = ratio;
      if (std::isnan(largest)) break;
    }
    errmax = static_cast<float>(largest / eps);
    if (errmax <= 1.0f) break;
    const float shrunk = safety * h;
    const float htemp =
        static_cast<float>(shrunk * std::pow(static_cast<double>(errmax), p_shrink));
    // fmax: a NaN htemp yields a tenth of the step.
    const double size =
        std::fmax(std::fabs(static_cast<double>(htemp)), 0.1f * std::fabs(static_cast<double>(h)));
    h = static_cast<float>(h >= 0.0f ? size : -size);
    if (static_cast<double>(x) + h == static_cast<double>(x)) {
      nrerror("stepsize underflow in rkqs");
    }
  }
  // The other branch also takes errmax = 0, for which the power would be infinite. At errmax = 1
  // the proposal is 0.9 h, so even an accepted step can be followed by a shorter one.
  if (errmax > err_con) {
    const float shrunk = safety * h;
    hnext = static_cast<float>(shrunk * std::pow(static_cast<double>(errmax), p_grow));
  } else {
    hnext = 5.0f * h;
  }
  hdid = h;
  x = x + h;
  std::copy(w.ytry.begin(), w.ytry.end(), y.begin());
}

void odeint(std::span<float> ystart, float x1, float x2, float eps, float h1, float hmin,
            Derivs derivs, Stepper stepper, OdeWork& w, float least_scale) {
  const std::size_t n = ystart.size();
  fit(w.y, n);
  fit(w.dydx, n);
  fit(w.yscal, n);
  // The stepper's own working vectors live in `w` as well.
  std::vector<float>& y = w.y;
  std::vector<float>& dydx = w.dydx;
  std::vector<float>& yscal = w.yscal;
  float x = x1;
  // The direction comes from the limits alone; the sign of h1 is ignored.
  float h = static_cast<double>(x2) - x1 >= 0.0 ? std::fabs(h1) : -std::fabs(h1);
  std::copy(ystart.begin(), ystart.end(), y.begin());
  float hdid = 0.0f;
  float hnext = 0.0f;
  for (int step = 0; step < max_steps; ++step) {
    derivs(x, y, dydx);
    for (std::size_t i = 0; i < n; ++i) {
      // The scale uses h as proposed, before it is cut to end at x2. A positive least_scale keeps
      // the divisor in rkqs above zero when y and its derivative both vanish; 0/0 would be NaN and
      // refuse the step.
      yscal[i] = static_cast<float>(std::fabs(static_cast<double>(y[i])) +
                                    std::fabs(static_cast<double>(h) * dydx[i]) + least_scale);
    }
    const double ahead = static_cast<double>(x) + h;
    // The product is positive when the trial end lies outside the interval, in either direction.
    // From x1 = 0 to x2 = 1 with x = 0.9 and h = 0.25, it is 0.15 * 1.15, and h becomes 0.1.
    if ((ahead - x2) * (ahead - x1) > 0.0) h = x2 - x;
    stepper(y, dydx, x, h, eps, yscal, hdid, hnext, derivs, w);
    ++w.accepted_steps;
    // Tested before the minimum step, because a last step cut short to meet x2 may propose an
    // hnext below hmin without anything being wrong. ystart is written only here.
    if ((static_cast<double>(x) - x2) * (static_cast<double>(x2) - x1) >= 0.0) {
      std::copy(y.begin(), y.end(), ystart.begin());
      return;
    }
    if (std::fabs(hnext) < hmin) nrerror(step_too_small);
    h = hnext;
  }
  nrerror("too many steps in odeint");
}

}  // namespace tavolin::numeric
