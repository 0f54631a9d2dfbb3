// What the public objects hold, and the library's way in to it: a model's definition and the
// loaded stellar tables.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/model_file.hpp"
#include "engine/run.hpp"
#include "engine/tracers.hpp"
#include "numeric/error.hpp"
#include "stars/ejecta.hpp"
#include "stars/lifetimes.hpp"
#include "stars/yield_sets.hpp"
#include "tavolin/tavolin.hpp"

namespace tavolin {

struct Model::Definition {
  engine::ModelDefinition definition;
  // The text of a model read from a text and given a delay-time table in code: its type Ia line
  // names the table's file (empty: text() is the text as read).
  std::string text_with_table;
};

// A history as given: a table (checked when it is given to a key), or a function to sample.
struct Series::Definition {
  std::vector<double> t, v;
  std::function<void(std::span<const double>, std::span<double>)> sample;
  std::string shown;  // how it stands in messages: "<table of 12 times>", "<function>"
};

// A yield set found in a yields/ folder of the stellar data: its table loaded, or the refusal of
// that table, kept as the reason a run that chooses the set is refused.
template <class Set>
struct FoundYieldSet {
  std::string name, folder;
  std::shared_ptr<const Set> set;  // nullptr when refused
  std::optional<Error> broken;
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
  // The yield sets, each kind by name, and the title lines of the classic tables.
  std::vector<FoundYieldSet<stars::StellarYields>> stellar_sets;
  std::vector<FoundYieldSet<stars::SniaYieldSet>> snia_sets;
  std::vector<std::string> classic_sources;
};

struct Access {
  using Tables = StellarData::Tables;
  using Definition = Model::Definition;
  using SeriesDefinition = Series::Definition;
  static const Series::Definition& definition(const Series& s) { return *s.definition_; }
  static Series series(std::shared_ptr<const Series::Definition> definition) {
    return Series(std::move(definition));
  }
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

// Finds and loads the yield sets of the data directories `dirs` into `tables` (a broken table is
// kept as its set's refusal and stops nothing), and the classic set's sources from the title
// lines of the ejecta table and of the element tables `classic_files` ("" for one not found).
void load_yield_sets(Access::Tables& tables, std::span<const std::string> dirs,
                     std::span<const std::string> classic_files);

// The massive and AGB stars' set a run chooses: nullptr for "" or "classic" (the classic
// tables); a name of a set found; or a folder path (a name holding "/" or naming an existing
// directory), loaded now: a relative folder from `dir` (the model file's directory, with its
// slash), or from the working directory when `dir` is empty. `origin` begins every message ("m.tvl
// line 40: yields = K11", "override yields=K11"). An unknown name is an Error that lists the known
// sets; a set whose table was refused, or a folder without a readable stars.dat, is an Error naming
// the fault.
std::shared_ptr<const stars::StellarYields> stellar_yields_for(const StellarData& data,
                                                               const std::string& choice,
                                                               const std::string& origin,
                                                               const std::string& dir = {});
// The same for type Ia supernovae (snia.dat): nullptr for "" or "classic", the W7 model of the
// element table elements_snia.dat.
std::shared_ptr<const stars::SniaYieldSet> snia_yields_for(const StellarData& data,
                                                           const std::string& choice,
                                                           const std::string& origin,
                                                           const std::string& dir = {});

// The settings of a run of `model` on one thread that writes no files (a ring of a disc), its
// tables and yield sets found as run() finds them (a failure is run()'s), and the Result of a
// run's history.
engine::RunSettings ring_settings(const Model& model, const StellarData& data,
                                  bool every_grid_time);
Result result_of(engine::RunHistory&& h);

}  // namespace tavolin
