// The element tables: the shipped ones read as published (a few numbers checked against the
// source tables), and broken ones refused with the file, the line and the reason.
#include "stars/element_tables.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/helpers.hpp"

namespace {

namespace stars = tavolin::stars;
using tavolin::test::read_file;
using tavolin::test::shipped;
using tavolin::test::TempDir;
using tavolin::test::write_file;

// The static local is loaded on the first call and then shared by the tests that need it. The
// reference is const, so no test can change the table under another.
const stars::EjectaTable& shipped_ejecta() {
  static const stars::EjectaTable t = stars::load_ejecta_table(shipped("r.dat"));
  return t;
}

TEST(ElementTables, TheShippedYieldsAreThePublishedOnesOnTheMassGridOfTheEjectaTable) {
  const stars::ElementYields y =
      stars::load_element_yields(shipped("elements_massive_agb.dat"), shipped_ejecta());
  // Equality is exact here and below: the literal and the number read from the file must round to
  // the same float.
  EXPECT_EQ(y.z, 0.02f);
  const std::vector<std::string> symbols = {"H",  "He", "C",  "N", "O",  "Ne", "Na",
                                            "Mg", "Al", "Si", "S", "Ca", "Fe"};
  EXPECT_EQ(y.symbols, symbols);
  for (std::size_t i = 0; i < y.mass.size(); ++i) {
    EXPECT_EQ(y.mass[i], shipped_ejecta().column[0][i]) << i;
  }
  // O of 25 solar masses (Limongi & Chieffi 2018, set R): 9.905824e-02 of the initial mass.
  EXPECT_EQ(y.fraction[static_cast<std::size_t>(y.index_of("O"))][19], 9.905824e-02f);
  // Karakas 2010 has no calcium: the 16 rows from 1 to 6.5 solar masses do not give it, the
  // massive stars do.
  const std::size_t ca = static_cast<std::size_t>(y.index_of("Ca"));
  for (std::size_t i = 0; i < 16; ++i) EXPECT_TRUE(y.not_given[ca][i]) << i;
  for (std::size_t i = 16; i < y.mass.size(); ++i) EXPECT_FALSE(y.not_given[ca][i]) << i;
  // An absent name gives -1, so a caller must test the index before casting it to std::size_t.
  // "other" is a sum of the remaining metals, not an element of its own.
  EXPECT_EQ(y.index_of("other"), -1);
  EXPECT_EQ(y.index_of("Ti"), -1);
}

TEST(ElementTables, TheShippedTypeIaYieldsAndSolarComposition) {
  const stars::SniaYields ia = stars::load_snia_yields(shipped("elements_snia.dat"));
  // An assertion that stops the test, because the lines below index model 0. The parentheses keep
  // the macro from splitting the braced list at its comma.
  ASSERT_EQ(ia.models, (std::vector<std::string>{"W7", "N100"}));
  // W7 (Iwamoto et al. 1999): 0.749 solar masses of iron of 1.371 in all.
  EXPECT_EQ(ia.mass[0][static_cast<std::size_t>(ia.element_index("Fe"))], 7.490300e-01f);
  EXPECT_EQ(ia.total[0], 1.370830f);
  const stars::SolarComposition sun =
      stars::load_solar_composition(shipped("solar_abundances.dat"));
  EXPECT_EQ(sun.X, 0.7381f);
  EXPECT_EQ(sun.Y, 0.2485f);
  EXPECT_EQ(sun.Z, 0.0134f);
  EXPECT_EQ(sun.of("Fe"), 1.293249e-03f);
  EXPECT_EQ(sun.of("H"), 0.7381f);
  EXPECT_EQ(sun.of("He"), 0.2485f);
  // -1 marks an element the table does not list; a real mass fraction cannot be negative.
  EXPECT_EQ(sun.of("Ar"), -1.0f);
}

// Changes the first occurrence only, so `from` must be long enough to hit the intended number. A
// missing `from` fails the test but returns the text unchanged, since a fatal assertion cannot be
// used in a function that returns a value.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto p = text.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

// `spoil` is a plain function pointer, so the lambdas in the list must not capture anything.
struct Broken {
  const char* name;
  const char* file;
  std::string (*spoil)(std::string);
  const char* message;  // the failure's message, after "tavolin: <path>"
};

// Each case makes one edit that trips one check. Raising 4.196570e-03 by 0.001 lifts the sum of
// the metals to 0.009301509 against Z = 0.008301508; the untouched sum is off by about 1e-9 and
// still loads, so that check has a tolerance. The two hydrogen cases edit the same number:
// 1.917916 also disagrees with r.dat, and the expected message shows that the range is checked
// first. In the solar case 0.7581 + 0.2485 + 0.0134 = 1.02.
const Broken broken[] = {
    {"MetalsDoNotAddUp", "elements_massive_agb.dat",
     [](std::string t) { return replaced(t, "4.196570e-03", "5.196570e-03"); },
     " line 9: the elements and other metals add up to 0.009301509 at 1 solar masses, not to Z "
     "= 0.008301508"},
    {"AMassOffTheEjectaGrid", "elements_massive_agb.dat",
     [](std::string t) { return replaced(t, "   1.25 3.621546e-01", "   1.30 3.621546e-01"); },
     " line 10: the mass 1.3 is not r.dat's 1.25"},
    {"HydrogenDiffersFromTheEjectaTable", "elements_massive_agb.dat",
     [](std::string t) { return replaced(t, "2.917916e-01", "2.927916e-01"); },
     " line 9: H = 0.2927916 at 1 solar masses, but r.dat gives 0.291792"},
    {"AFractionAboveOne", "elements_massive_agb.dat",
     [](std::string t) { return replaced(t, "2.917916e-01", "1.917916e+00"); },
     " line 9: the fraction of H = 1.917916 is outside [0, 1]"},
    {"ARowCut", "elements_massive_agb.dat",
     [](std::string t) { return replaced(t, " 5.559812e-04 3.697647e-05 8.301508e-03", ""); },
     " line 9: 13 numbers, not 16"},
    {"NoColumnNames", "elements_massive_agb.dat",
     [](std::string t) { return replaced(t, "# columns:", "# cols:"); },
     ": no line \"# columns: ...\" names the columns"},
    {"TypeIaElementsDoNotAddUp", "elements_snia.dat",
     [](std::string t) { return replaced(t, "7.490300e-01", "8.490300e-01"); },
     " line 7: the elements and other add up to 1.4708301 solar masses, not the total 1.37083"},
    {"SolarFractionsDoNotAddUpToOne", "solar_abundances.dat",
     [](std::string t) { return replaced(t, "present 0.7381", "present 0.7581"); },
     " line 5: X, Y and Z must be positive and add up to 1"},
};

class BrokenElementTable : public testing::TestWithParam<Broken> {};

TEST_P(BrokenElementTable, IsRefusedNamingFileLineAndReason) {
  const Broken& b = GetParam();
  TempDir dir;
  const std::string path = dir / b.file;
  // Only a copy in the temporary directory is spoiled; the shipped file stays as it is for the
  // other tests.
  write_file(path, b.spoil(read_file(shipped(b.file))));
  const std::string file = b.file;
  tavolin::test::expect_error(
      [&] {
        // The last branch takes any other name as the solar table, so a case for a further file
        // needs its own branch here.
        if (file == "elements_massive_agb.dat") {
          stars::load_element_yields(path, shipped_ejecta());
        } else if (file == "elements_snia.dat") {
          stars::load_snia_yields(path);
        } else {
          stars::load_solar_composition(path);
        }
      },
      "", "tavolin: " + path + b.message + "\n");
}

// The case name becomes part of the test name, so it must be unique in the list and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Tables, BrokenElementTable, testing::ValuesIn(broken),
                         [](const testing::TestParamInfo<Broken>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
