// Elements followed through the library, against truths computed here on their own: an
// element that is all the metals follows the metals of the gas; the type Ia supernovae of a
// burst come out as the delay-time distribution says, event for event; the elements change
// nothing of the gas and their file is the program's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/shipped_data.hpp"
#include "tavolin/tavolin.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::read_file;
using tavolin::test::TempDir;
using tavolin::test::write_file;

const fs::path data_dir = fs::path(TAVOLIN_SOURCE_DIR) / "data";

using tavolin::test::shipped_data;

tavolin::Result run_with(const tavolin::Model& model, const tavolin::StellarData& data,
                         std::vector<std::string> elements = {}, int threads = 1) {
  tavolin::RunOptions options;
  options.threads = threads;
  options.elements = std::move(elements);
  return tavolin::run(model, data, options);
}

// A model from MAIN keys, an episode and extra sections; Kroupa's IMF.
std::string model_text(const std::string& keys, const std::string& more = "") {
  return "test model\nMAIN\n" + keys + more + "IMF\nKroupa\n2\n0.1 0.5 100.0\n0.3 1.3\n";
}

const std::string disc_keys =
    "t_fin     13.0\nk_sch     1.0\nt_win     20.0\ni_sfr_m   1\ni_sfr_t   0\n"
    "nu_sch    0.5\ntau_inf   7.0\nm_inf     1.0\nt_inf     13.0\nm_up      8.0\n"
    "int_flag  1\nf_win     0.0\n";

// The ejecta table's metals given as one element: iron is all the metals of every mass, the
// other elements none, and there are no type Ia supernovae.
std::string all_metals_as_iron(const std::string& table) {
  std::istringstream in(table);
  std::string line, out;
  std::vector<std::string> columns;
  while (std::getline(in, line)) {
    if (line.rfind("# columns:", 0) == 0) {
      std::istringstream words(line.substr(10));
      for (std::string w; words >> w;) columns.push_back(w);
    }
    std::istringstream words(line);
    std::vector<std::string> v;
    for (std::string w; words >> w;) v.push_back(w);
    if (!line.empty() && line[0] != '#' && v.size() == columns.size() && columns.size() > 4) {
      for (std::size_t c = 1; c < columns.size(); ++c) {
        const std::string& name = columns[c];
        if (name == "Fe") {
          v[c] = v.back();
        } else if (name != "H" && name != "He" && name != "Z") {
          v[c] = "0";
        }
      }
      line.clear();
      for (const std::string& w : v) line += (line.empty() ? "   " : " ") + w;
    }
    out += line + "\n";
  }
  return out;
}

TEST(ElementTruths, AnElementThatIsAllTheMetalsFollowsTheMetalsOfTheGas) {
  TempDir dir;
  for (const char* name : {"lifetime.dat", "r.dat", "elements_snia.dat", "solar_abundances.dat"}) {
    write_file(dir / name, read_file((data_dir / name).string()));
  }
  write_file(dir / "elements_massive_agb.dat",
             all_metals_as_iron(read_file((data_dir / "elements_massive_agb.dat").string())));
  const auto data = tavolin::StellarData::load(dir.path());
  ASSERT_TRUE(data->has_element_tables());
  // No type Ia supernovae; a primordial infall, whose 1e-7 of metals in the gas the element
  // does not have: it matters only in the first few Myr.
  const auto model =
      tavolin::Model::from_text(model_text(disc_keys, "ELEMENTS\niron\nFe\n0 0.04 -1.12\n"));
  for (const int threads : {1, 4}) {
    const tavolin::Result r = run_with(model, *data, {}, threads);
    const auto& h = r.history;
    const auto& iron = r.elements.mass[0];
    double worst = 0;
    for (std::size_t k = 0; k < h.t.size(); ++k) {
      if (h.t[k] < 0.5f) continue;
      worst = std::max(worst, std::fabs(iron[k] / h.mgas_z[k] - 1.0));
    }
    // The gas is integrated with an adaptive Runge-Kutta method, the element by the exact
    // solution with its sources linear over each step: they agree to the integrators' errors.
    EXPECT_LT(worst, 2e-4) << threads << " threads";
    EXPECT_EQ(r.elements.snia.back(), 0.0f);
  }
}

