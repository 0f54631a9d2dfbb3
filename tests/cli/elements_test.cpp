// The elements file of the program: written beside the results for a model that follows
// elements, never for one that does not, and the element tables refused by a run that needs
// them, with the file, the line and the reason, while runs that do not need them go on.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "tavolin/tavolin.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::read_file;
using tavolin::test::TempDir;
using tavolin::test::write_file;

const std::vector<std::string> element_tables = {"elements_massive_agb.dat", "elements_snia.dat",
                                                 "solar_abundances.dat"};

std::string source(const std::string& relative) {
  return read_file((fs::path(TAVOLIN_SOURCE_DIR) / relative).string());
}

// The shipped tables beside the program, the one named replaced by `table` when given.
void write_tables(const TempDir& dir, const std::string& name = "", const std::string& table = "") {
  for (const char* file : {"lifetime.dat", "r.dat"}) {
    write_file(dir / file, read_file(tavolin::test::shipped(file)));
  }
  for (const std::string& file : element_tables) {
    write_file(dir / file, file == name ? table : read_file(tavolin::test::shipped(file)));
  }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto p = text.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

TEST(ElementsFile, WrittenForAModelThatFollowsElementsAndRemovedWhenItNoLongerDoes) {
  TempDir dir;
  write_tables(dir);
  write_file(dir / "disc.tvl", source("examples/solar_disc_elements.tvl"));
  const auto with = tavolin::test::run_tavolin_in(dir, {"disc"});
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.err, "");
  EXPECT_EQ(read_file(dir / "disc.sf"), source("tests/golden/solar_disc.sf"));
  const auto lines = tavolin::test::lines_of(read_file(dir / "disc.el"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "# elements: O Mg Fe; SN Ia: 0.0013 per Msun formed over 13.7 Gyr, delays from 0.04 "
            "Gyr, DTD ~ t^-1.12; [X/H] against Asplund et al. 2009");
  EXPECT_EQ(lines[1], "#1:i_out, 2:t, 3:[O/H], 4:[Mg/H], 5:[Fe/H], 6:snII, 7:snIa");
  // At the first grid time the gas has no metals: [X/H] is minus infinity.
  EXPECT_EQ(lines[2],
            "   1  0.100000E-10     -Infinity     -Infinity     -Infinity   0.00000       0.00000"
            "    ");
  // The same model without its ELEMENTS section: the elements file of the earlier run is out of
  // date and goes.
  write_file(dir / "disc.tvl", source("examples/solar_disc.tvl"));
  const auto without = tavolin::test::run_tavolin_in(dir, {"disc"});
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(read_file(dir / "disc.sf"), source("tests/golden/solar_disc.sf"));
  EXPECT_FALSE(fs::exists(dir / "disc.el"));
}

// The last [Fe/H] of a run's elements file.
// The shortest text that reads back to the 32-bit value.
std::string shortest(float v) {
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), v).ptr;
  return std::string(text.data(), end);
}

std::string last_iron(const std::string& elements_file) {
  const auto lines = tavolin::test::lines_of(elements_file);
  std::istringstream record(lines.back());
  std::string field;
  for (int k = 0; k < 5; ++k) record >> field;  // grid index, time, [O/H], [Mg/H], [Fe/H]
  return field;
}

// A comment before the type Ia line used to drop it: the run went on with the default rate and
// 2 Gyr of the disc ended at [Fe/H] = -0.3185 whatever the line said. It is read now: the run is
// the run of the same line without the comment, and not the default one.
TEST(ElementsFile, ATypeIaLineAfterACommentChangesTheRunAsTheLineSays) {
  TempDir dir;
  write_tables(dir);
  const std::string disc = source("examples/solar_disc_elements.tvl");
  const std::string line = "1.3e-3 0.04 -1.12\n";
  write_file(dir / "plain.tvl", replaced(disc, line, "3.5e-3 0.04 -1.12\n"));
  write_file(dir / "commented.tvl",
             replaced(disc, line, "% rate, t_min, slope\n\n3.5e-3 0.04 -1.12\n"));
  write_file(dir / "default.tvl", replaced(disc, line, "% rate, t_min, slope\n"));
  for (const char* name : {"plain", "commented", "default"}) {
    const auto r = tavolin::test::run_tavolin_in(dir, {name, "t_fin=2"});
    ASSERT_EQ(r.status, 0) << name << r.err;
  }
  const std::string commented = read_file(dir / "commented.el");
  EXPECT_EQ(commented, read_file(dir / "plain.el"));
  EXPECT_EQ(tavolin::test::lines_of(commented)[0].substr(0, 40),
            "# elements: O Mg Fe; SN Ia: 0.0035 per M");
  EXPECT_EQ(last_iron(read_file(dir / "default.el")), "-0.318543");
  EXPECT_NE(last_iron(commented), "-0.318543");
  EXPECT_GT(std::stod(last_iron(commented)), -0.2);  // 2.7 times the type Ia events
}

