#include "stars/imf.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "galaxy/model_state.hpp"
#include "numeric/lookup.hpp"
#include "numeric/stops.hpp"
#include "run/model_file.hpp"
#include "run/text_forms.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::stars {

namespace {

ImfTable imf;
thread_local ImfCursor j_imf;    // segment found by the last evaluation
thread_local ImfCursor j_below;  // segment found by the last fra_imf_below

void set_up(const std::string& name, float* norm) {
  run::TextFile file(name);
  if (!run::find_section(file, "IMF")) {
    run::console(run::FreeLine() << "Key IMF not found in file " << name);
    numeric::plain_stop(numeric::exit_failure);
  }
  std::string title;
  if (!file.next_line(title))
    run::fail(name + ": the file ends before the title of the IMF section");
  if (title.size() > 80) title.resize(80);
  run::console(std::string(" ").append(run::padded(title, 80)));

  ImfTable t;
  {
    run::FreeRead read(file, "n_imf");
    t.n_imf = read.next_integer();
  }
  run::console(run::FreeLine() << "n_imf: " << t.n_imf);
  if (t.n_imf < 1) {
    run::fail(name + ": IMF section: n_imf = " + std::to_string(t.n_imf) +
              ": the mass function needs at least one segment");
  }
  const std::int32_t n = t.n_imf;
  try {
    {
      run::FreeRead read(file, "the " + std::to_string(n + 1LL) + " IMF boundaries");
      for (std::int64_t i = 0; i <= n; ++i) t.mb_arr.push_back(read.next_real());
    }
    run::FreeLine boundaries;
    boundaries << "mb_arr: ";
    for (float b : t.mb_arr) boundaries << b;
    run::console(boundaries);
    t.x_arr.push_back(0.0f);
    {
      run::FreeRead read(file, "the " + std::to_string(n) + " IMF slopes");
      for (std::int32_t i = 1; i <= n; ++i) t.x_arr.push_back(read.next_real());
    }
    run::FreeLine slopes;
    slopes << "x_arr:  ";
    for (std::int32_t i = 1; i <= n; ++i) slopes << t.x_arr[static_cast<std::size_t>(i)];
    run::console(slopes);
    t.c_imf.assign(static_cast<std::size_t>(n) + 1, 0.0f);
    t.f_imf.assign(static_cast<std::size_t>(n) + 1, 0.0f);
  } catch (const std::bad_alloc&) {
    numeric::nrerror("allocation error in function IMF");
  }
  for (std::int32_t i = 0; i <= n; ++i) {
    const float b = t.mb_arr[static_cast<std::size_t>(i)];
    const bool ascending = i == 0 || b > t.mb_arr[static_cast<std::size_t>(i - 1)];
    if (!(b > 0) || !ascending || !std::isfinite(b)) {
      run::fail(name + ": IMF section: the boundaries must be positive and strictly ascending, " +
                "mb_arr(" + std::to_string(i) + ") = " + run::short_real(b) + " is not");
    }
  }
  for (std::int32_t i = 1; i <= n; ++i) {
    const float x = t.x_arr[static_cast<std::size_t>(i)];
    if (!std::isfinite(x)) {
      run::fail(name + ": IMF section: the slope x_arr(" + std::to_string(i) +
                ") = " + run::short_real(x) + " is not a finite number");
    }
  }

  const auto mb = [&](std::int32_t i) -> double { return t.mb_arr[static_cast<std::size_t>(i)]; };
  const auto x = [&](std::int32_t i) -> double { return t.x_arr[static_cast<std::size_t>(i)]; };
  t.m_imf_min = t.mb_arr.front();
  t.m_imf_max = t.mb_arr.back();

  // Continuity at the inner boundaries, then the segment integrals of the unnormalised function.
  std::vector<float> c(static_cast<std::size_t>(n) + 1, 0.0f);
  std::vector<float> segment_integral(static_cast<std::size_t>(n) + 1, 0.0f);
  c[1] = 1.0f;
  for (std::int32_t i = 1; i < n; ++i) {
    c[static_cast<std::size_t>(i) + 1] =
        static_cast<float>(c[static_cast<std::size_t>(i)] * std::pow(mb(i), x(i + 1) - x(i)));
  }
  // imf_norm = F(1) + ... + F(n) in segment order, one sum rounded once.
  double norm_sum = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const float e = static_cast<float>(1.0f - x(i));
    if (t.x_arr[k] != 1.0f) {
      segment_integral[k] =
          static_cast<float>(c[k] * (std::pow(mb(i), e) - std::pow(mb(i - 1), e)) / e);
    } else {
      segment_integral[k] = static_cast<float>(c[k] * std::log(mb(i) / mb(i - 1)));
    }
    norm_sum += segment_integral[k];
  }
  const float imf_norm = static_cast<float>(norm_sum);
  for (std::size_t k = 1; k <= static_cast<std::size_t>(n); ++k) {
    t.f_imf[k] = segment_integral[k] / imf_norm;
    t.c_imf[k] = c[k] / imf_norm;
  }
  if (norm != nullptr) *norm = imf_norm;
  const std::size_t segments = static_cast<std::size_t>(n) + 1;
  t.minus_x.assign(segments, 0.0);
  t.one_minus_x.assign(segments, 0.0f);
  t.lower_power.assign(segments, 0.0);
  t.below_segment.assign(segments, 0.0);
  for (std::size_t k = 1; k < segments; ++k) {
    t.minus_x[k] = -t.x_arr[k];
    t.one_minus_x[k] = static_cast<float>(1.0f - static_cast<double>(t.x_arr[k]));
    t.lower_power[k] = std::pow(static_cast<double>(t.mb_arr[k - 1]), t.one_minus_x[k]);
    double below = 0.0;
    for (std::size_t i = 1; i < k; ++i) below += t.f_imf[i];
    t.below_segment[k] = below;
  }
  imf = std::move(t);
  j_imf = ImfCursor{};
  j_below = ImfCursor{};

  // Lifetimes of the heaviest and the lightest stars over the metallicity grid.
  life(1.0f, 0.02f);
  const LifetimeTable& lt = lifetime_table();
  galaxy::ModelState& s = galaxy::state();
  for (std::int32_t k = 0; k < lt.n_z_life; ++k) {
    const float z = lt.z_life[static_cast<std::size_t>(k)];
    const float shortest = life(imf.m_imf_max, z);
    const float longest = life(imf.m_imf_min, z);
    s.t_life_min = k == 0 ? shortest : std::min(s.t_life_min, shortest);
    s.t_life_max = k == 0 ? longest : std::max(s.t_life_max, longest);
  }
}

}  // namespace

const ImfTable& imf_table() {
  return imf;
}

float IMF(float m, const std::string& name, float* norm) {
  set_up(name, norm);
  return imf_value(imf, m, j_imf);
}

float IMF(float m) {
  if (imf.n_imf == 0) numeric::nrerror("function IMF must be initialized");
  return imf_value(imf, m, j_imf);
}

float fra_imf_below(float m) {
  if (imf.n_imf == 0) numeric::nrerror("function IMF must be initialized before fra_imf_below");
  return imf_fraction_below(imf, m, j_below);
}

void reset_imf() {
  imf = ImfTable{};
  j_imf = ImfCursor{};
  j_below = ImfCursor{};
}

}  // namespace tavolin::stars
