/*
 * Both tables are built in memory as text; nothing here touches the disk, so callers write them
 * out themselves.
 */
#include "support/fixture_tables.hpp"

#include <cstdio>

namespace tavolin::test {

std::string small_lifetime_table() {
  return "Test lifetimes [yr]\n"
         "2 4\n"
         "0.001 0.02\n"
         "1.0  1.0e10 1.2e10\n"
         "2.0  1.0e9  1.1e9\n"
         "10.0 2.0e7  2.5e7\n"
         "100.0 3.0e6 3.5e6\n";
}

std::string small_ejecta_table() {
  std::string s = "Test ejecta\nm H He Z\n";
  for (int i = 0; i < 25; ++i) {
    // Mass rises by 4 a row, from 1 at i = 0 to 97 at i = 24.
    const double m = 1.0 + 4.0 * i;
    char row[128];
    std::snprintf(row, sizeof row, "%6.2f %8.5f %8.5f %8.5f\n", m, 0.3 + 0.001 * i,
                  0.15 + 0.002 * i, 0.01 + 0.001 * i);
    s += row;
  }
  return s;
}

}  // namespace tavolin::test
