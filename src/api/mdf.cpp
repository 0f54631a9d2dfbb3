// The stars of a run that are still alive at a given time, counted by number from the IMF and
// the lifetimes: what a metallicity distribution of long-lived stars (G dwarfs, say) is made of.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "api/access.hpp"
#include "engine/disc.hpp"
#include "numeric/stops.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"
#include "tavolin/tavolin.hpp"
#include "text/text_forms.hpp"

namespace tavolin {

namespace {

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
  return engine::imf_stars_between(Access::definition(model).imf, m_lo, m_hi);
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
  return engine::living_by_birth(Access::definition(model).imf, Access::tables(data).lifetimes, t,
                                 sfr, zeta, t_now, {false, m_lo, m_hi});
}

}  // namespace tavolin
