// The results file and the progress records: the three header lines, the fixed-width record and
// its console short form, and the rules that pick the grid times worth a record (first and
// last, 1 % changes of the rate or the metallicity, the value before a jump, the stop of star
// formation), with the total mass bookkeeping across the stop and the wind.
#include "run/output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "galaxy/model_state.hpp"
#include "support/helpers.hpp"
#include "support/results.hpp"

namespace {

namespace galaxy = tavolin::galaxy;
namespace run = tavolin::run;
using tavolin::test::capture;
using tavolin::test::fresh_program;
using tavolin::test::lines_of;
using tavolin::test::read_file;
using tavolin::test::TempDir;

// ---- header -----------------------------------------------------------------------------

TEST(ResultsHeader, FirstLineNamesTheColumnsWithMupAndTheSupernovaRatio) {
  const std::string labels = "#1:i_out, 2:t, 3:sfr, 4:zeta, 5:mgas, 6:mstar, 7:mtot, 8:snr (m_up=";
  EXPECT_EQ(run::header_line_1(8.0f), labels + "  8.00 SNI/SNII=  0.250)");
  EXPECT_EQ(run::header_line_1(40.0f), labels + " 40.00 SNI/SNII=  0.250)");
  EXPECT_EQ(run::header_line_1(999.99f), labels + "999.99 SNI/SNII=  0.250)");
  EXPECT_EQ(run::header_line_1(0.5f), labels + "  0.50 SNI/SNII=  0.250)");
  // Four digits before the point do not fit six columns.
  EXPECT_EQ(run::header_line_1(1000.0f), labels + "****** SNI/SNII=  0.250)");
  EXPECT_EQ(run::header_line_1(12345.0f), labels + "****** SNI/SNII=  0.250)");
}

TEST(ResultsHeader, SecondLineIsTheImfNormalisationWithFiveDigits) {
  EXPECT_EQ(run::header_line_2(0.99f), "#    0.99000    ");
  EXPECT_EQ(run::header_line_2(3.14159265f), "#     3.1416    ");
  EXPECT_EQ(run::header_line_2(12345.67f), "#     12346.    ");
  EXPECT_EQ(run::header_line_2(1.5e-3f), "#    0.15000E-02");
  EXPECT_EQ(run::header_line_2(2.0e5f), "#    0.20000E+06");
}

TEST(ResultsHeader, ThirdLineNumbersStandAboveTheirColumns) {
  // Record fields: index in columns 1-4, then 13 columns per value; each label sits in the
  // 7th column of its field, the 1 at the end of the index field.
  std::string want(89, ' ');
  want[0] = '#';
  want[3] = '1';
  for (int k = 2; k <= 8; ++k) want[static_cast<std::size_t>(4 + 13 * (k - 2) + 6)] = char('0' + k);
  EXPECT_EQ(run::header_line_3(), want);
  EXPECT_EQ(run::header_line_3().size(), 89u);
}

// ---- records ----------------------------------------------------------------------------

// A grid of n_t times with the record of grid time i filled in.
galaxy::ModelState& one_grid_time(int n_t, int i) {
  fresh_program();
  galaxy::ModelState& s = galaxy::state();
  s.n_t = n_t;
  galaxy::glob_init();
  const auto k = static_cast<std::size_t>(i);
  s.t_arr[k] = 2.5f;      // Gyr
  s.sfr_arr[k] = 3.0e9f;  // per Gyr: 3 per year
  s.zeta_arr[k] = 0.02f;
  s.mgas_arr[0][k] = 0.5f;
  s.mstar_arr[k] = 0.0f;
  s.snr_arr[k] = 4.5e7f;  // per Gyr: 0.045 per year
  return s;
}

TEST(ResultsRecord, FileRecordInYearsWithEightGeneralFields) {
  one_grid_time(8, 7);
  const std::string line = run::file_record(7, 123.456f, 1.5e9f);
  EXPECT_EQ(line,
            "   7"
            " 0.250000E+10"
            "  3.00000    "
            " 0.200000E-01"
            " 0.500000    "
            "  0.00000    "
            "  123.456    "
            " 0.450000E-01"
            "  1.50000    ");
  EXPECT_EQ(line.size(), 108u);
  EXPECT_EQ(run::file_record(7, -2.5f, 0.0f).substr(4 + 5 * 13),
            " -2.50000    "
            " 0.450000E-01"
            "  0.00000    ");
}

TEST(ResultsRecord, FirstGridTimeIsWrittenInExponentForm) {
  galaxy::ModelState& s = one_grid_time(2, 1);
  s.t_arr[1] = 1.0e-20f;
  s.sfr_arr[1] = 0.0f;
  s.zeta_arr[1] = 0.0f;
  s.mgas_arr[0][1] = 0.0f;
  s.snr_arr[1] = 0.0f;
  const std::string zero = "  0.00000    ";
  EXPECT_EQ(run::file_record(1, 0.0f, 0.0f),
            "   1 0.100000E-10" + zero + zero + zero + zero + zero + zero + zero);
  EXPECT_EQ(run::console_record(1), "   1 0.100000E-19  0.00000    ");
}

TEST(ResultsRecord, GridIndexBeyondFourDigitsIsAsterisks) {
  one_grid_time(10000, 10000);
  EXPECT_EQ(run::file_record(10000, 1.0f, 0.0f).substr(0, 17), "**** 0.250000E+10");
  EXPECT_EQ(run::console_record(10000), "****  2.50000     0.500000    ");
  one_grid_time(10000, 9999);
  EXPECT_EQ(run::console_record(9999), "9999  2.50000     0.500000    ");
}

TEST(ResultsRecord, ConsoleRecordShowsIndexTimeInGyrAndGasMass) {
  one_grid_time(8, 7);
  EXPECT_EQ(run::console_record(7), "   7  2.50000     0.500000    ");
}

TEST(ResultsFile, EveryLineIsInTheFileAsSoonAsItIsWritten) {
  TempDir dir;
  const std::string name = dir / "flush.sf";
  tavolin::test::write_file(name, "an older and much longer content of the file\n");
  run::ResultsFile file(name);
  EXPECT_EQ(read_file(name), "");  // replaced from its beginning
  file.write_line("#first");
  EXPECT_EQ(read_file(name), "#first\n");
  file.write_line("   1 record");
  EXPECT_EQ(read_file(name), "#first\n   1 record\n");
  file.close();
  EXPECT_EQ(read_file(name), "#first\n   1 record\n");
}

TEST(ResultsFile, AFileThatCannotBeOpenedIsOneLineAndStatusOne) {
  TempDir dir;
  const std::string name = dir / "m.sf";
  std::filesystem::create_directory(name);
  const auto c = capture([&] { run::ResultsFile file(name); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");
  ASSERT_EQ(lines_of(c.err).size(), 1u) << c.err;
  EXPECT_NE(c.err.find(name), std::string::npos) << c.err;
}

TEST(ResultsFile, AFailedWriteIsOneLineAndStatusOne) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to make writes fail";
  const auto c = capture([] {
    run::ResultsFile file("/dev/full");
    file.write_line("#1:i_out");
  });
  EXPECT_EQ(c.status, 1);
  ASSERT_EQ(lines_of(c.err).size(), 1u) << c.err;
  EXPECT_NE(c.err.find("/dev/full"), std::string::npos) << c.err;
}

// ---- selection --------------------------------------------------------------------------

// A hand-built history: the rate and metallicity of each grid time (index 1 first), gas mass 1
// throughout, grid times 0.1 Gyr apart, no wind within the run.
struct SelectionCase {
  const char* name;
  std::vector<float> sfr;
  std::vector<float> zeta;
  std::vector<int> written;
};

void load_history(const std::vector<float>& t, const std::vector<float>& sfr,
                  const std::vector<float>& zeta, const std::vector<float>& mgas) {
  fresh_program();
  galaxy::ModelState& s = galaxy::state();
  s.n_t = static_cast<int>(sfr.size());
  galaxy::glob_init();
  for (std::size_t i = 1; i <= sfr.size(); ++i) {
    s.t_arr[i] = t[i - 1];
    s.sfr_arr[i] = sfr[i - 1];
    s.zeta_arr[i] = zeta[i - 1];
    s.mgas_arr[0][i] = mgas[i - 1];
    s.mstar_arr[i] = 0.0f;
    s.snr_arr[i] = 0.0f;
  }
}

// Runs check_output over the whole grid; returns the grid indices of the console records.
std::vector<int> select_all(std::string* console = nullptr) {
  const int n_t = galaxy::state().n_t;
  const auto c = capture([&] {
    for (int i = 1; i <= n_t; ++i) run::check_output(i);
  });
  EXPECT_EQ(c.status, -1) << c.out << c.err;
  std::vector<int> written;
  for (const std::string& line : lines_of(c.out))
    written.push_back(std::atoi(line.substr(0, 4).c_str()));
  if (console != nullptr) *console = c.out;
  return written;
}

class Selection : public testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, WritesTheDueRecords) {
  const SelectionCase& c = GetParam();
  ASSERT_EQ(c.sfr.size(), c.zeta.size());
  std::vector<float> t, mgas;
  for (std::size_t i = 0; i < c.sfr.size(); ++i) {
    t.push_back(i == 0 ? 1.0e-20f : 0.1f * static_cast<float>(i));
    mgas.push_back(1.0f);
  }
  load_history(t, c.sfr, c.zeta, mgas);
  galaxy::ModelParams& p = galaxy::state().par;
  p.A_inf = 1.0f;
  p.tau_inf = 1.0f;
  p.t_win = 100.0f;
  EXPECT_EQ(select_all(), c.written);
}

// Around the 1 % threshold, for current value a = 1 and earlier value b:
// b = 0.99f gives |(a - b)/a| = 0.0099999905 (no change), the float below it 0.01000005.
const float just_below = 0.99f;
const float just_above = std::nextafter(0.99f, 0.0f);
// A pair whose relative change is exactly 0.01f in 32-bit arithmetic (no change), while in
// double it is a hair above (a change).
const float a32 = 0x1.000054p+0f;
const float b32 = 0x1.fae1eep-1f;

const float z = 0.02f;

INSTANTIATE_TEST_SUITE_P(
    Rules, Selection,
    testing::Values(
        SelectionCase{"NothingChanges", {1, 1, 1, 1, 1}, {z, z, z, z, z}, {1, 5}},
        SelectionCase{"SingleGridTime", {1}, {z}, {1}},
        SelectionCase{"TwoGridTimes", {1, 5}, {z, 0}, {1, 2}},
        SelectionCase{"RateJustBelowOnePercent", {just_below, 1, 1}, {z, z, z}, {1, 3}},
        SelectionCase{"RateJustAboveOnePercent", {just_above, 1, 1}, {z, z, z}, {1, 2, 3}},
        SelectionCase{"RateAtOnePercentIn32Bit", {b32, a32, a32}, {z, z, z}, {1, 3}},
        SelectionCase{"MetallicityJustBelowOnePercent", {1, 1, 1}, {just_below, 1, 1}, {1, 3}},
        SelectionCase{"MetallicityJustAboveOnePercent", {1, 1, 1}, {just_above, 1, 1}, {1, 2, 3}},
        SelectionCase{"MetallicityAtOnePercentIn32Bit", {1, 1, 1}, {b32, a32, a32}, {1, 3}},
        // The change is measured from the last record, not from the grid time before.
        SelectionCase{"RateDriftSinceTheLastRecord",
                      {1, 1.006f, 1.012f, 1.012f, 1.012f},
                      {z, z, z, z, z},
                      {1, 3, 5}},
        SelectionCase{"MetallicityDriftSinceTheLastRecord",
                      {1, 1, 1, 1, 1},
                      {z, 1.006f * z, 1.012f * z, 1.012f * z, 1.012f * z},
                      {1, 3, 5}},
        // A sudden jump is shown with the value just before it...
        SelectionCase{"RateJumpWritesTheGridTimeBefore",
                      {1, 1, 1, 2, 2, 2},
                      {z, z, z, z, z, z},
                      {1, 3, 4, 6}},
        SelectionCase{"MetallicityJumpWritesTheGridTimeBefore",
                      {1, 1, 1, 1, 1},
                      {0.01f, 0.01f, 0.01f, 0.02f, 0.02f},
                      {1, 3, 4, 5}},
        // ...unless that one is already the last record.
        SelectionCase{"JumpRightAfterARecord", {1, 2, 4, 4}, {z, z, z, z}, {1, 2, 3, 4}},
        SelectionCase{"MetallicityZeroAtBoth", {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 4}},
        SelectionCase{"MetallicityZeroAfterNonZero", {1, 1, 1, 1}, {z, 0, 0, 0}, {1, 2, 4}},
        SelectionCase{"MetallicityNonZeroAfterZero", {1, 1, 1, 1}, {0, z, z, z}, {1, 2, 4}},
        // With no star formation at i and i-1 only the metallicity decides.
        SelectionCase{"ZeroRateMetallicityDecides",
                      {0, 0, 0, 0, 0},
                      {z, z, 0.03f, 0.03f, 0.03f},
                      {1, 2, 3, 5}},
        SelectionCase{"ZeroRateNothingElseChanges", {0, 0, 0, 0, 0}, {z, z, z, z, z}, {1, 5}},
        // Star formation stops: the grid time before (unless already written) and the stop.
        SelectionCase{"RateStops", {1, 1, 1, 0, 0, 0}, {z, z, z, z, z, z}, {1, 3, 4, 6}},
        SelectionCase{"RateStopsRightAfterARecord", {1, 2, 0, 0}, {z, z, z, z}, {1, 2, 3, 4}},
        SelectionCase{"RateStopsAtTheLastGridTime", {1, 1, 0}, {z, z, z}, {1, 3}},
        SelectionCase{"RateStopsAndResumes", {1, 0, 0, 1, 1}, {z, z, z, z, z}, {1, 2, 3, 4, 5}}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// ---- total mass across the stop of star formation and the wind ------------------------------

struct MassModel {
  float A_inf = 0.8f, tau_inf = 1.5f, t_win = 1.2f, f_win = 0.25f;
  void apply(galaxy::ModelParams& p) const {
    p.A_inf = A_inf;
    p.tau_inf = tau_inf;
    p.t_win = t_win;
    p.f_win = f_win;
  }
  // Mass accreted up to the time, or up to the wind when that is earlier.
  double accreted(double t) const {
    return double(A_inf) * tau_inf * (1.0 - std::exp(-std::min(double(t_win), t) / tau_inf));
  }
};

// Runs the selection with a temporary results file attached and returns its records.
tavolin::test::Results select_into_file(const TempDir& dir) {
  const std::string name = dir / "h.sf";
  {
    run::ResultsFile file(name);
    run::output_state().results = &file;
    select_all();
    run::output_state().results = nullptr;
    file.close();
  }
  return tavolin::test::parse_results(read_file(name));
}

const std::vector<float> stop_t = {1.0e-20f, 0.4f, 0.8f, 1.2f, 1.6f, 2.0f, 2.4f};
// Star formation runs from grid time 2 and stops at grid time 5, the first one after the wind
// (1.2 Gyr) has blown the gas out but for 0.004; stars then return gas again.
const std::vector<float> stop_sfr = {0, 0.5f, 0.5f, 0.5f, 0, 0, 0};
const std::vector<float> stop_zeta = {0, 0.01f, 0.01f, 0.01f, 0, 0.02f, 0.02f};
const std::vector<float> stop_mgas = {0, 0.3f, 0.5f, 0.6f, 0.004f, 0.01f, 0.03f};

TEST(TotalMass, StopValuesAndWindLossEnterEveryLaterRecord) {
  TempDir dir;
  load_history(stop_t, stop_sfr, stop_zeta, stop_mgas);
  const MassModel m;
  m.apply(galaxy::state().par);
  const auto r = select_into_file(dir);
  ASSERT_EQ(r.records.size(), 6u);
  const int want_index[] = {1, 2, 4, 5, 6, 7};
  // Before the stop nothing is subtracted; from the stop on the gas mass just before it
  // (0.6), and after the wind the ejecta lost to it, (1 - f_win)/f_win times the gas gained
  // since the stop (0.004).
  const double pre = 0.6f, at = 0.004f;
  for (std::size_t n = 0; n < r.records.size(); ++n) {
    const auto& rec = r.records[n];
    ASSERT_EQ(rec.index, want_index[n]);
    const std::size_t i = static_cast<std::size_t>(rec.index) - 1;
    const double t = stop_t[i];
    double want = m.accreted(t);
    if (rec.index >= 5) want -= pre;
    if (t > m.t_win) want -= (1.0 - m.f_win) * (double(stop_mgas[i]) - at) / m.f_win;
    EXPECT_NEAR(rec.mtot, want, 6e-6 * std::fabs(want) + 1e-12) << "record " << rec.index;
  }
  // Spelled out for the last record: 0.8 * 1.5 * (1 - exp(-0.8)) - 0.6 - 3 * (0.03 - 0.004).
  EXPECT_NEAR(r.records.back().mtot, 1.2 * (1.0 - std::exp(-0.8)) - 0.6 - 0.078, 1e-6);
  EXPECT_NEAR(run::output_state().mg_pre_stop, 0.6, 1e-7);
  EXPECT_NEAR(run::output_state().mg_at_stop, 0.004, 1e-9);
  // Column 9 without the analytic law: zero in every record.
  for (const std::string& line : lines_of(read_file(dir / "h.sf"))) {
    if (line[0] == '#') continue;
    ASSERT_EQ(line.size(), 108u);
    EXPECT_EQ(line.substr(95), "  0.00000    ");
  }
}

TEST(TotalMass, NoWindLossWhenTheWindKeepsNoEjecta) {
  TempDir dir;
  load_history(stop_t, stop_sfr, stop_zeta, stop_mgas);
  MassModel m;
  m.f_win = 0.0f;
  m.apply(galaxy::state().par);
  const auto r = select_into_file(dir);
  ASSERT_EQ(r.records.size(), 6u);
  for (const auto& rec : r.records) {
    const double t = stop_t[static_cast<std::size_t>(rec.index) - 1];
    const double want = m.accreted(t) - (rec.index >= 5 ? double(0.6f) : 0.0);
    EXPECT_NEAR(rec.mtot, want, 6e-6 * std::fabs(want) + 1e-12) << "record " << rec.index;
  }
}

TEST(TotalMass, EachNewStopReplacesTheStopValues) {
  TempDir dir;
  const std::vector<float> t = {1.0e-20f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f};
  const std::vector<float> mgas = {0, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f};
  load_history(t, {0, 1, 0, 1, 1, 0, 0}, {z, z, z, z, z, z, z}, mgas);
  MassModel m;
  m.t_win = 100.0f;  // no wind: only the stop values count
  m.f_win = 0.5f;
  m.apply(galaxy::state().par);
  const auto r = select_into_file(dir);
  ASSERT_EQ(r.records.size(), 7u);
  for (const auto& rec : r.records) {
    const std::size_t i = static_cast<std::size_t>(rec.index) - 1;
    double want = m.accreted(t[i]);
    if (rec.index >= 3 && rec.index <= 5) want -= mgas[1];  // first stop at grid time 3
    if (rec.index >= 6) want -= mgas[4];                    // second stop at grid time 6
    EXPECT_NEAR(rec.mtot, want, 6e-6 * std::fabs(want) + 1e-12) << "record " << rec.index;
  }
  EXPECT_EQ(run::output_state().mg_pre_stop, mgas[4]);
  EXPECT_EQ(run::output_state().mg_at_stop, mgas[5]);
}

TEST(AnalyticColumn, EveryRecordShowsTheEpisodeRateAtItsTime) {
  TempDir dir;
  const std::vector<float> t = {1.0e-20f, 0.4f, 0.8f, 1.2f, 1.6f};
  load_history(t, {0, 1, 2, 4, 8}, {z, z, z, z, z}, {0, 1, 1, 1, 1});
  galaxy::ModelParams& p = galaxy::state().par;
  MassModel{}.apply(p);
  p.t_win = 100.0f;
  p.i_sfr_t = -1;
  p.t_an_beg = 0.6f;
  p.t_an_end = 1.4f;
  p.f_an = 0.4f;
  p.m_inf = 2.0f;
  const auto r = select_into_file(dir);
  ASSERT_EQ(r.records.size(), 5u);
  // 0.4 * 2 over 0.8 Gyr: 1 per Gyr, 1e-9 per year, inside [0.6, 1.4] only.
  const double want[] = {0, 0, 1.0e-9, 1.0e-9, 0};
  for (std::size_t n = 0; n < 5; ++n) {
    EXPECT_NEAR(r.records[n].sfr_an_per_yr, want[n], 1e-15) << "record " << r.records[n].index;
  }
  EXPECT_EQ(run::output_state().sfr_an_out, 0.0f);  // the last record is after the episode
}

TEST(WriteRecord, SetsTheLastRecordIndexAndWritesTheConsoleRecord) {
  one_grid_time(8, 7);
  galaxy::state().par.tau_inf = 1.0f;
  std::int32_t last = 1;
  const auto c = capture([&] { run::write_record(7, last); });
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(last, 7);
  EXPECT_EQ(c.out, "   7  2.50000     0.500000    \n");
}

}  // namespace
