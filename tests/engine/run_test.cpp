// Whole runs of small fixture models: the time grid (spacing just below the shortest lifetime of
// the mass function's upper mass, last grid time exactly t_fin), the exact text of the results
// and of the console, the history a run returns, the refusal of a final time that leaves no
// grid, a stop part-way through, the same text and history on any number of threads, and the
// program's results file, which holds exactly what a run writes.
#include "engine/run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/model_file.hpp"
#include "engine/output.hpp"
#include "stars/ejecta.hpp"
#include "stars/lifetimes.hpp"
#include "support/helpers.hpp"
#include "support/results.hpp"

namespace {

namespace fs = std::filesystem;
namespace engine = tavolin::engine;
using tavolin::test::Lines;
using tavolin::test::lines_of;
using tavolin::test::model_text;
using tavolin::test::read_file;
using tavolin::test::run_tavolin_in;
using tavolin::test::RunResult;
using tavolin::test::TempDir;
using tavolin::test::write_file;

// Lifetimes in years; the mass function's upper mass, 100 Msun, lives 1 Gyr at Z = 0.001 and
// 1.2 Gyr at Z = 0.02, so the shortest lifetime is 1 Gyr and the grid spacing 0.99f Gyr.
const char* const lifetimes =
    "Fixture lifetimes [yr]\n"
    "2 3\n"
    "0.001 0.02\n"
    "1.0   1.0e11 1.2e11\n"
    "10.0  1.0e10 1.2e10\n"
    "100.0 1.0e9  1.2e9\n";
const float dt = 0.99f;

// Stars return nothing: the gas only grows by infall.
std::string no_ejecta() {
  std::string s = "Fixture ejecta\nm H He Z\n";
  for (int i = 0; i < 25; ++i) s += std::to_string(1 + 4 * i) + ".0 0.0 0.0 0.0\n";
  return s;
}

// One segment from 1 to 100 Msun with slope 2: imf_norm = (100^-1 - 1^-1) / -1 = 0.99.
const char* const imf_section = "Fixture IMF\n1\n1.0 100.0\n2.0\n";

// A float written so that it reads back as the same float.
std::string exact(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}

// No gas ever: nothing falls in (m_inf = 0), so nothing forms and nothing is returned. A model
// file must give a positive mass unit, so the model is defined with m_inf = 1 and then emptied
// (see gas_free below); with i_sfr_t given, it is defined with the constant episode and the
// switch set afterwards, as a model file could not set it.
std::string empty_model(float t_fin, const std::string& analy_section = "",
                        const std::string& i_sfr_t = "0") {
  return model_text({{"t_fin", exact(t_fin)},
                     {"k_sch", "1.0"},
                     {"t_win", "100.0"},
                     {"i_sfr_m", "1"},
                     {"i_sfr_t", i_sfr_t},
                     {"nu_sch", "1.0"},
                     {"tau_inf", "1.0"},
                     {"m_inf", "1.0"},
                     {"t_inf", "50.0"},
                     {"m_up", "8.0"},
                     {"int_flag", "1"},
                     {"f_win", "0.0"}},
                    imf_section, analy_section);
}

// Nearly constant infall into a slow linear Schmidt law: the star formation rate grows by more
// than 1 % from each grid time to the next, so every grid time is written.
std::string growing_model(float t_fin, const std::string& analy_section = "",
                          const std::string& i_sfr_t = "0") {
  return model_text({{"t_fin", exact(t_fin)},
                     {"k_sch", "1.0"},
                     {"t_win", "100.0"},
                     {"i_sfr_m", "1"},
                     {"i_sfr_t", i_sfr_t},
                     {"nu_sch", "0.01"},
                     {"tau_inf", "1000.0"},
                     {"m_inf", "1.0"},
                     {"t_inf", "50.0"},
                     {"m_up", "8.0"},
                     {"int_flag", "1"},
                     {"f_win", "0.0"},
                     {"Z_inf", "0.02"}},
                    imf_section, analy_section);
}

// A galaxy with everything going on, on the support's small stellar tables (grid spacing
// 0.99 * 3 Myr): infall, star formation, returned ejecta, a wind at 60 Myr that ends the
// Schmidt law and keeps half of the later ejecta, 170 grid times: more than the
// schedule of a run on several threads holds back at once.
std::string lively_model(const std::string& int_flag) {
  return model_text({{"t_fin", "0.5"},
                     {"k_sch", "1.5"},
                     {"t_win", "0.06"},
                     {"i_sfr_m", "2"},
                     {"i_sfr_t", "0"},
                     {"nu_sch", "3.0"},
                     {"tau_inf", "0.05"},
                     {"m_inf", "1.0"},
                     {"t_inf", "1.0"},
                     {"m_up", "8.0"},
                     {"int_flag", int_flag},
                     {"f_win", "0.5"},
                     {"Z_inf", "1.0e-5"}},
                    "Two segments\n2\n1.0 2.0 100.0\n1.3 1.7\n");
}

// Stellar tables loaded from files written into a temporary directory.
struct Tables {
  Tables(const std::string& lifetime_table, const std::string& ejecta_table) {
    TempDir dir;
    tavolin::test::write_lifetimes(dir.path().string(), lifetime_table);
    tavolin::test::write_ejecta(dir.path().string(), ejecta_table);
    lifetimes = tavolin::stars::load_lifetime_table(dir / "lifetime.dat");
    ejecta = tavolin::stars::load_ejecta_table(dir / "r.dat");
  }
  tavolin::stars::LifetimeTable lifetimes;
  tavolin::stars::EjectaTable ejecta;
};

const Tables& fixture_tables() {
  static const Tables tables(lifetimes, no_ejecta());
  return tables;
}

const Tables& small_tables() {
  static const Tables tables(tavolin::test::small_lifetime_table(),
                             tavolin::test::small_ejecta_table());
  return tables;
}

engine::ModelDefinition defined(const std::string& text, Lines* echo = nullptr) {
  return engine::define_model(engine::read_model_text("m.tvl", text), {}, echo);
}

// A definition changed after the model file's checks: a galaxy that never gets gas, or an
// analytic switch that only the episode itself refuses.
struct After {
  bool gas_free = false;
  int i_sfr_t = 0;  // 0: as defined
};

engine::ModelDefinition changed(engine::ModelDefinition m, const After& after) {
  if (after.gas_free) {
    m.par.m_inf = 0.0f;
    m.par.A_inf = 0.0f;
  }
  if (after.i_sfr_t != 0) m.par.i_sfr_t = after.i_sfr_t;
  return m;
}

// A run in this process: what reached its console and its results, whether the results were
// begun (and how many results lines there were by then), and its history or its error.
struct InProcessRun {
  Lines console, results;
  int begun = 0;
  std::size_t results_at_begin = 0;
  std::optional<tavolin::Error> error;
  engine::RunHistory history;
};

// Every column of two histories, by name, the same bits.
void expect_same_columns(const engine::RunHistory& h, const engine::RunHistory& expected) {
  ASSERT_EQ(h.columns.size(), expected.columns.size());
  for (std::size_t c = 0; c < h.columns.size(); ++c) {
    EXPECT_EQ(h.columns[c].name, expected.columns[c].name);
    EXPECT_EQ(h.columns[c].values, expected.columns[c].values) << h.columns[c].name;
  }
}

InProcessRun run_in_process(const std::string& text, int threads = 1,
                            const Tables& tables = fixture_tables(), const After& after = {}) {
  InProcessRun r;
  const engine::ModelDefinition model = changed(defined(text), after);
  engine::RunSettings settings;
  settings.threads = threads;
  settings.console = &r.console;
  settings.results = &r.results;
  settings.begin_results = [&r] {
    ++r.begun;
    r.results_at_begin = r.results.lines.size();
  };
  r.error = tavolin::test::error_of(
      [&] { r.history = engine::run_model(model, tables.lifetimes, tables.ejecta, settings); });
  return r;
}

#define ASSERT_RAN(r) \
  ASSERT_FALSE((r).error.has_value()) << (r).error->console() << (r).error->error_stream()

const std::string zero = "  0.00000    ";
const std::string all_zero = zero + zero + zero + zero + zero + zero + zero;

std::string header() {
  std::string line3(89, ' ');
  line3[0] = '#';
  line3[3] = '1';
  for (int k = 2; k <= 8; ++k) line3[static_cast<std::size_t>(10 + 13 * (k - 2))] = char('0' + k);
  return "#1:i_out, 2:t, 3:sfr, 4:zeta, 5:mgas, 6:mstar, 7:mtot, 8:snr (m_up=  8.00 SNI/SNII=  "
         "0.250)\n"
         "#    0.99000    \n" +
         line3 + "\n";
}

// ---- the grid ---------------------------------------------------------------------------

TEST(GridSize, WholeAndBrokenMultiplesOfTheSpacing) {
  EXPECT_EQ(engine::grid_size(13.0f, 0.25f), 53);  // 52 intervals
  EXPECT_EQ(engine::grid_size(13.1f, 0.25f), 54);  // 52 and a short last one
  ASSERT_EQ(double(4.0f * dt), 4.0 * double(dt));
  ASSERT_EQ(double(3.0f * dt), 3.0 * double(dt));
  EXPECT_EQ(engine::grid_size(4.0f * dt, dt), 5);
  EXPECT_EQ(engine::grid_size(3.0f * dt, dt), 4);
  EXPECT_EQ(engine::grid_size(2.5f * dt, dt), 4);
  EXPECT_EQ(engine::grid_size(10.5f * dt, dt), 12);
  EXPECT_EQ(engine::grid_size(0.0f, dt), 1);
  EXPECT_EQ(engine::grid_size(-0.5f * dt, dt), 1);
  EXPECT_EQ(engine::grid_size(std::nextafter(-dt, 0.0f), dt), 1);
  // A count beyond a 32-bit integer is no grid.
  EXPECT_EQ(engine::grid_size(1.0e30f, dt), -1);
  EXPECT_EQ(engine::grid_size(3.0e9f, 1.0f), -1);
}

struct GridCase {
  const char* name;
  float t_fin;
  std::vector<float> times;  // grid times in Gyr
};

class Grid : public testing::TestWithParam<GridCase> {};

TEST_P(Grid, EveryGridTimeIsARecordAndTheLastIsTheFinalTime) {
  const GridCase& c = GetParam();
  const InProcessRun r = run_in_process(growing_model(c.t_fin));
  ASSERT_RAN(r);
  const auto column = [&r](std::string_view name) { return r.history.column(name); };
  EXPECT_EQ(column("t"), c.times);
  std::vector<std::int32_t> every;
  for (std::size_t n = 1; n <= c.times.size(); ++n) every.push_back(static_cast<std::int32_t>(n));
  EXPECT_EQ(r.history.records, every);
  ASSERT_EQ(r.results.lines.size(), 3 + c.times.size()) << r.results.text();
  ASSERT_EQ(r.console.lines.size(), c.times.size()) << r.console.text();
  for (std::size_t n = 0; n < c.times.size(); ++n) {
    const std::size_t k = n + 1;
    EXPECT_EQ(r.results.lines[3 + n],
              engine::file_record(static_cast<std::int32_t>(k), column("t")[n], column("sfr")[n],
                                  column("zeta")[n], column("mgas")[n], column("mstar")[n],
                                  column("mtot")[n], column("snr")[n], column("sfr_an")[n]));
    EXPECT_EQ(r.console.lines[n], engine::console_record(static_cast<std::int32_t>(k),
                                                         column("t")[n], column("mgas")[n]));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Grid,
    testing::Values(GridCase{"MultipleOfDt", 4.0f * dt, {1.0e-20f, dt, 2 * dt, 3 * dt, 4 * dt}},
                    GridCase{"TwoAndAHalfDt", 2.5f * dt, {1.0e-20f, dt, 2 * dt, 2.5f * dt}},
                    GridCase{"TenAndAHalfDt",
                             10.5f * dt,
                             {1.0e-20f, dt, 2 * dt, 3 * dt, 4 * dt, 5 * dt, 6 * dt, 7 * dt, 8 * dt,
                              9 * dt, 10 * dt, 10.5f * dt}},
                    GridCase{"Zero", 0.0f, {1.0e-20f}},
                    GridCase{"BetweenMinusDtAndZero", -0.5f * dt, {1.0e-20f}}),
    [](const testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

TEST(Grid, TimesOfAGridWithAShortLastIntervalInTheResults) {
  const InProcessRun r = run_in_process(growing_model(2.5f * dt));
  ASSERT_RAN(r);
  ASSERT_EQ(r.results.lines.size(), 7u);
  // 1e-20 Gyr, 0.99, 1.98 and 2.475 Gyr, in years.
  EXPECT_EQ(r.results.lines[3].substr(0, 17), "   1 0.100000E-10");
  EXPECT_EQ(r.results.lines[4].substr(0, 17), "   2 0.990000E+09");
  EXPECT_EQ(r.results.lines[5].substr(0, 17), "   3 0.198000E+10");
  EXPECT_EQ(r.results.lines[6].substr(0, 17), "   4 0.247500E+10");
}

TEST(FinalTime, MinusDtOrEarlierIsRefusedBeforeTheResultsAreBegun) {
  const struct {
    float t_fin;
    const char* text;
  } cases[] = {{-dt, "-0.99"}, {-2.5f * dt, "-2.475"}, {-100.0f, "-100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const InProcessRun r = run_in_process(empty_model(c.t_fin), 1, fixture_tables(), {true});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->console(), "");
    EXPECT_EQ(r.error->error_stream(), "tavolin: m.tvl line 3: t_fin = " + std::string(c.text) +
                                           ": the final time must be later than -dt = -0.99\n");
    EXPECT_EQ(r.begun, 0);
    EXPECT_EQ(r.results.text(), "");
    EXPECT_EQ(r.console.text(), "");
  }
}

TEST(FinalTime, ARefusedRunLeavesAnOldResultsFileAlone) {
  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), lifetimes);
  tavolin::test::write_ejecta(dir.path().string(), no_ejecta());
  write_file(dir / "m.tvl", growing_model(-2.0f));
  write_file(dir / "m.sf", "results of an earlier run\n");
  const RunResult r = run_tavolin_in(dir, {"m"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tavolin: m.tvl line 3: t_fin = -2: the final time must be later than -dt = -0.99\n");
  EXPECT_EQ(read_file(dir / "m.sf"), "results of an earlier run\n");
}

// ---- whole runs -------------------------------------------------------------------------

// A galaxy that never gets gas, four grid intervals long: all values but the time stay 0, so
// only the first and the last grid time are written.
TEST(WholeRun, ResultsAndConsoleOfAModelWithoutGas) {
  const InProcessRun r = run_in_process(empty_model(4.0f * dt), 1, fixture_tables(), {true});
  ASSERT_RAN(r);
  EXPECT_EQ(r.results.text(), header() +                                   //
                                  "   1 0.100000E-10" + all_zero + "\n" +  //
                                  "   5 0.396000E+10" + all_zero + "\n");
  // The progress records: index, time in Gyr, gas mass.
  EXPECT_EQ(r.console.text(), "   1 0.100000E-19" + zero + "\n" +  //
                                  "   5  3.96000    " + zero + "\n");
  // The results are begun once, before their first line.
  EXPECT_EQ(r.begun, 1);
  EXPECT_EQ(r.results_at_begin, 0u);
  // The history holds every grid time; nothing but the time is ever other than zero.
  const engine::RunHistory& h = r.history;
  EXPECT_EQ(h.column("t"), (std::vector<float>{1.0e-20f, dt, 2 * dt, 3 * dt, 4 * dt}));
  EXPECT_EQ(h.records, (std::vector<std::int32_t>{1, 5}));
  for (const engine::RunColumn& column : h.columns) {
    if (column.name != "t") {
      EXPECT_EQ(column.values, std::vector<float>(5, 0.0f)) << column.name;
    }
  }
  EXPECT_EQ(h.m_up, 8.0f);
  EXPECT_EQ(h.imf_norm, 0.99f);
}

TEST(WholeRun, ASingleGridTimeIsOneRecord) {
  const InProcessRun r = run_in_process(empty_model(0.0f), 1, fixture_tables(), {true});
  ASSERT_RAN(r);
  EXPECT_EQ(r.results.text(), header() + "   1 0.100000E-10" + all_zero + "\n");
  EXPECT_EQ(r.console.text(), "   1 0.100000E-19" + zero + "\n");
  EXPECT_EQ(r.history.records, (std::vector<std::int32_t>{1}));
}

TEST(WholeRun, WithoutSinksTheRunReturnsTheSameHistory) {
  const engine::ModelDefinition model = defined(growing_model(4.0f * dt));
  const InProcessRun with_sinks = run_in_process(growing_model(4.0f * dt));
  ASSERT_RAN(with_sinks);
  const engine::RunHistory h = engine::run_model(model, fixture_tables().lifetimes,
                                                 fixture_tables().ejecta, engine::RunSettings{});
  expect_same_columns(h, with_sinks.history);
  EXPECT_EQ(h.records, with_sinks.history.records);
}

TEST(WholeRun, RecordsWrittenBeforeAnErrorStopStay) {
  // An invalid analytic switch is noticed at the first grid time inside the episode (2.97 Gyr);
  // record 1 is written by then.
  for (int threads = 1; threads <= 4; ++threads) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const InProcessRun r =
        run_in_process(empty_model(4.0f * dt, "Fixture episode\n2.0 3.0 0.1 1.0\n", "1"), threads,
                       fixture_tables(), {true, 3});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->console(), " nrerror: invalid i_sfr_t\n");
    EXPECT_EQ(r.error->error_stream(), "program terminated by nrerror\n");
    EXPECT_EQ(r.results.text(), header() + "   1 0.100000E-10" + all_zero + "\n");
    EXPECT_EQ(r.console.text(), "   1 0.100000E-19" + zero + "\n");
  }
}

TEST(WholeRun, EveryRecordChosenBeforeAStopInTheGasIsWrittenOnAnyNumberOfThreads) {
  // Every grid time is a record; the episode's invalid switch stops the gas step from 1.98 to
  // 2.97 Gyr, after the records of grid times 1 to 3 were chosen. With more threads the last of
  // them may still be held back for its integrals: it is written before the stop is raised.
  const std::string model = growing_model(4.0f * dt, "Fixture episode\n2.0 3.0 0.1 1.0\n", "1");
  const After invalid_switch{false, 3};
  const InProcessRun one = run_in_process(model, 1, fixture_tables(), invalid_switch);
  ASSERT_TRUE(one.error.has_value());
  EXPECT_EQ(one.error->console(), " nrerror: invalid i_sfr_t\n");
  ASSERT_EQ(one.results.lines.size(), 3u + 3u) << one.results.text();
  EXPECT_EQ(one.results.lines.back().substr(0, 17), "   3 0.198000E+10");
  ASSERT_EQ(one.console.lines.size(), 3u);
  for (int threads = 2; threads <= 4; ++threads) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const InProcessRun r = run_in_process(model, threads, fixture_tables(), invalid_switch);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->console(), one.error->console());
    EXPECT_EQ(r.error->error_stream(), one.error->error_stream());
    EXPECT_EQ(r.results.lines, one.results.lines);
    EXPECT_EQ(r.console.lines, one.console.lines);
  }
}

TEST(WholeRun, AFailureToBeginTheResultsEndsTheRunBeforeAnyRecord) {
  const engine::ModelDefinition model = changed(defined(empty_model(4.0f * dt)), {true});
  Lines console, results;
  engine::RunSettings settings;
  settings.threads = 2;
  settings.console = &console;
  settings.results = &results;
  settings.begin_results = [] {
    throw tavolin::Error::failure("cannot open the results file m.sf: Is a directory");
  };
  const auto e = tavolin::test::error_of([&] {
    engine::run_model(model, fixture_tables().lifetimes, fixture_tables().ejecta, settings);
  });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->error_stream(), "tavolin: cannot open the results file m.sf: Is a directory\n");
  EXPECT_EQ(results.text(), "");
  EXPECT_EQ(console.text(), "");
}

