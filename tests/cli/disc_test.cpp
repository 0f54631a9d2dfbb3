// A model file with a DISC section through the program: with the identity kernel every
// <model>.disc/ring_NNN.sf and .el is byte for byte the program's one-zone run of that ring's
// keys (the laws of radius and area evaluated here); profiles and mdf are written; a line of the
// section that is none of its kinds, and a ring with the wind, are refused with their line.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "support/helpers.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::lines_of;
using tavolin::test::read_file;
using tavolin::test::RunResult;
using tavolin::test::TempDir;
using tavolin::test::write_file;

void write_disc_data(const TempDir& dir) {
  tavolin::test::write_shipped_data(dir, {"lifetime.dat", "r.dat", "elements_massive_agb.dat",
                                          "elements_snia.dat", "solar_abundances.dat"});
}

std::string example(const char* name) {
  return read_file((fs::path(TAVOLIN_SOURCE_DIR) / "examples" / name).string());
}

std::string shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

const char* const section = R"(DISC
% three rings from 0 to 6 kpc, an exponential disc forming inside out
rings     0 6 3
migration identity
m_inf     exponential 0.1 3 area
tau_inf   linear 2 0.5
nu_sch    sigma_law 0.5
ring 1    eta=0.5
)";

TEST(DiscProgram, IdentityRingsAreTheOneZoneRunsOfTheirKeysByteForByte) {
  TempDir dir;
  write_disc_data(dir);
  write_file(dir / "m.tvl", example("solar_disc_elements.tvl") + section);
  write_file(dir / "p.tvl", example("solar_disc_elements.tvl"));
  const RunResult disc = tavolin::test::run_tavolin_in(dir, {"m"});
  ASSERT_EQ(disc.status, 0) << disc.out << disc.err;
  const std::vector<std::string> out = lines_of(disc.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], " disc of           3 rings written to m.disc");
  for (int k = 0; k < 3; ++k) {
    const double r = 1.0 + 2.0 * k,
                 area = std::numbers::pi * (4.0 * (k + 1) * (k + 1) - 4.0 * k * k);
    std::vector<std::string> args = {"p", "m_inf=" + shortest(0.1 * std::exp(-r / 3) * area),
                                     "tau_inf=" + shortest(2 + 0.5 * r),
                                     "nu_sch=" + shortest(0.5 * std::pow(area, 0.0))};
    if (k == 1) args.push_back("eta=0.5");
    const RunResult one = tavolin::test::run_tavolin_in(dir, args);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string ring = dir / ("m.disc/ring_00" + std::to_string(k));
    EXPECT_EQ(read_file(ring + ".sf"), read_file(dir / "p.sf")) << k;
    EXPECT_EQ(read_file(ring + ".el"), read_file(dir / "p.el")) << k;
  }
  const std::vector<std::string> profiles = lines_of(read_file(dir / "m.disc/profiles"));
  ASSERT_EQ(profiles.size(), 4u);
  EXPECT_EQ(profiles[0],
            "      R [kpc]     area [kpc2]             sfr            zeta            mgas       "
            "    mstar            mtot          living     living_born             O_H         "
            "   Mg_H            Fe_H");
  EXPECT_EQ(profiles[2].substr(0, 31), "   3.000000        37.69911    ");
  const std::vector<std::string> mdf = lines_of(read_file(dir / "m.disc/mdf"));
  ASSERT_EQ(mdf.size(), 41u);
  EXPECT_EQ(mdf[0], "  [Fe/H] from       to        ring_000        ring_001        ring_002");
  EXPECT_EQ(mdf[1].substr(0, 16), "   -3.00   -2.90");
}