// The cumulative delay-time distribution: the fraction of a stellar generation's type Ia
// events that has gone off by delay d (1 at the Hubble time).
double dtd_fraction(double d, double t_min, double slope, double t_hubble) {
  if (d <= t_min) return 0.0;
  const double p = slope + 1.0;
  return (std::pow(d, p) - std::pow(t_min, p)) / (std::pow(t_hubble, p) - std::pow(t_min, p));
}

TEST(ElementTruths, TheTypeIaEventsOfABurstAreThoseOfTheDelayTimeDistribution) {
  // A constant episode of 0.1 Gyr forms 1 % of the mass unit; no other star formation; the
  // infall fills the gas at once. The run lasts until the last stars of the burst reach the
  // Hubble time of the distribution.
  const std::string keys =
      "t_fin     13.75\nk_sch     1.0\nt_win     20.0\ni_sfr_m   0\ni_sfr_t   1\n"
      "nu_sch    0.5\ntau_inf   0.01\nm_inf     1.0\nt_inf     13.75\nm_up      8.0\n"
      "int_flag  1\nf_win     0.0\n";
  const double per_mass = 2.0e-3, t_min = 0.1, slope = -1.3, t_hubble = 13.7;
  const auto model = tavolin::Model::from_text(
      model_text(keys, "ANALY\nburst\n0.0 0.1 0.01 1.0\nELEMENTS\niron\nFe\n2.0e-3 0.1 -1.3\n"));
  const tavolin::Result r = run_with(model, *shipped_data());
  const auto& h = r.history;
  const auto& snia = r.elements.snia;
  EXPECT_EQ(r.elements.snia_per_mass, 2.0e-3f);
  EXPECT_EQ(r.elements.snia_t_min, 0.1f);
  EXPECT_EQ(r.elements.snia_shape, "power_law");
  EXPECT_EQ(r.elements.snia_params, std::vector<float>{-1.3f});
  // The events by the end of the run, from the star formation history as the run stored it
  // (linear between grid times), and from the rate, by the trapezoidal rule.
  const std::size_t n = h.t.size();
  double expected = 0, counted = 0, formed = 0;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double t0 = h.t[k], t1 = h.t[k + 1];
    counted += 0.5 * (t1 - t0) * (static_cast<double>(snia[k]) + snia[k + 1]);
    formed += 0.5 * (t1 - t0) * (static_cast<double>(h.sfr[k]) + h.sfr[k + 1]);
    constexpr int sub = 16;
    for (int q = 0; q < sub; ++q) {
      // Midpoint rule on the linear piece: the distribution is smooth over a grid step.
      const double u = (q + 0.5) / sub;
      const double tau = t0 + u * (t1 - t0);
      const double sfr = h.sfr[k] + u * (static_cast<double>(h.sfr[k + 1]) - h.sfr[k]);
      expected += sfr * dtd_fraction(h.t.back() - tau, t_min, slope, t_hubble) * (t1 - t0) / sub;
    }
  }
  expected *= per_mass;
  EXPECT_NEAR(formed, 0.01, 2e-4);
  EXPECT_NEAR(counted / expected, 1.0, 1e-4);
  // Nearly all of the events that the distribution gives a generation by the Hubble time.
  EXPECT_NEAR(counted / (per_mass * formed), 1.0, 1e-3);
  // The rate at a few times against a direct quadrature of the convolution.
  const double p = slope + 1.0;
  const double amplitude = per_mass * p / (std::pow(t_hubble, p) - std::pow(t_min, p));
  for (const double t : {0.15, 0.5, 2.0, 10.0}) {
    const std::size_t k = static_cast<std::size_t>(
        std::lower_bound(h.t.begin(), h.t.end(), static_cast<float>(t)) - h.t.begin());
    const double at = h.t[k];
    double rate = 0;
    for (std::size_t j = 0; j + 1 <= k; ++j) {
      const double t0 = h.t[j], t1 = h.t[j + 1];
      constexpr int sub = 64;
      for (int q = 0; q < sub; ++q) {
        const double u = (q + 0.5) / sub;
        const double tau = t0 + u * (t1 - t0);
        const double d = at - tau;
        if (d < t_min) continue;
        const double sfr = h.sfr[j] + u * (static_cast<double>(h.sfr[j + 1]) - h.sfr[j]);
        rate += sfr * amplitude * std::pow(d, slope) * (t1 - t0) / sub;
      }
    }
    EXPECT_NEAR(snia[k] / rate, 1.0, 5e-4) << "t = " << at;
  }
}

