// Bad input of every kind, each run through the real program on a small fixture model: model
// files that are missing, empty, garbage or broken line by line, sections that end too early,
// stellar tables that are missing, truncated, have absurd counts, are not monotonic or hold no
// numbers, overrides of every broken form, results files that cannot be created or written, and
// models whose arithmetic breaks down. Each case ends with its one message and status 1, never
// with a crash or a sanitizer report, and leaves no results file that looks complete.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bad_inputs.hpp"
#include "support/helpers.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::absent;
using tavolin::test::BadInput;
using tavolin::test::lines_of;
using tavolin::test::read_file;
using tavolin::test::ResultsPath;
using tavolin::test::RunResult;
using tavolin::test::TempDir;

RunResult run_case(const TempDir& dir, const BadInput& c) {
  tavolin::test::write_case_files(dir, c);
  return tavolin::test::run_tavolin_in(dir, c.arguments);
}

// The results file of the fixture model when its run completes.
const std::string& complete_results() {
  static const std::string text = [] {
    TempDir dir;
    const RunResult r = run_case(dir, tavolin::test::good_case());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return read_file(dir / "m.sf");
  }();
  return text;
}

double physical_memory() {
  return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

class BadInputTable : public testing::TestWithParam<BadInput> {};

TEST(BadInputFixture, TheFixtureModelRunsToItsLastRecord) {
  const auto lines = lines_of(complete_results());
  ASSERT_EQ(lines.size(), 3u + 5u) << complete_results();
  EXPECT_EQ(lines.back().substr(0, 17), "   5 0.100000E+08");
}

TEST_P(BadInputTable, OneMessageStatusOneAndNoCompleteResultsFile) {
  const BadInput& c = GetParam();
  if (c.results_path == ResultsPath::full_device && !fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full to make every write fail";
  }
  if (c.name == "GridBeyondTheMachinesMemory" && physical_memory() > 13.0 * 4 * 2.1e9) {
    GTEST_SKIP() << "this machine could hold the grid";
  }
  TempDir dir;
  const RunResult r = run_case(dir, c);
  if (r.status == 0 && (c.lifetime_table == absent || c.ejecta_table == absent)) {
    GTEST_SKIP() << "an installed copy of the stellar data was found";
  }

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const auto err = lines_of(r.err);
  if (c.err_line.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    ASSERT_EQ(err.size(), 1u) << r.err;
    if (c.err_prefix) {
      EXPECT_EQ(err[0].substr(0, c.err_line.size()), c.err_line);
    } else {
      EXPECT_EQ(err[0], c.err_line);
    }
  }
  if (!c.out_lines.empty()) {
    EXPECT_NE(("\n" + r.out).find("\n" + c.out_lines + "\n"), std::string::npos) << r.out;
  }
  EXPECT_EQ(r.out.find("elapsed time"), std::string::npos) << r.out;

  // Whatever results file is left holds whole lines and not the last record of the run.
  if (fs::is_regular_file(dir / "m.sf")) {
    const std::string text = read_file(dir / "m.sf");
    EXPECT_NE(text, complete_results());
    if (!text.empty()) {
      EXPECT_EQ(text.back(), '\n');
    }
    const auto lines = lines_of(text);
    const auto complete = lines_of(complete_results());
    for (std::size_t k = 0; k < lines.size(); ++k) {
      ASSERT_LT(k, complete.size() - 1) << text;
      EXPECT_EQ(lines[k], complete[k]) << "line " << k + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTable, testing::ValuesIn(tavolin::test::bad_input_cases()),
                         [](const testing::TestParamInfo<BadInput>& info) {
                           return info.param.name;
                         });

}  // namespace
