// Small stellar data tables for fixture models: plain text, without the test framework, so that
// the fuzz targets use the same ones.
#pragma once

#include <string>

namespace tavolin::test {

// Small well-formed stellar tables for fixtures: a 2-metallicity, 4-mass lifetime table and an
// r.dat of 25 rows.
std::string small_lifetime_table();
std::string small_ejecta_table();

}  // namespace tavolin::test
