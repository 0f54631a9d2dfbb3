// Quantities that a model is given as functions of time (the infall rate, the star formation
// efficiency, the mass-loading factor of the outflow): values at ascending times, linear in
// between, with their running integral exact for those lines. A series is immutable once made.
// Time in Gyr.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "galaxy/params.hpp"

namespace tavolin::galaxy {

struct TimeSeries {
  std::vector<double> t;         // ascending
  std::vector<double> v;         // the values at t
  std::vector<double> integral;  // integral[k]: the integral of the series from t[0] to t[k]

  // Fills `integral` from t and v (the trapezoid of each interval, exact for the lines).
  void complete() {
    integral.assign(t.size(), 0.0);
    for (std::size_t k = 1; k < t.size(); ++k) {
      integral[k] = integral[k - 1] + 0.5 * (v[k] + v[k - 1]) * (t[k] - t[k - 1]);
    }
  }

  // The interval k, t[k] <= time < t[k+1], of a time inside the series (the end ones outside).
  std::size_t interval(double time) const {
    const auto it = std::upper_bound(t.begin(), t.end(), time);
    const std::size_t k = it == t.begin() ? 0 : static_cast<std::size_t>(it - t.begin()) - 1;
    return std::min(k, t.size() - 2);
  }

  // The line of interval k at `time`.
  double line(std::size_t k, double time) const {
    return v[k] + (v[k + 1] - v[k]) * (time - t[k]) / (t[k + 1] - t[k]);
  }

  // The value at `time`, linear between the times, the end values held outside them.
  double at(double time) const {
    if (t.size() == 1 || time <= t.front()) return v.front();
    if (time >= t.back()) return v.back();
    return line(interval(time), time);
  }

  // The integral of the series from t[0] to `time` (t[0] <= time). A series of one value is that
  // value at all times, wherever its one time stands: its integral runs from 0.
  double integral_to(double time) const {
    if (t.size() == 1) return v.front() * time;
    if (time <= t.front()) return v.front() * (time - t.front());
    if (time >= t.back()) return integral.back() + v.back() * (time - t.back());
    const std::size_t k = interval(time);
    return integral[k] + 0.5 * (v[k] + line(k, time)) * (time - t[k]);
  }
};

// The model's quantities given as histories, by the index of their key in main_key_table (only
// a key that takes a history has one; nullptr: the key's number, or for the infall its
// exponential law), owned by the model or by the run that sampled them. The infall's is the mass
// per Gyr, in place of A_inf exp(-t / tau_inf).
using GivenHistories = std::array<const TimeSeries*, main_key_count>;

}  // namespace tavolin::galaxy
