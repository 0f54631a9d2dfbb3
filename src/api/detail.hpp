// What the public objects hold: a model's definition and the loaded stellar tables.
#pragma once

#include <string>

#include "engine/model_file.hpp"
#include "stars/ejecta.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::detail {

struct ModelData {
  engine::ModelDefinition definition;
};

struct StellarTables {
  stars::LifetimeTable lifetimes;
  stars::EjectaTable ejecta;
  std::string lifetime_file;
  std::string ejecta_file;
};

}  // namespace tavolin::detail
