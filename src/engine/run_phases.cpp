#include "engine/run_phases.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "engine/memory.hpp"
#include "engine/tracers.hpp"
#include "galaxy/flows.hpp"
#include "galaxy/laws.hpp"
#include "numeric/odeint.hpp"
#include "numeric/stops.hpp"
#include "stars/imf.hpp"
#include "text/error_line.hpp"
#include "text/text_forms.hpp"

namespace tavolin::engine {

namespace {

GridPlan grid_plan(const galaxy::ModelParams& p, float t_life_min) {
  GridPlan g;
  g.own_step = !std::isnan(p.dt);
  g.dt = g.own_step ? p.dt : 0.99f * t_life_min;
  g.n_t = g.own_step ? grid_size_of_step(p.t_fin, g.dt) : grid_size(p.t_fin, g.dt);
  // With a step of the model's own, a step may be longer than the shortest lifetime: the stars
  // born within it that die within it are then counted at its start.
  g.longest =
      !g.own_step || g.dt < t_life_min ? t_life_min : std::numeric_limits<float>::infinity();
  return g;
}

// Grid time i >= 2 as the walk over the grid sets it: min((i - 1) dt, t_fin), and t_fin at the
// last grid time of a step of the model's own.
float grid_time_of(const GridPlan& g, std::int32_t i, float t_fin) {
  if (g.own_step && i == g.n_t) return t_fin;
  return std::fmin(static_cast<float>(i - 1) * g.dt, t_fin);
}

// The grid times as the walk over the grid sets them, from the first one on.
void fill_grid_times(std::span<double> t, float first, const GridPlan& g, float t_fin) {
  for (std::size_t i = 1; i <= t.size(); ++i) {
    t[i - 1] = i == 1 ? first : grid_time_of(g, static_cast<std::int32_t>(i), t_fin);
  }
}

}  // namespace

RunPhases::RunPhases(const ModelDefinition& model, const stars::LifetimeTable& lifetimes,
                     const stars::EjectaTable& ejecta, const RunSettings& settings)
    : model_(model),
      settings_(settings),
      s_(model.par, {&lifetimes, &model.imf, &ejecta, model.par.i_death == 1}),
      out_(settings.results, settings.console) {
  s_.console = settings.console;
}

void RunPhases::begin(bool integrals_apart) {
  make_grid();
  start_state();
  follow_elements();
  take_yield_sets();
  check_birth_time_spacing();
  begin_files();
  // The living-stars and supernova integrals feed nothing but the records: computed for the
  // records alone where they are costly (split at the kinks of their integrands) and nothing
  // else reads them. Not yet computed, they are NaN.
  // With the exact weighting of the deaths and the ejecta once per step, they come out of the
  // ejecta pass at every grid time.
  s_.deaths_in_ejecta = s_.stars.exact_deaths && s_.par.int_flag;
  if (s_.deaths_in_ejecta) {
    try {
      for (auto* v : {&s_.living_arr, &s_.sn_dying_arr}) v->assign(s_.t_arr.size(), 0.0f);
    } catch (const std::bad_alloc&) {
      numeric::nrerror("allocation error in subroutine glob_init");
    }
  }
  for_records_ = !settings_.every_grid_time && !integrals_apart && s_.stars.split_at_kinks() &&
                 !s_.deaths_in_ejecta;
  if (for_records_) {
    std::fill(s_.mstar_arr.begin(), s_.mstar_arr.end(), std::nanf(""));
    std::fill(s_.snr_arr.begin(), s_.snr_arr.end(), std::nanf(""));
    if (elements_)
      std::fill(elements_->history.snii.begin(), elements_->history.snii.end(), std::nanf(""));
  }
}

void RunPhases::open_step(std::int32_t i) {
  if (settings_.stop && settings_.stop()) numeric::fail("the run was stopped");
  s_.t_arr[static_cast<std::size_t>(i) + 1] = grid_time_of(grid_, i + 1, model_.par.t_fin);
}

void RunPhases::integrals(std::int32_t i) {
  if (for_records_) return;
  grid_integrals(s_, i);
  check_integrals(i);
}

void RunPhases::integrals_for(std::int32_t j) {
  const std::size_t k = static_cast<std::size_t>(j);
  if (!std::isnan(s_.mstar_arr[k])) return;
  grid_integrals(s_, j);
  check_integrals(j);
}

void RunPhases::check_integrals(std::int32_t j) {
  check_finite_state(s_, model_.source.file_name, j, true);
  check_physical_range(s_, model_.source.file_name, j, true);
}

IntegralTask RunPhases::integral_task(std::int32_t i) {
  const float t = s_.t_arr[static_cast<std::size_t>(i)];
  supernova_limits(s_, i, t);
  return {i, t, s_.t_arr[1], s_.t_sn_lo, s_.t_sn_hi, galaxy::history_of(s_, i), pass_deaths(s_, i)};
}

GridIntegrals RunPhases::compute_integrals(const IntegralTask& task,
                                           numeric::Workspace& work) const {
  return grid_integrals_with(s_.stars, task.history, task.t, task.t_first, task.sn_lo, task.sn_hi,
                             s_.par.m_up, work, task.pass);
}

void RunPhases::store_integrals(const IntegralTask& task, const GridIntegrals& g) {
  store_grid_integrals(s_, task.i, g, settings_.console);
  check_integrals(task.i);
}

const std::vector<PendingRecord>& RunPhases::choose_records(std::int32_t i) {
  due_.clear();
  rule_.check_output(s_, i, due_);
  const std::size_t k = static_cast<std::size_t>(i);
  s_.mtot_arr[k] = rule_.mtot(s_, i);
  const std::int32_t kind = s_.par.i_sfr_t < 0 ? -s_.par.i_sfr_t : s_.par.i_sfr_t;
  s_.sfr_an_arr[k] = kind == 1 || kind == 2 ? galaxy::sfr_time_law(s_, s_.t_arr[k]) : 0.0f;
  return due_;
}

void RunPhases::write_records(std::span<const PendingRecord> due) {
  for (const PendingRecord& record : due) integrals_for(record.i);
  for (const PendingRecord& record : due) out_.write(s_, record);
}

bool RunPhases::advance_gas(std::int32_t i) {
  const std::string& file_name = model_.source.file_name;
  const bool wind_before = s_.wind_done;
  // (Given with the step's ejecta in a coupled run.)
  if (s_.snia_rate != nullptr && !s_.ejecta_given) {
    // The type Ia rate at the step's end from the history up to its start.
    s_.snia_arr[static_cast<std::size_t>(i) + 1] =
        galaxy::snia_rate_on_grid(s_, *s_.snia_rate, i + 1);
  }
  try {
    engine::advance_gas(s_, i, grid_.dt);
  } catch (const Error& e) {
    // A failure of the integrator names the model, the step and the cause.
    const std::string what = e.what();
    const std::string_view how = integration_failure(what);
    if (how.empty()) throw;
    text::error_stop(what, file_name + ": " + gas_stop_cause(s_, i, how));
  }
  galaxy::update_derived(s_, i + 1);
  check_finite_state(s_, file_name, i + 1, false);
  check_physical_range(s_, file_name, i + 1, false);
  if (galaxy::inflow_needed(s_)) check_needed_inflow(s_, given_origin(), i);
  return !wind_before && s_.wind_done;
}

void RunPhases::advance_elements(std::int32_t i, bool blow_out) {
  if (elements_) element_step(s_, *elements_, i, blow_out, s_.work, s_.life_cursor);
  s_.ejecta_given = false;
}

void RunPhases::split_ejecta(std::int32_t i, std::span<const double> age_edges) {
  const std::size_t stride = species() + 1;
  by_age_.resize((age_edges.size() - 1) * stride);
  galaxy::step_ejecta_by_age(s_, i, age_edges, by_age_, stride, split_work_);
}

void RunPhases::take_ejecta(std::int32_t i, std::span<const double> ejecta) {
  if (!model_.par.int_flag) {
    numeric::fail(model_.source.file_name +
                  ": a coupled run takes its ejecta once per step "
                  "(int_flag 1)");
  }
  // The mass the given ejecta bring beyond those of the run's own stars, linear over the step
  // as the gas integrates them: mass the run was given, for the check of its physical range.
  const std::size_t stride = species() + 1, bins = by_age_.size() / stride;
  double beyond = 0, own_snia = 0;
  for (std::size_t c = 0; c < galaxy::n_comp_gas; ++c) beyond += ejecta[c];
  for (std::size_t b = 0; b < bins; ++b) {
    for (std::size_t c = 0; c < galaxy::n_comp_gas; ++c) beyond -= by_age_[b * stride + c];
    own_snia += by_age_[b * stride + species()];
  }
  const std::size_t k = static_cast<std::size_t>(i);
  if (s_.snia_gas != nullptr) {
    for (std::size_t c = 0; c < galaxy::n_comp_gas; ++c) {
      beyond += s_.snia_gas->at(c, s_.zeta_arr[k]) * (ejecta[species()] - own_snia);
    }
  }
  s_.exchanged +=
      0.5 * (static_cast<double>(s_.t_arr[k + 1]) - s_.t_arr[k]) * (given_beyond_own_ + beyond);
  given_beyond_own_ = beyond;
  galaxy::take_step_ejecta(s_, i, ejecta);
}

void RunPhases::gas(std::int32_t i, std::span<double> out) const {
  const std::size_t k = static_cast<std::size_t>(i);
  for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) out[c - 1] = s_.mgas_arr[c][k];
  if (elements_) {
    for (std::size_t e = 0; e < elements_->set.size(); ++e) {
      out[galaxy::n_comp_gas + e] = elements_->history.mass[e][k];
    }
  }
}

