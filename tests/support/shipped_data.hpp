// The stellar data shipped under data/, loaded once for a whole test program.
#pragma once

#include <filesystem>
#include <memory>

#include "tavolin/tavolin.hpp"

namespace tavolin::test {

inline std::shared_ptr<const StellarData> shipped_data() {
  static const auto data = StellarData::load(std::filesystem::path(TAVOLIN_SOURCE_DIR) / "data");
  return data;
}

}  // namespace tavolin::test
