/*
 * Gives the shares of the stars born in one ring that are found in each ring of the disc at a
 * given age. The factory functions check their input and stop on bad values; from_sample turns a
 * star sample into counts and passes them to table, which normalises them. row is where every form
 * is evaluated: it takes the width from sigma and spreads the stars with gaussian_row, or
 * interpolates the stored table in age. Shares refer to the disc's rings alone, so stars are not
 * lost over its edges.
 */
#include "galaxy/migration.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "numeric/stops.hpp"
#include "text/text_forms.hpp"

namespace tavolin::galaxy {

namespace {

// A number as the messages quote it.
std::string shown(double v) {
  // NaN fails every comparison, so it would slip past the range test below and has to be caught
  // first.
  if (std::isnan(v)) return "nan";
  // A value beyond the 32-bit range as the double it is, not as inf.
  if (std::fabs(v) > std::numeric_limits<float>::max()) return text::double_text(v);
  return text::short_real(static_cast<float>(v));
}

// The mass of a unit Gaussian between l and u (l <= u), from the tail that keeps it exact: far
// out on either side a difference of two values near 1 would lose every digit.
double gaussian_mass(double l, double u) {
  // l and u are in units of the width, measured from the mean, and the mass beyond x is erfc(x /
  // sqrt 2) / 2. From 0 to 1 this gives 0.5 * (1 - 0.3173) = 0.3413.
  const double r = std::numbers::sqrt2;
  if (l >= 0) return 0.5 * (std::erfc(l / r) - std::erfc(u / r));
  if (u <= 0) return 0.5 * (std::erfc(-u / r) - std::erfc(-l / r));
  // An interval across the mean is the whole less its two tails: from -1 to 1, 1 - 0.1587 - 0.1587
  // = 0.6827.
  return 1.0 - 0.5 * std::erfc(-l / r) - 0.5 * std::erfc(u / r);
}

void check_parameter(const char* name, double v, bool non_negative, const char* what) {
  if (!std::isfinite(v) || (non_negative && v < 0)) {
    numeric::fail(std::string("migration: ") + name + " = " + shown(v) + ": " + what);
  }
}

}  // namespace

// Ring j lies between edges j and j + 1, so j must be below the number of rings. Edges at 4 and 6
// kpc enclose pi * (36 - 16) = 20 pi kpc^2.
double RingEdges::area(std::size_t j) const {
  return std::numbers::pi * (edges[j + 1] * edges[j + 1] - edges[j] * edges[j]);
}

RingEdges ring_edges(std::vector<double> edges) {
  if (edges.size() < 2) {
    numeric::fail("ring edges: " + std::to_string(edges.size()) +
                  " edges given; a disc needs two or more (one ring between each two)");
  }
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const double e = edges[k];
    const std::string edge = "ring edges: edge " + std::to_string(k) + " = " + shown(e);
    if (!std::isfinite(e)) numeric::fail(edge + ": the edges must be finite radii in kpc");
    if (std::fabs(e) > std::numeric_limits<float>::max()) {
      numeric::fail(edge + ": beyond the 32-bit range; the edges must be radii in kpc of at most " +
                    shown(std::numeric_limits<float>::max()));
    }
    if (k == 0 && e < 0) numeric::fail(edge + ": the first edge must be 0 or more");
    // Equal edges stop here too, as they would make a ring of no width and no area.
    if (k > 0 && !(e > edges[k - 1])) {
      numeric::fail(edge + " does not lie beyond edge " + std::to_string(k - 1) + " = " +
                    shown(edges[k - 1]) + ": the edges must ascend");
    }
  }
  return RingEdges{std::move(edges)};
}

MigrationKernel MigrationKernel::identity(RingEdges rings) {
  return MigrationKernel(std::move(rings));
}

// The power of the age may not be negative because the width at age 0 would then be infinite. That
// of the birth radius may be: beta = -1 doubles the width for a ring centred at 4 kpc.
MigrationKernel MigrationKernel::gaussian(RingEdges rings, double sigma8, double alpha,
                                          double beta) {
  check_parameter("sigma8", sigma8, true, "the width at 8 Gyr and 8 kpc must be 0 kpc or more");
  check_parameter("alpha", alpha, true, "the power of the age must be 0 or more");
  check_parameter("beta", beta, false, "the power of the birth radius must be a finite number");
  MigrationKernel k(std::move(rings), Form::gaussian, sigma8, beta);
  k.alpha_ = alpha;
  return k;
}