void RunPhases::inflow_composition(std::span<double> out) const {
  const galaxy::ModelParams& p = model_.par;
  out[0] = p.X_inf;
  out[1] = p.Y_inf;
  out[2] = p.Z_inf;
  if (elements_) {
    for (std::size_t e = 0; e < elements_->set.size(); ++e) {
      out[galaxy::n_comp_gas + e] = elements_->set.infall[e];
    }
  }
}

void RunPhases::add_gas(std::int32_t i, std::span<const double> delta, double mass_in) {
  const std::size_t k = static_cast<std::size_t>(i);
  for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) {
    s_.mgas_arr[c][k] = static_cast<float>(std::max(s_.mgas_arr[c][k] + delta[c - 1], 0.0));
  }
  galaxy::update_derived(s_, i);
  if (elements_) {
    galaxy::ElementHistory& h = elements_->history;
    const float total = s_.mgas_arr[0][k];
    for (std::size_t e = 0; e < elements_->set.size(); ++e) {
      h.mass[e][k] =
          static_cast<float>(std::max(h.mass[e][k] + delta[galaxy::n_comp_gas + e], 0.0));
      h.abundance[e][k] = total > 0 ? h.mass[e][k] / total : 0.0f;
    }
  }
  s_.exchanged += mass_in;
  check_finite_state(s_, model_.source.file_name, i, false);
  check_physical_range(s_, model_.source.file_name, i, false);
}

