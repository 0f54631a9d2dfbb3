// Romberg quadrature to a relative tolerance: trapezoid stages that double the points, and
// polynomial extrapolation of the last five stages to zero step (Neville's scheme). Integrands
// are vector functions: one call per stage with all its abscissae.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "numeric/line_sink.hpp"
#include "numeric/workspace.hpp"

namespace tavolin::numeric {

// A vector integrand: fills f[0..n-1] with the values at x[0..n-1]. A non-owning reference to
// any callable with that signature.
class Integrand {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Integrand> && !std::is_function_v<F>)
      Integrand(F& f)  // NOLINT: implicit by design
      : object_(static_cast<void*>(&f)),
        call_([](void* o, const float* x, float* v, int n) { (*static_cast<F*>(o))(x, v, n); }) {}
  Integrand(void (*f)(const float*, float*, int))  // NOLINT
      : object_(reinterpret_cast<void*>(f)), call_([](void* o, const float* x, float* v, int n) {
          reinterpret_cast<void (*)(const float*, float*, int)>(o)(x, v, n);
        }) {}
  void operator()(const float* x, float* v, int n) const { call_(object_, x, v, n); }

 private:
  void* object_;
  void (*call_)(void*, const float*, float*, int);
};

// The warning line of a quadrature that did not converge.
inline constexpr std::string_view unconverged_warning = " qromb_eps: too many steps";

// Integral of func from a to b (negative when a > b) to the relative tolerance eps: returns at
// the first stage j >= 5 whose extrapolation error dss satisfies |dss| <= eps |ss|. After 20
// stages without that, writes the warning line to `warnings` (when given) and returns the last
// extrapolation. The stages use the buffers of `work`, so an integrand must not start another
// quadrature on the same workspace.
float qromb_eps(Integrand func, float a, float b, float eps, Workspace& work, LineSink* warnings);

// qromb_eps without the warning line: `converged` tells whether it would have been written.
float qromb_eps_quiet(Integrand func, float a, float b, float eps, Workspace& work,
                      bool& converged);

// Stage `stage` (from 1) of the trapezoid rule on [a, b]: stage 1 from the two end points, stage
// j >= 2 adds the 2^(j-2) midpoints of the previous stage. s holds the previous stage's value on
// entry (ignored by stage 1) and this stage's on return.
void trap_stage(Integrand func, float a, float b, float& s, int stage, Workspace& work);

// Value y at x of the polynomial through the n <= 10 points (xs, ys), with the last correction
// dy as its error estimate.
void poly_interp(const float* xs, const float* ys, int n, float x, float& y, float& dy);

// Several integrands of the same abscissae at once: fills values[k][0..n-1] at x[0..n-1] for
// every k with active[k] (the others may be left alone). A non-owning reference.
class MultiIntegrand {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, MultiIntegrand>)
      MultiIntegrand(F& f)  // NOLINT: implicit by design
      : object_(static_cast<void*>(&f)),
        call_([](void* o, const float* x, int n, const bool* active, float* const* values) {
          (*static_cast<F*>(o))(x, n, active, values);
        }) {}
  void operator()(const float* x, int n, const bool* active, float* const* values) const {
    call_(object_, x, n, active, values);
  }

 private:
  void* object_;
  void (*call_)(void*, const float*, int, const bool*, float* const*);
};

// qromb_eps for `count` integrands (any number: their storage grows in `work`) over the same
// limits in one pass over each stage's abscissae: result[k] is exactly what qromb_eps gives for
// integrand k alone (same stages, same sums, same convergence test), and an integrand that has
// converged is no longer evaluated. Returns how many of them did not converge (and, when
// `converged` is given, which); the caller writes their warning lines.
int qromb_eps_multi(MultiIntegrand func, int count, float a, float b, float eps, float* result,
                    Workspace& work, bool* converged = nullptr);

}  // namespace tavolin::numeric