// Here the width does not depend on age; what grows is the share of stars that have jumped, in a
// straight line up to t_mix. That age divides in row, hence the demand that it be above 0.
MigrationKernel MigrationKernel::sudden(RingEdges rings, double sigma8, double beta, double t_mix) {
  check_parameter("sigma8", sigma8, true, "the width of the jump at 8 kpc must be 0 kpc or more");
  check_parameter("beta", beta, false, "the power of the birth radius must be a finite number");
  if (!(std::isfinite(t_mix) && t_mix > 0)) {
    numeric::fail("migration: t_mix = " + shown(t_mix) +
                  ": the ages over which stars jump must reach a finite time above 0 Gyr");
  }
  MigrationKernel k(std::move(rings), Form::sudden, sigma8, beta);
  k.t_mix_ = t_mix;
  return k;
}

// The probability from ring q to ring j at age a stands at (a * n + q) * n + j: with 3 rings, a =
// 1, q = 2 and j = 0 it is element 15. Readers of the table rely on this order and on rows that
// sum to 1.
MigrationKernel MigrationKernel::table(RingEdges rings, std::vector<double> ages,
                                       std::vector<double> p) {
  const std::size_t n = rings.size();
  if (ages.empty() || p.size() != ages.size() * n * n) {
    numeric::fail("migration table: " + std::to_string(p.size()) + " probabilities for " +
                  std::to_string(ages.size()) + " ages and " + std::to_string(n) +
                  " rings; it needs ages x rings x rings of them, at one age or more");
  }
  for (std::size_t a = 0; a < ages.size(); ++a) {
    if (!std::isfinite(ages[a]) || ages[a] < 0 || (a > 0 && !(ages[a] > ages[a - 1]))) {
      numeric::fail("migration table: age " + std::to_string(a) + " = " + shown(ages[a]) +
                    ": the ages must be finite, 0 Gyr or more and strictly ascending");
    }
    for (std::size_t q = 0; q < n; ++q) {
      double* row = p.data() + (a * n + q) * n;
      double sum = 0;
      for (std::size_t j = 0; j < n; ++j) {
        if (!std::isfinite(row[j]) || row[j] < 0) {
          numeric::fail("migration table: age " + shown(ages[a]) + ", from ring " +
                        std::to_string(q) + " to ring " + std::to_string(j) + ": " + shown(row[j]) +
                        ": the probabilities must be finite and 0 or more");
        }
        sum += row[j];
      }
      if (!(sum > 0)) {
        numeric::fail("migration table: age " + shown(ages[a]) + ", from ring " +
                      std::to_string(q) + ": every probability is 0; a star must go somewhere");
      }
      // Dividing by the sum lets callers give plain counts: 1, 3, 0 becomes 0.25, 0.75, 0.
      for (std::size_t j = 0; j < n; ++j) row[j] /= sum;
    }
  }
  MigrationKernel k(std::move(rings));
  k.form_ = Form::table;
  k.ages_ = std::move(ages);
  k.p_ = std::move(p);
  return k;
}

