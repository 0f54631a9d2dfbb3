// Whole runs of the program on small fixture models: the time grid (spacing just below the
// shortest lifetime of the mass function's upper mass, last grid time exactly t_fin), the exact
// text of a results file, the replacement of an old one, the refusal of a final time that leaves
// no grid, results files that cannot be written, and the console of a run.
#include "run/driver.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/results.hpp"

namespace {

namespace fs = std::filesystem;
namespace run = tavolin::run;
using tavolin::test::lines_of;
using tavolin::test::model_text;
using tavolin::test::parse_results;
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

void write_data(const TempDir& dir) {
  tavolin::test::write_lifetimes(dir.path().string(), lifetimes);
  tavolin::test::write_ejecta(dir.path().string(), no_ejecta());
}

// No gas ever: nothing falls in (m_inf = 0), so nothing forms and nothing is returned.
std::string empty_model(float t_fin, const std::string& analy_section = "",
                        const std::string& i_sfr_t = "0") {
  return model_text({{"t_fin", exact(t_fin)},
                     {"k_sch", "1.0"},
                     {"t_win", "100.0"},
                     {"i_sfr_m", "1"},
                     {"i_sfr_t", i_sfr_t},
                     {"nu_sch", "1.0"},
                     {"tau_inf", "1.0"},
                     {"m_inf", "0.0"},
                     {"t_inf", "50.0"},
                     {"m_up", "8.0"},
                     {"int_flag", "1"},
                     {"f_win", "0.0"}},
                    imf_section, analy_section);
}

// Nearly constant infall into a slow linear Schmidt law: the star formation rate grows by more
// than 1 % from each grid time to the next, so every grid time is written.
std::string growing_model(float t_fin) {
  return model_text({{"t_fin", exact(t_fin)},
                     {"k_sch", "1.0"},
                     {"t_win", "100.0"},
                     {"i_sfr_m", "1"},
                     {"i_sfr_t", "0"},
                     {"nu_sch", "0.01"},
                     {"tau_inf", "1000.0"},
                     {"m_inf", "1.0"},
                     {"t_inf", "50.0"},
                     {"m_up", "8.0"},
                     {"int_flag", "1"},
                     {"f_win", "0.0"},
                     {"Z_inf", "0.02"}},
                    imf_section);
}

RunResult run_model(const TempDir& dir, const std::string& model) {
  write_data(dir);
  write_file(dir / "m.tvl", model);
  return run_tavolin_in(dir, {"m"});
}

const std::string zero = "  0.00000    ";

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
  EXPECT_EQ(run::grid_size(13.0f, 0.25f), 53);  // 52 intervals
  EXPECT_EQ(run::grid_size(13.1f, 0.25f), 54);  // 52 and a short last one
  ASSERT_EQ(double(4.0f * dt), 4.0 * double(dt));
  ASSERT_EQ(double(3.0f * dt), 3.0 * double(dt));
  EXPECT_EQ(run::grid_size(4.0f * dt, dt), 5);
  EXPECT_EQ(run::grid_size(3.0f * dt, dt), 4);
  EXPECT_EQ(run::grid_size(2.5f * dt, dt), 4);
  EXPECT_EQ(run::grid_size(10.5f * dt, dt), 12);
  EXPECT_EQ(run::grid_size(0.0f, dt), 1);
  EXPECT_EQ(run::grid_size(-0.5f * dt, dt), 1);
  EXPECT_EQ(run::grid_size(std::nextafter(-dt, 0.0f), dt), 1);
}

struct GridCase {
  const char* name;
  float t_fin;
  std::vector<float> times;  // grid times in Gyr
};

class Grid : public testing::TestWithParam<GridCase> {};

TEST_P(Grid, EveryGridTimeIsARecordAndTheLastIsTheFinalTime) {
  const GridCase& c = GetParam();
  TempDir dir;
  const RunResult r = run_model(dir, growing_model(c.t_fin));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto results = parse_results(read_file(dir / "m.sf"));
  ASSERT_EQ(results.records.size(), c.times.size()) << read_file(dir / "m.sf");
  for (std::size_t n = 0; n < c.times.size(); ++n) {
    const auto& rec = results.records[n];
    EXPECT_EQ(rec.index, static_cast<int>(n) + 1);
    const double want = double(c.times[n]) * 1.0e9;
    EXPECT_NEAR(rec.t_yr, want, 5.0e-6 * want) << "grid time " << n + 1;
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

TEST(Grid, TimesOfAGridWithAShortLastIntervalInTheFile) {
  TempDir dir;
  const RunResult r = run_model(dir, growing_model(2.5f * dt));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = lines_of(read_file(dir / "m.sf"));
  ASSERT_EQ(lines.size(), 7u);
  // 1e-20 Gyr, 0.99, 1.98 and 2.475 Gyr, in years.
  EXPECT_EQ(lines[3].substr(0, 17), "   1 0.100000E-10");
  EXPECT_EQ(lines[4].substr(0, 17), "   2 0.990000E+09");
  EXPECT_EQ(lines[5].substr(0, 17), "   3 0.198000E+10");
  EXPECT_EQ(lines[6].substr(0, 17), "   4 0.247500E+10");
}

TEST(FinalTime, MinusDtOrEarlierIsRefusedBeforeTheResultsFileIsOpened) {
  for (const float t_fin : {-dt, -2.5f * dt, -100.0f}) {
    SCOPED_TRACE("t_fin = " + exact(t_fin));
    TempDir dir;
    const RunResult r = run_model(dir, empty_model(t_fin));
    EXPECT_EQ(r.status, 1);
    const auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_NE(err[0].find("t_fin"), std::string::npos) << err[0];
    EXPECT_FALSE(fs::exists(dir / "m.sf"));
    EXPECT_EQ(r.out.find("elapsed time"), std::string::npos) << r.out;
  }
}

TEST(FinalTime, ARefusedRunLeavesAnOldResultsFileAlone) {
  TempDir dir;
  write_file(dir / "m.sf", "results of an earlier run\n");
  const RunResult r = run_model(dir, empty_model(-2.0f));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "m.sf"), "results of an earlier run\n");
}

