// The runs of the public interface: a model run on stellar data with the options' sinks, the
// result made from the run's history, and the results and elements files written from a result.
#include <ostream>
#include <string>
#include <vector>

#include "api/access.hpp"
#include "api/completed.hpp"
#include "api/result_files.hpp"
#include "engine/output.hpp"
#include "engine/run.hpp"
#include "engine/tracers.hpp"
#include "numeric/stops.hpp"
#include "tavolin/tavolin.hpp"
#include "text/error_line.hpp"
#include "text/text_forms.hpp"

namespace tavolin {

// The line sinks of a run and the start of a caller's sink. They live in a named namespace, with
// every member inline, so that their tables of virtual functions and type descriptions are
// shared read-only data and not objects of this library.
namespace run_sinks {

// Lines to a Sink, each with its line end.
class SinkLines final : public numeric::LineSink {
 public:
  explicit SinkLines(Sink* sink) : sink_(sink) {}
  void line(std::string_view text) override {
    buffer_.assign(text);
    buffer_.push_back('\n');
    sink_->write(buffer_);
  }

 private:
  Sink* sink_;
  std::string buffer_;
};

// Starts a caller's sink when the run is about to write its first line.
struct BeginSink {
  Sink* sink;
  void operator()() const { sink->begin(); }
};

// The header lines of a file alone: its records are written after the run, at chosen times.
class HeaderLines final : public numeric::LineSink {
 public:
  HeaderLines(numeric::LineSink* lines, int header) : lines_(lines), left_(header) {}
  void line(std::string_view text) override {
    if (left_ == 0) return;
    --left_;
    lines_->line(text);
  }