// The histories the model is given, sampled at every grid time (the grid times as the walk over
// the grid sets them; a function checked there) and linear in between: the gas integration then
// meets no corner inside a step, and the mass it takes in is the integral the records count.
void RunPhases::take_histories() {
  const galaxy::ModelParams& p = model_.par;
  galaxy::GivenHistories given{};
  for (std::size_t h = 0; h < main_key_count; ++h) {
    const auto& history = model_.histories[h];
    if (!history) continue;
    // A constant is one value for all times.
    if (history->table && history->table->t.size() == 1) {
      given[h] = history->table.get();
      continue;
    }
    galaxy::TimeSeries& series = sampled_[h];
    series.t.resize(static_cast<std::size_t>(s_.n_t));
    series.v.assign(series.t.size(), 0.0);
    fill_grid_times(series.t, s_.t_arr[1], grid_, p.t_fin);
    if (history->table) {
      for (std::size_t k = 0; k < series.t.size(); ++k)
        series.v[k] = history->table->at(series.t[k]);
    } else {
      history->sample(series.t, series.v);
    }
    for (std::size_t k = 0; k < series.t.size(); ++k) {
      const double v = series.v[k];
      if (!std::isfinite(v) || v < 0) {
        numeric::fail(
            history->origin +
            ": its value at t = " + text::short_real(static_cast<float>(series.t[k])) + " Gyr is " +
            (std::isnan(v) ? std::string("nan") : text::short_real(static_cast<float>(v))) +
            "; it must be a finite number of 0 or more");
      }
      if (v > std::numeric_limits<float>::max()) {
        numeric::fail(history->origin + ": its value at t = " +
                      text::short_real(static_cast<float>(series.t[k])) + " Gyr is " +
                      text::double_text(v) + ", beyond the 32-bit range: it must be at most " +
                      text::short_real(std::numeric_limits<float>::max()));
      }
    }
    // Grid times that rounding made equal (the last one at t_fin) are one point.
    std::size_t kept = 1;
    for (std::size_t k = 1; k < series.t.size(); ++k) {
      if (series.t[k] > series.t[kept - 1]) {
        series.t[kept] = series.t[k];
        series.v[kept] = series.v[k];
        ++kept;
      }
    }
    series.t.resize(kept);
    series.v.resize(kept);
    series.complete();
    given[h] = &series;
  }
  s_.given = given;
  if (p.mode != galaxy::mode_infall) take_gas_target();
}

