// The elements of a run: which tables they come from, their work at each grid step, and the
// lines of the elements file <model_name>.el (one record per record of the results file: time,
// [X/H] of every element, the type II and type Ia supernova rates).
#pragma once

#include <cstdint>
#include <string>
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
// The record from its values: grid index, time (Gyr), [X/H] of each element, rates per Gyr.
std::string elements_record(std::int32_t i, float t, const std::vector<float>& x_h, float snii,
                            float snia);
std::string elements_record(const galaxy::ModelState& s, const galaxy::ElementRun& run,
                            std::int32_t i);

}  // namespace tavolin::engine
