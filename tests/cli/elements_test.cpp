// The elements file of the program: written beside the results for a model that follows
// elements, never for one that does not, and the element tables refused by a run that needs
// them, with the file, the line and the reason, while runs that do not need them go on.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.hpp"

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