// A delay-time distribution of points: named on the type Ia line (beside the model file) or
// given on the command line (from the working directory), it is the table the library takes;
// sampled finely from the power law, it is the power law's run to the digits of the files.
TEST(ElementsFile, ATableOfTheDelayTimeDistributionFromTheModelFileOrTheCommandLine) {
  TempDir dir;
  write_tables(dir);
  std::vector<float> t, dtd;
  std::string rows = "% delay [Gyr], value: t^-1.12 every 1.5 %\n";
  for (double d = 0.04; d < 13.8; d *= 1.015) {
    t.push_back(static_cast<float>(d));
    dtd.push_back(static_cast<float>(std::pow(static_cast<double>(t.back()), -1.12)));
    rows += shortest(t.back()) + " " + shortest(dtd.back()) + "\n";
  }
  fs::create_directory(dir.path() / "runs");
  write_file(dir / "runs/dtd.dat", rows);
  write_file(dir / "dtd.dat", rows);
  const std::string disc = source("examples/solar_disc_elements.tvl");
  const std::string line = "1.3e-3 0.04 -1.12\n";
  write_file(dir / "runs/table.tvl", replaced(disc, line, "1.3e-3 0.04 table @dtd.dat\n"));
  write_file(dir / "plain.tvl", disc);
  const auto by_line = tavolin::test::run_tavolin_in(dir, {"runs/table", "t_fin=3"});
  ASSERT_EQ(by_line.status, 0) << by_line.err;
  const auto by_override = tavolin::test::run_tavolin_in(dir, {"plain", "t_fin=3", "dtd=@dtd.dat"});
  ASSERT_EQ(by_override.status, 0) << by_override.err;
  EXPECT_NE(by_override.out.find(" Forcing dtd to the table " + (dir / "dtd.dat") + "\n"),
            std::string::npos)
      << by_override.out;
  const std::string el = read_file(dir / "runs/table.el");
  EXPECT_EQ(read_file(dir / "plain.el"), el);
  EXPECT_EQ(read_file(dir / "plain.sf"), read_file(dir / "runs/table.sf"));
  EXPECT_NE(el.find("DTD ~ table; "), std::string::npos) << el;

  const auto data = tavolin::StellarData::load(dir.path());
  const tavolin::Model model =
      tavolin::Model::read(dir / "plain.tvl", {"t_fin=3"}).with_snia_table(t, dtd);
  std::ostringstream library;
  tavolin::write_elements(tavolin::run(model, *data), library);
  EXPECT_EQ(library.str(), el);
  const auto power_law = tavolin::test::run_tavolin_in(dir, {"plain", "t_fin=3"});
  ASSERT_EQ(power_law.status, 0) << power_law.err;
  EXPECT_EQ(last_iron(read_file(dir / "plain.el")), last_iron(el));

  // A table that is no distribution is refused with where it came from.
  write_file(dir / "runs/dtd.dat", "0 1\n0.01 2\n");
  const auto refused = tavolin::test::run_tavolin_in(dir, {"runs/table"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "tavolin: runs/table.tvl line 26: ELEMENTS section: table @dtd.dat: the table of the "
            "delay-time distribution: it has no events between the shortest delay, 0.04 Gyr, and "
            "the Hubble time, 13.7 Gyr\n");
  write_file(dir / "classic.tvl", source("examples/solar_disc.tvl"));
  const auto no_elements = tavolin::test::run_tavolin_in(dir, {"classic", "dtd=@dtd.dat"});
  EXPECT_EQ(no_elements.status, 1);
  EXPECT_EQ(no_elements.err,
            "tavolin: override dtd=@dtd.dat: a delay-time distribution is of the type Ia "
            "supernovae of the elements followed, and the model follows none (no ELEMENTS "
            "section)\n");
}

struct BrokenTable {
  std::string name;
  std::string file;
  std::string from, to;  // the change to the shipped table
  std::string message;   // standard error
};

class BrokenElementTable : public testing::TestWithParam<BrokenTable> {};

TEST_P(BrokenElementTable, RefusesARunWithElementsAndNoOther) {
  const BrokenTable& c = GetParam();
  TempDir dir;
  write_tables(dir, c.file, replaced(read_file(tavolin::test::shipped(c.file)), c.from, c.to));
  // A run with elements is refused before the results file is touched.
  write_file(dir / "disc.tvl", source("examples/solar_disc_elements.tvl"));
  write_file(dir / "disc.sf", "earlier results\n");
  const auto refused = tavolin::test::run_tavolin_in(dir, {"disc"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, c.message + "\n");
  EXPECT_EQ(read_file(dir / "disc.sf"), "earlier results\n");
  EXPECT_FALSE(fs::exists(dir / "disc.el"));
  // A run without elements does not need them.
  write_file(dir / "plain.tvl", source("examples/solar_disc.tvl"));
  const auto plain = tavolin::test::run_tavolin_in(dir, {"plain"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(read_file(dir / "plain.sf"), source("tests/golden/solar_disc.sf"));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BrokenElementTable,
    testing::Values(
        BrokenTable{"IronOfASolarMassBeyondTheMetals", "elements_massive_agb.dat", "5.559812e-04",
                    "5.559812e-03",
                    "tavolin: ./elements_massive_agb.dat line 9: the elements and other metals "
                    "add up to 0.013305339 at 1 solar masses, not to Z = 0.008301508"},
        BrokenTable{"ARowMissing", "elements_massive_agb.dat", "25 15", "26 15",
                    "tavolin: ./elements_massive_agb.dat line 8: 26 rows: the table has one per "
                    "mass of r.dat (25)"},
        BrokenTable{"TypeIaYieldNotANumber", "elements_snia.dat", "7.490300e-01", "lots",
                    "tavolin: ./elements_snia.dat line 7: cannot read a number from \"lots\""},
        BrokenTable{"SolarHydrogenNotANumber", "solar_abundances.dat", "present 0.7381",
                    "present O.7381",
                    "tavolin: ./solar_abundances.dat line 5: cannot read a number from "
                    "\"O.7381\""}),
    [](const testing::TestParamInfo<BrokenTable>& info) { return info.param.name; });

}  // namespace
