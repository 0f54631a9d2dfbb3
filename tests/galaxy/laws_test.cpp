// The star formation law over every setting of its two switches before, at and after the
// galactic wind; the analytic episode against its closed form and its cached normalisation; the
// completion of a grid time; and the lookups of the star formation and metallicity history.
#include "galaxy/laws.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "galaxy/model_state.hpp"
#include "support/helpers.hpp"

namespace {

namespace galaxy = tavolin::galaxy;
using tavolin::test::error_of;
using tavolin::test::expect_error;

// The laws read nothing of the stellar tables: parameters of their own and a state without
// tables, on a small grid whose first time is the tiny positive start of every run. The state
// reads the parameters through its reference, so a test sets them on p.
struct LawState {
  explicit LawState(int n_t = 4) {
    s.n_t = n_t;
    galaxy::glob_init(s);
    s.t_arr[1] = 1.0e-20f;
  }
  galaxy::ModelParams p;
  galaxy::ModelState s{p, galaxy::StellarTables{}};
};

// The model of the switch table: a non-linear Schmidt law, an infall that has not yet delivered
// its mass, a wind at 1 Gyr and an episode from 0.5 to 2 Gyr that straddles it.
struct Law {
  float nu_sch = 2.0f, k_sch = 1.5f, A_inf = 0.5f, tau_inf = 2.0f, t_win = 1.0f;
  float t_an_beg = 0.5f, t_an_end = 2.0f, f_an = 0.3f, m_inf = 1.2f, tau_an = 0.7f;

