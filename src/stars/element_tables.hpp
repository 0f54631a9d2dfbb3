// The tables that follow single elements: the fractions of a star's initial mass returned as each
// element (on the mass grid of the ejecta table), the mass of each element a type Ia supernova
// ejects, and the solar composition that [X/H] is measured against. Masses in solar masses,
// fractions dimensionless. Loaded tables are immutable.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stars/ejecta.hpp"

namespace tavolin::stars {

// elements_massive_agb.dat: for every mass of r.dat's grid the fraction of the initial mass
// ejected as each element (total ejecta, not net yields). A fraction that the source does not
// give (calcium of the low-mass stars) is marked: such a star returns that element as it was
// born with it.
struct ElementYields {
  float z = 0;                       // the metallicity of the stars the table describes
  std::vector<std::string> symbols;  // the elements, in table order (not "other" nor "Z")
  std::vector<float> mass;
  // fraction[e][row]; not_given[e][row]: the source has no value for that element and mass.
  std::vector<std::vector<float>> fraction;
  std::vector<std::vector<std::uint8_t>> not_given;  // 1: not given
  std::vector<float> metals;  // the Z column: all metals

  // The index of an element, or -1.
  int index_of(std::string_view symbol) const;
};

// elements_snia.dat: the mass of each element one type Ia supernova ejects, for each model.
struct SniaYields {
  std::vector<std::string> models;               // W7, N100, ...
  std::vector<std::string> symbols;              // the elements, in table order
  std::vector<std::vector<float>> mass;          // mass[model][element], Msun per event
  std::vector<float> total;                      // all isotopes, Msun per event
  int model_index(std::string_view name) const;  // -1 when absent
  int element_index(std::string_view symbol) const;
};

// solar_abundances.dat, present-day photosphere: the mass fractions of hydrogen, helium and
// metals, and of each listed element.
struct SolarComposition {
  float X = 0, Y = 0, Z = 0;
  std::vector<std::string> symbols;
  std::vector<float> mass_fraction;
  // The solar mass fraction of an element: H is X, He is Y; -1 when the table has none.
  float of(std::string_view symbol) const;
};

// Reads and checks elements_massive_agb.dat against the ejecta table it rides on: the same mass
// grid, hydrogen and helium equal to its first two fractions and the listed elements with
// "other" adding up to its metals, every fraction in [0, 1]. A failure names the file, the line
// and the reason (status 1).
ElementYields load_element_yields(const std::string& path, const EjectaTable& ejecta);

// Reads and checks elements_snia.dat: per model, masses that are not negative and add up with
// "other" to the model's total.
SniaYields load_snia_yields(const std::string& path);

// Reads and checks the present-day block of solar_abundances.dat: X + Y + Z = 1, fractions in
// (0, 1), the metals not above Z.
SolarComposition load_solar_composition(const std::string& path);

}  // namespace tavolin::stars
