/*
 * Advances the followed elements by a step, writes the header lines and records of their file, and
 * reads the first header line back. elements_header_1 and read_elements_header_1 share the same
 * literal texts, so a change of wording in one has to be made in the other. Both walk the text of
 * the delay shape from one "{}" to the next, the writer filling in parameters and the reader
 * cutting them out. The records take their abundances from x_over_h, and their columns have to
 * stay in the order that elements_header_2 numbers them.
 */
#include "engine/tracers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "galaxy/flows.hpp"
#include "galaxy/integrands.hpp"
#include "numeric/stops.hpp"
#include "text/error_line.hpp"
#include "text/text_forms.hpp"

namespace tavolin::engine {

// The logarithm of the element's mass over that of hydrogen, less the same logarithm for the sun.
// With a mass of 0.001, hydrogen of 1 and a solar ratio of 0.01 it is -3 - (-2) = -1.
float x_over_h(const galaxy::ModelState& s, const galaxy::ElementRun& run, std::size_t e,
               std::int32_t i) {
  const std::size_t k = static_cast<std::size_t>(i);
  const double mass = run.history.mass[e][k];
  const double hydrogen = s.mgas_arr[1][k];
  // Written as negated comparisons so that a NaN, like a zero or negative mass, gives minus
  // infinity and never reaches the logarithm.
  if (!(mass > 0) || !(hydrogen > 0)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(std::log10(mass / hydrogen) -
                            std::log10(static_cast<double>(run.set.solar[e]) / run.set.solar_h));
}

// The comparison with t_win is strict: at a grid time equal to t_win the ejecta are still due.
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
  // The shape's text, each "{}" its next parameter.
  const std::string_view shape = d.form().header;
  // k moves on by one at each "{}", so d.params must hold at least as many values as the shape's
  // text has holes. For "a {} b" the loop adds "a " and the value, and the text after the last
  // hole, " b", is added below.
  std::size_t k = 0, at = 0;
  for (std::size_t hole = shape.find("{}"); hole != shape.npos; hole = shape.find("{}", at)) {
    line += std::string(shape.substr(at, hole - at)) + text::short_real(d.params[k++]);
    at = hole + 2;
  }
  line += shape.substr(at);
  // An empty name leaves its part out altogether. The reader expects the two parts in this order.
  if (!stars_set.empty()) line += "; yields " + stars_set;
  if (!snia_set.empty()) line += "; SN Ia yields " + snia_set;
  // For the line to be read back, solar_reference has to begin with "[X/H] against " and name
  // something after it.
  return line + "; " + std::string(solar_reference);
}

namespace {

// The line, read from its start: literal texts and the values between them.
class HeaderReader {
 public:
  explicit HeaderReader(std::string_view line) : rest_(line) {}
  // On a mismatch the reader stays where it was, so the caller may try another text.
  bool literal(std::string_view text) {
    if (!rest_.starts_with(text)) return false;
    rest_.remove_prefix(text.size());
    return true;
  }
  // The text of a value: up to a blank, a ";" or the first character of what follows it.
  std::string_view value(std::string_view next) {
    // Only the first character of next counts: with next ") x", the text "1.5) x" yields "1.5" and
    // leaves ") x" to be read. The result may be empty, which number_of() rejects later.
    std::size_t n = 0;
    while (n < rest_.size() && rest_[n] != ' ' && rest_[n] != ';' &&
           (next.empty() || rest_[n] != next.front())) {
      ++n;
    }
    const std::string_view v = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return v;
  }
  std::string_view rest() const { return rest_; }
  void skip(std::size_t n) { rest_.remove_prefix(n); }

 private:
  std::string_view rest_;
};

[[noreturn]] void not_a_header() {
  numeric::fail(
      "not an elements file: the first line is not the header of the elements and the type Ia "
      "supernovae");
}

double number_of(std::string_view text, std::string_view name) {
  double v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be one number: "1.5x" stops early and fails, as does a value out of the
  // range of a double.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    numeric::fail("unreadable " + std::string(name) +
                  " of the type Ia supernovae: " + text::quoted(text));
  }
  return v;
}

// The parameters of `shape` if the text at the reader is its header text.
std::optional<std::vector<std::string_view>> shape_values(HeaderReader& in,
                                                          std::string_view shape) {
  // Works on a copy and hands it back only after a full match, so a shape that fails leaves the
  // reader at the start for the next one.
  HeaderReader tried = in;
  std::vector<std::string_view> values;
  std::size_t at = 0;
  for (std::size_t hole = shape.find("{}"); hole != shape.npos; hole = shape.find("{}", at)) {
    if (!tried.literal(shape.substr(at, hole - at))) return std::nullopt;
    at = hole + 2;
    const std::size_t next = shape.find("{}", at);
    // The text between this hole and the next tells value() where to stop; after the last hole it
    // is the remainder of the shape's text.
    values.push_back(tried.value(shape.substr(at, next == shape.npos ? next : next - at)));
  }
  if (!tried.literal(shape.substr(at))) return std::nullopt;
  in = tried;
  return values;
}

}  // namespace

