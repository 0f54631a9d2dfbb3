/*
 * Turns the IMF section as read into a continuous, normalised table and answers queries on it.
 * set_up_imf echoes and checks the section part by part in reading order, then derives
 * coefficients and segment integrals, divides both by one norm and stores the powers and running
 * sums that the header's inline evaluators use. IMF and fra_imf_below call those evaluators once
 * the table is known to be set up. lifetime_limits looks up the table's two end masses, so it too
 * must come after the set-up.
 */
#include "stars/imf.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "numeric/lookup.hpp"
#include "numeric/stops.hpp"
#include "text/error_line.hpp"
#include "text/text_forms.hpp"

namespace tavolin::stars {

namespace {

using numeric::fail;

void echo_line(numeric::LineSink* echo, const std::string& line) {
  if (echo != nullptr) echo->line(line);
}

// The title as the set-up shows it: one blank, then the first 80 characters padded with blanks.
std::string title_line(std::string title) {
  // resize counts bytes, so a multi-byte character that straddles byte 80 is split.
  if (title.size() > 80) title.resize(80);
  title.resize(80, ' ');
  return " " + title;
}

// Raises the read failure of the section when reading stopped before `part` was read whole.
void raise_unless_read(const ImfSection& section, ImfSection::Part part) {
  // The comparison relies on Part listing its values in reading order. Without a stored error the
  // section passes even when `read` lags behind; the length checks in set_up_imf then catch lists
  // that do not match n_imf.
  if (section.read < part && section.error) throw *section.error;
}

}  // namespace

ImfSetUp set_up_imf(const ImfSection& section, numeric::LineSink* echo) {
  using Part = ImfSection::Part;
  const std::string& name = section.file_name;
  if (!section.found) {
    text::console_stop({(text::FreeLine() << "Key IMF not found in file " << name).str()},
                       "Key IMF not found in file " + name);
  }
  raise_unless_read(section, Part::title);
  echo_line(echo, title_line(section.title));

  ImfTable t;
  raise_unless_read(section, Part::count);
  t.n_imf = section.n_imf;
  echo_line(echo, (text::FreeLine() << "n_imf: " << t.n_imf).str());
  // Must come before the arrays are built: c[1] below exists only when n is at least 1.
  if (t.n_imf < 1) {
    fail(name + ": IMF section: n_imf = " + std::to_string(t.n_imf) +
         ": the mass function needs at least one segment");
  }
  const std::int32_t n = t.n_imf;
  // `want` is 64-bit and the boundary call passes n + 1LL, so the largest 32-bit n_imf does not
  // overflow here.
  const auto check_count = [&](std::size_t have, std::int64_t want, const char* what) {
    if (static_cast<std::int64_t>(have) != want) {
      fail(name + ": IMF section: " + std::to_string(want) + " " + what + " needed, " +
           std::to_string(have) + " given");
    }
  };
  try {
    raise_unless_read(section, Part::boundaries);
    check_count(section.mb_arr.size(), n + 1LL, "boundaries");
    t.mb_arr = section.mb_arr;
    text::FreeLine boundaries;
    boundaries << "mb_arr: ";
    for (float b : t.mb_arr) boundaries << b;
    echo_line(echo, boundaries.str());
    raise_unless_read(section, Part::slopes);
    check_count(section.x_arr.size(), n, "slopes");
    t.x_arr.reserve(static_cast<std::size_t>(n) + 1);
    // Fills the unused element 0, so that slope i belongs to segment i; the section's own lists
    // start at 0, hence the i - 1 when a slope's line is looked up.
    t.x_arr.push_back(0.0f);
    t.x_arr.insert(t.x_arr.end(), section.x_arr.begin(), section.x_arr.end());
    text::FreeLine slopes;
    slopes << "x_arr:  ";
    for (std::int32_t i = 1; i <= n; ++i) slopes << t.x_arr[static_cast<std::size_t>(i)];
    echo_line(echo, slopes.str());
    t.c_imf.assign(static_cast<std::size_t>(n) + 1, 0.0f);
    t.f_imf.assign(static_cast<std::size_t>(n) + 1, 0.0f);
  } catch (const std::bad_alloc&) {
    numeric::nrerror("allocation error in function IMF");
  }
  // A value as the user wrote it: its place in the section's list, on its line of the file.
  const auto where = [&](const std::vector<int>& lines, std::size_t k) {
    return k < lines.size() && lines[k] > 0 ? name + " line " + std::to_string(lines[k]) : name;
  };
  for (std::int32_t i = 0; i <= n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const float b = t.mb_arr[k];
    const bool ascending = i == 0 || b > t.mb_arr[k - 1];
    // Written as !(b > 0) so that NaN fails as well. Equal neighbours fail too: with 0.1, 0.5, 0.5
    // the third boundary is reported, as its segment would have no width.
    if (!(b > 0) || !ascending || !std::isfinite(b)) {
      fail(where(section.mb_lines, k) +
           ": IMF section: the boundaries must be positive and strictly ascending; boundary " +
           std::to_string(i + 1) + " of " + std::to_string(n + 1LL) + " (" + text::short_real(b) +
           " Msun) is not");
    }
  }
  for (std::int32_t i = 1; i <= n; ++i) {
    const float x = t.x_arr[static_cast<std::size_t>(i)];
    if (!std::isfinite(x)) {
      fail(where(section.x_lines, static_cast<std::size_t>(i - 1)) + ": IMF section: slope " +
           std::to_string(i) + " of " + std::to_string(n) + " (" + text::short_real(x) +
           ") is not a finite number");
    }
  }

  const auto mb = [&](std::int32_t i) -> double { return t.mb_arr[static_cast<std::size_t>(i)]; };
  const auto x = [&](std::int32_t i) -> double { return t.x_arr[static_cast<std::size_t>(i)]; };
  t.m_imf_min = t.mb_arr.front();
  t.m_imf_max = t.mb_arr.back();

  // Continuity at the inner boundaries, then the segment integrals of the unnormalised function.
  std::vector<float> c(static_cast<std::size_t>(n) + 1, 0.0f);
  std::vector<float> segment_integral(static_cast<std::size_t>(n) + 1, 0.0f);
  // The starting scale is arbitrary, since the norm divides it out. Each further coefficient makes
  // both power laws agree at the shared boundary: with slopes 1 and 2 meeting at 0.5, c[2] =
  // 0.5^(2-1) = 0.5, and both sides give 2 there.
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
    // A slope of exactly 1 makes e zero and the power formula a division by zero, so its integral
    // is the logarithm. Otherwise, for 0.1 to 100 with x = 1.35, e = -0.35 and the integral is
    // (0.1995 - 2.2387) / -0.35, about 5.83.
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
  // Slopes far from those of any stellar population (60, -40) make the integral of the
  // unnormalised function overflow, or vanish, in 32 bits: such a function cannot be normalised,
  // and a run with it would form stars of no mass at all.
  bool normalised = std::isfinite(imf_norm) && imf_norm > 0;
  // A usable norm is not enough: with c = 1 and a norm of 1e-40 the quotient 1e40 exceeds the
  // 32-bit range.
  for (std::size_t k = 1; normalised && k <= static_cast<std::size_t>(n); ++k) {
    normalised = std::isfinite(t.c_imf[k]) && std::isfinite(t.f_imf[k]);
  }
  if (!normalised) {
    std::string slopes;
    for (std::int32_t i = 1; i <= n && i <= 8; ++i) {
      slopes += (i > 1 ? ", " : "") + text::short_real(t.x_arr[static_cast<std::size_t>(i)]);
    }
    if (n > 8) slopes += ", ...";
    fail(name + ": IMF section: the mass function cannot be normalised: its integral from " +
         text::short_real(t.mb_arr.front()) + " to " + text::short_real(t.mb_arr.back()) +
         " Msun with the slopes " + slopes + " is " + text::short_real(imf_norm) +
         ", not a finite positive 32-bit number");
  }
  const std::size_t segments = static_cast<std::size_t>(n) + 1;
  t.minus_x.assign(segments, 0.0);
  t.one_minus_x.assign(segments, 0.0f);
  t.lower_power.assign(segments, 0.0);
  t.below_segment.assign(segments, 0.0);
  double below = 0.0;
  for (std::size_t k = 1; k < segments; ++k) {
    t.minus_x[k] = -t.x_arr[k];
    // Rounded to 32 bits like e above, so the evaluators use the same exponent as the
    // normalisation.
    t.one_minus_x[k] = static_cast<float>(1.0f - static_cast<double>(t.x_arr[k]));
    t.lower_power[k] = std::pow(static_cast<double>(t.mb_arr[k - 1]), t.one_minus_x[k]);
    // Stored before this segment is added: integrals 0.3 and 0.7 give 0 and 0.3.
    t.below_segment[k] = below;
    below += t.f_imf[k];
  }
  return {std::move(t), imf_norm};
}

float IMF(const ImfTable& table, float m, ImfCursor& cursor) {
  // Without this stop an empty table, whose range is 0 to 0, would quietly yield 0 for a positive
  // mass.
  if (table.n_imf == 0) numeric::nrerror("function IMF must be initialized");
  return imf_value(table, m, cursor);
}

float fra_imf_below(const ImfTable& table, float m, ImfCursor& cursor) {
  if (table.n_imf == 0) {
    numeric::nrerror("function IMF must be initialized before fra_imf_below");
  }
  return imf_fraction_below(table, m, cursor);
}

LifetimeLimits lifetime_limits(const ImfTable& imf, const LifetimeTable& lifetimes) {
  LifetimeLimits limits;
  LifeCursor cursor;
  for (std::int32_t k = 0; k < lifetimes.n_z_life; ++k) {
    const float z = lifetimes.z_life[static_cast<std::size_t>(k)];
    const float shortest = life(lifetimes, imf.m_imf_max, z, 0, cursor);
    const float longest = life(lifetimes, imf.m_imf_min, z, 0, cursor);
    // The first metallicity seeds both limits, because the initial 0 would otherwise win the
    // minimum. Taking the shortest lifetime from the largest mass presumes that heavier stars live
    // shorter. With no metallicities both limits stay 0.
    limits.t_life_min = k == 0 ? shortest : std::min(limits.t_life_min, shortest);
    limits.t_life_max = k == 0 ? longest : std::max(limits.t_life_max, longest);
  }
  return limits;
}

}  // namespace tavolin::stars
