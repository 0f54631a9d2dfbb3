// Whole runs compared byte for byte with reviewed results files and console logs under
// tests/golden/ (the elapsed-time line aside). tools/regen-golden rewrites them from the current
// program, so that a change of results shows as a diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/helpers.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::read_file;
using tavolin::test::TempDir;
using tavolin::test::write_file;

struct GoldenCase {
  std::string name;                    // golden files <name>.sf and <name>.out
  std::string model;                   // model file, relative to the source tree
  std::vector<std::string> overrides;  // command-line overrides
};

const std::vector<GoldenCase>& cases() {
  static const std::vector<GoldenCase> all = {
      {"solar_disc", "examples/solar_disc.tvl", {}},
      {"elliptical_wind", "examples/elliptical_wind.tvl", {}},
      {"starburst", "examples/starburst.tvl", {}},
      {"scheme_once", "tests/golden/scheme_once.tvl", {}},
      {"scheme_every", "tests/golden/scheme_every.tvl", {}},
  };
  return all;
}

std::string source_path(const std::string& relative) {
  return (fs::path(TAVOLIN_SOURCE_DIR) / relative).string();
}

// The console log without the elapsed-time line, the one line that changes from run to run.
std::string without_elapsed_time(const std::string& out) {
  std::string kept;
  for (const std::string& line : tavolin::test::lines_of(out)) {
    if (line.rfind(" elapsed time (sec) = ", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

// Every case runs with several thread counts: the quadratures shared out over threads must give
// the same files, byte for byte.
using GoldenRun = std::tuple<GoldenCase, int>;
class Golden : public testing::TestWithParam<GoldenRun> {};

TEST_P(Golden, RunMatchesReviewedFiles) {
  const GoldenCase& c = std::get<0>(GetParam());
  const int threads = std::get<1>(GetParam());
  setenv("TAVOLIN_THREADS", std::to_string(threads).c_str(), 1);
  TempDir dir;
  write_file(dir / "lifetime.dat", read_file(tavolin::test::shipped("lifetime.dat")));
  write_file(dir / "r.dat", read_file(tavolin::test::shipped("r.dat")));
  write_file(dir / (c.name + ".tvl"), read_file(source_path(c.model)));
  std::vector<std::string> args = {c.name};
  args.insert(args.end(), c.overrides.begin(), c.overrides.end());
  const auto run = tavolin::test::run_tavolin_in(dir, args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::string results = read_file(dir / (c.name + ".sf"));
  const std::string console = without_elapsed_time(run.out);
  const std::string golden_sf = source_path("tests/golden/" + c.name + ".sf");
  const std::string golden_out = source_path("tests/golden/" + c.name + ".out");
  if (std::getenv("TAVOLIN_REGENERATE_GOLDEN") != nullptr) {
    if (threads != 1) GTEST_SKIP() << "regenerated from the single-threaded run";
    write_file(golden_sf, results);
    write_file(golden_out, console);
    GTEST_SKIP() << "regenerated " << golden_sf << " and " << golden_out;
  }
  ASSERT_TRUE(fs::exists(golden_sf))
      << "no golden file " << golden_sf << "; run tools/regen-golden";
  // Line by line first, so that a failure names the first record that changed.
  const auto expected_lines = tavolin::test::lines_of(read_file(golden_sf));
  const auto actual_lines = tavolin::test::lines_of(results);
  for (std::size_t k = 0; k < std::min(expected_lines.size(), actual_lines.size()); ++k) {
    ASSERT_EQ(actual_lines[k], expected_lines[k]) << c.name << ".sf line " << k + 1;
  }
  EXPECT_EQ(results, read_file(golden_sf)) << c.name << ".sf";
  EXPECT_EQ(console, read_file(golden_out)) << c.name << ".out";
}

INSTANTIATE_TEST_SUITE_P(WholeRuns, Golden,
                         testing::Combine(testing::ValuesIn(cases()), testing::Values(1, 2, 4, 16)),
                         [](const testing::TestParamInfo<GoldenRun>& info) {
                           return std::get<0>(info.param).name + "_" +
                                  std::to_string(std::get<1>(info.param)) + "_threads";
                         });

// The same runs following elements: the results file and the console are the same bytes as
// without them, and the elements file is the reviewed one, for any thread count. The section
// stands right after MAIN (ending its keys) in some models and at the end in the others; calcium
// takes the path of an element that stars of some masses return at their birth abundance.
class GoldenElements : public testing::TestWithParam<GoldenRun> {};

std::string with_elements(const std::string& model, bool after_main) {
  const std::string section = "ELEMENTS\noxygen to calcium\nO, Mg, Fe Ca\n";
  if (!after_main) return model + (model.ends_with("\n") ? "" : "\n") + section;
  const std::size_t imf = model.find("\nIMF");
  return model.substr(0, imf + 1) + section + model.substr(imf + 1);
}

TEST_P(GoldenElements, ResultsAndConsoleUnchangedAndTheElementsFileReviewed) {
  const GoldenCase& c = std::get<0>(GetParam());
  const int threads = std::get<1>(GetParam());
  setenv("TAVOLIN_THREADS", std::to_string(threads).c_str(), 1);
  TempDir dir;
  for (const char* name : {"lifetime.dat", "r.dat", "elements_massive_agb.dat", "elements_snia.dat",
                           "solar_abundances.dat"}) {
    write_file(dir / name, read_file(tavolin::test::shipped(name)));
  }
  const bool after_main = c.name.size() % 2 == 0;
  write_file(dir / (c.name + ".tvl"), with_elements(read_file(source_path(c.model)), after_main));
  std::vector<std::string> args = {c.name};
  args.insert(args.end(), c.overrides.begin(), c.overrides.end());
  const auto run = tavolin::test::run_tavolin_in(dir, args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir / (c.name + ".sf")),
            read_file(source_path("tests/golden/" + c.name + ".sf")));
  EXPECT_EQ(without_elapsed_time(run.out),
            read_file(source_path("tests/golden/" + c.name + ".out")));
  const std::string elements = read_file(dir / (c.name + ".el"));
  const std::string golden_el = source_path("tests/golden/" + c.name + ".el");
  if (std::getenv("TAVOLIN_REGENERATE_GOLDEN") != nullptr) {
    if (threads != 1) GTEST_SKIP() << "regenerated from the single-threaded run";
    write_file(golden_el, elements);
    GTEST_SKIP() << "regenerated " << golden_el;
  }
  ASSERT_TRUE(fs::exists(golden_el))
      << "no golden file " << golden_el << "; run tools/regen-golden";
  // One record for each record of the results file, after two header lines.
  const auto records = tavolin::test::lines_of(read_file(dir / (c.name + ".sf")));
  const auto lines = tavolin::test::lines_of(elements);
  EXPECT_EQ(lines.size() - 2, records.size() - 3);
  const auto expected = tavolin::test::lines_of(read_file(golden_el));
  for (std::size_t k = 0; k < std::min(expected.size(), lines.size()); ++k) {
    ASSERT_EQ(lines[k], expected[k]) << c.name << ".el line " << k + 1;
  }
  EXPECT_EQ(elements, read_file(golden_el));
}

INSTANTIATE_TEST_SUITE_P(WholeRuns, GoldenElements,
                         testing::Combine(testing::ValuesIn(cases()),
                                          testing::Values(1, 2, 3, 4, 16)),
                         [](const testing::TestParamInfo<GoldenRun>& info) {
                           return std::get<0>(info.param).name + "_" +
                                  std::to_string(std::get<1>(info.param)) + "_threads";
                         });

}  // namespace
