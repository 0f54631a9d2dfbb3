/*
 * Turns results into text and back, and builds model files for fixtures. The writers send the
 * library's output to a string, which parse_results can split into header lines and numeric
 * records by column position.
 */
#include "support/results.hpp"

#include <cstdlib>
#include <sstream>

namespace tavolin::test {

std::string results_text(const tavolin::Result& result) {
  std::ostringstream out;
  tavolin::write_results(result, out);
  return out.str();
}

std::string elements_text(const tavolin::Result& result) {
  std::ostringstream out;
  tavolin::write_elements(result, out);
  return out.str();
}

Results parse_results(const std::string& text) {
  Results r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') {
      r.header.push_back(line);
      continue;
    }
    // Anything shorter than a full record of 4 + 8 * 13 = 108 characters is skipped, which also
    // keeps substr within the line.
    if (line.size() < 4 + 8 * 13) continue;
    Record rec;
    rec.index = std::atoi(line.substr(0, 4).c_str());
    double v[8];
    // Cut by position, since full-width neighbours may have no space between them: value 0 starts
    // at offset 4, value 7 at 95.
    for (int k = 0; k < 8; ++k) v[k] = std::strtod(line.substr(4 + 13 * k, 13).c_str(), nullptr);
    rec.t_yr = v[0];
    rec.sfr_per_yr = v[1];
    rec.zeta = v[2];
    rec.mgas = v[3];
    rec.mstar = v[4];
    rec.mtot = v[5];
    rec.snr_per_yr = v[6];
    rec.sfr_an_per_yr = v[7];
    r.records.push_back(rec);
  }
  return r;
}

std::string model_text(const std::vector<std::pair<std::string, std::string>>& keys,
                       const std::string& imf_section, const std::string& analy_section) {
  std::string s = "Fixture model\nMAIN\n";
  for (const auto& [key, value] : keys) {
    std::string line = key;
    // Pads the key so that the value starts at offset 10; a longer key would be cut.
    line.resize(10, ' ');
    line += value;
    s += line + "\n";
  }
  s += "IMF\n" + imf_section;
  if (!analy_section.empty()) s += "ANALY\n" + analy_section;
  return s;
}

}  // namespace tavolin::test