  void apply(galaxy::ModelParams& p) const {
    p.nu_sch = nu_sch;
    p.k_sch = k_sch;
    p.A_inf = A_inf;
    p.tau_inf = tau_inf;
    p.t_win = t_win;
    p.t_an_beg = t_an_beg;
    p.t_an_end = t_an_end;
    p.f_an = f_an;
    p.m_inf = m_inf;
    p.tau_an = tau_an;
  }
  // Independent evaluations of the formulas, in double from the stored 32-bit parameters.
  double accreted(double t) const {
    return A_inf * double(tau_inf) * (1.0 - std::exp(-t / tau_inf));
  }
  double plain(double M) const { return nu_sch * std::pow(M, double(k_sch)); }
  double scaled(double M, double t) const {
    return plain(M) * std::pow(accreted(t), 1.0 - double(k_sch));
  }
  double constant() const { return double(f_an) * m_inf / (double(t_an_end) - t_an_beg); }
  double exponential(double t) const {
    const double norm =
        (double(f_an) * m_inf / tau_an) / (1.0 - std::exp(-(double(t_an_end) - t_an_beg) / tau_an));
    return norm * std::exp(-(t - t_an_beg) / tau_an);
  }
  bool in_episode(float t) const { return t >= t_an_beg && t <= t_an_end; }
};

// What a switch contributes, before the wind (up to and including t_win) and after it.
enum class Part { none, plain, scaled, constant, exponential, invalid };
struct SwitchRow {
  int value;
  Part before, after;
};
// The Schmidt switch: magnitude 1 plain, 2 scaled by the accreted mass; the sign decides
// whether the part runs on after the wind. Magnitudes above 2 are invalid whenever the part is
// looked at.
const SwitchRow schmidt_rows[] = {
    {0, Part::none, Part::none},       {1, Part::plain, Part::none},
    {-1, Part::plain, Part::plain},    {2, Part::scaled, Part::none},
    {-2, Part::scaled, Part::scaled},  {3, Part::invalid, Part::invalid},
    {-3, Part::invalid, Part::invalid}};
// The analytic switch: magnitude 1 constant, 2 exponential. An invalid value is only noticed
// when the episode is evaluated inside its time range, and a non-negative one is never looked
// at after the wind.
const SwitchRow analytic_rows[] = {{0, Part::none, Part::none},
                                   {1, Part::constant, Part::none},
                                   {-1, Part::constant, Part::constant},
                                   {2, Part::exponential, Part::none},
                                   {-2, Part::exponential, Part::exponential},
                                   {3, Part::invalid, Part::none},
                                   {-3, Part::invalid, Part::invalid}};

const SwitchRow& row_of(const SwitchRow (&rows)[7], int value) {
  for (const SwitchRow& r : rows) {
    if (r.value == value) return r;
  }
  return rows[0];
}

// The expected outcome: a value, or the message of the error stop.
struct Outcome {
  double value = 0;
  std::string error;  // empty: no stop
};

Outcome expected_outcome(const Law& law, int i_sfr_m, int i_sfr_t, float M, float t) {
  const bool after = t > law.t_win;
  // After the wind two non-negative switches switch everything off without being examined.
  if (after && i_sfr_m >= 0 && i_sfr_t >= 0) return {};
  Outcome o;
  const SwitchRow& sm = row_of(schmidt_rows, i_sfr_m);
  switch (after ? sm.after : sm.before) {
    case Part::plain:
      o.value += law.plain(M);
      break;
    case Part::scaled:
      o.value += law.scaled(M, t);
      break;
    case Part::invalid:
      return {0, "invalid i_sfr_m"};
    default:
      break;
  }
  if (!law.in_episode(t)) return o;
  const SwitchRow& st = row_of(analytic_rows, i_sfr_t);
  switch (after ? st.after : st.before) {
    case Part::constant:
      o.value += law.constant();
      break;
    case Part::exponential:
      o.value += law.exponential(t);
      break;
    case Part::invalid:
      return {0, "invalid i_sfr_t"};
    default:
      break;
  }
  return o;
}

std::string switch_name(int v) {
  return (v < 0 ? "neg" : "pos") + std::to_string(std::abs(v));
}

struct SwitchCase {
  int i_sfr_m, i_sfr_t;
};

class SfrLawSwitches : public testing::TestWithParam<SwitchCase> {};

// Before the episode and the wind, inside the episode before the wind, at the wind, after it
// inside the episode, and after both.
TEST_P(SfrLawSwitches, MatchTheTablesBeforeAtAndAfterTheWind) {
  const Law law;
  const float M = 0.6f;
  for (const float t : {0.3f, 0.8f, 1.0f, 1.5f, 2.5f}) {
    SCOPED_TRACE("t = " + std::to_string(t));
    LawState st;
    galaxy::ModelState& s = st.s;
    law.apply(st.p);
    st.p.i_sfr_m = GetParam().i_sfr_m;
    st.p.i_sfr_t = GetParam().i_sfr_t;
    const Outcome want = expected_outcome(law, s.par.i_sfr_m, s.par.i_sfr_t, M, t);
    tavolin::test::Lines console;
    s.console = &console;
    float got = -1.0f;
    const auto e = error_of([&] { got = galaxy::sfr_law(s, M, t); });
    if (want.error.empty()) {
      ASSERT_FALSE(e.has_value()) << e->console();
      EXPECT_EQ(console.text(), "");
      EXPECT_NEAR(got, want.value, 1.0e-6 * want.value);
      if (want.value == 0.0) {
        EXPECT_EQ(got, 0.0f);
      }
    } else {
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->what(), want.error);
      EXPECT_EQ(e->console(), " nrerror: " + want.error + "\n");
      EXPECT_EQ(e->error_stream(), "program terminated by nrerror\n");
      EXPECT_EQ(e->status(), 1);
      EXPECT_EQ(console.text(), "") << "the stop's line is the caller's to write";
    }
  }
}

