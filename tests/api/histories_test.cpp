// Histories handed to the library in code (Series tables and functions for infall, nu_sch, eta
// and the star formation rate of mode sfr): a function of the key's constant value gives the run of
// the key, byte for byte; a history for a key that takes none, a table of unequal lengths and a
// function of a value that is not allowed are refused with messages that name the key and the time.
#include "tavolin/tavolin.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "support/helpers.hpp"
#include "support/shipped_data.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::read_file;

using tavolin::test::shipped_data;

tavolin::Model solar_disc() {
  const std::string path = TAVOLIN_SOURCE_DIR "/examples/solar_disc.tvl";
  return tavolin::Model::from_text(read_file(path), {}, "solar_disc.tvl");
}

std::string results_of(const tavolin::Model& model) {
  std::ostringstream out;
  tavolin::StreamSink sink(out);
  tavolin::RunOptions options;
  options.results = &sink;
  tavolin::run(model, *shipped_data(), options);
  return out.str();
}

// The message of the Error that fn raised ("" when it raised none).
std::string refusal(const std::function<void()>& fn) {
  const auto e = tavolin::test::error_of(fn);
  return e ? std::string(e->what()) : std::string();
}

TEST(Histories, AFunctionOfTheKeysValueGivesTheRunOfTheKey) {
  const tavolin::Model model = solar_disc();
  const tavolin::Model given =
      model.with_history("nu_sch", tavolin::Series::function([](double) { return 0.5; }));
  EXPECT_EQ(given.histories(), std::vector<std::string>{"nu_sch"});
  EXPECT_EQ(results_of(given), results_of(model));
}

// A required key given as a history alone: the model is defined with it, as nu_sch=@nu.dat on
// the command line defines it, from a file, a text and a copy alike; the history wins over an
// override of its key.
TEST(Histories, ARequiredKeyMayBeGivenAsAHistoryAlone) {
  const std::string text = read_file(TAVOLIN_SOURCE_DIR "/examples/solar_disc.tvl");
  const std::size_t line = text.find("\nnu_sch");
  ASSERT_NE(line, std::string::npos);
  const std::string without = text.substr(0, line) + text.substr(text.find('\n', line + 1));
  EXPECT_EQ(refusal([&] { tavolin::Model::from_text(without, {}, "nonu.tvl"); }),
            "FATAL ERROR - missing parameter(s) in file nonu.tvl: nu_sch");
  const tavolin::Histories nu = {{"nu_sch", tavolin::Series::function([](double) { return 0.5; })}};
  const tavolin::test::TempDir dir;
  tavolin::test::write_file(dir / "nonu.tvl", without);
  const std::string expected = results_of(solar_disc().with({"t_fin=1"}));
  EXPECT_EQ(results_of(tavolin::Model::from_text(without, {"t_fin=1"}, nu, "nonu.tvl")), expected);
  EXPECT_EQ(results_of(tavolin::Model::read(dir / "nonu.tvl", {"t_fin=1", "nu_sch=3"}, nu)),
            expected);
  EXPECT_EQ(results_of(tavolin::Model::read(dir / "nonu.tvl", {}, nu).with({"t_fin=1"})), expected);
}

TEST(Histories, AKeyThatTakesNoneIsRefused) {
  const std::string takes_one =
      ": no history can be given for this key; the keys that take one "
      "are nu_sch, infall, eta, sfr and m_gas";
  EXPECT_EQ(refusal([] {
              solar_disc().with_history("k_sch", tavolin::Series::table({0.0, 13.0}, {1.0, 1.0}));
            }),
            "k_sch" + takes_one);
  EXPECT_EQ(refusal([] {
              tavolin::ModelBuilder b;
              b.history("m_up", tavolin::Series::function([](double) { return 8.0; }));
              b.build();
            }),
            "m_up" + takes_one);
}

