// Whole runs of the program against solutions of the model equations that are known in closed
// form: pure infall and star formation without returned gas, the closed-box limit of
// instantaneous recycling, the supernova rate in that limit, and the agreement of the two ejecta
// schemes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/results.hpp"

namespace {

using tavolin::test::model_text;
using tavolin::test::parse_results;
using tavolin::test::read_file;
using tavolin::test::Record;
using tavolin::test::Results;
using tavolin::test::run_tavolin_in;
using tavolin::test::TempDir;
using tavolin::test::write_file;

constexpr double yr = 1.0e9;

// Salpeter mass-weighted IMF m^-1.35 on [lo, hi], normalised.
struct Salpeter {
  double lo, hi;
  double norm() const { return (std::pow(hi, -0.35) - std::pow(lo, -0.35)) / -0.35; }
  // Mass fraction of a generation in stars from a to b.
  double mass_between(double a, double b) const {
    return (std::pow(b, -0.35) - std::pow(a, -0.35)) / -0.35 / norm();
  }
  // Number of stars per unit mass formed from a to b: integral of IMF(m)/m.
  double number_between(double a, double b) const {
    return (std::pow(b, -1.35) - std::pow(a, -1.35)) / -1.35 / norm();
  }
};

std::string r_table(double fh, double fhe, double fz) {
  std::string s = "Returned fractions for the test\nm H He Z\n";
  for (int i = 0; i < 25; ++i) {
    char row[128];
    std::snprintf(row, sizeof row, "%8.3f %g %g %g\n", 1.0 + 5.0 * i, fh, fhe, fz);
    s += row;
  }
  return s;
}

Results run_model(const TempDir& dir, const std::string& model) {
  write_file(dir / "m.tvl", model);
  const auto run = run_tavolin_in(dir, {"m"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("qromb_eps"), std::string::npos) << "a quadrature did not converge";
  return parse_results(read_file(dir / "m.sf"));
}

// Without returned gas and with a linear Schmidt law the gas obeys dM/dt = A e^(-t/tau) - nu M:
// M(t) = A / (nu - 1/tau) (e^(-t/tau) - e^(-nu t)); every component follows the infall in
// proportion, so the metallicity stays that of the infall.
TEST(ModelTruths, InfallAndLinearSchmidtLawWithoutReturnedGas) {
  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), r_table(0, 0, 0));
  const double nu = 2.0, tau = 1.0, z_inf = 0.02;
  const Results r = run_model(dir, model_text({{"t_fin", "3.0"},
                                               {"k_sch", "1.0"},
                                               {"t_win", "100.0"},
                                               {"i_sfr_m", "1"},
                                               {"i_sfr_t", "0"},
                                               {"nu_sch", "2.0"},
                                               {"tau_inf", "1.0"},
                                               {"m_inf", "1.0"},
                                               {"t_inf", "50.0"},
                                               {"m_up", "8.0"},
                                               {"int_flag", "1"},
                                               {"f_win", "0.0"},
                                               {"Z_inf", "0.02"}},
                                              "Salpeter\n1\n1.0 100.0\n1.35\n"));
  ASSERT_GT(r.records.size(), 10u);
  const double a_inf = 1.0 / tau / (1.0 - std::exp(-50.0 / tau));
  const auto exact = [&](double t) {
    return a_inf / (nu - 1.0 / tau) * (std::exp(-t / tau) - std::exp(-nu * t));
  };
  const double peak = exact(std::log(nu * tau) / (nu - 1.0 / tau));
  int checked = 0;
  for (const Record& rec : r.records) {
    const double t = rec.t_yr / yr;
    if (rec.index == 1) continue;
    EXPECT_NEAR(rec.zeta, z_inf, 2e-6 * z_inf) << "record " << rec.index;
    if (exact(t) < 0.01 * peak) continue;
    EXPECT_NEAR(rec.mgas, exact(t), 0.005 * exact(t)) << "record " << rec.index << " t = " << t;
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

// The fixture of the recycling limit: stars up to 1 Msun outlive the run, stars above 1.01 Msun
// die within 20 Myr (a power law t = 0.02 Gyr (m / 1.01)^-0.437, 4 Myr at 40 Msun, in 48
// log-spaced rows), and between 1.0 and 1.01 Msun the lifetimes rise from 20 Myr to 1000 Gyr. The
// turn-off slope of each mass interval is a finite difference attributed to the interval's
// mid-point lifetime and interpolated linearly between mid-points, so each slope acts over half the
// neighbouring intervals as well: the lifetime spacing must change smoothly from row to row, or the
// steep slope of the power law is spread over a long, nearly empty interval and returns gas that no
// star gave. Below 1.01 Msun the spacing therefore grows geometrically (by 1.3 per row) from the
// spacing of the power law at 1.01 Msun, with the mass linear in the logarithm of the lifetime.
std::string recycling_lifetimes() {
  std::vector<std::pair<double, double>> rows;  // mass [Msun], lifetime [Gyr]
  rows.push_back({0.1, 2000.0});
  rows.push_back({0.5, 1500.0});
  rows.push_back({1.0, 1000.0});
  const double t_turn = 0.02;  // lifetime at 1.01 Msun [Gyr]
  const int upper = 48;
  const double ratio = std::pow(40.0 / 1.01, 1.0 / upper);
  std::vector<double> inner;  // lifetimes between 20 Myr and 1000 Gyr
  double spacing = t_turn * (1.0 - std::pow(ratio, -0.437));
  for (double t = t_turn + 1.3 * spacing; t < 800.0; t += spacing) {
    spacing *= 1.3;
    inner.push_back(t);
  }
  for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
    rows.push_back({1.01 - 0.01 * std::log(*it / t_turn) / std::log(1000.0 / t_turn), *it});
  }
  for (int k = 0; k <= upper; ++k) {
    const double m = 1.01 * std::pow(ratio, k);
    rows.push_back({m, t_turn * std::pow(m / 1.01, -0.437)});
  }
  std::string s =
      "Lifetimes of the recycling test [yr]\n2 " + std::to_string(rows.size()) + "\n0.0001 0.05\n";
  for (const auto& [m, t] : rows) {
    char line[128];
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", m, t * 1e9, t * 1e9 * 1.0000001);
    s += line;
  }
  return s;
}

struct RecyclingRun {
  Results results;
  double R = 0, p = 0, z_inf = 0;
  Salpeter imf{0.1, 40.0};
};

RecyclingRun recycling_run(const TempDir& dir) {
  tavolin::test::write_lifetimes(dir.path().string(), recycling_lifetimes());
  const double fh = 0.5, fhe = 0.25, fz = 0.05;
  tavolin::test::write_ejecta(dir.path().string(), r_table(fh, fhe, fz));
  RecyclingRun run;
  run.z_inf = 1.0e-4;
  run.results = run_model(dir, model_text({{"t_fin", "3.0"},
                                           {"k_sch", "1.0"},
                                           {"t_win", "100.0"},
                                           {"i_sfr_m", "1"},
                                           {"i_sfr_t", "0"},
                                           {"nu_sch", "1.0"},
                                           {"tau_inf", "0.01"},
                                           {"m_inf", "1.0"},
                                           {"t_inf", "0.2"},
                                           {"m_up", "8.0"},
                                           {"int_flag", "1"},
                                           {"f_win", "0.0"},
                                           {"Z_inf", "1.0e-4"}},
                                          "Salpeter\n1\n0.1 40.0\n1.35\n"));
  // The stars that die within the run are those above 1.01 Msun (the sliver from 1.0 to 1.01
  // holds about 0.1 % of the mass).
  const double dying = run.imf.mass_between(1.01, 40.0);
  run.R = (fh + fhe + fz) * dying;
  run.p = fz * dying;
  return run;
}

// Instantaneous recycling in a closed box: with R the returned and p the metal fraction of a
// generation, Z = (p/R)(1 - mu^(R/(1-R))) + Z_inf mu^(R/(1-R)) for the gas fraction mu.
TEST(ModelTruths, ClosedBoxMetallicityInTheInstantaneousRecyclingLimit) {
  TempDir dir;
  const RecyclingRun run = recycling_run(dir);
  const double e = run.R / (1.0 - run.R);
  int checked = 0;
  for (const Record& rec : run.results.records) {
    const double t = rec.t_yr / yr;
    const double mu = rec.mgas / 1.0;
    if (t < 0.3 || mu >= 0.6) continue;
    const double closed_box = run.p / run.R * (1.0 - std::pow(mu, e)) + run.z_inf * std::pow(mu, e);
    EXPECT_NEAR(rec.zeta, closed_box, 0.02 * closed_box)
        << "record " << rec.index << " t = " << t << " mu = " << mu;
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

// In the same limit the supernovae follow the star formation with a delay of at most the
// lifetime of m_up: 1.25 sfr N(> m_up), N the number of stars per unit mass above m_up.
TEST(ModelTruths, SupernovaRateFollowsStarFormationInTheRecyclingLimit) {
  TempDir dir;
  const RecyclingRun run = recycling_run(dir);
  const double n_above = run.imf.number_between(8.0, 40.0);
  int checked = 0;
  for (const Record& rec : run.results.records) {
    if (rec.t_yr / yr < 1.0) continue;
    const double expected = 1.25 * rec.sfr_per_yr * n_above;
    EXPECT_NEAR(rec.snr_per_yr, expected, 0.03 * expected) << "record " << rec.index;
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

// The ejecta integrated once per grid step and interpolated, or at every derivative call: the
// same evolution within 1 % once the first generations have enriched the gas (in the first
// 0.1 Gyr the metallicity climbs by orders of magnitude within single grid steps, where the
// interpolation of the first scheme lags by up to a step).
TEST(ModelTruths, BothEjectaSchemesAgree) {
  const auto run_scheme = [](const char* flag) {
    TempDir dir;
    write_file(dir / "lifetime.dat", read_file(tavolin::test::shipped("lifetime.dat")));
    write_file(dir / "r.dat", read_file(tavolin::test::shipped("r.dat")));
    return run_model(dir, model_text({{"t_fin", "0.3"},
                                      {"k_sch", "1.0"},
                                      {"t_win", "20.0"},
                                      {"i_sfr_m", "1"},
                                      {"i_sfr_t", "0"},
                                      {"nu_sch", "2.0"},
                                      {"tau_inf", "0.1"},
                                      {"m_inf", "1.0"},
                                      {"t_inf", "1.0"},
                                      {"m_up", "8.0"},
                                      {"int_flag", flag},
                                      {"f_win", "0.0"}},
                                     "Salpeter\n1\n0.1 100.0\n1.35\n"));
  };
  const Results once = run_scheme("1");
  const Results every = run_scheme("0");
  ASSERT_FALSE(once.records.empty());
  ASSERT_FALSE(every.records.empty());
  const Record& a = once.records.back();
  const Record& b = every.records.back();
  EXPECT_EQ(a.index, b.index);
  EXPECT_NEAR(a.mgas, b.mgas, 0.01 * b.mgas);
  EXPECT_NEAR(a.zeta, b.zeta, 0.01 * b.zeta);
  int compared = 0;
  for (const Record& ra : once.records) {
    for (const Record& rb : every.records) {
      if (ra.index != rb.index || rb.t_yr < 0.1 * yr) continue;
      EXPECT_NEAR(ra.mgas, rb.mgas, 0.01 * rb.mgas) << "record " << ra.index;
      EXPECT_NEAR(ra.zeta, rb.zeta, 0.01 * rb.zeta) << "record " << ra.index;
      ++compared;
    }
  }
  EXPECT_GT(compared, 20);
}

}  // namespace
