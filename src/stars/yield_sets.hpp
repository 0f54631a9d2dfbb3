// Yield sets: folders of tables that a run chooses by name (data/yields/README.md has the
// format). stars.dat gives the ejected fraction and the net yields of massive and AGB stars on a
// grid of metallicity and initial mass, snia.dat the mass of each species one type Ia supernova
// ejects, by metallicity. Masses in Msun, fractions per unit initial mass, Z a metal mass
// fraction. A loaded set is immutable; nothing here reads or writes program-wide state.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::stars {

// Net yields of massive and AGB stars on a grid of metallicity and initial mass. A star of
// initial mass m born from gas of mass fractions x returns e x_X + y_X of its mass as species X
// (e: the ejected fraction, y: the net yields, which add up to 0: mass is conserved).
struct StellarYields {
  std::string name, title, file;  // file: the stars.dat read
  std::vector<std::string> sources, notes;
  std::vector<std::string> species;  // H, He, then the metals; the last is "other"
  std::vector<float> z, log_z;       // the metallicities (ascending) and their log10
  std::vector<float> mass;           // the initial masses (Msun, ascending)
  // ejected[iz * n_m + im]: the fraction of the initial mass returned;
  // net[(s * n_z + iz) * n_m + im]: the net yield of species s, per unit initial mass.
  std::vector<float> ejected, net;
  int species_index(std::string_view symbol) const;  // -1 when absent
};

// The mass of each species one type Ia supernova ejects, at the set's metallicities.
struct SniaYieldSet {
  std::string name, title, file;
  std::vector<std::string> sources, notes;
  std::vector<std::string> species;
  std::vector<float> z, log_z;
  std::vector<float> mass;   // mass[iz * n_s + s], Msun per event
  std::vector<float> total;  // per metallicity: all species
  int species_index(std::string_view symbol) const;
};

// The net yields of a stars.dat row may miss 0 by this much (the rounding of the written digits
// and of the 32-bit values they are read into is far below it).
inline constexpr double net_yield_sum_tolerance = 1.0e-5;

// Reads and checks a stars.dat: the keyword lines set, title, source (1 or more), note (0 or
// more), species, z and mass in this order, then one row "z m e y_1 ... y_ns" per metallicity
// and mass, the masses of each metallicity in turn; comments (#) and blank lines anywhere.
// Refused, naming the file, the line and the fault (status 1): a keyword missing, unknown or out
// of order, a set not named as its folder, species not starting with H He or not ending with
// other or named twice, a grid value not finite, not > 0 or not strictly ascending, a row of the
// wrong length or not the grid's next one, missing or extra rows, an ejected fraction outside
// [0, 1], net yields whose sum misses 0 by more than net_yield_sum_tolerance, a text that is no
// number, a file that ends inside its last number (no line end after it).
StellarYields load_stellar_yields(const std::string& path);

// Reads and checks a snia.dat: the same keyword lines without mass, then one row
// "z m_1 ... m_ns" per metallicity; species need not start with H He. Refused as a stars.dat
// is, and for a negative mass.
SniaYieldSet load_snia_yield_set(const std::string& path);

// A yield set found on disk: the folder <dir>yields/<name>/ holding stars.dat, snia.dat or both.
struct YieldSetFolder {
  std::string name;
  std::string folder;  // the folder's path, with a final "/"
  bool stars = false, snia = false;
};

// The yield sets of the data directories `dirs` (each a prefix of paths, as for
// locate_data_file), by name in ascending byte order. A name in more than one directory is the
// folder of the first; a folder holding neither table is no set. A directory without a yields/
// folder, or one that cannot be listed, gives no sets.
std::vector<YieldSetFolder> find_yield_sets(std::span<const std::string> dirs);

}  // namespace tavolin::stars