TEST(Histories, ValuesThatAreNotAllowedAreRefusedWithTheKeyAndTheTime) {
  const tavolin::Model model = solar_disc();
  const auto run_with = [&](const char* key, tavolin::Series series) {
    return refusal([&] { results_of(model.with_history(key, series)); });
  };
  EXPECT_EQ(refusal([&] {
              model.with_history("eta", tavolin::Series::table({0.0, 5.0, 13.0}, {1.0, 1.0}));
            }),
            "solar_disc.tvl: eta = <table of 3 times>: 3 times but 2 values");
  // The first grid time is 1e-20 Gyr; the third, 2 dt (dt = 0.99 times the 3.32 Myr of 100 Msun
  // stars), is the first after 5 Myr.
  EXPECT_EQ(run_with("infall",
                     tavolin::Series::function([](double t) { return t > 0.005 ? -1.0 : 0.1; })),
            "solar_disc.tvl: infall = <function>: its value at t = 0.0065735998 Gyr is -1; it must "
            "be a finite number of 0 or more");
  EXPECT_EQ(run_with("eta", tavolin::Series::function(
                                [](double) { return std::numeric_limits<double>::quiet_NaN(); })),
            "solar_disc.tvl: eta = <function>: its value at t = 1e-20 Gyr is nan; it must be a "
            "finite number of 0 or more");
  EXPECT_EQ(run_with("nu_sch", tavolin::Series::sampler([](auto, std::span<double> v) {
                       for (double& x : v) x = std::numeric_limits<double>::infinity();
                     })),
            "solar_disc.tvl: nu_sch = <function>: its value at t = 1e-20 Gyr is inf; it must be "
            "a finite number of 0 or more");
  // Finite, but beyond what a 32-bit value holds.
  EXPECT_EQ(run_with("eta", tavolin::Series::function([](double) { return 1e39; })),
            "solar_disc.tvl: eta = <function>: its value at t = 1e-20 Gyr is 1e+39, beyond the "
            "32-bit range: it must be at most 3.4028235e+38");
  EXPECT_EQ(refusal([&] {
              model.with_history("eta", tavolin::Series::table({0.0, 13.0}, {1.0, 1e300}));
            }),
            "solar_disc.tvl: eta = <table of 2 times>: time 1 (13 Gyr): the value 1e+300 is "
            "beyond the 32-bit range: it must be at most 3.4028235e+38");
}

}  // namespace

// A table of one time is its value at all times, wherever that time stands: the run of the same
// constant infall given as a key.
TEST(Histories, ATableOfOneTimeIsAConstantFromTheStart) {
  const tavolin::Model model = solar_disc().with({"t_fin=1", "infall=0.125"});
  const std::string constant = results_of(model);
  for (const double t : {0.0, 0.5, 5.0}) {
    EXPECT_EQ(results_of(model.with_history("infall", tavolin::Series::table({t}, {0.125}))),
              constant)
        << t;
  }
}

// A history as a table: a function's samples at the times a run samples it give the same run,
// byte for byte, wherever the function has gone; a table comes back as it was given.
TEST(Histories, TheTableOfAHistoryGivesTheSameRun) {
  const tavolin::Model model = solar_disc().with({"t_fin=1"});
  const tavolin::Model given = model.with_history(
      "infall", tavolin::Series::function([](double t) { return 0.1 + 0.02 * t * t; }));
  const auto [t, v] = given.history_table("infall", shipped_data().get());
  EXPECT_EQ(t.front(), 0.0);
  EXPECT_EQ(results_of(model.with_history("infall", tavolin::Series::table(t, v))),
            results_of(given));
  const tavolin::Model table =
      model.with_history("nu_sch", tavolin::Series::table({0.0, 1.0}, {0.5, 0.75}));
  EXPECT_EQ(table.history_table("nu_sch"),
            (std::pair{std::vector<double>{0.0, 1.0}, std::vector<double>{0.5, 0.75}}));
  EXPECT_EQ(refusal([&] { (void)given.history_table("eta"); }), "eta: not given as a history");
  EXPECT_EQ(refusal([&] { (void)given.history_table("infall"); }),
            "solar_disc.tvl: infall = <function>: a function is sampled on the grid of a run: "
            "give the stellar data of the run");
}

// The star formation rate given in code: ModelBuilder's mode sfr with a function of it gives the
// run of the model file that names the same rate as a constant and mode=sfr as an override, byte
// for byte; without the keys of the infall law, which the builder then sets no default for.
TEST(Histories, AStarFormationRateGivenInCodeGivesTheRunOfTheModelFile) {
  const tavolin::Model built =
      tavolin::ModelBuilder()
          .set("t_fin", 2.0)
          .set("mode", "sfr")
          .set("eta", 1.5)
          .history("sfr", tavolin::Series::function([](double) { return 0.25; }))
          .name("sfr.tvl")
          .build();
  EXPECT_EQ(built.value("mode"), 1.0);
  const std::string file =
      "given a star formation rate\nMAIN\nt_fin     2\nk_sch     1.4\nt_win     20\n"
      "i_sfr_m   1\ni_sfr_t   0\nnu_sch    0.6\nm_up      8\nint_flag  1\nf_win     0\n"
      "eta       1.5\nsfr       0.25\nIMF\nKroupa\n2\n0.1 0.5 100\n0.3 1.3\n";
  const tavolin::Model read = tavolin::Model::from_text(file, {"mode=sfr"}, "sfr.tvl");
  EXPECT_EQ(results_of(built), results_of(read));
}