// ---- whole runs -------------------------------------------------------------------------

// A galaxy that never gets gas, four grid intervals long: all values but the time stay 0, so
// only the first and the last grid time are written.
TEST(WholeRun, ResultsFileOfAModelWithoutGas) {
  TempDir dir;
  const RunResult r = run_model(dir, empty_model(4.0f * dt));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string all_zero = zero + zero + zero + zero + zero + zero + zero;
  EXPECT_EQ(read_file(dir / "m.sf"), header() +                                   //
                                         "   1 0.100000E-10" + all_zero + "\n" +  //
                                         "   5 0.396000E+10" + all_zero + "\n");
}

TEST(WholeRun, ConsoleShowsTheProgressRecordsAndTheElapsedTime) {
  TempDir dir;
  const RunResult r = run_model(dir, empty_model(4.0f * dt));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto out = lines_of(r.out);
  ASSERT_GE(out.size(), 3u);
  // The progress records (index, time in Gyr, gas mass) close the run, then the elapsed time.
  EXPECT_EQ(out[out.size() - 3], "   1 0.100000E-19" + zero);
  EXPECT_EQ(out[out.size() - 2], "   5  3.96000    " + zero);
  EXPECT_TRUE(std::regex_match(out.back(), std::regex(R"( elapsed time \(sec\) = [ 0-9.E+-]{15})")))
      << out.back();
  // Before them, the echo of the model input: no other record line.
  for (std::size_t n = 0; n + 3 < out.size(); ++n) {
    EXPECT_FALSE(std::regex_match(out[n], std::regex(R"([ 0-9]{3}[0-9] .*)"))) << out[n];
  }
}

TEST(WholeRun, ASingleGridTimeIsOneRecord) {
  TempDir dir;
  const RunResult r = run_model(dir, empty_model(0.0f));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string all_zero = zero + zero + zero + zero + zero + zero + zero;
  EXPECT_EQ(read_file(dir / "m.sf"), header() + "   1 0.100000E-10" + all_zero + "\n");
}

TEST(WholeRun, AnExistingResultsFileIsReplacedFromItsBeginning) {
  TempDir dir;
  std::string old;
  for (int i = 0; i < 200; ++i)
    old += "an older and much longer results file, line " + std::to_string(i) + "\n";
  write_file(dir / "m.sf", old);
  const RunResult r = run_model(dir, empty_model(4.0f * dt));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string all_zero = zero + zero + zero + zero + zero + zero + zero;
  EXPECT_EQ(read_file(dir / "m.sf"), header() + "   1 0.100000E-10" + all_zero + "\n" +
                                         "   5 0.396000E+10" + all_zero + "\n");
}

TEST(WholeRun, RecordsWrittenBeforeAnErrorStopStayInTheFile) {
  // An invalid analytic switch is noticed at the first grid time inside the episode (2.97 Gyr);
  // record 1 is already written by then.
  TempDir dir;
  const RunResult r =
      run_model(dir, empty_model(4.0f * dt, "Fixture episode\n2.0 3.0 0.1 1.0\n", "3"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" nrerror: invalid i_sfr_t\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "program terminated by nrerror\n");
  const std::string all_zero = zero + zero + zero + zero + zero + zero + zero;
  EXPECT_EQ(read_file(dir / "m.sf"), header() + "   1 0.100000E-10" + all_zero + "\n");
}

TEST(WholeRun, AResultsPathThatIsADirectoryIsOneLineAndStatusOne) {
  TempDir dir;
  fs::create_directory(dir / "m.sf");
  const RunResult r = run_model(dir, empty_model(4.0f * dt));
  EXPECT_EQ(r.status, 1);
  const auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_NE(err[0].find("m.sf"), std::string::npos) << err[0];
  EXPECT_EQ(r.out.find("elapsed time"), std::string::npos) << r.out;
}

TEST(WholeRun, AResultsFileThatCannotBeWrittenIsOneLineAndStatusOne) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to make every write fail";
  TempDir dir;
  fs::create_symlink("/dev/full", dir / "m.sf");
  const RunResult r = run_model(dir, empty_model(4.0f * dt));
  EXPECT_EQ(r.status, 1);
  const auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_NE(err[0].find("m.sf"), std::string::npos) << err[0];
  EXPECT_EQ(r.out.find("elapsed time"), std::string::npos) << r.out;
}

TEST(WholeRun, AResultsFileInADirectoryWithoutWritePermissionIsOneLineAndStatusOne) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "running as root, where permissions do not stop writes; the unwritable "
                    "results path is covered by the directory case";
  }
  TempDir dir;
  write_data(dir);
  fs::create_directory(dir / "ro");
  write_file(dir / "ro/m.tvl", empty_model(4.0f * dt));
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const RunResult r = run_tavolin_in(dir, {"ro/m"});
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  const auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_NE(err[0].find("ro/m.sf"), std::string::npos) << err[0];
  EXPECT_FALSE(fs::exists(dir / "ro/m.sf"));
}

}  // namespace
