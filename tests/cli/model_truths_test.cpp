// Whole runs of the program against solutions of the model equations that are known in closed
// form: pure infall and star formation without returned gas, the closed-box limit of
// instantaneous recycling, the supernova rate in that limit, and the agreement of the two ejecta
// schemes; with the exact weighting of the deaths, the gas of a model with an outflow and gas at
// t = 0, and a closed box started from that gas; histories given as files against the keys they
// stand for; the modes that give the star formation rate or the gas mass, whose infall is what
// the gas needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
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

// ---- the outflow, the gas at t = 0 and the exact weighting of the deaths ----------------------

// The shipped ejecta table: its masses and the fractions returned in all and as metals.
struct EjectaRows {
  std::vector<double> m, total, metals;
};

EjectaRows shipped_ejecta() {
  std::istringstream in(read_file(tavolin::test::shipped("r.dat")));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  EjectaRows rows;
  double m, h, he, z;
  while (in >> m >> h >> he >> z) {
    rows.m.push_back(m);
    rows.total.push_back(h + he + z);
    rows.metals.push_back(z);
  }
  return rows;
}

// The integral of m^-x f(m) dm from lo to hi (inside the rows) for f linear between the rows,
// piece by piece in closed form: a mass-weighted power-law IMF times a returned fraction.
double power_weighted(const std::vector<double>& m, const std::vector<double>& f, double x,
                      double lo, double hi) {
  const auto moment = [x](double a, double b, double p) {
    const double e = p - x + 1.0;
    return (std::pow(b, e) - std::pow(a, e)) / e;
  };
  double total = 0;
  for (std::size_t k = 0; k + 1 < m.size(); ++k) {
    const double a = std::max(lo, m[k]), b = std::min(hi, m[k + 1]);
    if (!(b > a)) continue;
    const double slope = (f[k + 1] - f[k]) / (m[k + 1] - m[k]);
    total += (f[k] - slope * m[k]) * moment(a, b, 0) + slope * moment(a, b, 1);
  }
  return total;
}

// An IMF of massive stars only (8-100 Msun, x = 1.3): all of them die within 45 Myr, so that a
// generation gives back at once, nearly, what the tables let it give. R and Q are the masses
// returned in all and as metals per mass formed, from the ejecta table and the IMF alone.
struct MassiveStars {
  double R = 0, Q = 0;
  MassiveStars() {
    const EjectaRows rows = shipped_ejecta();
    const std::vector<double> one(rows.m.size(), 1.0);
    const double norm = power_weighted(rows.m, one, 1.3, 8.0, 100.0);
    R = power_weighted(rows.m, rows.total, 1.3, 8.0, 100.0) / norm;
    Q = power_weighted(rows.m, rows.metals, 1.3, 8.0, 100.0) / norm;
  }
};
const char* const massive_imf = "massive stars\n1\n8.0 100.0\n1.3\n";

Results run_shipped(const TempDir& dir,
                    const std::vector<std::pair<std::string, std::string>>& keys,
                    const std::string& imf) {
  write_file(dir / "lifetime.dat", read_file(tavolin::test::shipped("lifetime.dat")));
  write_file(dir / "r.dat", read_file(tavolin::test::shipped("r.dat")));
  return run_model(dir, model_text(keys, imf));
}

