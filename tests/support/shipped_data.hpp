// The stellar data shipped under data/, loaded once for a whole test program.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tavolin/tavolin.hpp"

namespace tavolin::test {

inline std::shared_ptr<const StellarData> shipped_data() {
  static const auto data = StellarData::load(std::filesystem::path(TAVOLIN_SOURCE_DIR) / "data");
  return data;
}

// The yield sets shipped under data/yields, as its folders hold them: the names of the folders
// with a stars.dat (sets of stars) and of those with a snia.dat (type Ia), each in name order.
struct ShippedSets {
  std::vector<std::string> stars, snia;
};

inline ShippedSets shipped_yield_sets() {
  namespace fs = std::filesystem;
  ShippedSets sets;
  for (const auto& entry : fs::directory_iterator(fs::path(TAVOLIN_SOURCE_DIR) / "data/yields")) {
    const std::string name = entry.path().filename().string();
    if (fs::exists(entry.path() / "stars.dat")) sets.stars.push_back(name);
    if (fs::exists(entry.path() / "snia.dat")) sets.snia.push_back(name);
  }
  std::sort(sets.stars.begin(), sets.stars.end());
  std::sort(sets.snia.begin(), sets.snia.end());
  return sets;
}

// "a, b": the names joined by commas.
inline std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

}  // namespace tavolin::test
