// The working storage of one thread of a run: the abscissae and values of a quadrature stage
// (up to 2^18 points each, on the heap, reused from call to call so that no integrand point
// allocates) and the counters of the work that thread has done. Whatever is kept per integrand
// of a pass grows to the largest pass the thread has met, so that the number of integrands one
// pass takes (the gas's three components and every element followed) is bounded by memory
// alone, and nothing is allocated once a run's first passes are done.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "numeric/counters.hpp"

namespace tavolin::numeric {

// Flags, value pointers and numbers kept per integrand of a pass of `count` integrands; grown by
// fit(), never shrunk.
struct PassStorage {
  std::unique_ptr<bool[]> active;     // the integrands still evaluated
  std::unique_ptr<bool[]> converged;  // those that reached their tolerance
  std::vector<float*> values;         // where each writes its values
  std::vector<float> reals;           // `per` numbers per integrand (a Romberg table, results)
  std::vector<double> wides;          // the same in double (a Kronrod piece's value and error)
  std::vector<int> index;             // a map of integrands onto another pass's
  std::size_t capacity = 0;

  // Room for `count` integrands with `per` reals and `per` doubles each.
  void fit(std::size_t count, std::size_t per) {
    if (count > capacity) {
      active = std::make_unique<bool[]>(count);
      converged = std::make_unique<bool[]>(count);
      capacity = count;
    }
    if (values.size() < count) values.resize(count, nullptr);
    if (index.size() < count) index.resize(count, 0);
    if (reals.size() < count * per) reals.resize(count * per, 0.0f);
    if (wides.size() < count * per) wides.resize(count * per, 0.0);
  }
};

struct Workspace {
  std::vector<float> x;
  std::vector<float> splits;                // where a quadrature is split into pieces
  std::vector<std::vector<double>> pieces;  // the pieces of an adaptive quadrature, by integrand
  std::vector<std::vector<float>> f = std::vector<std::vector<float>>(1);  // values, by integrand
  std::vector<float> halved;         // the halves an adaptive quadrature evaluated (ends)
  std::vector<double> halved_rules;  // and their rules for every integrand
  PassStorage quadrature;            // a quadrature's own per-integrand storage
  PassStorage caller;  // that of its caller: results, and integrands mapped onto a pass
  Counters counts;

  // The values of `count` integrands at n points each: f[0..count-1] at least n long.
  void fit_values(std::size_t count, std::size_t n) {
    if (f.size() < count) f.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      if (f[k].size() < n) f[k].resize(n);
    }
  }
};

}  // namespace tavolin::numeric