TEST(ElementTruths, TheLastGridTimeOfARunEndingBetweenMultiplesOfDtHasTheRateOfALongerRun) {
  // The solar disc to 13 Gyr, whose last grid step is shorter than dt, and to 13.01 Gyr: the
  // same history up to the grid time before 13 Gyr, so the same type Ia rates there, and at
  // 13 Gyr the rate the longer run has there (linear between its grid times, which is good to
  // some 1e-8 for a rate that changes by 3e-4 over a step).
  for (const char* snia : {"1.3e-3 0.04 -1.12\n", "1.3e-3 1e-6 -1.12\n"}) {
    SCOPED_TRACE(snia);
    const auto with_snia = [&](const std::string& t_fin) {
      return tavolin::Model::from_text(
          model_text(disc_keys, std::string("ELEMENTS\niron\nFe\n") + snia), {"t_fin=" + t_fin});
    };
    const tavolin::Result short_run = run_with(with_snia("13.0"), *shipped_data());
    const tavolin::Result long_run = run_with(with_snia("13.01"), *shipped_data());
    const auto& t = long_run.history.t;
    const auto& rate = long_run.elements.snia;
    const std::size_t n = short_run.history.t.size();
    ASSERT_EQ(short_run.history.t.back(), 13.0f);
    ASSERT_LT(13.0f - short_run.history.t[n - 2], 0.5f * (t[n - 1] - t[n - 2]));
    for (std::size_t k = 0; k + 1 < n; ++k) ASSERT_EQ(short_run.elements.snia[k], rate[k]) << k;
    const double u = (13.0 - t[n - 2]) / (static_cast<double>(t[n - 1]) - t[n - 2]);
    const double between = rate[n - 2] + u * (static_cast<double>(rate[n - 1]) - rate[n - 2]);
    EXPECT_NEAR(short_run.elements.snia.back() / between, 1.0, 1e-6);
  }
}

