// The delay-time distributions of type Ia supernovae: every shape is one row of
// `snia_shape_table` (its name, its parameters with their checks, its kernel and the text of the
// elements file's header), read by the model file's ELEMENTS line, the header writer and reader,
// the library's results and the Python package. The distribution is 0 for delays d < t_min and
// for d >= t_min has the shape's form, DTD(d) = A shape(d), with A such that the events per unit
// mass formed over a Hubble time (t_min to t_hubble) are `per_mass` (per solar mass). Time in
// Gyr.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavolin::galaxy {

// The most parameters a shape has.
inline constexpr std::size_t max_snia_params = 3;

struct SniaDelays;

// What a shape computes, in logarithms so that nothing overflows for steep or short
// distributions: the log of the integral of shape(d) from t_min to t_hubble, the log of shape(d),
// and the events per unit mass formed that a linear weight g (g_lo at lo, g_hi at lo + length,
// lo >= t_min) takes over that range of delays, in closed form. Defined beside the type Ia rate.
struct SniaKernel {
  double (*log_norm)(const SniaDelays& d);
  double (*log_shape)(const SniaDelays& d, double delay);
  double (*weighted_events)(const SniaDelays& d, double log_norm, double lo, double length,
                            double g_lo, double g_hi);
};

namespace snia {

double power_law_log_norm(const SniaDelays& d);
double power_law_log_shape(const SniaDelays& d, double delay);
double power_law_weighted_events(const SniaDelays& d, double log_norm, double lo, double length,
                                 double g_lo, double g_hi);
double exponential_log_norm(const SniaDelays& d);
double exponential_log_shape(const SniaDelays& d, double delay);
double exponential_weighted_events(const SniaDelays& d, double log_norm, double lo, double length,
                                   double g_lo, double g_hi);
double table_log_norm(const SniaDelays& d);
double table_log_shape(const SniaDelays& d, double delay);
double table_weighted_events(const SniaDelays& d, double log_norm, double lo, double length,
                             double g_lo, double g_hi);

}  // namespace snia

// A parameter of a shape: its name in results ("slope"), as the ELEMENTS line names it
// ("tau_Ia"), what the distribution needs it for (for "needs its ..."), whether a value is
// allowed, the refusal of one that is not, "{}" standing for the value, and the values allowed
// as the program's help says them after the name on the line ("> 0 [Gyr]").
struct SniaParam {
  std::string_view name;
  std::string_view on_line;
  std::string_view needed;
  bool (*allowed)(float v);
  std::string_view refusal;
  std::string_view help;
};

// A shape: its name (the word of the ELEMENTS line, which the first shape goes without), what it
// is called in messages, its parameters in the order of the line, its kernel, its text in the
// elements file's header after "DTD ~ ", and its form in delays d >= t_min in the program's
// help; in both texts "{}" stands for each parameter in order. A shape of `points` takes no
// parameters but a table of (delay, value) points (SniaDelays::table_t and table_dtd), which the
// ELEMENTS line names as a file after its name, "@FILE", read as a history file is.
struct SniaShape {
  std::string_view name;
  std::string_view title;
  std::span<const SniaParam> params;
  SniaKernel kernel;
  std::string_view header;
  std::string_view help;
  bool points = false;
};

namespace snia {

// Steeper power laws say nothing the data could tell apart, and their distribution is so
// concentrated at one end that its quadratures over the grid crawl.
inline constexpr float max_slope = 10.0f;

inline constexpr SniaParam power_law[] = {
    {"slope", "slope", "slope", [](float v) { return v >= -max_slope && v <= max_slope; },
     "the slope of the delay-time distribution, {}, must lie between -10 and 10",
     "from -10 to 10"}};
inline constexpr SniaParam exponential[] = {
    {"tau", "tau_Ia", "e-folding time tau_Ia [Gyr]",
     [](float v) { return v > 0 && v < std::numeric_limits<float>::infinity(); },
     "the e-folding time of the exponential delay-time distribution, tau_Ia = {} Gyr, must be "
     "a finite positive number",
     "> 0 [Gyr]"}};

}  // namespace snia

// The shapes; the first is the one a type Ia line without a shape's name means, and that of a
// model without a type Ia line.
inline constexpr SniaShape snia_shape_table[] = {
    {"power_law",
     "power law",
     snia::power_law,
     {snia::power_law_log_norm, snia::power_law_log_shape, snia::power_law_weighted_events},
     "t^{}",
     "d^{}",
     false},
    {"exponential",
     "exponential",
     snia::exponential,
     {snia::exponential_log_norm, snia::exponential_log_shape, snia::exponential_weighted_events},
     "exp(-t/{} Gyr)",
     "exp(-(d - t_min)/{})",
     false},
    // A table of (delay, value) points, linear between them and 0 outside them: from the file
    // the ELEMENTS line names, or given in code (Model::with_snia_table).
    {"table",
     "tabulated",
     {},
     {snia::table_log_norm, snia::table_log_shape, snia::table_weighted_events},
     "table",
     "linear between the points of FILE (beside the model file, or dtd=@FILE on the command "
     "line; two columns: the delay [Gyr] and the value, of any unit) and 0 outside them",
     true},
};

// The shape of a distribution given as a table of points.
inline constexpr const SniaShape& snia_tabulated = snia_shape_table[2];
static_assert(snia_tabulated.points && snia_tabulated.params.empty());

// The index of the shape of this name in the table, or nullopt.
constexpr std::optional<std::size_t> snia_shape_index(std::string_view name) {
  for (std::size_t k = 0; k < std::size(snia_shape_table); ++k) {
    if (snia_shape_table[k].name == name) return k;
  }
  return std::nullopt;
}

// The delay-time distribution of a model: its shape (an index in the table) with the shape's
// parameters, the events per solar mass formed (Maoz, Mannucci & Brandt 2012) over t_hubble, and
// the shortest delay. The default is the power law of slope -1.12.
struct SniaDelays {
  std::size_t shape = 0;
  std::array<float, max_snia_params> params = {-1.12f};
  float per_mass = 1.3e-3f;  // events per solar mass formed
  float t_min = 0.04f;       // Gyr
  float t_hubble = 13.7f;    // Gyr, the span over which per_mass is counted
  // A tabulated distribution (not empty: the shape is snia_tabulated, not `shape`): delays in Gyr,
  // increasing, and the values there, of any unit (the distribution is normalised as every
  // shape is). Checked by check_snia_table.
  std::vector<float> table_t, table_dtd;

  const SniaShape& form() const {
    return table_t.empty() ? snia_shape_table[shape] : snia_tabulated;
  }
  // The shape of the distribution and its integral from t_min to t_hubble, in logarithms:
  // DTD(d) = per_mass exp(log_shape(d) - log_norm()). Needs 0 < t_min < t_hubble and the
  // parameters the shape allows.
  double log_norm() const { return form().kernel.log_norm(*this); }
  double log_shape(double delay) const { return form().kernel.log_shape(*this, delay); }
  // A, events per solar mass formed per Gyr: per_mass exp(-log_norm()) (0 or infinite where that
  // is beyond a double: at() stays finite).
  double amplitude() const;
  // DTD(d), events per solar mass formed per Gyr.
  double at(double delay) const;
};

// Refuses (numeric::fail) a table that is no distribution: fewer than two points, sizes that
// differ, times that do not increase or are not finite, values negative or not finite, and a
// table with no events between t_min and t_hubble.
void check_snia_table(const std::vector<float>& t, const std::vector<float>& dtd, float t_min,
                      float t_hubble);

}  // namespace tavolin::galaxy