// In modes sfr and gas, the gas mass given at every grid time: the history of m_gas, or that of
// the star formation rate through the Schmidt law inverted, M = (sfr / nu_sch)^(1 / k_sch).
void RunPhases::take_gas_target() {
  const galaxy::ModelParams& p = model_.par;
  const bool from_sfr = p.mode == galaxy::mode_sfr;
  const std::size_t key = from_sfr ? galaxy::key_of("sfr") : galaxy::key_of("m_gas");
  const galaxy::TimeSeries& given = *s_.given[key];
  std::vector<double> t(static_cast<std::size_t>(s_.n_t));
  fill_grid_times(t, s_.t_arr[1], grid_, p.t_fin);
  s_.gas_target.assign(t.size() + 1, 0.0f);
  for (std::size_t k = 0; k < t.size(); ++k) {
    const double v = given.at(t[k]);
    double gas = v;
    if (from_sfr) {
      const double nu = galaxy::nu_sch_at(s_, t[k]);
      gas = v > 0 ? std::pow(v / nu, 1.0 / p.k_sch) : 0.0;
      if (!(std::isfinite(gas) && gas <= std::numeric_limits<float>::max())) {
        numeric::fail(
            model_.histories[key]->origin +
            ": at t = " + text::short_real(static_cast<float>(t[k])) + " Gyr the gas that forms " +
            text::short_real(static_cast<float>(v)) + " mass units per Gyr, (sfr / " +
            "nu_sch)^(1/k_sch) with nu_sch = " + text::short_real(static_cast<float>(nu)) +
            ", is not a finite 32-bit number: the efficiency must be above 0 where "
            "stars form");
      }
    }
    s_.gas_target[k + 1] = static_cast<float>(gas);
  }
}

const std::string& RunPhases::given_origin() const {
  const std::size_t key =
      model_.par.mode == galaxy::mode_sfr ? galaxy::key_of("sfr") : galaxy::key_of("m_gas");
  return model_.histories[key]->origin;
}