// ---- threads ------------------------------------------------------------------------------

class Threads : public testing::TestWithParam<const char*> {};

TEST_P(Threads, EveryThreadCountGivesTheSameTextHistoryAndWork) {
  const std::string model = lively_model(GetParam());
  const InProcessRun one = run_in_process(model, 1, small_tables());
  ASSERT_RAN(one);
  // The run has something to show: stars, supernovae, a stop of star formation at the wind.
  ASSERT_EQ(one.history.column("t").size(), 170u);
  EXPECT_GT(one.history.column("mstar").back(), 0.0f);
  const std::vector<float>& snr = one.history.column("snr");
  EXPECT_GT(*std::max_element(snr.begin(), snr.end()), 0.0f);
  EXPECT_EQ(one.history.column("sfr").back(), 0.0f);
  EXPECT_GT(one.history.records.size(), 10u);
  EXPECT_EQ(one.results.lines.size(), 3 + one.history.records.size());
  for (int threads = 2; threads <= 4; ++threads) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const InProcessRun r = run_in_process(model, threads, small_tables());
    ASSERT_RAN(r);
    EXPECT_EQ(r.console.lines, one.console.lines);
    EXPECT_EQ(r.results.lines, one.results.lines);
    EXPECT_EQ(r.begun, 1);
    EXPECT_EQ(r.results_at_begin, 0u);
    const engine::RunHistory& h = r.history;
    EXPECT_EQ(h.records, one.history.records);
    expect_same_columns(h, one.history);
    // The same quadratures, whichever thread did them.
    EXPECT_EQ(h.counters.quadratures, one.history.counters.quadratures);
    EXPECT_EQ(h.counters.mstar_points, one.history.counters.mstar_points);
    EXPECT_EQ(h.counters.snr_points, one.history.counters.snr_points);
    EXPECT_EQ(h.counters.ejecta_points, one.history.counters.ejecta_points);
    EXPECT_EQ(h.counters.derivative_calls, one.history.counters.derivative_calls);
    EXPECT_EQ(h.counters.ode_steps, one.history.counters.ode_steps);
    EXPECT_EQ(h.counters.returned_at_stage, one.history.counters.returned_at_stage);
  }
}

