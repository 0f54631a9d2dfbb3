// Adaptive integration of a system of ordinary differential equations with embedded
// Runge-Kutta steps of fifth order and a fourth-order error estimate (Cash & Karp 1990, ACM TOMS
// 16, 201), the step accepted or retried against a per-component scale, the next step predicted
// from the error of the last one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavolin::numeric {

// Derivative routine derivs(x, y, dydx): fills dydx with dy/dx at (x, y). A non-owning reference.
class Derivs {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Derivs> && !std::is_function_v<F>)
      Derivs(F& f)  // NOLINT: implicit by design
      : object_(static_cast<void*>(&f)),
        call_([](void* o, float x, std::span<const float> y, std::span<float> dydx) {
          (*static_cast<F*>(o))(x, y, dydx);
        }) {}
  using Function = void (*)(float, std::span<const float>, std::span<float>);
  Derivs(Function f)  // NOLINT
      : object_(reinterpret_cast<void*>(f)),
        call_([](void* o, float x, std::span<const float> y, std::span<float> dydx) {
          reinterpret_cast<Function>(o)(x, y, dydx);
        }) {}
  void operator()(float x, std::span<const float> y, std::span<float> dydx) const {
    call_(object_, x, y, dydx);
  }

 private:
  void* object_;
  void (*call_)(void*, float, std::span<const float>, std::span<float>);
};

// Working vectors of the integrator and its steppers, reused from call to call (an integration
// allocates nothing once they have their size), and the number of steps it has accepted.
// `carried`: the last so many components are integrals that ride along with the system (what
// its flows moved over the integration, say); every step advances them with the same weights as
// the rest, but they take no part in the step's error control, so that the steps, and the
// values of the other components, are those of the system without them.
struct OdeWork {
  std::vector<float> ak2, ak3, ak4, ak5, ak6, ytemp;  // rkck
  std::vector<float> yerr, ytry;                      // rkqs
  std::vector<float> y, dydx, yscal;                  // odeint
  std::uint64_t accepted_steps = 0;
  std::size_t carried = 0;
};

// One Cash-Karp step of size h from (x, y) with dydx = f(x, y): yout the fifth-order solution at
// x + h, yerr the difference from the embedded fourth-order one. Unequal sizes: the assert_eq4
// stop with the tag "rkck".
void rkck(std::span<const float> y, std::span<const float> dydx, float x, float h,
          std::span<float> yout, std::span<float> yerr, Derivs derivs, OdeWork& work);

// One accepted step, starting with htry and shrinking it (by at most a factor 10 per retry) until
// max |yerr/yscal| / eps <= 1; advances x and y, sets hdid and the proposed next step hnext (at
// most 5 times larger). A step too small to change x is the error stop "stepsize underflow in
// rkqs"; unequal sizes the assert_eq3 stop with the tag "rkqs".
void rkqs(std::span<float> y, std::span<const float> dydx, float& x, float htry, float eps,
          std::span<const float> yscal, float& hdid, float& hnext, Derivs derivs, OdeWork& work);

// Stepper interface of odeint: rkqs.
using Stepper = void (*)(std::span<float>, std::span<const float>, float&, float, float,
                         std::span<const float>, float&, float&, Derivs, OdeWork&);

// Integrates ystart from x1 to x2 (backwards when x2 < x1) with relative accuracy eps, first
// trial step |h1| and smallest allowed step hmin; ystart holds the result on return. The error
// of each component is measured against |y| + |h dy/dx| + least_scale: least_scale is the size
// below which a component's error is not asked to be relative to the component itself. Error
// stops: "stepsize smaller than minimum in odeint", "too many steps in odeint" (10000 steps).
inline constexpr std::string_view step_too_small = "stepsize smaller than minimum in odeint";

void odeint(std::span<float> ystart, float x1, float x2, float eps, float h1, float hmin,
            Derivs derivs, Stepper stepper, OdeWork& work, float least_scale = 1.0e-30f);

}  // namespace tavolin::numeric
