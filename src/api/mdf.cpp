// The stars of a run that are still alive at a given time, counted by number from the IMF and
// the lifetimes: what a metallicity distribution of long-lived stars (G dwarfs, say) is made of.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "api/access.hpp"
#include "numeric/stops.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"
#include "tavolin/tavolin.hpp"
#include "text/text_forms.hpp"

namespace tavolin {

namespace {

// The integral of c m^(-x-1) dm from a to b (0 < a <= b): the number of stars in one segment of
// the mass-weighted IMF c m^(-x).
double segment_number(double c, double x, double a, double b) {
  if (x == 0) return c * std::log(b / a);
  return c * (std::pow(a, -x) - std::pow(b, -x)) / x;
}

double stars_per_mass(const stars::ImfTable& imf, double m_lo, double m_hi) {
  double n = 0;
  for (int j = 1; j <= imf.n_imf; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    const double a = std::max(m_lo, static_cast<double>(imf.mb_arr[i - 1]));
    const double b = std::min(m_hi, static_cast<double>(imf.mb_arr[i]));
    if (a < b) n += segment_number(imf.c_imf[i], imf.x_arr[i], a, b);
  }
  return n;
}

void check_interval(double m_lo, double m_hi) {
  if (!(m_lo <= m_hi)) {
    numeric::fail("the mass interval " + text::short_real(static_cast<float>(m_lo)) + " to " +
                  text::short_real(static_cast<float>(m_hi)) + " is empty");
  }
}

// "name[k] = v" for a message about one value of an array.
std::string element_of(const char* name, std::size_t k, float v) {
  return std::string(name) + "[" + std::to_string(k) + "] = " + text::short_real(v);
}

// Every value finite: a NaN would drop out of the comparisons that count the stars silently.
void check_finite(std::span<const float> v, const char* name, const char* what) {
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (!std::isfinite(v[k])) {
      numeric::fail("living stars: " + element_of(name, k, v[k]) + ": the " + what +
                    " must be finite numbers");
    }
  }
}

// The times of a history: finite and ascending. A time equal to the one before may stand for a
// jump of the rates; the shares of the trapezoidal rule still add up to the span of the times.
void check_times(std::span<const float> t) {
  check_finite(t, "t", "times");
  for (std::size_t k = 1; k < t.size(); ++k) {
    if (t[k] < t[k - 1]) {
      numeric::fail("living stars: " + element_of("t", k, t[k]) + " comes before " +
                    element_of("t", k - 1, t[k - 1]) + ": the times must ascend");
    }
  }
}

}  // namespace

float turn_off_mass(const StellarData& data, float age, float z) {
  if (!(std::isfinite(age) && age >= 0)) {
    numeric::fail("turn-off mass: age = " + text::short_real(age) +
                  ": the age must be a finite number of Gyr, 0 or more");
  }
  if (!std::isfinite(z)) {
    numeric::fail("turn-off mass: z = " + text::short_real(z) +
                  ": the metallicity must be a finite number");
  }
  stars::LifeCursor cursor;
  return stars::life(Access::tables(data).lifetimes, age, z, 1, cursor);
}

double imf_stars_per_mass(const Model& model, double m_lo, double m_hi) {
  check_interval(m_lo, m_hi);
  return stars_per_mass(Access::definition(model).imf, m_lo, m_hi);
}

std::vector<double> living_stars(const Model& model, const StellarData& data,
                                 std::span<const float> t, std::span<const float> sfr,
                                 std::span<const float> zeta, float t_now, double m_lo,
                                 double m_hi) {
  if (sfr.size() != t.size() || zeta.size() != t.size()) {
    numeric::fail(
        "living stars: the times, star formation rates and metallicities must be "
        "arrays of one length, not " +
        std::to_string(t.size()) + ", " + std::to_string(sfr.size()) + " and " +
        std::to_string(zeta.size()));
  }
  check_times(t);
  check_finite(sfr, "sfr", "star formation rates");
  check_finite(zeta, "zeta", "metallicities");
  if (!std::isfinite(t_now)) {
    numeric::fail("living stars: t_now = " + text::short_real(t_now) +
                  ": the time must be a finite number");
  }
  check_interval(m_lo, m_hi);
  const stars::ImfTable& imf = Access::definition(model).imf;
  const stars::LifetimeTable& lifetimes = Access::tables(data).lifetimes;
  const double lo = std::max(m_lo, static_cast<double>(imf.m_imf_min));
  std::vector<double> count(t.size(), 0.0);
  // The birth times up to t_now, and the trapezoidal rule on them.
  std::size_t n = 0;
  while (n < t.size() && t[n] <= t_now) ++n;
  stars::LifeCursor cursor;
  for (std::size_t k = 0; k < n; ++k) {
    const double before = k > 0 ? t[k - 1] : t[k];
    const double after = k + 1 < n ? t[k + 1] : t[k];
    const double share = 0.5 * (after - before);
    if (share <= 0 || !(sfr[k] > 0)) continue;
    // Stars born at t[k] whose lifetime is longer than their age are alive: those below the
    // turn-off mass of that age at their birth metallicity.
    const float age = t_now - t[k];
    const double m_turn_off = stars::life(lifetimes, age, zeta[k], 1, cursor);
    const double hi = std::min(m_hi, m_turn_off);
    if (lo < hi) count[k] = share * sfr[k] * stars_per_mass(imf, lo, hi);
  }
  return count;
}

}  // namespace tavolin
