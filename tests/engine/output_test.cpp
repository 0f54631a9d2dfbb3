// The text of the results file and of the progress records: the three header lines, the
// fixed-width record and its console short form, where a written record goes, and the rules
// that pick the grid times worth a record (first and last, 1 % changes of the rate or the
// metallicity, the value before a jump, the stop of star formation), with the total mass
// bookkeeping across the stop and the wind.
#include "engine/output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "galaxy/model_state.hpp"
#include "support/helpers.hpp"
#include "support/results.hpp"

namespace {

namespace engine = tavolin::engine;
namespace galaxy = tavolin::galaxy;
using tavolin::test::Lines;
using tavolin::test::lines_of;

// ---- header -----------------------------------------------------------------------------

TEST(ResultsHeader, FirstLineNamesTheColumnsWithMupAndTheSupernovaRatio) {
  const std::string labels = "#1:i_out, 2:t, 3:sfr, 4:zeta, 5:mgas, 6:mstar, 7:mtot, 8:snr (m_up=";
  EXPECT_EQ(engine::header_line_1(8.0f), labels + "  8.00 SNI/SNII=  0.250)");
  EXPECT_EQ(engine::header_line_1(40.0f), labels + " 40.00 SNI/SNII=  0.250)");
  EXPECT_EQ(engine::header_line_1(999.99f), labels + "999.99 SNI/SNII=  0.250)");
  EXPECT_EQ(engine::header_line_1(0.5f), labels + "  0.50 SNI/SNII=  0.250)");
  // Four digits before the point do not fit six columns.
  EXPECT_EQ(engine::header_line_1(1000.0f), labels + "****** SNI/SNII=  0.250)");
  EXPECT_EQ(engine::header_line_1(12345.0f), labels + "****** SNI/SNII=  0.250)");
}

TEST(ResultsHeader, SecondLineIsTheImfNormalisationWithFiveDigits) {
  EXPECT_EQ(engine::header_line_2(0.99f), "#    0.99000    ");
  EXPECT_EQ(engine::header_line_2(3.14159265f), "#     3.1416    ");
  EXPECT_EQ(engine::header_line_2(12345.67f), "#     12346.    ");
  EXPECT_EQ(engine::header_line_2(1.5e-3f), "#    0.15000E-02");
  EXPECT_EQ(engine::header_line_2(2.0e5f), "#    0.20000E+06");
}

TEST(ResultsHeader, ThirdLineNumbersStandAboveTheirColumns) {
  // Record fields: index in columns 1-4, then 13 columns per value; each label sits in the
  // 7th column of its field, the 1 at the end of the index field.
  std::string want(89, ' ');
  want[0] = '#';
  want[3] = '1';
  for (int k = 2; k <= 8; ++k) want[static_cast<std::size_t>(4 + 13 * (k - 2) + 6)] = char('0' + k);
  EXPECT_EQ(engine::header_line_3(), want);
  EXPECT_EQ(engine::header_line_3().size(), 89u);
}

// ---- records ----------------------------------------------------------------------------

// A model state of n_t grid times on its own parameters (no stellar tables: the output reads
// none), all cleared.
struct Grid {
  explicit Grid(int n_t) {
    s.n_t = n_t;
    galaxy::glob_init(s);
  }
  galaxy::ModelParams par;
  galaxy::ModelState s{par, galaxy::StellarTables{}};
};

// Grid time i of the grid filled in.
void fill_grid_time(galaxy::ModelState& s, int i) {
  const auto k = static_cast<std::size_t>(i);
  s.t_arr[k] = 2.5f;      // Gyr
  s.sfr_arr[k] = 3.0e9f;  // per Gyr: 3 per year
  s.zeta_arr[k] = 0.02f;
  s.mgas_arr[0][k] = 0.5f;
  s.mstar_arr[k] = 0.0f;
  s.snr_arr[k] = 4.5e7f;  // per Gyr: 0.045 per year
}

TEST(ResultsRecord, FileRecordInYearsWithEightGeneralFields) {
  Grid g(8);
  fill_grid_time(g.s, 7);
  const std::string want =
      "   7"
      " 0.250000E+10"
      "  3.00000    "
      " 0.200000E-01"
      " 0.500000    "
      "  0.00000    "
      "  123.456    "
      " 0.450000E-01"
      "  1.50000    ";
  EXPECT_EQ(engine::file_record(g.s, 7, 123.456f, 1.5e9f), want);
  EXPECT_EQ(engine::file_record(7, 2.5f, 3.0e9f, 0.02f, 0.5f, 0.0f, 123.456f, 4.5e7f, 1.5e9f),
            want);
  EXPECT_EQ(want.size(), 108u);
  EXPECT_EQ(engine::file_record(g.s, 7, -2.5f, 0.0f).substr(4 + 5 * 13),
            " -2.50000    "
            " 0.450000E-01"
            "  0.00000    ");
  // The mass in living stars is its own column, between the gas and the total mass.
  g.s.mstar_arr[7] = 0.25f;
  EXPECT_EQ(engine::file_record(g.s, 7, 1.0f, 0.0f).substr(4 + 4 * 13, 13), " 0.250000    ");
}

TEST(ResultsRecord, FirstGridTimeIsWrittenInExponentForm) {
  Grid g(2);
  g.s.t_arr[1] = 1.0e-20f;
  const std::string zero = "  0.00000    ";
  EXPECT_EQ(engine::file_record(g.s, 1, 0.0f, 0.0f),
            "   1 0.100000E-10" + zero + zero + zero + zero + zero + zero + zero);
  EXPECT_EQ(engine::console_record(1, 1.0e-20f, 0.0f), "   1 0.100000E-19  0.00000    ");
}

TEST(ResultsRecord, GridIndexBeyondFourDigitsIsAsterisks) {
  Grid g(10000);
  fill_grid_time(g.s, 10000);
  EXPECT_EQ(engine::file_record(g.s, 10000, 1.0f, 0.0f).substr(0, 17), "**** 0.250000E+10");
  EXPECT_EQ(engine::console_record(10000, 2.5f, 0.5f), "****  2.50000     0.500000    ");
  EXPECT_EQ(engine::console_record(9999, 2.5f, 0.5f), "9999  2.50000     0.500000    ");
}

TEST(ResultsRecord, ConsoleRecordShowsIndexTimeInGyrAndGasMass) {
  EXPECT_EQ(engine::console_record(7, 2.5f, 0.5f), "   7  2.50000     0.500000    ");
}

TEST(RecordOutput, TheFileRecordGoesToTheResultsAndTheShortFormToTheConsole) {
  Grid g(8);
  fill_grid_time(g.s, 7);
  Lines results, console;
  engine::RecordOutput out(&results, &console);
  out.write(g.s, {7, 123.456f, 1.5e9f});
  EXPECT_EQ(results.text(), engine::file_record(g.s, 7, 123.456f, 1.5e9f) + "\n");
  EXPECT_EQ(console.text(), "   7  2.50000     0.500000    \n");
  EXPECT_EQ(out.written(), (std::vector<std::int32_t>{7}));

  // Either may be absent; the record still counts as written.
  engine::RecordOutput console_only(nullptr, &console);
  console_only.write(g.s, {7, 0.0f, 0.0f});
  engine::RecordOutput nowhere(nullptr, nullptr);
  nowhere.write(g.s, {7, 0.0f, 0.0f});
  nowhere.write(g.s, {1, 0.0f, 0.0f});
  EXPECT_EQ(console.lines.size(), 2u);
  EXPECT_EQ(results.lines.size(), 1u);
  EXPECT_EQ(nowhere.written(), (std::vector<std::int32_t>{7, 1}));
}

// ---- selection --------------------------------------------------------------------------

// A hand-built history: the time, rate, metallicity and gas mass of each grid time (index 1
// first), no stars and no supernovae.
struct History : Grid {
  History(const std::vector<float>& t, const std::vector<float>& sfr,
          const std::vector<float>& zeta, const std::vector<float>& mgas)
      : Grid(static_cast<int>(sfr.size())) {
    for (std::size_t i = 1; i <= sfr.size(); ++i) {
      s.t_arr[i] = t[i - 1];
      s.sfr_arr[i] = sfr[i - 1];
      s.zeta_arr[i] = zeta[i - 1];
      s.mgas_arr[0][i] = mgas[i - 1];
    }
  }

