// The initial mass function: a continuous piecewise power law in initial mass (solar masses),
// mass-weighted and normalised to unit integral over its range, defined by the IMF section of
// the model file (Salpeter 1955 is the one-segment case with x = 1.35). IMF(m) dm is the
// fraction of the mass formed into stars that goes into stars of initial mass m..m+dm. The
// shortest and longest lifetimes of its mass range follow from it and the lifetime table.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "numeric/error.hpp"
#include "numeric/line_sink.hpp"
#include "numeric/lookup.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::stars {

// The IMF section of a model file as it was read, before any of it is checked: the title, the
// number of segments, the n_imf + 1 boundaries and the n_imf slopes, as far as they could be
// read. When reading stopped early, `error` is the failure that stopped it and `read` tells how
// far it got; the set-up raises it after echoing what was read before it, as a reading straight
// from the file would.
struct ImfSection {
  enum class Part { none, title, count, boundaries, slopes };
  std::string file_name;   // the model file, for messages
  bool found = false;      // a line whose first word is IMF was found
  Part read = Part::none;  // the last part read whole
  std::optional<Error> error;
  std::string title;  // the title line, whole
  std::int32_t n_imf = 0;
  std::vector<float> mb_arr;  // boundaries, from the lowest
  std::vector<float> x_arr;   // slopes, segment by segment
  // The line each boundary and slope was read from, for messages (empty: not read from a file).
  std::vector<int> mb_lines, x_lines;
};

struct ImfTable {
  std::int32_t n_imf = 0;     // number of segments; 0 when not set up
  std::vector<float> mb_arr;  // boundaries mb_arr(0..n_imf): segment i is mb(i-1)..mb(i)
  std::vector<float> x_arr;   // slopes, index 1..n_imf (element 0 unused): IMF ~ m^(-x)
  std::vector<float> c_imf;   // normalised coefficients, index 1..n_imf
  std::vector<float> f_imf;   // normalised segment integrals, index 1..n_imf; they add up to 1
  float m_imf_min = 0;
  float m_imf_max = 0;
  // Derived at set-up for the evaluations, index 1..n_imf: -x_arr, 1 - x_arr (32-bit),
  // mb_arr(i-1)^(1 - x_arr(i)), and f_imf(1) + ... + f_imf(i-1) summed in order in double: the
  // fraction below a mass is one sum, rounded once when the partial integral is added.
  std::vector<double> minus_x;
  std::vector<float> one_minus_x;
  std::vector<double> lower_power;
  std::vector<double> below_segment;
};

// Remembered segment of one caller (a performance matter only).
struct ImfCursor {
  std::int32_t j = 0;
};

namespace detail {
inline std::size_t imf_segment(const ImfTable& t, float m, ImfCursor& c) {
  if (t.n_imf == 1) return 1;
  return static_cast<std::size_t>(numeric::interval_from(t.mb_arr.data(), t.n_imf + 1, m, c.j));
}
}  // namespace detail

// IMF(m) with the caller's cursor; the function must be set up.
inline float imf_value(const ImfTable& t, float m, ImfCursor& c) {
  if (m < t.m_imf_min || m > t.m_imf_max) return 0.0f;
  const std::size_t j = detail::imf_segment(t, m, c);
  return static_cast<float>(t.c_imf[j] * std::pow(static_cast<double>(m), t.minus_x[j]));
}

// fra_imf_below(m) with the caller's cursor; the function must be set up.
inline float imf_fraction_below(const ImfTable& t, float m, ImfCursor& c) {
  if (m < t.m_imf_min) return 0.0f;
  if (m > t.m_imf_max) return 1.0f;
  const std::size_t j = detail::imf_segment(t, m, c);
  const float e = t.one_minus_x[j];
  float partial;
  if (t.x_arr[j] != 1.0f) {
    partial = static_cast<float>(t.c_imf[j] *
                                 (std::pow(static_cast<double>(m), e) - t.lower_power[j]) / e);
  } else {
    partial = static_cast<float>(t.c_imf[j] * std::log(m / static_cast<double>(t.mb_arr[j - 1])));
  }
  return static_cast<float>(t.below_segment[j] + partial);
}

// imf_value(m), and fra_imf_below(m) into `below` from the same power: the integral of the
// segment up to m is c (m^(1-x) - m_j^(1-x)) / (1 - x), and c m^(1-x) is m times the value.
inline float imf_value_and_below(const ImfTable& t, float m, ImfCursor& c, float& below) {
  if (m < t.m_imf_min || m > t.m_imf_max) {
    below = m < t.m_imf_min ? 0.0f : 1.0f;
    return 0.0f;
  }
  const std::size_t j = detail::imf_segment(t, m, c);
  const float value =
      static_cast<float>(t.c_imf[j] * std::pow(static_cast<double>(m), t.minus_x[j]));
  if (t.x_arr[j] == 1.0f) {
    below = imf_fraction_below(t, m, c);
  } else {
    const double partial =
        (static_cast<double>(value) * m - static_cast<double>(t.c_imf[j]) * t.lower_power[j]) /
        t.one_minus_x[j];
    below = static_cast<float>(t.below_segment[j] + partial);
  }
  return value;
}

// The set-up from the section as read: echoes the title (80 columns), n_imf, mb_arr and x_arr on
// `echo` (when given), makes the function continuous and normalises it. imf_norm, the integral
// of the unnormalised function, is stored in the table. A missing section is the stop with the
// console line " Key IMF not found in file <name>"; a read failure is raised where it happened;
// a section with n_imf < 1, boundaries that are not positive and strictly ascending or slopes
// that are not finite is a failure naming the file (status 1).
struct ImfSetUp {
  ImfTable table;
  float imf_norm = 0;
};
ImfSetUp set_up_imf(const ImfSection& section, numeric::LineSink* echo);

// IMF(m): c_imf(j) m^(-x_arr(j)) in the segment j that holds m, 0 outside [m_imf_min, m_imf_max].
// A table that is not set up: the error stop "function IMF must be initialized".
float IMF(const ImfTable& table, float m, ImfCursor& cursor);

// The integral of the IMF from m_imf_min to m: 0 below the range, 1 above it. A table that is
// not set up: the error stop "function IMF must be initialized before fra_imf_below".
float fra_imf_below(const ImfTable& table, float m, ImfCursor& cursor);

// The shortest and the longest lifetime (Gyr) of the IMF's mass range over the metallicities of
// the lifetime table: the lifetimes of m_imf_max and of m_imf_min at each tabulated metallicity.
struct LifetimeLimits {
  float t_life_min = 0;
  float t_life_max = 0;
};
LifetimeLimits lifetime_limits(const ImfTable& imf, const LifetimeTable& lifetimes);

}  // namespace tavolin::stars