ElementsHeader read_elements_header_1(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  ElementsHeader h;
  HeaderReader in(line);
  if (!in.literal("# elements: ")) not_a_header();
  const std::size_t symbols_end = in.rest().find("; SN Ia: ");
  if (symbols_end == std::string_view::npos) not_a_header();
  const std::string symbols(in.rest().substr(0, symbols_end));
  for (std::size_t at = 0; at < symbols.size();) {
    const std::size_t first = symbols.find_first_not_of(" \t", at);
    if (first == std::string::npos) break;
    // The last symbol has no blank after it, and min turns the npos into the end of the text. In
    // "C  O" the symbols span 0 to 1 and 3 to 4.
    const std::size_t last = std::min(symbols.find_first_of(" \t", first), symbols.size());
    h.symbols.push_back(symbols.substr(first, last - first));
    at = last;
  }
  in.skip(symbols_end + std::string_view("; SN Ia: ").size());
  // The values are kept as text until the whole line has been recognised, so a line of another
  // kind is reported as no header rather than as an unreadable number.
  const std::string_view per_mass = in.value(" ");
  if (!in.literal(" per Msun formed over ")) not_a_header();
  const std::string_view t_hubble = in.value(" ");
  if (!in.literal(" Gyr, delays from ")) not_a_header();
  const std::string_view t_min = in.value(" ");
  if (!in.literal(" Gyr, DTD ~ ")) not_a_header();
  std::optional<std::vector<std::string_view>> params;
  // The first shape that matches wins, and h.shape is then its index. A match needs only the start
  // of the remaining line, so a shape whose text begins another's must stand after it in the
  // table.
  for (std::size_t k = 0; k < std::size(galaxy::snia_shape_table) && !params; ++k) {
    params = shape_values(in, galaxy::snia_shape_table[k].header);
    h.shape = k;
  }
  if (!params) not_a_header();
  h.tabulated = galaxy::snia_shape_table[h.shape].points;
  // What follows: the yield sets, whose names may hold any printable character (a ";" too),
  // then the solar reference, found from the end of the line.
  std::string_view rest = in.rest();
  const std::string_view against = "; [X/H] against ";
  const std::size_t solar = rest.rfind(against);
  if (solar == std::string_view::npos) not_a_header();
  std::string_view reference = rest.substr(solar + against.size());
  while (!reference.empty() && (reference.back() == ' ' || reference.back() == '\t')) {
    reference.remove_suffix(1);
  }
  if (reference.empty()) not_a_header();
  h.solar = reference;
  rest = rest.substr(0, solar);
  const std::string_view stars = "; yields ", snia = "; SN Ia yields ";
  if (rest.starts_with(stars)) {
    rest.remove_prefix(stars.size());
    // The first "; SN Ia yields " ends the name of the yield set; without one the name takes all
    // that is left.
    const std::size_t at = rest.find(snia);
    h.yields = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at);
  }
  if (rest.starts_with(snia)) {
    h.snia_yields = rest.substr(snia.size());
    rest = {};
  }
  if (!rest.empty()) not_a_header();
  if (h.symbols.empty()) numeric::fail("no elements in the header");
  h.per_mass = number_of(per_mass, "per_mass");
  h.t_min = number_of(t_min, "t_min");
  const auto& shape_params = galaxy::snia_shape_table[h.shape].params;
  // There is one value per hole of the shape's text, and the names for the messages are taken by
  // the same index, so the table must list its parameters in the order of the holes.
  for (std::size_t k = 0; k < params->size(); ++k) {
    h.params.push_back(number_of((*params)[k], shape_params[k].name));
  }
  h.t_hubble = number_of(t_hubble, "t_hubble");
  return h;
}

// Elements start at column 3 and the two supernova rates follow them: for C and O the columns are
// 3:[C/H], 4:[O/H], 5:snII and 6:snIa.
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
  // Times go from Gyr to years by multiplying, rates from per Gyr to per year by dividing: a rate
  // of 2e9 per Gyr is written as 2.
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
  // The values follow the order of run.set, so the symbols given to elements_header_2 must be in
  // that order too.
  for (std::size_t e = 0; e < run.set.size(); ++e) x_h.push_back(x_over_h(s, run, e, i));
  return elements_record(i, s.t_arr[k], x_h, run.history.snii[k], run.history.snia[k]);
}

}  // namespace tavolin::engine