TEST(DiscProgram, RefusalsNameTheLineOrTheRing) {
  TempDir dir;
  write_disc_data(dir);
  const struct {
    std::string section;
    std::string error;
  } cases[] = {
      {"DISC\nrings 0 6 3\nspiral 1 2\n",
       "tavolin: m.tvl line 31: DISC: spiral 1 2: a line of DISC is edges, rings, migration, "
       "coupling, flow, ring or a MAIN key with its law\n"},
      {"DISC\nrings 0 6 3\ncoupling both\n",
       "tavolin: m.tvl line 31: DISC: coupling both: the coupling is post or full\n"},
      {"DISC\nrings 0 6 3\nflow\n",
       "tavolin: m.tvl line 31: DISC: flow: flow takes the speed at the ring edges (kpc/Gyr, "
       "positive outwards) and the surface density of the gas beyond the outer edge "
       "(optional)\n"},
      {"DISC\nrings 0 6 3\nflow -1 -2\n",
       "tavolin: m.tvl line 31: DISC: flow -1 -2: the speed must be a number within "
       "+-3.4028235e+38, the surface density 0 to 3.4028235e+38\n"},
      {"DISC\nrings 0 6 3\nflow 1e39\n",
       "tavolin: m.tvl line 31: DISC: flow 1e39: the speed must be a number within "
       "+-3.4028235e+38, the surface density 0 to 3.4028235e+38\n"},
      {"DISC\nrings 0 6 3\nflow -1\n",
       "tavolin: disc: a radial flow of the gas needs the full coupling\n"},
      {"DISC\nrings 0 6 3\ntau_inf cubic 1\n",
       "tavolin: m.tvl line 31: DISC: tau_inf cubic 1: the law is constant c, linear a b, "
       "exponential s h, power a p or sigma_law nu (then area to multiply by the ring's area)\n"},
      {"DISC\nrings 0 6 3\nmigration gaussian 1\n",
       "tavolin: m.tvl line 31: DISC: migration gaussian 1: migration gaussian takes sigma8 alpha "
       "beta\n"},
      {"DISC\nmigration identity\n",
       "tavolin: m.tvl: DISC: the section gives no edges (edges r0 r1 ... or rings r_in r_out "
       "n)\n"},
      {"DISC\nrings 0 6 3\nring 3 eta=1\n",
       "tavolin: m.tvl: DISC: ring 3 is given, but the disc has 3 rings (0 to 2)\n"},
      // A ring's number beyond any disc's is refused before it is an index; edges beyond the
      // 32-bit range before any ring is made.
      {"DISC\nrings 0 6 3\nring 1e39 eta=1\n",
       "tavolin: m.tvl line 31: DISC: ring 1e39 eta=1: the ring's number must be a whole number "
       "from 0 to 99999\n"},
      {"DISC\nedges 0 3 1e39\n",
       "tavolin: ring edges: edge 2 = 1e+39: beyond the 32-bit range; the edges must be radii in "
       "kpc of at most 3.4028235e+38\n"},
      {"DISC\nrings 0 6 3\nring 2 t_win=5\n",
       "tavolin: ring 2 (R = 5 kpc): m.tvl: t_win = 5 comes before t_fin = 13: a ring of a disc "
       "cannot blow its gas out with the wind (t_win must be t_fin or later); eta gives it an "
       "outflow\n"},
  };
  const std::string model = example("solar_disc.tvl");
  ASSERT_EQ(lines_of(model).size(), 28u);  // so the section's third line is line 31
  for (const auto& c : cases) {
    write_file(dir / "m.tvl", model + c.section);
    const RunResult r = tavolin::test::run_tavolin_in(dir, {"m"});
    EXPECT_EQ(r.status, 1) << c.section;
    EXPECT_EQ(r.err, c.error) << c.section;
    EXPECT_FALSE(fs::exists(dir / "m.disc")) << c.section;
  }
}

// The full coupling with a flow inwards and gas coming in through the outer edge: the program
// writes the rings and reports the disc's ledger, which balances.
TEST(DiscProgram, TheFullCouplingReportsItsLedger) {
  TempDir dir;
  write_disc_data(dir);
  write_file(dir / "m.tvl", example("solar_disc_elements.tvl") +
                                "DISC\nrings 2 8 3\nmigration gaussian 2 0.33 0\ncoupling full\n"
                                "flow -0.5 0.01\nm_inf exponential 0.1 3 area\ni_death constant 1\n"
                                "t_fin constant 4\n");
  const RunResult r = tavolin::test::run_tavolin_in(dir, {"m"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> out = lines_of(r.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[out.size() - 3], " disc of           3 rings written to m.disc");
  const std::string& ledger = out[out.size() - 2];
  ASSERT_EQ(ledger.rfind(" disc ledger: gas + stars + remnants =", 0), 0u) << ledger;
  // Its numbers, each after its "=": what the disc holds, the mass held by the rings, and the
  // gas that left and came in through the outer edge.
  std::vector<double> v;
  for (std::size_t at = ledger.find('='); at != std::string::npos; at = ledger.find('=', at + 1)) {
    v.push_back(std::stod(ledger.substr(at + 1)));
  }
  ASSERT_EQ(v.size(), 4u) << ledger;
  EXPECT_EQ(v[2], 0);  // nothing left: the flow is inwards
  EXPECT_GT(v[3], 0);  // gas came in through the outer edge
  EXPECT_NEAR(v[0], v[1] - v[2] + v[3], 1e-5 * v[0]) << ledger;
  EXPECT_TRUE(fs::exists(dir / "m.disc/ring_002.sf"));
}

}  // namespace