// The time grid and whether its history fits in memory.
void RunPhases::make_grid() {
  const galaxy::ModelParams& p = model_.par;
  // The shortest and longest lifetimes of the IMF's mass range.
  const stars::LifetimeLimits limits = stars::lifetime_limits(model_.imf, *s_.stars.lifetimes);
  s_.t_life_min = limits.t_life_min;
  s_.t_life_max = limits.t_life_max;

  // Time grid: spacing just below the shortest lifetime, or the model's own.
  grid_ = grid_plan(p, s_.t_life_min);
  const float dt = grid_.dt;
  if (p.t_fin <= -dt) {
    numeric::fail(model_.origin[0] +
                  ": the final time must be later than -dt = " + text::short_real(-dt));
  }
  s_.n_t = grid_.n_t;
  // The 32-bit grid times must step through to t_fin, each step at most the shortest lifetime
  // (or any with a step of the model's own that is longer).
  const GridReach reach = grid_reach(p.t_fin, dt, grid_.longest, s_.n_t);
  if (!reach.steps_through) numeric::fail(model_.origin[0] + ": " + reach.why);
  // The every-call scheme integrates the ejecta at each time the gas integrator asks for, over
  // births up to that time less the shortest lifetime: within a longer step those births would
  // be the step's own, at the rate of its start, and the rates would jump at every grid time.
  if (grid_.own_step && !p.int_flag && dt > s_.t_life_min) {
    numeric::fail(model_.origin[galaxy::key_of("dt")] +
                  ": with int_flag 0 the grid step can be at most the shortest lifetime of the "
                  "IMF's stars, " +
                  text::short_real(s_.t_life_min) + " Gyr (or take int_flag 1)");
  }
  // The memory of the history, with the elements when the run follows any.
  std::size_t sampled = 0;
  for (const auto& history : model_.histories) sampled += history ? 1 : 0;
  if (s_.n_t < 0 || !history_fits(s_.n_t, arrays_per_grid_time(symbols().size(), sampled))) {
    numeric::nrerror("allocation error in subroutine glob_init");
  }
}

// The model state at grid time 1, with the histories given sampled on the grid.
void RunPhases::start_state() {
  const galaxy::ModelParams& p = model_.par;
  // Model state; the galaxy starts without gas at a tiny positive time.
  galaxy::glob_init(s_);
  try {
    // With the exact weighting of the deaths or a yield set, an episode is kept in the history
    // as the rate it is.
    if (p.i_sfr_t != 0 && (p.i_death == 1 || settings_.stellar_yields)) {
      s_.sfr_smooth_arr.assign(s_.t_arr.size(), 0.0f);
      s_.episode = galaxy::episode_rate(s_);
    }
  } catch (const std::bad_alloc&) {
    numeric::nrerror("allocation error in subroutine glob_init");
  }
  s_.t_arr[1] = first_grid_time;
  take_histories();
  // The gas present at the start, of the infall's composition (none in a classic model).
  const float composition[galaxy::n_comp_gas + 1] = {0.0f, p.X_inf, p.Y_inf, p.Z_inf};
  for (std::size_t k = 1; k <= galaxy::n_comp_gas; ++k) {
    s_.mgas_arr[k][1] = static_cast<float>(galaxy::gas_at_start(s_) * composition[k]);
  }
}

void RunPhases::follow_elements() {
  const galaxy::ModelParams& p = model_.par;
  const std::string& file_name = model_.source.file_name;
  // The elements, when the run follows any: passive tracers of the gas.
  if (follows_elements()) {
    const ElementTables* tables = settings_.element_tables;
    if (tables == nullptr) {
      numeric::fail(file_name + ": the model follows elements, but no element tables were loaded");
    }
    galaxy::SniaDelays delays = model_.snia;
    elements_.emplace();
    elements_->set = galaxy::make_element_set(
        symbols(), tables->yields, tables->snia, tables->solar, *s_.stars.ejecta,
        model_.source.found[z_inf_key], p.X_inf, p.Y_inf, p.Z_inf, delays, "W7",
        settings_.stellar_yields.get(), settings_.snia_yields.get());
    galaxy::element_init(*elements_, s_.n_t, grid_.dt);
    elements_->model_name = file_name;
    for (std::size_t e = 0; e < elements_->set.size(); ++e) {
      elements_->history.mass[e][1] =
          static_cast<float>(galaxy::gas_at_start(s_) * elements_->set.infall[e]);
    }
    s_.elements = &*elements_;
    // On one thread the elements' ejecta ride on the gas's own pass, which costs least.
    s_.ejecta_riders = &*elements_;
    out_.follow_elements(&*elements_, settings_.elements_out);
  }
}