  // The output rule over the whole grid, each due record written as it is chosen; returns the
  // grid indices of the console records.
  std::vector<int> select_all() {
    engine::RecordOutput out(&results, &console);
    std::vector<int> chosen;
    for (int i = 1; i <= s.n_t; ++i) {
      std::vector<engine::PendingRecord> due;
      rule.check_output(s, i, due);
      for (const auto& record : due) {
        chosen.push_back(record.i);
        out.write(s, record);
      }
    }
    std::vector<int> written;
    for (const std::string& line : console.lines) {
      written.push_back(std::atoi(line.substr(0, 4).c_str()));
    }
    EXPECT_EQ(written, chosen);
    EXPECT_EQ(std::vector<int>(out.written().begin(), out.written().end()), chosen);
    if (!chosen.empty()) {
      EXPECT_EQ(rule.i_last_out(), chosen.back());
    }
    return written;
  }

  tavolin::test::Results records() const { return tavolin::test::parse_results(results.text()); }

  engine::OutputRule rule;
  Lines results, console;
};

struct SelectionCase {
  const char* name;
  std::vector<float> sfr;
  std::vector<float> zeta;
  std::vector<int> written;
};

class Selection : public testing::TestWithParam<SelectionCase> {};

// Gas mass 1 throughout, grid times 0.1 Gyr apart, no wind within the run.
TEST_P(Selection, WritesTheDueRecords) {
  const SelectionCase& c = GetParam();
  ASSERT_EQ(c.sfr.size(), c.zeta.size());
  std::vector<float> t, mgas;
  for (std::size_t i = 0; i < c.sfr.size(); ++i) {
    t.push_back(i == 0 ? 1.0e-20f : 0.1f * static_cast<float>(i));
    mgas.push_back(1.0f);
  }
  History h(t, c.sfr, c.zeta, mgas);
  h.par.A_inf = 1.0f;
  h.par.tau_inf = 1.0f;
  h.par.t_win = 100.0f;
  EXPECT_EQ(h.select_all(), c.written);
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

const std::vector<float> stop_t = {1.0e-20f, 0.4f, 0.8f, 1.2f, 1.6f, 2.0f, 2.4f};
// Star formation runs from grid time 2 and stops at grid time 5, the first one after the wind
// (1.2 Gyr) has blown the gas out but for 0.004; stars then return gas again.
const std::vector<float> stop_sfr = {0, 0.5f, 0.5f, 0.5f, 0, 0, 0};
const std::vector<float> stop_zeta = {0, 0.01f, 0.01f, 0.01f, 0, 0.02f, 0.02f};
const std::vector<float> stop_mgas = {0, 0.3f, 0.5f, 0.6f, 0.004f, 0.01f, 0.03f};

TEST(TotalMass, StopValuesAndWindLossEnterEveryLaterRecord) {
  History h(stop_t, stop_sfr, stop_zeta, stop_mgas);
  const MassModel m;
  m.apply(h.par);
  h.s.i_blown = 5;
  h.select_all();
  const auto r = h.records();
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
  // The rule's total mass of any grid time is the one its record shows.
  EXPECT_EQ(engine::file_record(h.s, 7, h.rule.mtot(h.s, 7), 0.0f), h.results.lines.back());
  EXPECT_NEAR(h.rule.mtot(h.s, 6), m.accreted(2.0) - pre - 3.0 * (0.01 - at), 1e-6);
  // Column 9 without the analytic law: zero in every record.
  for (const std::string& line : h.results.lines) {
    ASSERT_EQ(line.size(), 108u);
    EXPECT_EQ(line.substr(95), "  0.00000    ");
  }
}

TEST(TotalMass, NoWindLossWhenTheWindKeepsNoEjecta) {
  History h(stop_t, stop_sfr, stop_zeta, stop_mgas);
  MassModel m;
  m.f_win = 0.0f;
  m.apply(h.par);
  h.s.i_blown = 5;
  h.select_all();
  const auto r = h.records();
  ASSERT_EQ(r.records.size(), 6u);
  for (const auto& rec : r.records) {
    const double t = stop_t[static_cast<std::size_t>(rec.index) - 1];
    const double want = m.accreted(t) - (rec.index >= 5 ? double(0.6f) : 0.0);
    EXPECT_NEAR(rec.mtot, want, 6e-6 * std::fabs(want) + 1e-12) << "record " << rec.index;
  }
}

// Star formation that stops and resumes without a wind (an episode's end, an efficiency gone to
// 0) keeps the gas in the total; only the wind's blow-out takes it, the gas just before it and
// the ejecta lost since, whatever stops came before.
TEST(TotalMass, OnlyTheWindsBlowOutTakesTheGas) {
  const std::vector<float> t = {1.0e-20f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f};
  const std::vector<float> mgas = {0, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f};
  for (const std::int32_t blown : {0, 6}) {
    History h(t, {0, 1, 0, 1, 1, 0, 0}, {z, z, z, z, z, z, z}, mgas);
    MassModel m;
    m.t_win = blown == 0 ? 100.0f : 2.3f;
    m.f_win = 0.5f;
    m.apply(h.par);
    h.s.i_blown = blown;
    h.select_all();
    const auto r = h.records();
    ASSERT_EQ(r.records.size(), 7u);
    for (const auto& rec : r.records) {
      const std::size_t i = static_cast<std::size_t>(rec.index) - 1;
      double want = m.accreted(t[i]);
      if (blown != 0 && rec.index >= blown) want -= mgas[4];  // the gas just before the wind
      if (t[i] > m.t_win) want -= (1.0 - 0.5) * (double(mgas[i]) - mgas[5]) / 0.5;
      EXPECT_NEAR(rec.mtot, want, 6e-6 * std::fabs(want) + 1e-12)
          << "record " << rec.index << ", blow-out at " << blown;
    }
  }
}

TEST(AnalyticColumn, EveryRecordShowsTheEpisodeRateAtItsTime) {
  const std::vector<float> t = {1.0e-20f, 0.4f, 0.8f, 1.2f, 1.6f};
  History h(t, {0, 1, 2, 4, 8}, {z, z, z, z, z}, {0, 1, 1, 1, 1});
  galaxy::ModelParams& p = h.par;
  MassModel{}.apply(p);
  p.t_win = 100.0f;
  p.i_sfr_t = -1;
  p.t_an_beg = 0.6f;
  p.t_an_end = 1.4f;
  p.f_an = 0.4f;
  p.m_inf = 2.0f;
  h.select_all();
  const auto r = h.records();
  ASSERT_EQ(r.records.size(), 5u);
  // 0.4 * 2 over 0.8 Gyr: 1 per Gyr, 1e-9 per year, inside [0.6, 1.4] only.
  const double want[] = {0, 0, 1.0e-9, 1.0e-9, 0};
  for (std::size_t n = 0; n < 5; ++n) {
    EXPECT_NEAR(r.records[n].sfr_an_per_yr, want[n], 1e-15) << "record " << r.records[n].index;
  }
}

}  // namespace
