// The elements of a run: which tables they come from, their work at each grid step, and the
// lines of the elements file <model_name>.el (one record per record of the results file: time,
// [X/H] of every element, the type II and type Ia supernova rates).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "galaxy/elements.hpp"
#include "galaxy/model_state.hpp"
#include "stars/element_tables.hpp"

namespace tavolin::engine {

// The element tables of a set of stellar data.
struct ElementTables {
  stars::ElementYields yields;
  stars::SniaYields snia;
  stars::SolarComposition solar;
  std::string yields_file, snia_file, solar_file;
};

// [X/H] of element e at grid time i: log10 of its mass over the hydrogen mass, less the solar
// log10 ratio; -infinity without the element or without hydrogen.
float x_over_h(const galaxy::ModelState& s, const galaxy::ElementRun& run, std::size_t e,
               std::int32_t i);

// Whether step i needs the elements' ejecta at t_arr(i+1): not after the wind of a model that
// keeps none of its ejecta.
bool element_ejecta_due(const galaxy::ModelState& s, std::int32_t i);

// The work of step i for the elements, once the gas of grid time i+1 is complete: their ejecta
// at t_arr(i+1) when the gas step did not compute them with its own (every-call scheme), then
// their masses at t_arr(i+1).
void element_step(const galaxy::ModelState& s, galaxy::ElementRun& run, std::int32_t i,
                  bool blow_out, numeric::Workspace& work, stars::LifeCursor& life_cursor);

// The two header lines of the elements file and the record of grid time i.
// With a yield set, the first names it and the set of the type Ia supernovae (`stars_set` and
// `snia_set`: the sets' names, empty for the classic tables).
std::string elements_header_1(const std::vector<std::string>& symbols,
                              const galaxy::SniaDelays& snia, const std::string& stars_set = {},
                              const std::string& snia_set = {});
std::string elements_header_2(const std::vector<std::string>& symbols);

// The solar composition [X/H] is taken against, as the first header line ends.
inline constexpr std::string_view solar_reference = "[X/H] against Asplund et al. 2009";

// The first header line of an elements file read back: the symbols, the type Ia supernovae
// (each value the double its text shows, the shape an index in galaxy::snia_shape_table), the
// names of the yield sets (empty: not named; a name may hold a ";") and the solar reference.
struct ElementsHeader {
  std::vector<std::string> symbols;
  std::size_t shape = 0;
  bool tabulated = false;  // the distribution is a table (galaxy::snia_tabulated), not `shape`
  double per_mass = 0, t_min = 0, t_hubble = 0;
  std::vector<double> params;
  std::string yields, snia_yields, solar;
};

// Reads the line (a line end allowed); a line that is not such a header, one without elements and
// a value that is no number are failures ("not an elements file: ...", "no elements in the
// header", "unreadable t_min of the type Ia supernovae: \"x\"").
ElementsHeader read_elements_header_1(std::string_view line);
// The record from its values: grid index, time (Gyr), [X/H] of each element, rates per Gyr.
std::string elements_record(std::int32_t i, float t, const std::vector<float>& x_h, float snii,
                            float snia);
std::string elements_record(const galaxy::ModelState& s, const galaxy::ElementRun& run,
                            std::int32_t i);

}  // namespace tavolin::engine
