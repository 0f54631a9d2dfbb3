// What the public objects hold, and the library's way in to it: a model's definition and the
// loaded stellar tables.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/model_file.hpp"
#include "engine/tracers.hpp"
#include "numeric/error.hpp"
#include "stars/ejecta.hpp"
#include "stars/lifetimes.hpp"
#include "tavolin/tavolin.hpp"

namespace tavolin {

struct Model::Definition {
  engine::ModelDefinition definition;
};

struct StellarData::Tables {
  stars::LifetimeTable lifetimes;
  stars::EjectaTable ejecta;
  std::string lifetime_file;
  std::string ejecta_file;
  // The element tables, when all three were found and passed their checks; else why not.
  std::optional<engine::ElementTables> elements;
  std::string elements_missing;
  std::optional<Error> elements_broken;
};

struct Access {
  using Tables = StellarData::Tables;
  using Definition = Model::Definition;
  static const engine::ModelDefinition& definition(const Model& m) {
    return m.definition_->definition;
  }
  static Model model(engine::ModelDefinition definition) {
    auto d = std::make_shared<Model::Definition>();
    d->definition = std::move(definition);
    return Model(std::move(d));
  }
  static const StellarData::Tables& tables(const StellarData& data) { return *data.tables_; }
  static std::shared_ptr<const StellarData> stellar_data(std::shared_ptr<StellarData::Tables> t) {
    return std::shared_ptr<const StellarData>(new StellarData(std::move(t)));
  }
};

}  // namespace tavolin
