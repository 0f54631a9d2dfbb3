// Single elements followed as passive tracers of the gas: their masses follow the flows that the
// model computes for the gas (infall, star formation, stellar ejecta, type Ia supernovae, the
// wind and its blow-out) and never feed back on them. For element X with gas mass M_X:
//   dM_X/dt = e(t) x_inf,X - psi(t) M_X / M_gas(t) + w(t) (E_X(t) + m_Ia,X R_Ia(t)),
// with the infall rate e, the star formation rate psi and the wind factor w of the gas equations,
// E_X the ejecta integral over birth times with the element's returned fractions (the same
// turn-off masses and quadratures as the gas ejecta), m_Ia,X the element's mass per type Ia
// supernova and R_Ia(t) = int psi(tau) DTD(t - tau) dtau their rate. Masses in the model's mass
// unit, time in Gyr.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "galaxy/model_state.hpp"
#include "galaxy/snia_shapes.hpp"
#include "stars/element_tables.hpp"
#include "stars/yield_sets.hpp"

namespace tavolin::galaxy {

// The type Ia rate of a run as a sum over the grid: with the star formation rate linear between
// grid times, R_Ia(t_i) = sum_j sfr(t_j) (K_left[i-j] + K_right[i-j]), K the delay-time
// distribution integrated against the two halves of the hat of a grid time, which on a uniform
// grid depend on the lag alone (events per unit mass formed per Gyr, times Gyr).
struct SniaRate {
  SniaDelays delays;
  double dt = 0;
  std::vector<double> kernel_left, kernel_right;
};

// The mass of each of a list of species that one type Ia supernova ejects (Msun per event): at
// one metallicity, or linear in log10 Z between the metallicities of a yield set and held at
// its ends (the metallicity of the gas at the explosions standing for the progenitors' own).
struct SniaMasses {
  std::vector<float> log_z;              // one metallicity or none: the same at every Z
  std::vector<std::vector<float>> mass;  // mass[s][iz]
  double at(std::size_t species, float z) const;
  bool varies() const { return log_z.size() > 1; }
};

// The masses of the species `symbols` in a set of type Ia yields ("H", "He" and "metals", all the
// species but those two, for the gas); a species the set does not have ejects nothing.
SniaMasses snia_masses(const stars::SniaYieldSet& set, const std::vector<std::string>& symbols);

// The elements a run follows, with what it needs of each: its column of returned fractions, its
// mass per type Ia supernova, its share of the infall and its solar mass fraction.
struct ElementSet {
  std::vector<std::string> symbols;
  std::vector<int> column;       // in ElementYields
  std::vector<float> snia_mass;  // solar masses per event (of the classic table)
  SniaMasses snia_masses;        // the same, or by metallicity from a chosen set
  std::vector<float> infall;     // mass fraction of the infalling gas
  std::vector<float> solar;      // solar mass fraction, for [X/H]
  float solar_h = 0;             // solar hydrogen mass fraction
  SniaDelays snia;
  const stars::ElementYields* yields = nullptr;
  // The yield set of net yields the elements come from (none: the classic element tables).
  const stars::StellarYields* net = nullptr;
  // Per mass of the table: the whole fraction returned (hydrogen, helium and metals), which an
  // element the table does not give for that mass returns at its birth abundance.
  std::vector<float> ejected;
  std::size_t size() const { return symbols.size(); }
};

// The element history of a run at every grid time (index 1..n_t, element 0 unused).
struct ElementHistory {
  std::vector<std::vector<float>> mass;       // mass[e][i]: the element's gas mass
  std::vector<std::vector<float>> abundance;  // mass[e][i] / mgas_arr(i, 0); 0 without gas
  std::vector<std::vector<float>> ejecta;     // E_X at grid time i (before the wind factor)
  std::vector<float> snia;                    // R_Ia: type Ia events per Gyr per solar mass unit
  std::vector<float> snii;                    // type II events per Gyr
};

// What a run follows and has found of the elements.
struct ElementRun {
  ElementSet set;
  ElementHistory history;
  SniaRate rate;
  std::string model_name;  // the model's file, to begin a message
};

// The history arrays for n_t grid times, all 0, and the kernels of the type Ia rate for a grid
// of spacing dt: the delay-time distribution against the halves of a hat, in closed form (exact
// for both forms and any t_min > 0; the moments of the distribution where the two ends of a
// delay range are close by series of terms of one sign), for lags 0..n_t.
void element_init(ElementRun& run, std::int32_t n_t, float dt);
void snia_init(SniaRate& rate, const SniaDelays& delays, std::int32_t n_t, float dt);

// R_Ia(t_arr(i)) = int psi(tau) DTD(t_arr(i) - tau) dtau over the birth times t_arr(1)..t_arr(i),
// exact for the star formation rate of rows 1..i linear between grid times: type Ia events per
// Gyr in the model's mass unit per solar mass. The stars formed between t_arr(i-1) and t_arr(i)
// count with the hat of t_arr(i), through the kernel of lag 0 (nonzero when t_min is shorter
// than the step); no later rate is read. A last grid time nearer its predecessor than dt gets the
// weights of the grid as it is, its last interval shorter.
float snia_rate_on_grid(const ModelState& s, const SniaRate& rate, std::int32_t i);

// The same sum split by the age t_arr(i) - t_arr(j) of each grid time's stars into the bins
// between age_edges (ascending, from 0; the last bin takes the older ones too): the events of
// bin b into out[b * stride], in double. Their sum is snia_rate_on_grid's before its rounding.
void snia_rate_by_age(const ModelState& s, const SniaRate& rate, std::int32_t i,
                      std::span<const double> age_edges, std::span<double> out, std::size_t stride);

// Makes the set for the symbols asked for: every symbol must be an element of the yield table and
// of the type Ia table (H and He need no solar entry). The infall is primordial for the metals
// (H and He as the gas: x_inf and y_inf) unless Z_inf was given, then scaled solar:
// Z_inf times the element's share of the solar metals. A symbol the tables do not have is a
// failure naming it and the elements there are. With a yield set of net yields (`net`), the
// elements are species of that set (column: the species' index) and need no other yields.
ElementSet make_element_set(const std::vector<std::string>& symbols,
                            const stars::ElementYields& yields, const stars::SniaYields& snia,
                            const stars::SolarComposition& solar, const stars::EjectaTable& ejecta,
                            bool z_inf_given, float x_inf, float y_inf, float z_inf,
                            const SniaDelays& delays, const std::string& snia_model = "W7",
                            const stars::StellarYields* net = nullptr,
                            const stars::SniaYieldSet* snia_set = nullptr);

}  // namespace tavolin::galaxy