INSTANTIATE_TEST_SUITE_P(EjectaSchemes, Threads, testing::Values("1", "0"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == '1' ? "OncePerStep" : "EveryCall");
                         });

// ---- a run taken one grid time at a time ------------------------------------------------------

// Two runs stepped in turn, one grid time each (the second on three threads, its schedule
// holding work back across the other's steps), write and return exactly what each writes and
// returns alone; a step after the last grid time is refused.
TEST(SteppedRun, TwoRunsSteppedInTurnGiveEachItsOwnBytes) {
  const std::string models[2] = {lively_model("1"), lively_model("0")};
  const int threads[2] = {1, 3};
  InProcessRun alone[2], stepped[2];
  engine::ModelDefinition defs[2] = {defined(models[0]), defined(models[1])};
  engine::RunSettings settings[2];
  std::optional<engine::SteppedRun> runs[2];
  for (int k = 0; k < 2; ++k) {
    alone[k] = run_in_process(models[k], threads[k], small_tables());
    ASSERT_RAN(alone[k]);
    settings[k].threads = threads[k];
    settings[k].console = &stepped[k].console;
    settings[k].results = &stepped[k].results;
    runs[k].emplace(defs[k], small_tables().lifetimes, small_tables().ejecta, settings[k]);
    EXPECT_EQ(runs[k]->next_grid_time(), 1);
    EXPECT_EQ(runs[k]->grid_times(), 170);
  }
  while (!runs[0]->done() || !runs[1]->done()) {
    for (auto& run : runs) {
      if (!run->done()) run->step();
    }
  }
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    stepped[k].history = runs[k]->finish();
    EXPECT_EQ(stepped[k].console.lines, alone[k].console.lines);
    EXPECT_EQ(stepped[k].results.lines, alone[k].results.lines);
    const engine::RunHistory &h = stepped[k].history, &a = alone[k].history;
    EXPECT_EQ(h.records, a.records);
    expect_same_columns(h, a);
    const auto e = tavolin::test::error_of([&] { runs[k]->step(); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(std::string(e->what()), "the run has completed its last grid time");
  }
  // The two models differ, so that a mix-up of their states would show.
  EXPECT_NE(alone[0].results.lines, alone[1].results.lines);
}

// ---- the program's results file -------------------------------------------------------------

TEST(ResultsFile, HoldsExactlyWhatTheRunWritesAndTheConsoleIsTheEchoThenTheRecords) {
  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
  const std::string model = lively_model("1");
  write_file(dir / "m.tvl", model);
  setenv("TAVOLIN_THREADS", "3", 1);
  const RunResult program = run_tavolin_in(dir, {"m"});
  unsetenv("TAVOLIN_THREADS");
  ASSERT_EQ(program.status, 0) << program.out << program.err;

  Lines echo;
  defined(model, &echo);
  const InProcessRun r = run_in_process(model, 1, small_tables());
  ASSERT_RAN(r);
  EXPECT_EQ(read_file(dir / "m.sf"), r.results.text());
  const std::string console = echo.text() + r.console.text();
  EXPECT_EQ(program.out.substr(0, console.size()), console);
  EXPECT_EQ(lines_of(program.out).size(), lines_of(console).size() + 1);  // the elapsed time
}

TEST(ResultsFile, AnExistingOneIsReplacedFromItsBeginning) {
  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), lifetimes);
  tavolin::test::write_ejecta(dir.path().string(), no_ejecta());
  write_file(dir / "m.tvl", growing_model(4.0f * dt));
  std::string old;
  for (int i = 0; i < 200; ++i) {
    old += "an older and much longer results file, line " + std::to_string(i) + "\n";
  }
  write_file(dir / "m.sf", old);
  const RunResult r = run_tavolin_in(dir, {"m"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const InProcessRun same = run_in_process(growing_model(4.0f * dt));
  ASSERT_RAN(same);
  EXPECT_EQ(read_file(dir / "m.sf"), same.results.text());
}

TEST(ResultsFile, InADirectoryWithoutWritePermissionIsOneLineAndStatusOne) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "running as root, where permissions do not stop writes; the unwritable "
                    "results path is covered by the directory case of the program's tests";
  }
  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), lifetimes);
  tavolin::test::write_ejecta(dir.path().string(), no_ejecta());
  fs::create_directory(dir / "ro");
  write_file(dir / "ro/m.tvl", growing_model(4.0f * dt));
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const RunResult r = run_tavolin_in(dir, {"ro/m"});
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavolin: cannot open the results file ro/m.sf: Permission denied\n");
  EXPECT_EQ(r.out.find("elapsed time"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "ro/m.sf"));
}

}  // namespace