// The integrals over birth times split at the kinks of their integrands need pieces that 32-bit
// times can halve: near the shortest lifetimes those are some thousandths of it long, and past
// the limit of birth_time_limit they cannot be halved down to their tolerance.
void RunPhases::check_birth_time_spacing() const {
  if (!s_.stars.split_at_kinks()) return;
  const float limit = birth_time_limit(s_.t_life_min);
  if (!(model_.par.t_fin > limit)) return;
  const float spacing = std::nextafter(limit, HUGE_VALF) - limit;
  numeric::fail(model_.origin[galaxy::key_of("t_fin")] +
                ": the integrals over birth times split at the kinks of their integrands (i_death "
                "1 or a yield set) need 32-bit times at most a 1024th of the shortest lifetime, " +
                text::short_real(s_.t_life_min) + " Gyr, apart; past " + text::short_real(limit) +
                " Gyr they lie " + text::short_real(spacing) +
                " Gyr apart: t_fin must be at most " + text::short_real(limit) +
                " Gyr (or take i_death 0 without a yield set)");
}

void RunPhases::take_yield_sets() {
  const galaxy::ModelParams& p = model_.par;
  const std::string& file_name = model_.source.file_name;
  // A yield set of net yields takes the place of the ejecta table and the element tables, and
  // the ejecta of type Ia supernovae enter the gas: of the set chosen for them, else the classic
  // W7 model.
  if (settings_.stellar_yields) {
    std::vector<int> species;
    if (elements_) species = elements_->set.column;
    yield_grid_ = galaxy::make_yield_grid(*settings_.stellar_yields, species);
    s_.stars.yields = &yield_grid_;
    if (elements_) {
      s_.snia_rate = &elements_->rate;
    } else {
      galaxy::snia_init(gas_snia_rate_, model_.snia, s_.n_t, grid_.dt);
      s_.snia_rate = &gas_snia_rate_;
    }
    const std::vector<std::string> gas = {"H", "He", "metals"};
    if (settings_.snia_yields) {
      snia_gas_ = galaxy::snia_masses(*settings_.snia_yields, gas);
    } else {
      if (settings_.element_tables == nullptr) {
        numeric::fail(file_name +
                      ": a yield set needs the type Ia yields of the element tables, which were "
                      "not loaded (or choose a set of them with snia_yields)");
      }
      const stars::SniaYields& w7 = settings_.element_tables->snia;
      const int model = w7.model_index("W7");
      const std::size_t m = static_cast<std::size_t>(model);
      double h = 0, he = 0;
      const int ih = w7.element_index("H"), ihe = w7.element_index("He");
      if (ih >= 0) h = w7.mass[m][static_cast<std::size_t>(ih)];
      if (ihe >= 0) he = w7.mass[m][static_cast<std::size_t>(ihe)];
      snia_gas_.mass = {{static_cast<float>(h)},
                        {static_cast<float>(he)},
                        {static_cast<float>(w7.total[m] - h - he)}};
    }
    s_.snia_gas = &snia_gas_;
  }

  if (settings_.stellar_yields && p.i_death == 0 && settings_.console != nullptr) {
    settings_.console->line(i_death_warning);
  }
}

void RunPhases::begin_files() {
  const galaxy::ModelParams& p = model_.par;
  const std::string& file_name = model_.source.file_name;
  // The elements file and the results with their headers (the elements file first: a run that
  // cannot write it leaves the results file untouched); grid time 1 completed.
  if (elements_ && settings_.begin_elements) settings_.begin_elements();
  if (settings_.begin_results) settings_.begin_results();
  if (settings_.results != nullptr) {
    settings_.results->line(header_line_1(p.m_up));
    settings_.results->line(header_line_2(model_.imf_norm));
    settings_.results->line(header_line_3());
  }
  if (elements_) {
    if (settings_.elements_out != nullptr) {
      settings_.elements_out->line(elements_header_1(
          elements_->set.symbols, elements_->set.snia,
          settings_.stellar_yields ? settings_.stellar_yields->name : std::string(),
          settings_.snia_yields ? settings_.snia_yields->name : std::string()));
      settings_.elements_out->line(elements_header_2(elements_->set.symbols));
    }
  }
  galaxy::update_derived(s_, 1);
  check_finite_state(s_, file_name, 1, false);
  if (elements_ && s_.mgas_arr[0][1] > 0) {
    for (std::size_t e = 0; e < elements_->set.size(); ++e) {
      elements_->history.abundance[e][1] = elements_->history.mass[e][1] / s_.mgas_arr[0][1];
    }
  }
}