TEST(ElementTruths, ASteepDelayTimeDistributionFromAShortDelayRunsInBoundedTimeAndStaysExact) {
  // With the slope -10 from t_min = 1e-6 Gyr nearly every event comes within a few t_min of the
  // stars' birth, 9/8 t_min after it on average: on the stored history, linear between grid
  // times, R(t_i) = N_Ia (psi_i - (psi_i - psi_(i-1)) / (t_i - t_(i-1)) 9/8 t_min) up to terms
  // of (t_min / 13.7 Gyr)^9. The run takes about as long as with the default distribution, as
  // does one with the slope +10, whose events come late: a small rate, but a finite one.
  const auto disc = [&](const std::string& snia) {
    return tavolin::Model::from_text(model_text(disc_keys, "ELEMENTS\niron\nFe\n" + snia + "\n"),
                                     {"t_fin=0.5"});
  };
  const auto timed = [&](const tavolin::Model& model) {
    const auto start = std::chrono::steady_clock::now();
    tavolin::Result r = run_with(model, *shipped_data());
    return std::make_pair(
        std::move(r),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  const double plain_time = timed(disc("1.3e-3 0.04 -1.12")).second;
  const auto [steep, steep_time] = timed(disc("1.3e-3 1e-6 -10"));
  const auto [rising, rising_time] = timed(disc("1.3e-3 0.04 10"));
  EXPECT_LT(steep_time, 3 * plain_time + 0.5);
  EXPECT_LT(rising_time, 3 * plain_time + 0.5);
  const auto& h = steep.history;
  const auto& rate = steep.elements.snia;
  const double t_min = 1e-6f;
  EXPECT_EQ(rate[0], 0.0f);
  double worst = 0;
  for (std::size_t k = 1; k < h.t.size(); ++k) {
    const double slope =
        (static_cast<double>(h.sfr[k]) - h.sfr[k - 1]) / (static_cast<double>(h.t[k]) - h.t[k - 1]);
    const double want = static_cast<double>(1.3e-3f) * (h.sfr[k] - slope * 9.0 / 8.0 * t_min);
    if (want == 0) continue;
    worst = std::max(worst, std::fabs(rate[k] / want - 1.0));
  }
  EXPECT_LT(worst, 2e-7);
  for (const float r : rising.elements.snia) ASSERT_TRUE(std::isfinite(r));
  EXPECT_GT(rising.elements.snia.back(), 0.0f);
}

TEST(Elements, ChangeNothingOfTheGasAndTheirFileIsTheProgramsOwn) {
  const auto model = tavolin::Model::read(fs::path(TAVOLIN_SOURCE_DIR) / "examples/solar_disc.tvl");
  std::ostringstream plain, followed, elements;
  tavolin::StreamSink plain_sink(plain), followed_sink(followed), elements_sink(elements);
  tavolin::RunOptions options;
  options.results = &plain_sink;
  const tavolin::Result without = tavolin::run(model, *shipped_data(), options);
  EXPECT_TRUE(without.elements.empty());
  options.results = &followed_sink;
  options.elements = {"O", "Mg", "Fe"};
  options.elements_file = &elements_sink;
  options.threads = 3;
  const tavolin::Result with = tavolin::run(model, *shipped_data(), options);
  EXPECT_EQ(followed.str(), plain.str());
  EXPECT_EQ(with.history.mgas_z, without.history.mgas_z);
  EXPECT_EQ(with.elements.symbols, (std::vector<std::string>{"O", "Mg", "Fe"}));
  // The example that names them in its model file gives the same elements file.
  TempDir dir;
  for (const char* name : {"lifetime.dat", "r.dat", "elements_massive_agb.dat", "elements_snia.dat",
                           "solar_abundances.dat"}) {
    write_file(dir / name, read_file((data_dir / name).string()));
  }
  write_file(
      dir / "disc.tvl",
      read_file((fs::path(TAVOLIN_SOURCE_DIR) / "examples/solar_disc_elements.tvl").string()));
  const auto program = tavolin::test::run_tavolin_in(dir, {"disc"});
  ASSERT_EQ(program.status, 0) << program.err;
  EXPECT_EQ(elements.str(), read_file(dir / "disc.el"));
  std::ostringstream written;
  tavolin::write_elements(with, written);
  EXPECT_EQ(written.str(), elements.str());
  // Oxygen early on: the massive stars' own ratio to iron, above the solar one; iron catches up
  // once the type Ia supernovae go off.
  const auto& t = with.history.t;
  const auto o_fe = [&](float at) {
    const std::size_t k =
        static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), at) - t.begin());
    return with.elements.x_h[0][k] - with.elements.x_h[2][k];
  };
  EXPECT_GT(o_fe(0.1f), 0.2f);
  EXPECT_LT(o_fe(13.0f), 0.0f);
}

