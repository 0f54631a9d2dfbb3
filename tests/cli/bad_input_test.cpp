// Bad input of every kind, each run through the real program on a small fixture model: model
// files that are missing, endless, empty, garbage or broken line by line, values out of their
// columns or written with a decimal comma, values the model cannot mean anything with, sections
// that end too early, stellar tables that are missing, truncated, cut inside their last number,
// have absurd counts, are not monotonic or hold no numbers, overrides of every broken form,
// results files that cannot be created or written, and grids the 32-bit times cannot step
// through. Each case ends with its message, standard error ending in its cause line
// "tavolin: ..." and status 1, never with a crash or a sanitizer report, and leaves no results
// file that looks complete.
#include <gtest/gtest.h>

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
using tavolin::test::write_file;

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

class BadInputTable : public testing::TestWithParam<BadInput> {};

TEST(BadInputFixture, TheFixtureModelRunsToItsLastRecord) {
  const auto lines = lines_of(complete_results());
  ASSERT_EQ(lines.size(), 3u + 5u) << complete_results();
  EXPECT_EQ(lines.back().substr(0, 17), "   5 0.100000E+08");
}

TEST_P(BadInputTable, ItsMessageStatusOneAndAnEarlierResultsFileLeftAlone) {
  const BadInput& c = GetParam();
  if (c.results_path == ResultsPath::full_device && !fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full to make every write fail";
  }
  TempDir dir;
  // The results of an earlier run: every refusal comes before the results file is touched.
  const std::string earlier = "results of an earlier run\n";
  if (c.results_path == ResultsPath::fresh) write_file(dir / "m.sf", earlier);
  const RunResult r = run_case(dir, c);
  if (r.status == 0 && (c.lifetime_table == absent || c.ejecta_table == absent)) {
    GTEST_SKIP() << "an installed copy of the stellar data was found";
  }

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Standard error: the case's lines, the last of them the cause, "tavolin: ...".
  const auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), c.err_lines.size()) << r.err;
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back().substr(0, 9), "tavolin: ");
  for (std::size_t k = 0; k < err.size(); ++k) {
    if (c.err_prefix && k + 1 == err.size()) {
      EXPECT_EQ(err[k].substr(0, c.err_lines[k].size()), c.err_lines[k]);
    } else {
      EXPECT_EQ(err[k], c.err_lines[k]);
    }
  }
  if (!c.out_lines.empty()) {
    EXPECT_NE(("\n" + r.out).find("\n" + c.out_lines + "\n"), std::string::npos) << r.out;
  }
  EXPECT_EQ(r.out.find("elapsed time"), std::string::npos) << r.out;

  if (c.results_path == ResultsPath::fresh) {
    EXPECT_EQ(read_file(dir / "m.sf"), earlier);
  } else if (c.results_path == ResultsPath::the_model_file) {
    EXPECT_EQ(read_file(dir / "m.tvl"), c.model);
  } else if (fs::is_regular_file(dir / "m.sf")) {
    // Whatever results file is left holds whole lines and not the last record of the run.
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
