#include "engine/tracers.hpp"

#include <cmath>
#include <limits>

#include "galaxy/flows.hpp"
#include "galaxy/integrands.hpp"
#include "text/text_forms.hpp"

namespace tavolin::engine {

float x_over_h(const galaxy::ModelState& s, const galaxy::ElementRun& run, std::size_t e,
               std::int32_t i) {
  const std::size_t k = static_cast<std::size_t>(i);
  const double mass = run.history.mass[e][k];
  const double hydrogen = s.mgas_arr[1][k];
  if (!(mass > 0) || !(hydrogen > 0)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(std::log10(mass / hydrogen) -
                            std::log10(static_cast<double>(run.set.solar[e]) / run.set.solar_h));
}

bool element_ejecta_due(const galaxy::ModelState& s, std::int32_t i) {
  // After the wind a model that keeps none of its ejecta needs none.
  return !(s.t_arr[static_cast<std::size_t>(i)] > s.par.t_win && s.par.f_win == 0.0f);
}

void element_step(const galaxy::ModelState& s, galaxy::ElementRun& run, std::int32_t i,
                  bool blow_out, numeric::Workspace& work, stars::LifeCursor& life_cursor) {
  // The every-call scheme integrates the gas ejecta at each call for its own time; the elements
  // take them once per step, at its end, split as the once-per-step scheme does.
  if (!s.par.int_flag && element_ejecta_due(s, i)) {
    galaxy::element_ejecta(s, run, i, work, life_cursor);
  }
  galaxy::advance_elements(s, run, i, blow_out);
}

std::string elements_header_1(const std::vector<std::string>& symbols, const galaxy::SniaDelays& d,
                              const std::string& stars_set, const std::string& snia_set) {
  std::string line = "# elements:";
  for (const auto& sym : symbols) line += " " + sym;
  line += "; SN Ia: " + text::short_real(d.per_mass) + " per Msun formed over " +
          text::short_real(d.t_hubble) + " Gyr, delays from " + text::short_real(d.t_min) +
          " Gyr, DTD ~ ";
  if (d.form == galaxy::SniaDelays::Form::exponential) {
    line += "exp(-t/" + text::short_real(d.tau) + " Gyr)";
  } else {
    line += "t^" + text::short_real(d.slope);
  }
  if (!stars_set.empty()) line += "; yields " + stars_set;
  if (!snia_set.empty()) line += "; SN Ia yields " + snia_set;
  return line + "; [X/H] against Asplund et al. 2009";
}

std::string elements_header_2(const std::vector<std::string>& symbols) {
  std::string line = "#1:i_out, 2:t";
  int column = 3;
  for (const auto& sym : symbols) line += ", " + std::to_string(column++) + ":[" + sym + "/H]";
  line += ", " + std::to_string(column++) + ":snII";
  line += ", " + std::to_string(column) + ":snIa";
  return line;
}

std::string elements_record(std::int32_t i, float t, const std::vector<float>& x_h, float snii,
                            float snia) {
  const float per_year = galaxy::yr_per_gyr;
  // A blank before every field: a negative [X/H] after a field in exponent form would
  // otherwise run into it.
  std::string line = text::integer_form(i, 4);
  line += ' ' + text::general_form(t * per_year, 13, 6);
  for (const float v : x_h) line += ' ' + text::general_form(v, 13, 6);
  line += ' ' + text::general_form(snii / per_year, 13, 6);
  line += ' ' + text::general_form(snia / per_year, 13, 6);
  return line;
}

std::string elements_record(const galaxy::ModelState& s, const galaxy::ElementRun& run,
                            std::int32_t i) {
  const std::size_t k = static_cast<std::size_t>(i);
  std::vector<float> x_h;
  for (std::size_t e = 0; e < run.set.size(); ++e) x_h.push_back(x_over_h(s, run, e, i));
  return elements_record(i, s.t_arr[k], x_h, run.history.snii[k], run.history.snia[k]);
}

}  // namespace tavolin::engine