RunHistory RunPhases::history(const numeric::Counters& elsewhere, int threads) {
  RunHistory h;
  numeric::Counters counts = s_.work.counts;
  counts.ode_steps += s_.ode.accepted_steps;
  counts += elsewhere;
  h.counters = counts;
  if (settings_.stellar_yields) h.yields = settings_.stellar_yields->name;
  if (settings_.snia_yields) h.snia_yields = settings_.snia_yields->name;
  // The elements first: their [X/H] needs the hydrogen of the gas.
  if (elements_) {
    const galaxy::ElementRun& run = *elements_;
    h.elements = run.set.symbols;
    h.snia_delays = run.set.snia;
    for (std::size_t e = 0; e < run.set.size(); ++e) {
      std::vector<float> x_h(static_cast<std::size_t>(s_.n_t));
      for (std::int32_t i = 1; i <= s_.n_t; ++i) {
        x_h[static_cast<std::size_t>(i - 1)] = x_over_h(s_, run, e, i);
      }
      h.x_h.push_back(std::move(x_h));
      h.element_mass.emplace_back(run.history.mass[e].begin() + 1, run.history.mass[e].end());
    }
    h.snii.assign(run.history.snii.begin() + 1, run.history.snii.end());
    h.snia.assign(run.history.snia.begin() + 1, run.history.snia.end());
  }
  // Every column at every grid time: those computed from the state first, then the state's own
  // arrays (element 0 is not a grid time).
  const std::size_t n = static_cast<std::size_t>(s_.n_t);
  std::vector<RunColumn> computed;
  for (const ComputedColumn& c : computed_columns) {
    std::vector<float> values(n);
    for (std::size_t k = 0; k < n; ++k) values[k] = c.at(s_, k + 1);
    computed.push_back({c.name, std::move(values)});
  }
  for (const galaxy::StateArray& a : galaxy::state_arrays) {
    if (a.name.empty()) continue;
    std::vector<float>& v = a.of(s_);
    v.erase(v.begin());
    h.columns.push_back({a.name, std::move(v)});
  }
  for (RunColumn& c : computed) h.columns.push_back(std::move(c));
  galaxy::glob_release(s_);
  h.records = out_.written();
  h.threads = threads;
  h.m_up = model_.par.m_up;
  h.imf_norm = model_.imf_norm;
  return h;
}

std::int32_t grid_size(float t_fin, float dt) {
  const double count = std::trunc(static_cast<double>(t_fin) / dt + 1.0f);
  if (!(count >= -2147483647.0 && count <= 2147483646.0)) return -1;
  std::int32_t n_t = static_cast<std::int32_t>(count);
  if (std::fmod(t_fin, dt) != 0.0f) n_t += 1;
  return n_t;
}

std::int32_t grid_size_of_step(float t_fin, float dt) {
  if (!(t_fin > 0)) return 1;
  // A remainder of t_fin / dt within a thousandth of a step is rounding: no step of that length.
  const double steps = std::ceil(static_cast<double>(t_fin) / dt - 1.0e-3);
  if (!(steps <= 2147483646.0)) return -1;
  return static_cast<std::int32_t>(steps) + 1;
}

std::vector<double> history_sample_times(const ModelDefinition& model,
                                         const stars::LifetimeTable& lifetimes) {
  const float t_life_min = stars::lifetime_limits(model.imf, lifetimes).t_life_min;
  const GridPlan g = grid_plan(model.par, t_life_min);
  const std::int32_t n_t = g.n_t;
  const GridReach reach = grid_reach(model.par.t_fin, g.dt, g.longest, n_t);
  if (n_t < 1 || !reach.steps_through) numeric::fail(model.origin[0] + ": " + reach.why);
  std::vector<double> t(static_cast<std::size_t>(n_t));
  fill_grid_times(t, first_grid_time, g, model.par.t_fin);
  // Grid times that rounding made equal (the last one at t_fin) are one time.
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

}  // namespace tavolin::engine