// With a linear Schmidt law, an outflow of eta times the star formation rate and instantaneous
// return of the fraction R of the mass formed, the gas obeys dM/dt = A0 e^(-t/tau) - alpha M with
// alpha = (1 - R + eta) nu:
//   M(t) = M0 e^(-alpha t) + K (e^(-t/tau) - e^(-alpha t)),   K = A0 / (alpha - 1/tau),
// and the total mass is M0 + A0 tau (1 - e^(-t/tau)) less the outflow's eta nu times the integral
// of M. The stars of a generation die over 45 Myr, not at once: the gas lags the law by about
// nu times their mean delay, 1.1e-3 at nu = 0.1 / Gyr and 5.7e-4 at 0.05 / Gyr (measured, after
// the first 0.1 Gyr), so the lag halves with nu. The total mass deviates by 1.1e-3 and 3.8e-4.
// With i_death 0 the same model lies up to 22 % above the law (it returns more than R).
TEST(ModelTruths, OutflowAndGasAtTimeZeroFollowTheInstantaneousRecyclingSolution) {
  const MassiveStars stars;
  const double tau = 5.0, eta = 4.0, m_gas0 = 0.3, t_fin = 6.0;
  const double a0 = 1.0 / tau / (1.0 - std::exp(-t_fin / tau));
  double largest[2] = {0, 0};
  int run = 0;
  for (const double nu : {0.1, 0.05}) {
    SCOPED_TRACE("nu_sch = " + std::to_string(nu));
    TempDir dir;
    const Results r = run_shipped(dir,
                                  {{"t_fin", "6.0"},
                                   {"k_sch", "1.0"},
                                   {"t_win", "20.0"},
                                   {"i_sfr_m", "1"},
                                   {"i_sfr_t", "0"},
                                   {"nu_sch", nu == 0.1 ? "0.1" : "0.05"},
                                   {"tau_inf", "5.0"},
                                   {"m_inf", "1.0"},
                                   {"t_inf", "6.0"},
                                   {"m_up", "8.0"},
                                   {"int_flag", "1"},
                                   {"f_win", "0.0"},
                                   {"eta", "4.0"},
                                   {"m_gas0", "0.3"},
                                   {"i_death", "1"}},
                                  massive_imf);
    const double alpha = (1.0 - stars.R + eta) * nu;
    const double k = a0 / (alpha - 1.0 / tau);
    int checked = 0;
    for (const Record& rec : r.records) {
      const double t = rec.t_yr / yr;
      const double gas =
          m_gas0 * std::exp(-alpha * t) + k * (std::exp(-t / tau) - std::exp(-alpha * t));
      const double gas_integral =
          m_gas0 * (1.0 - std::exp(-alpha * t)) / alpha +
          k * (tau * (1.0 - std::exp(-t / tau)) - (1.0 - std::exp(-alpha * t)) / alpha);
      const double total = m_gas0 + a0 * tau * (1.0 - std::exp(-t / tau)) - eta * nu * gas_integral;
      EXPECT_NEAR(rec.mtot, total, 1.5e-3 * total) << "record " << rec.index << " t = " << t;
      if (t < 0.1) continue;
      const double dev = std::fabs(rec.mgas / gas - 1.0);
      EXPECT_LT(dev, 1.5e-3) << "record " << rec.index << " t = " << t;
      largest[run] = std::max(largest[run], dev);
      ++checked;
    }
    EXPECT_GT(checked, 100);
    ++run;
  }
  EXPECT_NEAR(largest[1] / largest[0], 0.5, 0.1) << largest[0] << " and " << largest[1];
}

// A closed box of gas at t = 0 (m_gas0, no infall) with instantaneous return: dMgas = -(1 - R)
// dM* and d(Z Mgas) = (Q - Z) dM*, the returned gas of the tables' fixed composition, so that for
// the gas fraction mu
//   Z = (Q/R) (1 - mu^(R/(1-R))) + Z0 mu^(R/(1-R)),
// which is Z = y ln(1/mu) with y = Q/(1 - R), the metals per mass locked in stars, while
// Z << Q/R; with R = 0.80 the two part early (y ln(1/mu) is 23 % higher at mu = 0.9), so the test
// holds the model to the whole law. The gas of the model lacks the mass still inside living
// stars, which the law has returned, a lag that fades as the box ages: after 5 Gyr
// (mu = 0.74 to 0.55) Z lies within 0.48 % of the law at the model's own gas fraction, 0.07 % at
// 10 Gyr (measured). The total mass is m_gas0 throughout.
TEST(ModelTruths, ClosedBoxFromTheGasAtTimeZeroWithExactDeaths) {
  const MassiveStars stars;
  TempDir dir;
  const Results r = run_shipped(dir,
                                {{"t_fin", "10.0"},
                                 {"k_sch", "1.0"},
                                 {"t_win", "20.0"},
                                 {"i_sfr_m", "1"},
                                 {"i_sfr_t", "0"},
                                 {"nu_sch", "0.3"},
                                 {"tau_inf", "1.0"},
                                 {"m_inf", "1.0"},
                                 {"t_inf", "10.0"},
                                 {"m_up", "8.0"},
                                 {"int_flag", "1"},
                                 {"f_win", "0.0"},
                                 {"infall", "0"},
                                 {"m_gas0", "1.0"},
                                 {"i_death", "1"}},
                                massive_imf);
  const double e = stars.R / (1.0 - stars.R), z0 = 1.0e-7;
  int checked = 0;
  for (const Record& rec : r.records) {
    EXPECT_NEAR(rec.mtot, 1.0, 1e-6) << "record " << rec.index;
    if (rec.t_yr / yr < 5.0) continue;
    const double mu = rec.mgas;
    const double law = stars.Q / stars.R * (1.0 - std::pow(mu, e)) + z0 * std::pow(mu, e);
    EXPECT_NEAR(rec.zeta, law, 0.01 * law) << "record " << rec.index << " mu = " << mu;
    ++checked;
  }
  EXPECT_GT(checked, 10);
  EXPECT_LT(r.records.back().mgas, 0.6);
}