MigrationKernel MigrationKernel::from_sample(RingEdges rings, std::span<const double> r_birth,
                                             std::span<const double> t_birth,
                                             std::span<const double> r_final, double t_obs,
                                             std::vector<double> age_edges) {
  const std::size_t n = rings.size();
  if (t_birth.size() != r_birth.size() || r_final.size() != r_birth.size()) {
    numeric::fail(
        "migration sample: the birth radii, birth times and final radii must be "
        "arrays of one length, not " +
        std::to_string(r_birth.size()) + ", " + std::to_string(t_birth.size()) + " and " +
        std::to_string(r_final.size()));
  }
  check_parameter("t_obs", t_obs, false, "the time of the final radii must be a finite number");
  if (age_edges.size() < 2) {
    numeric::fail("migration sample: " + std::to_string(age_edges.size()) +
                  " age edges; the ages need two or more to make bins");
  }
  for (std::size_t b = 0; b < age_edges.size(); ++b) {
    const double e = age_edges[b];
    if (!std::isfinite(e) || e < 0 || (b > 0 && !(e > age_edges[b - 1]))) {
      numeric::fail("migration sample: age edge " + std::to_string(b) + " = " + shown(e) +
                    ": the age edges must be finite, 0 Gyr or more and strictly ascending");
    }
  }
  const std::size_t bins = age_edges.size() - 1;
  // A radius on an inner edge belongs to the ring outside it, and the outermost edge to the last
  // ring. With edges 0, 2, 4, radius 2 is in ring 1 and the minimum keeps radius 4 there as well;
  // beyond the disc the result is -1.
  const auto ring_of = [&](double r) -> std::ptrdiff_t {
    const std::vector<double>& e = rings.edges;
    if (r < e.front() || r > e.back()) return -1;
    const auto it = std::upper_bound(e.begin(), e.end(), r);
    return std::min<std::ptrdiff_t>(it - e.begin() - 1, static_cast<std::ptrdiff_t>(n) - 1);
  };
  std::vector<double> count(bins * n * n, 0.0);
  std::vector<double> in_cell(bins * n, 0.0);
  for (std::size_t s = 0; s < r_birth.size(); ++s) {
    const std::string star = "migration sample: star " + std::to_string(s) + ": ";
    if (!std::isfinite(r_birth[s]) || !std::isfinite(t_birth[s]) || !std::isfinite(r_final[s])) {
      numeric::fail(star + "R_birth = " + shown(r_birth[s]) + ", t_birth = " + shown(t_birth[s]) +
                    ", R_final = " + shown(r_final[s]) + ": the values must be finite numbers");
    }
    const double age = t_obs - t_birth[s];
    if (age < 0) {
      numeric::fail(star + "t_birth = " + shown(t_birth[s]) +
                    " comes after t_obs = " + shown(t_obs));
    }
    if (age < age_edges.front() || age > age_edges.back()) {
      numeric::fail(star + "its age " + shown(age) + " Gyr lies outside the age bins (" +
                    shown(age_edges.front()) + " to " + shown(age_edges.back()) + " Gyr)");
    }
    const std::ptrdiff_t q = ring_of(r_birth[s]), j = ring_of(r_final[s]);
    // A star born or ending off the disc is left out of both tallies, so the shares are those
    // among stars that stay on it. An age outside the bins, by contrast, is an error stop above.
    if (q < 0 || j < 0) continue;
    // Ages follow the same edge rule as radii: the lower edge is inside its bin, and the last
    // upper edge counts to the last bin.
    const auto it = std::upper_bound(age_edges.begin(), age_edges.end(), age);
    const std::size_t b = std::min(static_cast<std::size_t>(it - age_edges.begin()) - 1, bins - 1);
    const std::size_t cell = b * n + static_cast<std::size_t>(q);
    count[cell * n + static_cast<std::size_t>(j)] += 1;
    in_cell[cell] += 1;
  }
  // Empty cells: the nearest age bin of the same birth ring with stars (the younger one of two
  // at one distance), else the stars stay.
  for (std::size_t q = 0; q < n; ++q) {
    for (std::size_t b = 0; b < bins; ++b) {
      // in_cell keeps the sampled numbers and is not updated by the filling, so a filled row never
      // serves as the source of another.
      if (in_cell[b * n + q] > 0) continue;
      std::ptrdiff_t from = -1;
      for (std::size_t d = 1; d < bins && from < 0; ++d) {
        // b >= d has to be tested first, as the unsigned difference would wrap. Trying b - d
        // before b + d picks the younger bin: an empty bin 1 between filled bins 0 and 2 copies
        // bin 0.
        if (b >= d && in_cell[(b - d) * n + q] > 0) {
          from = static_cast<std::ptrdiff_t>(b - d);
        } else if (b + d < bins && in_cell[(b + d) * n + q] > 0) {
          from = static_cast<std::ptrdiff_t>(b + d);
        }
      }
      double* row = count.data() + (b * n + q) * n;
      if (from < 0) {
        // With a count of 1 on the birth ring each row has a positive sum, so table does not stop
        // on an empty one.
        row[q] = 1;
      } else {
        const double* src = count.data() + (static_cast<std::size_t>(from) * n + q) * n;
        std::copy(src, src + n, row);
      }
    }
  }
  std::vector<double> ages(bins);
  // Each bin is represented by its middle: edges 0, 2 and 6 Gyr become ages 1 and 4, between which
  // row interpolates.
  for (std::size_t b = 0; b < bins; ++b) ages[b] = 0.5 * (age_edges[b] + age_edges[b + 1]);
  return table(std::move(rings), std::move(ages), std::move(count));
}

// Relative to 8 Gyr and 8 kpc: sigma8 = 3 and alpha = 0.5 give 3 * sqrt(2 / 8) = 1.5 kpc at age 2
// for a ring centred at 8 kpc. The forms without a width return 0.
double MigrationKernel::sigma(std::size_t q, double age) const {
  const double radius = std::pow(rings_.centre(q) / 8.0, beta_);
  if (form_ == Form::gaussian) {
    return sigma8_ * std::pow(std::max(age, 0.0) / 8.0, alpha_) * radius;
  }
  if (form_ == Form::sudden) return sigma8_ * radius;
  return 0;
}