std::vector<SwitchCase> all_switch_cases() {
  std::vector<SwitchCase> cases;
  for (int m = -3; m <= 3; ++m) {
    for (int t = -3; t <= 3; ++t) cases.push_back({m, t});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCombination, SfrLawSwitches, testing::ValuesIn(all_switch_cases()),
                         [](const testing::TestParamInfo<SwitchCase>& info) {
                           return "m_" + switch_name(info.param.i_sfr_m) + "_t_" +
                                  switch_name(info.param.i_sfr_t);
                         });

// A few rows of the table spelled out, so that the reference above is itself anchored.
TEST(SfrLaw, NamedCasesOfTheWindRules) {
  const Law law;
  const auto rate = [&](int m, int t, float M, float time) {
    LawState st;
    galaxy::ModelState& s = st.s;
    law.apply(st.p);
    st.p.i_sfr_m = m;
    st.p.i_sfr_t = t;
    return galaxy::sfr_law(s, M, time);
  };
  // At t_win exactly the full law applies; just after it a non-negative Schmidt switch is off.
  EXPECT_NEAR(rate(1, 0, 0.6f, 1.0f), 2.0 * std::pow(0.6, 1.5), 1e-6);
  EXPECT_EQ(rate(1, 0, 0.6f, std::nextafter(1.0f, 2.0f)), 0.0f);
  // -1 with 2 after the wind: the Schmidt part only, the episode is not added.
  EXPECT_NEAR(rate(-1, 2, 0.6f, 1.5f), 2.0 * std::pow(0.6, 1.5), 1e-6);
  // 1 with -2 after the wind: the episode only.
  EXPECT_NEAR(rate(1, -2, 0.6f, 1.5f), law.exponential(1.5), 1e-6);
  // Invalid analytic switch outside the episode: no error, nothing added.
  EXPECT_NEAR(rate(1, 3, 0.6f, 0.3f), 2.0 * std::pow(0.6, 1.5), 1e-6);
  EXPECT_EQ(rate(0, -3, 0.6f, 2.5f), 0.0f);
}

TEST(SfrLaw, AccretionScaledLawWithLinearExponentIsThePlainLaw) {
  for (const float t : {0.2f, 0.9f, 1.0f}) {
    LawState st;
    galaxy::ModelState& s = st.s;
    Law law;
    law.k_sch = 1.0f;
    law.apply(st.p);
    st.p.i_sfr_m = 1;
    const float plain = galaxy::sfr_law(s, 0.6f, t);
    st.p.i_sfr_m = 2;
    EXPECT_EQ(galaxy::sfr_law(s, 0.6f, t), plain) << "t = " << t;
    st.p.i_sfr_m = -2;
    EXPECT_EQ(galaxy::sfr_law(s, 0.6f, t), plain) << "t = " << t;
    EXPECT_NEAR(plain, 2.0 * 0.6, 1e-6);
  }
}

TEST(SfrLaw, AccretionScaledLawCarriesTheAccretedMassUnrounded) {
  // nu_sch M^2 Macc(t)^(-1) with Macc inside the formula: by hand at double from the stored
  // parameters, 2 x 0.6^2 / (0.5 x 2 x (1 - exp(-0.2))) = 3.97199225 once rounded. Rounding
  // Macc(0.4) to 32 bits first gives 3.97199249.
  for (const int m : {2, -2}) {
    LawState st;
    galaxy::ModelState& s = st.s;
    Law law;
    law.k_sch = 2.0f;
    law.apply(st.p);
    st.p.i_sfr_m = m;
    const float t = 0.4f;
    EXPECT_EQ(galaxy::sfr_law(s, 0.6f, t), static_cast<float>(law.scaled(0.6f, t))) << m;
    EXPECT_EQ(galaxy::sfr_law(s, 0.6f, t), 3.97199225f) << m;
    const float rounded_macc = static_cast<float>(law.accreted(t));
    EXPECT_NE(static_cast<float>(law.plain(0.6f) / rounded_macc), 3.97199225f)
        << "the fixture no longer tells the two roundings apart";
  }
}

TEST(SfrLaw, AccretionFactorIsLeftOutAtTheFirstGridTime) {
  // At 1e-20 Gyr the accreted mass is about 5e-21: the factor Macc^(-0.5) would be ~1.4e10.
  for (const int m : {2, -2}) {
    LawState st;
    galaxy::ModelState& s = st.s;
    Law{}.apply(st.p);
    st.p.i_sfr_m = m;
    EXPECT_NEAR(galaxy::sfr_law(s, 0.6f, s.t_arr[1]), 2.0 * std::pow(0.6, 1.5), 1e-6) << m;
    // Just after it the factor is in.
    const float t = 1.0e-3f;
    EXPECT_NEAR(galaxy::sfr_law(s, 0.6f, t), Law{}.scaled(0.6, t), 1e-6 * Law{}.scaled(0.6, t))
        << m;
  }
}

TEST(SfrLaw, NoGasFormsNoStars) {
  for (const int m : {1, -1, 2, -2}) {
    for (const float k : {0.5f, 1.0f, 1.5f}) {
      LawState st;
      galaxy::ModelState& s = st.s;
      Law law;
      law.k_sch = k;
      law.apply(st.p);
      st.p.i_sfr_m = m;
      EXPECT_EQ(galaxy::sfr_law(s, 0.0f, 0.8f), 0.0f) << "i_sfr_m = " << m << " k_sch = " << k;
    }
  }
}

// Trapezoid sum of the episode on a fine grid: the mass it turns into stars.
double episode_mass(galaxy::ModelState& s, const Law& law) {
  const int n = 20000;
  const double a = law.t_an_beg, b = law.t_an_end, h = (b - a) / n;
  double sum = 0;
  for (int j = 0; j <= n; ++j) {
    const double w = (j == 0 || j == n) ? 0.5 : 1.0;
    sum += w * galaxy::sfr_time_law(s, static_cast<float>(a + j * h));
  }
  return sum * h;
}

TEST(SfrTimeLaw, ConstantEpisodeFormsItsMass) {
  for (const int t_switch : {1, -1}) {
    LawState st;
    galaxy::ModelState& s = st.s;
    const Law law;
    law.apply(st.p);
    st.p.i_sfr_t = t_switch;
    // 0.3 * 1.2 over 1.5 Gyr: 0.24 per Gyr on the closed interval, 0 outside.
    EXPECT_NEAR(galaxy::sfr_time_law(s, 0.5f), 0.24, 1e-7);
    EXPECT_NEAR(galaxy::sfr_time_law(s, 1.3f), 0.24, 1e-7);
    EXPECT_NEAR(galaxy::sfr_time_law(s, 2.0f), 0.24, 1e-7);
    EXPECT_EQ(galaxy::sfr_time_law(s, std::nextafter(0.5f, 0.0f)), 0.0f);
    EXPECT_EQ(galaxy::sfr_time_law(s, std::nextafter(2.0f, 3.0f)), 0.0f);
    EXPECT_NEAR(episode_mass(s, law), 0.3 * 1.2, 1e-6);
  }
}

TEST(SfrTimeLaw, ExponentialEpisodeFormsItsMass) {
  for (const int t_switch : {2, -2}) {
    LawState st;
    galaxy::ModelState& s = st.s;
    const Law law;
    law.apply(st.p);
    st.p.i_sfr_t = t_switch;
    for (const float t : {0.5f, 0.9f, 1.7f, 2.0f}) {
      EXPECT_NEAR(galaxy::sfr_time_law(s, t), law.exponential(t), 1e-6 * law.exponential(t));
    }
    EXPECT_EQ(galaxy::sfr_time_law(s, 0.49f), 0.0f);
    EXPECT_EQ(galaxy::sfr_time_law(s, 2.01f), 0.0f);
    EXPECT_NEAR(episode_mass(s, law), 0.3 * 1.2, 1e-5);
  }
}

TEST(SfrTimeLaw, NormalisationIsComputedOnceInsideTheEpisode) {
  LawState st;
  galaxy::ModelState& s = st.s;
  const Law law;
  law.apply(st.p);
  st.p.i_sfr_t = 2;
  // Outside the episode nothing is computed.
  EXPECT_EQ(galaxy::sfr_time_law(s, 0.1f), 0.0f);
  EXPECT_EQ(s.sfr_an_norm, 0.0f);
  const float first = galaxy::sfr_time_law(s, 0.5f);
  const double norm = (0.3 * 1.2 / double(0.7f)) / (1.0 - std::exp(-(2.0 - 0.5) / double(0.7f)));
  EXPECT_NEAR(s.sfr_an_norm, norm, 1e-6 * norm);
  EXPECT_NEAR(first, norm, 1e-6 * norm);
  // Once set, the normalisation stays, whatever the parameters say afterwards.
  st.p.f_an = 0.6f;
  EXPECT_EQ(galaxy::sfr_time_law(s, 0.5f), first);
}

TEST(SfrTimeLaw, ZeroNormalisationIsComputedAgainAtEachCall) {
  LawState st;
  galaxy::ModelState& s = st.s;
  Law law;
  law.f_an = 0.0f;
  law.apply(st.p);
  st.p.i_sfr_t = 1;
  EXPECT_EQ(galaxy::sfr_time_law(s, 1.0f), 0.0f);
  EXPECT_EQ(s.sfr_an_norm, 0.0f);
  // Still 0, so the next call inside the episode computes it from the current values.
  st.p.f_an = 0.3f;
  EXPECT_NEAR(galaxy::sfr_time_law(s, 1.0f), 0.24, 1e-7);
  EXPECT_NEAR(s.sfr_an_norm, 0.24, 1e-7);
}

TEST(SfrTimeLaw, InvalidSwitchStopsOnlyInsideTheEpisode) {
  for (const int t_switch : {3, -3, 7}) {
    LawState st;
    galaxy::ModelState& s = st.s;
    Law{}.apply(st.p);
    st.p.i_sfr_t = t_switch;
    SCOPED_TRACE("i_sfr_t = " + std::to_string(t_switch));
    float v = -1.0f;
    EXPECT_FALSE(error_of([&] { v = galaxy::sfr_time_law(s, 0.2f); }).has_value());
    EXPECT_EQ(v, 0.0f);
    expect_error([&] { galaxy::sfr_time_law(s, 1.2f); }, " nrerror: invalid i_sfr_t\n",
                 "program terminated by nrerror\n");
  }
}

// ---- completion of a grid time --------------------------------------------------------------

TEST(UpdateDerived, TotalMetallicityAndRateOfAGridTime) {
  LawState st(3);
  galaxy::ModelState& s = st.s;
  Law{}.apply(st.p);
  st.p.i_sfr_m = 1;
  s.t_arr[2] = 0.8f;
  s.mgas_arr[1][2] = 0.45f;
  s.mgas_arr[2][2] = 0.14f;
  s.mgas_arr[3][2] = 0.01f;
  galaxy::update_derived(s, 2);
  const double total = double(0.45f) + 0.14f + 0.01f;
  EXPECT_NEAR(s.mgas_arr[0][2], total, 1e-7);
  EXPECT_NEAR(s.zeta_arr[2], double(0.01f) / total, 1e-6 * 0.01 / total);
  EXPECT_NEAR(s.sfr_arr[2], 2.0 * std::pow(total, 1.5), 1e-6);
  // Other grid times are untouched.
  EXPECT_EQ(s.mgas_arr[0][1], 0.0f);
  EXPECT_EQ(s.sfr_arr[3], 0.0f);
}

TEST(UpdateDerived, NoGasMeansZeroMetallicityAndOnlyTheEpisodeFormsStars) {
  LawState st(3);
  galaxy::ModelState& s = st.s;
  const Law law;
  law.apply(st.p);
  st.p.i_sfr_m = 1;
  s.t_arr[2] = 0.8f;
  galaxy::update_derived(s, 2);
  EXPECT_EQ(s.mgas_arr[0][2], 0.0f);
  EXPECT_EQ(s.zeta_arr[2], 0.0f);
  EXPECT_EQ(s.sfr_arr[2], 0.0f);
  // With the episode on, the rate is the episode's.
  st.p.i_sfr_t = 1;
  galaxy::update_derived(s, 2);
  EXPECT_EQ(s.zeta_arr[2], 0.0f);
  EXPECT_NEAR(s.sfr_arr[2], law.constant(), 1e-7);
}

// ---- history lookups ------------------------------------------------------------------------

// A history of four grid times.
std::unique_ptr<LawState> history() {
  auto st = std::make_unique<LawState>(5);
  galaxy::ModelState& s = st->s;
  const float t[] = {0, 0.5f, 1.0f, 2.0f, 3.0f};
  const float rate[] = {0, 4.0f, 6.0f, 2.0f, 1.0f};
  const float z[] = {0, 0.001f, 0.005f, 0.013f, 0.02f};
  for (int i = 1; i <= 4; ++i) {
    s.t_arr[i] = t[i];
    s.sfr_arr[i] = rate[i];
    s.zeta_arr[i] = z[i];
  }
  return st;
}

struct Lookup {
  const char* name;
  float (*fn)(galaxy::ModelState&, std::int32_t, float);
};
const Lookup lookups[] = {{"sfr", galaxy::sfr}, {"zet", galaxy::zet}};

TEST(HistoryLookups, LinearBetweenGridTimesAndExtrapolatedBelowTheFirst) {
  const auto st = history();
  galaxy::ModelState& s = st->s;
  // sfr: 4, 6, 2, 1 at 0.5, 1, 2, 3 Gyr.
  EXPECT_NEAR(galaxy::sfr(s, 4, 0.75f), 5.0, 1e-6);
  EXPECT_NEAR(galaxy::sfr(s, 4, 1.5f), 4.0, 1e-6);
  EXPECT_NEAR(galaxy::sfr(s, 4, 2.25f), 1.75, 1e-6);
  EXPECT_EQ(galaxy::sfr(s, 4, 1.0f), 6.0f);
  // Below the first grid time the line through the first two points goes on.
  EXPECT_NEAR(galaxy::sfr(s, 4, 0.25f), 3.0, 1e-6);
  EXPECT_NEAR(galaxy::sfr(s, 4, 0.0f), 2.0, 1e-6);
  // zet: 0.001, 0.005, 0.013, 0.02.
  EXPECT_NEAR(galaxy::zet(s, 4, 1.5f), 0.009, 1e-9);
  EXPECT_NEAR(galaxy::zet(s, 4, 0.0f), -0.003, 1e-9);
  EXPECT_NEAR(galaxy::zet(s, 4, 2.5f), 0.0165, 1e-9);
}

TEST(HistoryLookups, OnlyTheCompletedHistoryIsUsed) {
  // At grid time 3 the last point is 2 Gyr; the stored value at 3 Gyr is not seen.
  const auto st = history();
  galaxy::ModelState& s = st->s;
  EXPECT_EQ(galaxy::sfr(s, 3, 2.0f), 2.0f);
  EXPECT_EQ(galaxy::zet(s, 3, 2.0f), 0.013f);
  EXPECT_NEAR(galaxy::sfr(s, 3, 1.75f), 3.0, 1e-6);
}

TEST(HistoryLookups, ASingleGridTimeGivesItsValue) {
  LawState st(3);
  galaxy::ModelState& s = st.s;
  s.sfr_arr[1] = 0.7f;
  s.zeta_arr[1] = 0.02f;
  s.sfr_arr[2] = 5.0f;  // not yet part of the history
  s.t_arr[2] = 1.0f;
  for (const float t : {0.0f, 1.0e-25f, 1.0e-20f}) {
    EXPECT_EQ(galaxy::sfr(s, 1, t), 0.7f) << t;
    EXPECT_EQ(galaxy::zet(s, 1, t), 0.02f) << t;
  }
}

TEST(HistoryLookups, ALaterTimeThanTheCurrentGridTimeStops) {
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    for (const int i : {1, 3}) {
      const auto st = history();
      galaxy::ModelState& s = st->s;
      if (i == 1) s.t_arr[1] = 1.0e-20f;
      const float last = s.t_arr[static_cast<std::size_t>(i)];
      EXPECT_FALSE(error_of([&] { l.fn(s, i, last); }).has_value()) << "t = t_arr(i) is allowed";
      expect_error([&] { l.fn(s, i, std::nextafter(last, 10.0f)); },
                   std::string(" nrerror: invalid time argument in function ") + l.name + "\n",
                   "program terminated by nrerror\n");
    }
  }
}

TEST(HistoryLookups, EachKeepsItsOwnSearchPosition) {
  const auto st = history();
  galaxy::ModelState& s = st->s;
  // Interleaved calls at opposite ends of the history give the right values...
  EXPECT_NEAR(galaxy::sfr(s, 4, 2.5f), 1.5, 1e-6);
  EXPECT_NEAR(galaxy::zet(s, 4, 0.75f), 0.003, 1e-9);
  EXPECT_NEAR(galaxy::sfr(s, 4, 2.75f), 1.25, 1e-6);
  EXPECT_NEAR(galaxy::zet(s, 4, 0.6f), 0.0018, 1e-9);
  // ...and each lookup remembers the interval it found last.
  EXPECT_EQ(s.sfr_j, 3);
  EXPECT_EQ(s.zet_j, 1);
  EXPECT_NEAR(galaxy::zet(s, 4, 1.25f), 0.007, 1e-9);
  EXPECT_EQ(s.zet_j, 2);
  EXPECT_EQ(s.sfr_j, 3);
}

}  // namespace