// A history file stands for its key: the solar disc with its infall given as a file of
// A_inf e^(-t/tau_inf) at 2001 times (beside the model file, where a model in another directory
// finds it) gives the records of the exponential law within 2e-5, twice a unit in the sixth and
// last digit of the results file at worst (measured: 5.5e-6; the infall, linear between the
// file's times, is within 1e-7 of the law); its efficiency as a file of the constant nu_sch and
// an outflow of eta = 0 (on the command line, relative to the working directory) give its
// results file byte for byte.
TEST(ModelTruths, HistoryFilesGiveTheRunsOfTheKeysTheyStandFor) {
  std::string model = read_file(TAVOLIN_SOURCE_DIR "/examples/solar_disc.tvl");
  const std::string f_win_line = "f_win     0.0";
  const auto at = model.find(f_win_line);
  ASSERT_NE(at, std::string::npos);
  const auto line_end = model.find('\n', at);
  const std::string with_file = model.substr(0, line_end + 1) +
                                "infall    @infall.dat  the exponential law, tabulated\n" +
                                model.substr(line_end + 1);
  const double tau = 7.0, a_inf = 1.0 / tau / (1.0 - std::exp(-13.0 / tau));
  std::string infall = "% t [Gyr]   infall rate [mass unit / Gyr]\n";
  for (int k = 0; k <= 2000; ++k) {
    const double t = 13.0 * k / 2000.0;
    char row[64];
    std::snprintf(row, sizeof row, "%.9g %.9g\n", t, a_inf * std::exp(-t / tau));
    infall += row;
  }

  TempDir dir;
  write_file(dir / "lifetime.dat", read_file(tavolin::test::shipped("lifetime.dat")));
  write_file(dir / "r.dat", read_file(tavolin::test::shipped("r.dat")));
  write_file(dir / "m.tvl", model);
  std::filesystem::create_directory(dir.path() / "sub");
  write_file(dir / "sub/m.tvl", with_file);
  write_file(dir / "sub/infall.dat", infall);
  write_file(dir / "nu.dat", "0 0.5\n13 0.5\n");
  write_file(dir / "eta.dat", "0.0 0\n13.0 0\n");
  const auto keys = run_tavolin_in(dir, {"m"});
  ASSERT_EQ(keys.status, 0) << keys.err;
  const std::string by_keys = read_file(dir / "m.sf");
  const auto file = run_tavolin_in(dir, {"sub/m"});
  ASSERT_EQ(file.status, 0) << file.err;
  const auto flat = run_tavolin_in(dir, {"m", "nu_sch=@nu.dat", "eta=@eta.dat"});
  ASSERT_EQ(flat.status, 0) << flat.err;
  // The console names the file it read, found from the working directory.
  const std::string found = (std::filesystem::canonical(dir.path()) / "nu.dat").string();
  EXPECT_NE(flat.out.find(" Forcing nu_sch to the history " + found + "\n"), std::string::npos)
      << flat.out;

  const Results a = parse_results(by_keys), b = parse_results(read_file(dir / "sub/m.sf"));
  ASSERT_EQ(a.records.size(), b.records.size());
  for (std::size_t k = 0; k < a.records.size(); ++k) {
    const Record &x = a.records[k], &y = b.records[k];
    ASSERT_EQ(x.index, y.index);
    for (const auto& [name, u, v] : {std::tuple{"sfr", x.sfr_per_yr, y.sfr_per_yr},
                                     {"zeta", x.zeta, y.zeta},
                                     {"mgas", x.mgas, y.mgas},
                                     {"mstar", x.mstar, y.mstar},
                                     {"mtot", x.mtot, y.mtot},
                                     {"snr", x.snr_per_yr, y.snr_per_yr}}) {
      EXPECT_NEAR(v, u, 2e-5 * std::fabs(u) + 1e-12) << name << " of record " << x.index;
    }
  }
  EXPECT_EQ(read_file(dir / "m.sf"), by_keys);

  // In double quotes a file's name may hold blanks and run past column 80, where a line's
  // remark is cut off.
  const std::string far = "a folder whose name takes the path of its files well past column eighty";
  std::filesystem::create_directories(dir.path() / "my dir" / far);
  write_file(dir / ("my dir/" + far + "/eta 0.dat"), "0.0 0\n13.0 0\n");
  write_file(dir / "my dir/nu flat.dat", "0 0.5\n13 0.5\n");
  std::string quoted = model;
  quoted.replace(quoted.find("nu_sch    0.5"), 13, "nu_sch    @\"nu flat.dat\"");
  quoted.replace(quoted.find(f_win_line), f_win_line.size(),
                 f_win_line + "\neta       @\"" + far + "/eta 0.dat\"  no outflow");
  ASSERT_GT(quoted.find("/eta 0.dat"), quoted.find("\neta       @") + 80);
  write_file(dir / "my dir/m.tvl", quoted);
  const auto in_quotes = run_tavolin_in(dir, {"my dir/m"});
  ASSERT_EQ(in_quotes.status, 0) << in_quotes.err;
  EXPECT_EQ(read_file(dir / "my dir/m.sf"), by_keys);

  // A file of one line is its value at all times, wherever its time stands: the constant infall.
  const auto constant = run_tavolin_in(dir, {"m", "infall=0.125"});
  ASSERT_EQ(constant.status, 0) << constant.err;
  const std::string by_key = read_file(dir / "m.sf");
  write_file(dir / "one.dat", "5 0.125\n");
  const auto one = run_tavolin_in(dir, {"m", "infall=@one.dat"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_file(dir / "m.sf"), by_key);
}

// Where the gas is given, the infall is what the gas equation needs: without returned gas,
// dM/dt = I - nu M^k (1 + eta), so that the total mass, the gas at t = 0 with all the infall
// less the outflow, is M(t) + the mass formed, M(0) + M(t) - M(0) + int_0^t nu M^k:
//   a gas held at M0:                    M0 (1 + nu t)
//   a gas M0 + g t (a history file):     M0 + g t + nu (M0 t + g t^2 / 2)
//   a star formation rate S, k_sch 1.5:  gas (S / nu)^(2/3), total (S / nu)^(2/3) + S t.
TEST(ModelTruths, AGasOrAStarFormationRateGivenTakesInTheInfallItNeeds) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    double (*gas)(double t);
    double (*total)(double t);
  };
  const Case cases[] = {
      {"a gas held constant",
       {{"mode", "gas"}, {"m_gas", "0.8"}},
       [](double) { return 0.8; },
       [](double t) { return 0.8 * (1.0 + 0.5 * t); }},
      {"a gas that grows linearly",
       {{"mode", "gas"}, {"m_gas", "@gas.dat"}},
       [](double t) { return 0.8 + 0.1 * t; },
       [](double t) { return 0.8 + 0.1 * t + 0.5 * (0.8 * t + 0.1 * t * t / 2.0); }},
      {"a constant star formation rate",
       {{"mode", "sfr"}, {"sfr", "0.3"}, {"k_sch", "1.5"}},
       [](double) { return std::pow(0.3 / 0.5, 2.0 / 3.0); },
       [](double t) { return std::pow(0.3 / 0.5, 2.0 / 3.0) + 0.3 * t; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
    tavolin::test::write_ejecta(dir.path().string(), r_table(0, 0, 0));
    write_file(dir / "gas.dat", "0 0.8\n3 1.1\n");
    std::vector<std::pair<std::string, std::string>> keys = {
        {"t_fin", "3.0"}, {"k_sch", "1.0"},  {"t_win", "3.0"}, {"i_sfr_m", "1"},
        {"i_sfr_t", "0"}, {"nu_sch", "0.5"}, {"m_up", "8.0"},  {"int_flag", "1"},
        {"f_win", "0.0"}, {"Z_inf", "0.02"}, {"eta", "2.0"}};
    for (const auto& [key, value] : c.keys) {
      const auto same =
          std::find_if(keys.begin(), keys.end(), [&](const auto& kv) { return kv.first == key; });
      if (same != keys.end()) {
        same->second = value;
      } else {
        keys.emplace_back(key, value);
      }
    }
    const Results r = run_model(dir, model_text(keys, "Salpeter\n1\n1.0 100.0\n1.35\n"));
    ASSERT_GE(r.records.size(), 2u);
    EXPECT_NEAR(r.records.back().t_yr / yr, 3.0, 1e-6);
    for (const Record& rec : r.records) {
      const double t = rec.t_yr / yr;
      // (The results file holds six digits: a unit of the last is up to 1e-5 of the value.)
      EXPECT_NEAR(rec.mgas, c.gas(t), 1e-5 * c.gas(t)) << "record " << rec.index;
      EXPECT_NEAR(rec.mtot, c.total(t), 2e-5 * c.total(t)) << "record " << rec.index;
      // The infall keeps the composition of the gas: Z_inf.
      EXPECT_NEAR(rec.zeta, 0.02, 1e-7) << "record " << rec.index;
    }
  }
}

// A gas given that falls faster than star formation and the outflow take it would need an
// infall below 0: the run stops there with the time, the rate and its parts, status 1.
TEST(ModelTruths, AGasGivenThatNeedsANegativeInfallStopsTheRun) {
  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), r_table(0, 0, 0));
  // The gas falls from 1 to 0.4 between 1 and 1.1 Gyr, 6 per Gyr, where the outflow and star
  // formation take 3 (1 + eta) nu M = 1.5 M.
  write_file(dir / "gas.dat", "0 1\n1 1\n1.1 0.4\n3 0.4\n");
  write_file(dir / "m.tvl", model_text({{"t_fin", "3.0"},
                                        {"k_sch", "1.0"},
                                        {"t_win", "3.0"},
                                        {"i_sfr_m", "1"},
                                        {"i_sfr_t", "0"},
                                        {"nu_sch", "0.5"},
                                        {"m_up", "8.0"},
                                        {"int_flag", "1"},
                                        {"f_win", "0.0"},
                                        {"eta", "2.0"},
                                        {"mode", "gas"},
                                        {"m_gas", "@gas.dat"}},
                                       "Salpeter\n1\n1.0 100.0\n1.35\n"));
  const auto run = run_tavolin_in(dir, {"m"});
  // (The history is sampled at the grid times: the step across 1 Gyr falls at 1.8 per Gyr.)
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "tavolin: m.tvl line 14: m_gas = @gas.dat: at t = 0.99792004 Gyr (grid step 337, "
            "0.99792004 to 1.00089 Gyr) the gas needs a negative infall, -0.29802522 mass units "
            "per Gyr: dM_gas/dt = -1.7980253, star formation and the outflow take 1.5, the stars "
            "return 0; the gas given falls faster than star formation and the outflow remove it, "
            "and an infall cannot take gas away\n");
  // The records up to the step before it are written; the run's end is not.
  EXPECT_EQ(run.out.find("elapsed time"), std::string::npos);
}

}  // namespace