TEST(Elements, RefusedWhenTheTablesAreMissingOrDoNotHaveThem) {
  TempDir dir;
  for (const char* name : {"lifetime.dat", "r.dat"}) {
    write_file(dir / name, read_file((data_dir / name).string()));
  }
  const auto bare = tavolin::StellarData::load(dir.path());
  EXPECT_FALSE(bare->has_element_tables());
  const auto model = tavolin::Model::read(fs::path(TAVOLIN_SOURCE_DIR) / "examples/solar_disc.tvl");
  // Without elements the tables are not needed.
  EXPECT_NO_THROW(run_with(model, *bare));
  const auto missing = tavolin::test::error_of([&] { run_with(model, *bare, {"Fe"}); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(std::string(missing->what())
                .find("the model follows elements, but the element tables are missing: cannot "
                      "find the stellar data file elements_massive_agb.dat"),
            std::string::npos)
      << missing->what();
  const auto unknown = tavolin::test::error_of([&] {
    run_with(model, *shipped_data(), {"O", "Xx"});
  });
  ASSERT_TRUE(unknown.has_value());
  EXPECT_NE(std::string(unknown->what())
                .find("the element \"Xx\" is not in the element tables; they have H He C N O Ne Na "
                      "Mg Al Si S Ca Fe"),
            std::string::npos)
      << unknown->what();
  const auto twice = tavolin::test::error_of([&] { run_with(model, *shipped_data(), {"O", "O"}); });
  ASSERT_TRUE(twice.has_value());
  EXPECT_NE(std::string(twice->what()).find("the element O is asked for twice"), std::string::npos)
      << twice->what();
}

// Every species of a yield set at once (14 with "other": more integrands in one quadrature pass
// than the gas's three and a dozen): the species make up the gas, hydrogen and helium its own,
// the rest its metals, to the closure of the quadratures (2e-5, as for the three elements of
// the example), and the run gives the same values on one thread and on several. The example's
// efficiency of its first Gyr is held at its later 0.6: from a start without gas the tracers'
// rate of lock-up, linear over the first step, misses the gas's by 1.2e-4 with the example's 10.
TEST(ElementTruths, EverySpeciesOfAYieldSetAddsUpToTheGasOnOneThreadAndOnSeveral) {
  const auto model =
      tavolin::Model::read(fs::path(TAVOLIN_SOURCE_DIR) / "examples/solar_neighbourhood.tvl")
          .with({"nu_sch=0.6"});
  const std::vector<std::string> all = {"H",  "He", "C",  "N", "O",  "Ne", "Na",
                                        "Mg", "Al", "Si", "S", "Ca", "Fe", "other"};
  std::vector<std::vector<float>> first;
  for (const int threads : {1, 2, 4}) {
    const tavolin::Result r = run_with(model, *shipped_data(), all, threads);
    ASSERT_EQ(r.elements.symbols, all);
    const auto& h = r.history;
    const auto& m = r.elements.mass;
    double worst_gas = 0, worst_h = 0, worst_he = 0, worst_z = 0;
    for (std::size_t k = 1; k < h.t.size(); ++k) {
      double metals = 0;
      for (std::size_t e = 2; e < all.size(); ++e) metals += m[e][k];
      const double gas = static_cast<double>(m[0][k]) + m[1][k] + metals;
      worst_gas = std::max(worst_gas, std::fabs(gas / h.mgas[k] - 1.0));
      worst_h = std::max(worst_h, std::fabs(m[0][k] / static_cast<double>(h.mgas_h[k]) - 1.0));
      worst_he = std::max(worst_he, std::fabs(m[1][k] / static_cast<double>(h.mgas_he[k]) - 1.0));
      worst_z = std::max(worst_z, std::fabs(metals / h.mgas_z[k] - 1.0));
    }
    EXPECT_LT(worst_gas, 2e-5) << threads << " threads";
    EXPECT_LT(worst_h, 2e-5) << threads << " threads";
    EXPECT_LT(worst_he, 2e-5) << threads << " threads";
    EXPECT_LT(worst_z, 2e-5) << threads << " threads";
    if (first.empty()) {
      first = m;
    } else {
      EXPECT_EQ(m, first) << threads << " threads";
    }
  }
}

// Where the gas is given (mode gas), the elements take in the infall the gas needs as the gas
// does, on another thread as on the run's own: every species of a yield set adds up to the gas
// given, the same on one thread and on several.
TEST(ElementTruths, TheElementsOfAGasGivenTakeInItsInfallOnOneThreadAndOnSeveral) {
  const auto model = tavolin::ModelBuilder()
                         .set("t_fin", 3.0)
                         .set("mode", "gas")
                         .set("eta", 1.5)
                         .set("Z_inf", 1e-4)
                         .history("m_gas", tavolin::Series::table({0.0, 3.0}, {1.0, 2.0}))
                         .yields("K10+LC18R-v0")
                         .build();
  const std::vector<std::string> all = {"H",  "He", "C",  "N", "O",  "Ne", "Na",
                                        "Mg", "Al", "Si", "S", "Ca", "Fe", "other"};
  std::vector<std::vector<float>> first;
  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const tavolin::Result r = run_with(model, *shipped_data(), all, threads);
    const auto& h = r.history;
    const auto& m = r.elements.mass;
    double worst_given = 0, worst_sum = 0;
    for (std::size_t k = 1; k < h.t.size(); ++k) {
      worst_given = std::max(worst_given, std::fabs(h.mgas[k] / (1.0 + h.t[k] / 3.0) - 1.0));
      double sum = 0;
      for (const auto& species : m) sum += species[k];
      worst_sum = std::max(worst_sum, std::fabs(sum / h.mgas[k] - 1.0));
    }
    EXPECT_LT(worst_given, 1e-5);
    EXPECT_LT(worst_sum, 2e-5);
    std::vector<std::vector<float>> values = m;
    for (const auto* column : {&h.mgas, &h.sfr, &h.mstar, &h.mtot, &h.infall}) {
      values.push_back(*column);
    }
    if (first.empty()) {
      first = values;
    } else {
      EXPECT_EQ(values, first);
    }
  }
}

// The living-stars and supernova integrals computed only for the records (as the program does),
// where they are integrals of their own over birth times split at the kinks (a yield set with
// the tabulated weighting of the deaths): at the grid times of the records the very values of a
// run that computes them everywhere, NaN at the others; the rest of the history, the records
// and the elements the same.
TEST(Elements, IntegralsForTheRecordsAloneAreThoseOfTheFullHistoryThere) {
  const auto model =
      tavolin::Model::read(fs::path(TAVOLIN_SOURCE_DIR) / "examples/solar_neighbourhood.tvl")
          .with({"i_death=0"});
  tavolin::RunOptions options;
  const tavolin::Result full = tavolin::run(model, *shipped_data(), options);
  options.every_grid_time = false;
  const tavolin::Result lean = tavolin::run(model, *shipped_data(), options);
  ASSERT_EQ(lean.records, full.records);
  ASSERT_EQ(lean.history.t.size(), full.history.t.size());
  std::vector<bool> is_record(full.history.t.size(), false);
  for (const std::int32_t i : full.records) is_record[static_cast<std::size_t>(i - 1)] = true;
  for (std::size_t k = 0; k < full.history.t.size(); ++k) {
    if (is_record[k]) {
      EXPECT_EQ(lean.history.mstar[k], full.history.mstar[k]) << k;
      EXPECT_EQ(lean.history.snr[k], full.history.snr[k]) << k;
      EXPECT_EQ(lean.elements.snii[k], full.elements.snii[k]) << k;
    } else {
      EXPECT_TRUE(std::isnan(lean.history.mstar[k])) << k;
      EXPECT_TRUE(std::isnan(lean.history.snr[k])) << k;
      EXPECT_TRUE(std::isnan(lean.elements.snii[k])) << k;
    }
  }
  EXPECT_EQ(lean.history.mgas, full.history.mgas);
  EXPECT_EQ(lean.history.mtot, full.history.mtot);
  EXPECT_EQ(lean.elements.mass, full.elements.mass);
  EXPECT_LT(lean.counters.mstar_points, full.counters.mstar_points / 5);
}

// With the exact weighting of the deaths the ejecta pass gives them at every grid time, the
// living stars of the generations younger than the shortest lifetime (all alive) aside: the
// same values whether the records alone ask for them or not, and no supernova integral of its
// own. (Their truths: the mass ledger and the burst's supernovae, tests/python/test_mass_budget.)
TEST(Elements, TheEjectaPassGivesTheLivingStarsAndSupernovaeAtEveryGridTime) {
  const auto model =
      tavolin::Model::read(fs::path(TAVOLIN_SOURCE_DIR) / "examples/solar_neighbourhood.tvl");
  tavolin::RunOptions options;
  const tavolin::Result full = tavolin::run(model, *shipped_data(), options);
  options.every_grid_time = false;
  const tavolin::Result lean = tavolin::run(model, *shipped_data(), options);
  EXPECT_EQ(lean.history.mstar, full.history.mstar);
  EXPECT_EQ(lean.history.snr, full.history.snr);
  EXPECT_EQ(lean.elements.snii, full.elements.snii);
  for (std::size_t k = 1; k < full.history.t.size(); ++k) {
    ASSERT_GT(full.history.mstar[k], 0.0f) << k;
    // None before the first deaths, at the shortest lifetime (3.3 Myr).
    ASSERT_TRUE(full.history.t[k] < 0.0033f ? full.history.snr[k] == 0.0f
                                            : full.history.snr[k] > 0.0f)
        << k;
  }
  EXPECT_EQ(full.counters.snr_points, 0u);
  EXPECT_LT(full.counters.mstar_points, full.counters.ejecta_passes / 10);
}

// A grid step of the model's own (dt): whole steps of dt and a last grid time at t_fin; steps
// longer than the shortest lifetime (3.3 Myr) count the stars born within a step that die in
// it at the step's start. [Fe/H] and [O/Fe] where [Fe/H] > -2, against a run at dt = 0.0025:
// the error falls by more than four times from 0.02 to 0.01 Gyr (measured against a quarter of
// the default step: [Fe/H] 7.8e-3 to
// 7.6e-5, [O/Fe] 1.3e-2 to 1.2e-3) and is below 1e-2 dex at 0.01.
TEST(ElementTruths, AGridStepOfTheModelsOwnConvergesToTheFineRun) {
  const auto model =
      tavolin::Model::read(fs::path(TAVOLIN_SOURCE_DIR) / "examples/solar_neighbourhood.tvl");
  const auto at = [&](const std::string& dt) {
    return run_with(model.with({"dt=" + dt}), *shipped_data());
  };
  const tavolin::Result fine = at("0.0025");
  const tavolin::Result r01 = at("0.01");
  ASSERT_EQ(r01.history.t.size(), 1371u);
  for (std::size_t k = 1; k + 1 < r01.history.t.size(); ++k) {
    ASSERT_EQ(r01.history.t[k], static_cast<float>(k) * 0.01f) << k;
  }
  EXPECT_EQ(r01.history.t.back(), 13.7f);
  // [X/H] of element e at time t of the fine run, linear between its grid times.
  const auto fine_at = [&](std::size_t e, double t) {
    const auto& ts = fine.history.t;
    const auto hi = std::lower_bound(ts.begin(), ts.end(), static_cast<float>(t));
    const std::size_t k = std::clamp<std::size_t>(hi - ts.begin(), 1, ts.size() - 1);
    const double w = (t - ts[k - 1]) / (static_cast<double>(ts[k]) - ts[k - 1]);
    const auto& v = fine.elements.x_h[e];
    return v[k - 1] + w * (static_cast<double>(v[k]) - v[k - 1]);
  };
  const auto errors = [&](const tavolin::Result& r) {
    const std::size_t o = 0, fe = 2;  // O Mg Fe
    double d_fe = 0, d_ofe = 0;
    for (std::size_t k = 1; k < r.history.t.size(); ++k) {
      const double t = r.history.t[k];
      const double x_fe = r.elements.x_h[fe][k];
      if (!(x_fe > -2)) continue;
      d_fe = std::max(d_fe, std::fabs(x_fe - fine_at(fe, t)));
      const double ofe = r.elements.x_h[o][k] - x_fe;
      d_ofe = std::max(d_ofe, std::fabs(ofe - (fine_at(o, t) - fine_at(fe, t))));
    }
    return std::pair{d_fe, d_ofe};
  };
  const auto [fe02, ofe02] = errors(at("0.02"));
  const auto [fe01, ofe01] = errors(r01);
  EXPECT_LT(fe01, 1e-2);
  EXPECT_LT(ofe01, 1e-2);
  EXPECT_LT(fe01, fe02 / 4) << fe02;
  EXPECT_LT(ofe01, ofe02 / 4) << ofe02;
}

}  // namespace
