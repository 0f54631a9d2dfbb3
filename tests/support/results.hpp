// Reading a results file back: the header values and the records as numbers, for tests that
// compare whole runs with independent truths.
#pragma once

#include <string>
#include <vector>

#include "tavolin/tavolin.hpp"

namespace tavolin::test {

// The results file and the elements file of a result, as write_results and write_elements give
// them.
std::string results_text(const tavolin::Result& result);
std::string elements_text(const tavolin::Result& result);

struct Record {
  int index = 0;
  double t_yr = 0, sfr_per_yr = 0, zeta = 0, mgas = 0, mstar = 0, mtot = 0, snr_per_yr = 0,
         sfr_an_per_yr = 0;
};

struct Results {
  std::vector<std::string> header;  // the three header lines
  std::vector<Record> records;
};

// Parses the text of a results file (fixed columns: index in 4, eight values of 13).
Results parse_results(const std::string& text);

// The ordinary content of a fixture model file: MAIN with the given key lines (each "key value"),
// an IMF section, and optionally an ANALY section.
std::string model_text(const std::vector<std::pair<std::string, std::string>>& keys,
                       const std::string& imf_section, const std::string& analy_section = "");

}  // namespace tavolin::test