 private:
  numeric::LineSink* lines_;
  int left_;
};

}  // namespace run_sinks

using run_sinks::BeginSink;
using run_sinks::HeaderLines;
using run_sinks::SinkLines;

namespace {

// The element tables and yield sets of a run of the model into its settings: the element
// tables checked when the run follows elements (the model's, or more asked for), the model's
// yield sets found by their names.
void take_tables(engine::RunSettings& settings, const Model& model, const StellarData& data,
                 bool more_elements) {
  const engine::ModelDefinition& definition = Access::definition(model);
  const Access::Tables& tables = Access::tables(data);
  const bool follows = more_elements || !definition.elements.empty();
  if (follows && tables.elements_broken) throw *tables.elements_broken;
  if (follows && !tables.elements) {
    throw text::with_cause_line(Error::failure(
        model.file_name() + ": the model follows elements, but the element tables are missing: " +
        tables.elements_missing));
  }
  if (tables.elements) settings.element_tables = &*tables.elements;
  with_cause([&] {
    settings.stellar_yields = stellar_yields_for(data, definition.yields, definition.yields_origin,
                                                 definition.yields_dir);
    settings.snia_yields = snia_yields_for(
        data, definition.snia_yields, definition.snia_yields_origin, definition.snia_yields_dir);
  });
}

}  // namespace

Result run(const Model& model, const StellarData& data, const RunOptions& options) {
  if (options.threads < 1) {
    numeric::fail("threads = " + std::to_string(options.threads) +
                  ": a run needs at least one thread");
  }
  const engine::ModelDefinition& definition = Access::definition(model);
  const std::vector<float> record_times =
      options.times.empty() ? std::vector<float>() : with_cause([&] {
        return result_files::record_times(options.times, definition.par.t_fin);
      });
  const bool at_times = !record_times.empty();
  SinkLines console(options.console);
  SinkLines results(options.results);
  SinkLines elements(options.elements_file);
  // With chosen times the run writes the files' header lines; their records follow the run.
  HeaderLines results_header(&results, 3);
  HeaderLines elements_header(&elements, 2);
  engine::RunSettings settings;
  settings.threads = options.threads;
  if (options.console != nullptr) {
    settings.console = &console;
    options.console->begin();
  }
  if (options.results != nullptr) {
    settings.results = at_times ? static_cast<numeric::LineSink*>(&results_header) : &results;
    settings.begin_results = BeginSink{options.results};
  }
  if (options.elements_file != nullptr) {
    settings.elements_out =
        at_times ? static_cast<numeric::LineSink*>(&elements_header) : &elements;
    settings.begin_elements = BeginSink{options.elements_file};
  }
  settings.elements = options.elements;
  settings.stop = options.stop;
  // A record between grid times needs the living stars and supernova rates of both.
  settings.every_grid_time = options.every_grid_time || at_times;
  take_tables(settings, model, data, !options.elements.empty());
  const Access::Tables& tables = Access::tables(data);
  engine::RunHistory h = with_cause(
      [&] { return engine::run_model(definition, tables.lifetimes, tables.ejecta, settings); });
  Result r = result_of(std::move(h));
  if (at_times) {
    r.record_times = record_times;
    if (options.results != nullptr) {
      for (const std::string& line : result_files::results_records(r)) results.line(line);
    }
    if (options.elements_file != nullptr) {
      for (const std::string& line : result_files::elements_records(r)) elements.line(line);
    }
  }
  return r;
}

engine::RunSettings ring_settings(const Model& model, const StellarData& data,
                                  bool every_grid_time) {
  engine::RunSettings settings;
  settings.every_grid_time = every_grid_time;
  take_tables(settings, model, data, false);
  return settings;
}

Result result_of(engine::RunHistory&& h) {
  Result r;
  // Every column of the history from the run's column of its name.
  for (const HistoryColumn& column : history_columns) {
    r.history.*column.values = std::move(h.column(column.name));
  }
  r.records = std::move(h.records);
  r.threads = h.threads;
  r.m_up = h.m_up;
  r.imf_norm = h.imf_norm;
  const numeric::Counters& c = h.counters;
  r.counters.mstar_points = c.mstar_points;
  r.counters.snr_points = c.snr_points;
  r.counters.ejecta_points = c.ejecta_points;
  r.counters.ejecta_passes = c.ejecta_passes;
  r.counters.quadratures = c.quadratures;
  r.counters.unconverged = c.unconverged;
  r.counters.derivative_calls = c.derivative_calls;
  r.counters.ode_steps = c.ode_steps;
  r.counters.returned_at_stage.assign(c.returned_at_stage.begin(), c.returned_at_stage.end());
  if (!h.elements.empty()) {
    r.elements.symbols = std::move(h.elements);
    r.elements.x_h = std::move(h.x_h);
    r.elements.mass = std::move(h.element_mass);
    r.elements.snii = std::move(h.snii);
    r.elements.snia = std::move(h.snia);
    const galaxy::SniaDelays& d = h.snia_delays;
    r.elements.snia_per_mass = d.per_mass;
    r.elements.snia_t_min = d.t_min;
    r.elements.snia_t_hubble = d.t_hubble;
    r.elements.snia_shape = d.form().name;
    r.elements.snia_params.assign(d.params.begin(), d.params.begin() + d.form().params.size());
    r.elements.snia_table_t = d.table_t;
    r.elements.snia_table_dtd = d.table_dtd;
  }
  r.yields = std::move(h.yields);
  r.snia_yields = std::move(h.snia_yields);
  return r;
}

void write_results(const Result& result, std::ostream& out) {
  out << engine::header_line_1(result.m_up) << '\n'
      << engine::header_line_2(result.imf_norm) << '\n'
      << engine::header_line_3() << '\n';
  for (const std::string& line : result_files::results_records(result)) out << line << '\n';
}

void write_elements(const Result& result, std::ostream& out) {
  const Elements& el = result.elements;
  if (el.empty()) {
    throw text::with_cause_line(
        Error::failure("the run followed no elements: it has no elements file to write"));
  }
  galaxy::SniaDelays d;
  d.per_mass = el.snia_per_mass;
  d.t_min = el.snia_t_min;
  d.t_hubble = el.snia_t_hubble;
  const auto shape = galaxy::snia_shape_index(el.snia_shape);
  const bool table = shape && galaxy::snia_shape_table[*shape].points;
  if (!shape || el.snia_params.size() != galaxy::snia_shape_table[*shape].params.size() ||
      table == el.snia_table_t.empty()) {
    throw text::with_cause_line(Error::failure(
        "the type Ia supernovae of the result have no delay-time distribution: the shape " +
        text::quoted(el.snia_shape) + " with " + std::to_string(el.snia_params.size()) +
        " parameters"));
  }
  d.shape = *shape;
  std::copy(el.snia_params.begin(), el.snia_params.end(), d.params.begin());
  if (table) {
    d.table_t = el.snia_table_t;
    d.table_dtd = el.snia_table_dtd;
  }
  out << engine::elements_header_1(el.symbols, d, result.yields, result.snia_yields) << '\n'
      << engine::elements_header_2(el.symbols) << '\n';
  for (const std::string& line : result_files::elements_records(result)) out << line << '\n';
}

}  // namespace tavolin
