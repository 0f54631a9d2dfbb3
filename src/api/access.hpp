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

// A history as given: a table (checked when it is given to a key), or a function to sample.
struct Series::Spec {
  std::vector<double> t, v;
  std::function<void(std::span<const double>, std::span<double>)> sample;
  std::string shown;  // how it stands in messages: "<table of 12 times>", "<function>"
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
  using SeriesSpec = Series::Spec;
  static const Series::Spec& spec(const Series& s) { return *s.spec_; }
  static Series series(std::shared_ptr<const Series::Spec> spec) { return Series(std::move(spec)); }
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
