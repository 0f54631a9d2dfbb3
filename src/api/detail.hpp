// What the public objects hold: a model's definition and the loaded stellar tables.
#pragma once

#include <optional>
#include <string>

#include "engine/model_file.hpp"
#include "engine/tracers.hpp"
#include "numeric/error.hpp"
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
  // The element tables, when all three were found and passed their checks; else why not.
  std::optional<engine::ElementTables> elements;
  std::string elements_missing;
  std::optional<Error> elements_broken;
};

}  // namespace tavolin::detail