// Adds to p rather than setting it, so the caller clears it first and may already have placed the
// stars that did not move. j_hi may not exceed the number of rings, because it also bounds the
// loop when the reach passes the outermost edge.
void MigrationKernel::gaussian_row(std::size_t q, double sigma, double weight, std::size_t j_lo,
                                   std::size_t j_hi, std::span<double> p) const {
  const std::vector<double>& e = rings_.edges;
  const double c = rings_.centre(q);
  // The mass on the whole disc, not just on rings j_lo to j_hi, so a partial range gets the same
  // shares as the full row.
  const double total = gaussian_mass((e.front() - c) / sigma, (e.back() - c) / sigma);
  // So narrow a Gaussian that its rings hold nothing a double can tell from 0: it is the
  // identity.
  if (!(total > 0) || !std::isfinite(sigma)) {
    if (q >= j_lo && q < j_hi) p[q - j_lo] += weight;
    return;
  }
  // Beyond 9 sigma the Gaussian holds less than 1e-19 of its mass, below what a double adds to
  // the shares of the rings inside: those rings stay at 0.
  const double reach = 9.0 * sigma;
  const auto first = std::upper_bound(e.begin(), e.end(), c - reach);
  const auto last = std::lower_bound(e.begin(), e.end(), c + reach);
  // The ring holding c - reach starts one edge before the first edge beyond it. With edges 0, 2,
  // 4, 6, 8, c = 5 and sigma = 0.2 the reach covers 3.2 to 6.8, which gives from = 1 and to = 4,
  // that is rings 1 to 3.
  const std::size_t from =
      std::max(j_lo, first == e.begin() ? 0 : static_cast<std::size_t>(first - e.begin()) - 1);
  const std::size_t to = std::min(j_hi, static_cast<std::size_t>(last - e.begin()));
  if (from >= to) return;
  // The scaled edge is carried from ring to ring, so neighbours meet at exactly the same value.
  double lower = (e[from] - c) / sigma;
  for (std::size_t j = from; j < to; ++j) {
    const double upper = (e[j + 1] - c) / sigma;
    p[j - j_lo] += weight * gaussian_mass(lower, upper) / total;
    lower = upper;
  }
}

// p needs room for j_hi - j_lo values, and ring j goes to p[j - j_lo]. A negative age counts as 0.
void MigrationKernel::row(std::size_t q, double age, std::size_t j_lo, std::size_t j_hi,
                          std::span<double> p) const {
  std::fill(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(j_hi - j_lo), 0.0);
  age = std::max(age, 0.0);
  switch (form_) {
    case Form::identity:
      if (q >= j_lo && q < j_hi) p[q - j_lo] = 1;
      return;
    case Form::gaussian:
    case Form::sudden: {
      // With t_mix = 2 an age of 0.5 has moved 0.25 of the stars and leaves 0.75 in the birth
      // ring; from t_mix on all have moved.
      const double moved = form_ == Form::sudden ? std::min(age / t_mix_, 1.0) : 1.0;
      const double s = sigma(q, age);
      if (moved < 1 && q >= j_lo && q < j_hi) p[q - j_lo] = 1 - moved;
      if (moved > 0) {
        // A width of 0, from sigma8 = 0 or from age 0 with alpha above 0, cannot be divided by, so
        // the moved share stays in the birth ring.
        if (s > 0) {
          gaussian_row(q, s, moved, j_lo, j_hi, p);
        } else if (q >= j_lo && q < j_hi) {
          p[q - j_lo] += moved;
        }
      }
      return;
    }
    case Form::table: {
      const std::size_t n = rings_.size();
      // These starting values serve ages up to the first one, which take the first row unchanged;
      // ages from the last one on hold the last row.
      std::size_t a = 0;
      double w = 0;
      if (age >= ages_.back()) {
        a = ages_.size() - 1;
      } else if (age > ages_.front()) {
        a = static_cast<std::size_t>(std::upper_bound(ages_.begin(), ages_.end(), age) -
                                     ages_.begin()) -
            1;
        // With table ages 1 and 4, age 2 gives w = 1/3: two thirds of the younger row and one
        // third of the older.
        w = (age - ages_[a]) / (ages_[a + 1] - ages_[a]);
      }
      const double* lo = p_.data() + (a * n + q) * n;
      for (std::size_t j = j_lo; j < j_hi; ++j) {
        // The same birth ring at the next age lies n * n elements further on. At the last age
        // there is no such row, and the test of w keeps it from being read. Both rows sum to 1, so
        // their blend does too, up to rounding.
        p[j - j_lo] = w > 0 ? (1 - w) * lo[j] + w * lo[n * n + j] : lo[j];
      }
      return;
    }
  }
}

}  // namespace tavolin::galaxy
