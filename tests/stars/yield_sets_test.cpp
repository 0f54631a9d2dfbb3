// The yield sets: the shipped ones hold what their files hold (a few numbers checked against the
// files and against r.dat and elements_snia.dat, which come from the same models), a small set
// is laid out as its rows say, and every fault of the format is refused with the file, the line
// and the fault; the generator's own reader (make_yield_sets.py --verify) refuses them too.
#include "stars/yield_sets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "stars/ejecta.hpp"
#include "stars/element_tables.hpp"
#include "support/helpers.hpp"
#include "support/shipped_data.hpp"

namespace {

namespace fs = std::filesystem;
namespace stars = tavolin::stars;
using tavolin::test::read_file;
using tavolin::test::shipped;
using tavolin::test::TempDir;
using tavolin::test::write_file;

// Turns the int of species_index, model_index or element_index into a subscript; species_index
// gives -1 for a name that is not listed, which as std::size_t would be a huge number. A negative
// index is recorded as a failure right here. The function returns a value, so the fatal ASSERT_GE
// cannot be used in it.
std::size_t at(int index) {
  EXPECT_GE(index, 0);
  return static_cast<std::size_t>(index);
}

// The parameter is a double so that a float argument is widened exactly, the logarithm taken in
// double and the result rounded to float once. The tests compare log_z with EXPECT_EQ, so the
// order of these roundings matters: the float overload of std::log10 could differ in the last bit.
// Pass the float grid value, as in 0.02f, where the loader has stored a float.
float log10f_of(double z) {
  return static_cast<float>(std::log10(z));
}

// ---- the shipped sets -----------------------------------------------------------------------

TEST(ShippedYieldSets, TheStarsHoldTheirFilesOnTheirGrid) {
  const stars::StellarYields y =
      stars::load_stellar_yields(shipped("yields/K10+LC18R-v0/stars.dat"));
  EXPECT_EQ(y.name, "K10+LC18R-v0");
  EXPECT_EQ(y.file, shipped("yields/K10+LC18R-v0/stars.dat"));
  EXPECT_EQ(y.title,
            "AGB stars of Karakas 2010 and massive stars of Limongi & Chieffi 2018 set R at 0 "
            "km/s: net yields at 8 metallicities");
  // Fatal, because sources[0] is read next and must exist.
  ASSERT_EQ(y.sources.size(), 2u);
  EXPECT_EQ(y.sources[0],
            "Karakas 2010, MNRAS 403, 1413 (1-6.5 Msun; Z = 0.0001, 0.004, 0.008, 0.02)");
  EXPECT_EQ(y.notes.size(), 11u);
  // The order of the names matters as much as the names: a species' position here is the first
  // index into net, so H is 0, Fe is 12 and other is 13.
  EXPECT_EQ(y.species, (std::vector<std::string>{"H", "He", "C", "N", "O", "Ne", "Na", "Mg", "Al",
                                                 "Si", "S", "Ca", "Fe", "other"}));
  // The float literals repeat the decimals of the file, so reading a number and compiling it must
  // round to the same float; exact equality is meant here, not closeness.
  EXPECT_EQ(y.z, (std::vector<float>{3.236e-05f, 0.0001f, 0.0003236f, 0.003236f, 0.004f, 0.008f,
                                     0.01345f, 0.02f}));
  ASSERT_EQ(y.log_z.size(), 8u);
  EXPECT_EQ(y.log_z[0], log10f_of(3.236e-05f));
  EXPECT_EQ(y.log_z[7], log10f_of(0.02f));
  // The positions are used below: 13 Msun is index 17, the first mass after the gap that follows
  // 6.5, and 120 Msun is index 25, the last.
  EXPECT_EQ(y.mass,
            (std::vector<float>{1, 1.25, 1.5, 1.75, 1.9, 2,  2.1, 2.25, 2.5, 3,  3.5, 4,  4.5,
                                5, 5.5,  6,   6.5,  13,  15, 20,  25,   30,  40, 60,  80, 120}));
  // 8 metallicities times 26 masses make 208 ejected fractions, and 14 species make 2912 net
  // yields. Both sizes are checked fatally because the lines below index these flat vectors
  // without a bounds check.
  const std::size_t n_z = 8, n_m = 26;
  ASSERT_EQ(y.ejected.size(), n_z * n_m);
  ASSERT_EQ(y.net.size(), 14 * n_z * n_m);
  // Species vary slowest and masses fastest. Fe at z = 0.02 and 13 Msun, for example, is species
  // 12, metallicity 7 and mass 17: (12 * 8 + 7) * 26 + 17 = 2695. The ejected fractions use the
  // same formula without the species.
  const auto net = [&](const char* s, std::size_t iz, std::size_t im) {
    return y.net[(at(y.species_index(s)) * n_z + iz) * n_m + im];
  };
  // The first row (z = 3.236e-05, 1 Msun) and two rows of z = 0.02, as written in the file.
  EXPECT_EQ(y.ejected[0], 2.799503e-01f);
  EXPECT_EQ(net("H", 0, 0), -5.643116e-03f);
  EXPECT_EQ(net("Fe", 0, 0), -5.292049e-09f);
  EXPECT_EQ(net("other", 0, 0), 1.862817e-08f);
  EXPECT_EQ(y.ejected[7 * n_m + 17], 8.820918e-01f);  // 13 Msun
  EXPECT_EQ(net("Ca", 7, 17), 2.895622e-04f);
  EXPECT_EQ(net("Fe", 7, 17), 5.803131e-03f);
  EXPECT_EQ(y.ejected[7 * n_m + 25], 7.677059e-01f);  // 120 Msun
  EXPECT_EQ(net("N", 7, 25), 3.611154e-03f);
  EXPECT_EQ(net("O", 7, 25), -1.358202e-03f);
  // A species the file does not list is answered with -1, not with an error; callers have to test
  // for it before they index.
  EXPECT_EQ(y.species_index("Ti"), -1);
}

// At Z = 0.02 without rotation the set's stars are the models of r.dat (Karakas 2010 at Z = 0.02,
// Limongi & Chieffi 2018 at [Fe/H] = 0 held up to Z = 0.02): the same ejected fractions, to 1e-5
// (r.dat's three fractions are rounded to six decimals and were summed from the isotopes by
// another script). r.dat has no 2.1 Msun row.
TEST(ShippedYieldSets, WithoutRotationAtSolarZTheStarsEjectWhatTheEjectaTableReturns) {
  const stars::StellarYields y =
      stars::load_stellar_yields(shipped("yields/K10+LC18R-v0/stars.dat"));
  const stars::EjectaTable r = stars::load_ejecta_table(shipped("r.dat"));
  // The metallicities ascend, so the last one is the largest, 0.02, the only one at which the two
  // tables can be compared.
  const std::size_t iz = y.z.size() - 1, n_m = y.mass.size();
  int compared = 0;
  for (int i = 0; i < r.rows(); ++i) {
    const std::size_t row = static_cast<std::size_t>(i);
    for (std::size_t im = 0; im < n_m; ++im) {
      // Exact float comparison is enough to pair the rows, since both files give the masses as
      // short decimals that round to the same float. A mass without a partner is simply passed
      // over, which is why the pairs are counted.
      if (y.mass[im] != r.column[0][row]) continue;
      // Column 0 is the mass and columns 1 to 3 are the three returned fractions. They are widened
      // before they are added, so that the sum brings no float rounding of its own into a
      // comparison at 1e-5.
      const double returned =
          double(r.column[1][row]) + double(r.column[2][row]) + double(r.column[3][row]);
      EXPECT_NEAR(y.ejected[iz * n_m + im], returned, 1e-5) << y.mass[im] << " Msun";
      ++compared;
    }
  }
  // 26 masses less the 2.1 Msun one. Without this count the test would pass even if no mass
  // matched and nothing had been compared.
  EXPECT_EQ(compared, 25);
}

TEST(ShippedYieldSets, TheTypeIaSetsHoldTheirFilesAndTheModelsOfTheElementTable) {
  const stars::SniaYieldSet n100 = stars::load_snia_yield_set(shipped("yields/N100/snia.dat"));
  EXPECT_EQ(n100.name, "N100");
  EXPECT_EQ(n100.species, (std::vector<std::string>{"C", "N", "O", "Ne", "Na", "Mg", "Al", "Si",
                                                    "S", "Ca", "Fe", "other"}));
  EXPECT_EQ(n100.z, (std::vector<float>{0.0002f, 0.002f, 0.01f, 0.02f}));
  EXPECT_EQ(n100.log_z[1], log10f_of(0.002f));
  // Here the metallicity varies slowest and the species fastest, the reverse of net in the stellar
  // sets: mass[iz * n_s + is]. Iron is species 10, so at Z = 0.01 it is 2 * 12 + 10 = 34.
  const std::size_t n_s = 12;
  ASSERT_EQ(n100.mass.size(), 4 * n_s);
  EXPECT_EQ(n100.mass[0 * n_s + 0], 3.160000e-03f);                             // C at 0.0002
  EXPECT_EQ(n100.mass[2 * n_s + at(n100.species_index("Fe"))], 7.445785e-01f);  // Fe at 0.01
  EXPECT_EQ(n100.mass[3 * n_s + 11], 1.150568e-01f);                            // other at 0.02
  // A type Ia table need not list H and He, whereas a stellar one must start with them.
  EXPECT_EQ(n100.species_index("H"), -1);

  const stars::SniaYieldSet w7 = stars::load_snia_yield_set(shipped("yields/W7/snia.dat"));
  EXPECT_EQ(w7.z, std::vector<float>{0.02f});
  EXPECT_EQ(w7.sources,
            std::vector<std::string>{"Iwamoto et al. 1999, ApJS 125, 439 (Table 3, W7)"});
  // The same models in elements_snia.dat: its totals (all isotopes) and iron.
  const stars::SniaYields classic = stars::load_snia_yields(shipped("elements_snia.dat"));
  // In the element table the models are the first index and the elements the second, so each model
  // is looked up once by name and its index reused for total and mass.
  const std::size_t w = at(classic.model_index("W7")), n = at(classic.model_index("N100"));
  EXPECT_NEAR(w7.total[0], classic.total[w], 5e-5);
  // Index 3 is N100 at Z = 0.02, the last of its four metallicities; W7 has that one metallicity
  // alone and so uses index 0.
  EXPECT_NEAR(n100.total[3], classic.total[n], 5e-5);
  EXPECT_NEAR(w7.mass[at(w7.species_index("Fe"))], classic.mass[w][at(classic.element_index("Fe"))],
              4e-6);
}

TEST(ShippedYieldSets, AreFoundInTheDataDirectoryByName) {
  const std::vector<std::string> dirs = {shipped("")};
  const std::vector<stars::YieldSetFolder> sets = stars::find_yield_sets(dirs);
  std::vector<std::string> names;
  for (const auto& s : sets) {
    // The flags are spelled into the name, so that one comparison of string lists checks which
    // folders were found, in what order, and which tables each holds.
    names.push_back(s.name + (s.stars ? " stars" : "") + (s.snia ? " snia" : ""));
    // The folder is expected with its closing slash, so that a file name can be appended directly.
    // In this loop shipped is still the helper function; the local variable of that name declared
    // further down hides it from there on.
    EXPECT_EQ(s.folder, shipped("yields/" + s.name + "/"));
  }
  // Every folder with a table, in name order (a folder with both tables once).
  const tavolin::test::ShippedSets shipped = tavolin::test::shipped_yield_sets();
  // Stellar and type Ia sets come from two separate lists, while find_yield_sets returns both
  // kinds in one list ordered by name, so the expected names have to be merged by sorting.
  std::vector<std::string> expected;
  for (const std::string& n : shipped.stars) expected.push_back(n + " stars");
  for (const std::string& n : shipped.snia) expected.push_back(n + " snia");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// ---- a small set ----------------------------------------------------------------------------

// The small stars.dat of the format's description, with rows that differ everywhere, comments,
// blank lines and a tab.
const char* const small_stars =
    "# a small set for the tests\n"
    "set       mine\n"
    "title     two masses at two metallicities\n"
    "source    A. Author 2024, a journal 1, 1\n"
    "note      made up for the tests\n"
    "species\tH He C other\n"
    "z         0.001 0.02\n"
    "mass      1 10\n"
    "\n"
    "# z = 0.001\n"
    "0.001  1  0.5 -0.01  0.009  0.0008 0.0002\n"
    "0.001 10  0.8 -0.02  0.015  0.004  0.001\n"
    "# z = 0.02\n"
    "0.02   1  0.6 -0.03  0.02   0.006  0.004\n"
    "0.02  10  0.9 -0.04  0.03   0.002  0.008\n";

const char* const small_snia =
    "set       ia\n"
    "title     one model at two metallicities\n"
    "source    B. Author 2020, a journal 2, 2\n"
    "species   C O Fe other\n"
    "z         0.002 0.02\n"
    "0.002  0.05 0.14 0.75 0.16\n"
    "0.02   0.04 0.13 0.74 0.17\n";

// Writes a table into a folder below the temporary directory and returns the path to hand to the
// loader, which is also the path its error messages must quote. The last part of the folder has to
// equal the name on the set line, or the loader refuses the table. Folders may be nested, as in
// yields/mine, and may exist already.
std::string write_set(const TempDir& dir, const std::string& folder, const std::string& file,
                      const std::string& text) {
  fs::create_directories(dir.path() / folder);
  const std::string path = dir / (folder + "/" + file);
  write_file(path, text);
  return path;
}

TEST(YieldSetFormat, ASmallSetIsLaidOutAsItsRowsSay) {
  TempDir dir;
  const stars::StellarYields y =
      stars::load_stellar_yields(write_set(dir, "mine", "stars.dat", small_stars));
  EXPECT_EQ(y.name, "mine");
  EXPECT_EQ(y.title, "two masses at two metallicities");
  EXPECT_EQ(y.sources, std::vector<std::string>{"A. Author 2024, a journal 1, 1"});
  EXPECT_EQ(y.notes, std::vector<std::string>{"made up for the tests"});
  EXPECT_EQ(y.species, (std::vector<std::string>{"H", "He", "C", "other"}));
  EXPECT_EQ(y.z, (std::vector<float>{0.001f, 0.02f}));
  EXPECT_EQ(y.log_z, (std::vector<float>{log10f_of(0.001f), log10f_of(0.02f)}));
  EXPECT_EQ(y.mass, (std::vector<float>{1, 10}));
  // One value per row in file order: 0.5 and 0.8 for the two masses at z = 0.001, then 0.6 and 0.9
  // at z = 0.02.
  EXPECT_EQ(y.ejected, (std::vector<float>{0.5f, 0.8f, 0.6f, 0.9f}));
  // net[(s * n_z + iz) * n_m + im]: each species' rectangle of metallicity x mass in turn.
  EXPECT_EQ(y.net, (std::vector<float>{-0.01f, -0.02f, -0.03f, -0.04f,      // H
                                       0.009f, 0.015f, 0.02f, 0.03f,        // He
                                       0.0008f, 0.004f, 0.006f, 0.002f,     // C
                                       0.0002f, 0.001f, 0.004f, 0.008f}));  // other
  EXPECT_EQ(y.species_index("C"), 2);

  const stars::SniaYieldSet ia =
      stars::load_snia_yield_set(write_set(dir, "ia", "snia.dat", small_snia));
  EXPECT_EQ(ia.species, (std::vector<std::string>{"C", "O", "Fe", "other"}));
  EXPECT_TRUE(ia.notes.empty());
  // The values stand in the order of the file, the four species of Z = 0.002 followed by the four
  // of Z = 0.02.
  EXPECT_EQ(ia.mass, (std::vector<float>{0.05f, 0.14f, 0.75f, 0.16f, 0.04f, 0.13f, 0.74f, 0.17f}));
  ASSERT_EQ(ia.total.size(), 2u);
  // The total is the sum over the species of one row, 0.05 + 0.14 + 0.75 + 0.16 = 1.10 and 0.04 +
  // 0.13 + 0.74 + 0.17 = 1.08. It is computed, not read, so it is compared to within a few ulps.
  EXPECT_FLOAT_EQ(ia.total[0], 1.10f);
  EXPECT_FLOAT_EQ(ia.total[1], 1.08f);
}

// Changes the first occurrence alone, so a pattern must be long enough to hit the intended place
// first. A pattern that is not found fails the test and leaves the text as it was; otherwise a
// later change to the small sets could quietly turn a broken table into a valid one.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto p = text.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

TEST(YieldSetFormat, NetYieldsWithinTheToleranceOfZeroAndAFinalLineWithoutANumberAreAccepted) {
  TempDir dir;
  // The first row adds up to 4e-6; the file ends in a comment without a line end.
  std::string text = replaced(small_stars, "0.0008 0.0002", "0.0008 0.000204");
  text += "# end";
  const stars::StellarYields y =
      stars::load_stellar_yields(write_set(dir, "mine", "stars.dat", text));
  // The species other is number 3, so its values start at 3 * 2 * 2 = 12. The number is kept as
  // written: the small excess of the row is tolerated, not spread over the species.
  EXPECT_EQ(y.net[12], 0.000204f);
  // A data row without a line end, but a blank after its last number.
  std::string ia = small_snia;
  // The blank takes the place of the final line end, so the last row is unterminated but its last
  // number is visibly complete.
  ia.back() = ' ';
  // Element 7 is the species other at Z = 0.02 (1 * 4 + 3), the very number that stands before the
  // blank.
  EXPECT_EQ(stars::load_snia_yield_set(write_set(dir, "ia", "snia.dat", ia)).mass[7], 0.17f);
}

// ---- broken sets ----------------------------------------------------------------------------

struct Broken {
  // Becomes part of the test's name, so it must be unique in the array and made of letters and
  // digits, as GoogleTest requires.
  const char* name;
  bool stars;  // stars.dat (mine/) or snia.dat (ia/)
  // Gets its own copy of the valid text and returns the spoilt one. It is a plain function
  // pointer, so the lambdas in the array cannot capture anything.
  std::string (*spoil)(std::string);
  const char* message;  // after "tavolin: <path>"
  bool verify_refuses;  // the generator's reader has the check too
};

const Broken broken[] = {
    {"EmptyFile", true, [](std::string) { return std::string(); }, ": no keyword line set", true},
    {"KeywordMissing", true,
     [](std::string t) { return replaced(t, "title     two masses at two metallicities\n", ""); },
     " line 3: the keyword title is missing before source", true},
    {"NoSource", false,
     [](std::string t) { return replaced(t, "source    B. Author 2020, a journal 2, 2\n", ""); },
     " line 3: the keyword source is missing before species", true},
    {"KeywordMisspelt", true, [](std::string t) { return replaced(t, "source ", "sourse "); },
     " line 4: unknown keyword \"sourse\" (the keywords, in their order: set title source note "
     "species z mass)",
     true},
    {"MassInATypeIaTable", false,
     [](std::string t) {
       return replaced(t, "z         0.002 0.02\n", "z         0.002 0.02\nmass      1\n");
     },
     " line 6: unknown keyword \"mass\" (the keywords, in their order: set title source note "
     "species z)",
     true},
    {"NoteAfterTheSpecies", true,
     [](std::string t) {
       return replaced(t, "z         0.001", "note      late\nz         0.001");
     },
     " line 7: the keyword note is out of order (the order: set title source note species z mass)",
     true},
    {"TitleTwice", true,
     [](std::string t) { return replaced(t, "source", "title     again\nsource"); },
     " line 4: the keyword title is out of order (the order: set title source note species z mass)",
     true},
    {"KeywordAfterTheRows", true, [](std::string t) { return t + "note      late\n"; },
     " line 16: the keyword note is out of order (the order: set title source note species z mass)",
     true},
    {"ARowBeforeTheLastKeyword", true,
     [](std::string t) {
       return replaced(replaced(t, "mass      1 10\n", ""), "0.001 10  0.8",
                       "mass      1 10\n0.001 10  0.8");
     },
     " line 10: a data row before the keyword line mass", true},
    {"KeywordWithoutValue", true,
     [](std::string t) {
       // The keyword and its trailing blanks stay, so blanks do not count as a value; the line
       // count does not change either.
       return replaced(t, "title     two masses at two metallicities", "title   ");
     },
     " line 3: the keyword title has no value", true},
    {"SetNotItsFoldersName", true,
     [](std::string t) { return replaced(t, "set       mine", "set       yours"); },
     " line 2: set \"yours\" in the folder \"mine\": a set is named as its folder", true},
    {"SpeciesWithoutHHeFirst", true,
     [](std::string t) { return replaced(t, "H He C other", "He H C other"); },
     " line 6: the species must start with H He (the metals are the species after He)", true},
    {"SpeciesWithoutOtherLast", true,
     [](std::string t) { return replaced(t, "H He C other", "H He other C"); },
     " line 6: the last species must be other, all the metals not listed", true},
    {"ASpeciesTwice", false,
     [](std::string t) { return replaced(t, "C O Fe other", "C O C other"); },
     " line 4: the species \"C\" is named twice", true},
    {"AMetallicityNotPositive", true,
     [](std::string t) { return replaced(t, "0.001 0.02\n", "0 0.02\n"); },
     " line 7: the metallicity 0 is not > 0", true},
    {"MetallicitiesNotAscending", false,
     [](std::string t) { return replaced(t, "0.002 0.02\n", "0.02 0.002\n"); },
     " line 5: the metallicities must ascend strictly: 0.002 follows 0.02", true},
    {"MassesEqual", true,
     [](std::string t) { return replaced(t, "mass      1 10", "mass      1 1"); },
     " line 8: the masses must ascend strictly: 1 follows 1", true},
    {"AMassNotFinite", true,
     [](std::string t) { return replaced(t, "mass      1 10", "mass      1 inf"); },
     " line 8: \"inf\" is not a finite number", true},
    {"AMetallicityNoNumber", true,
     [](std::string t) { return replaced(t, "0.001 0.02\n", "0.001 0.02x\n"); },
     " line 7: cannot read a number from \"0.02x\"", true},
    {"AMassOutOfRange", true,
     [](std::string t) { return replaced(t, "mass      1 10", "mass      1 1e39"); },
     " line 8: \"1e39\" is out of range for a 32-bit real", false},
    {"ARowTooShort", true,
     [](std::string t) {
       // The last two yields, 0.002 and 0.008, are merged into 0.01. The row still adds up to
       // zero, -0.04 + 0.03 + 0.01, so the number of values is its one fault.
       return replaced(t, "0.9 -0.04  0.03   0.002  0.008", "0.9 -0.04  0.03   0.01");
     },
     " line 15: 6 numbers, not 7 (z, m, the ejected fraction and 4 species)", true},
    {"ATypeIaRowTooLong", false,
     [](std::string t) { return replaced(t, "0.74 0.17", "0.74 0.17 0"); },
     " line 7: 6 numbers, not 5 (z and 4 species)", true},
    {"RowsOutOfOrder", true,
     [](std::string t) { return replaced(t, "0.001  1  0.5", "0.001 10  0.5"); },
     " line 11: the row of z = 0.001, m = 10 is out of place: the grid's next row is z = 0.001, "
     "m = 1 (all masses of a metallicity in turn)",
     true},
    {"ARowMissing", true,
     [](std::string t) { return replaced(t, "0.001 10  0.8 -0.02  0.015  0.004  0.001\n", ""); },
     " line 13: the row of z = 0.02, m = 1 is out of place: the grid's next row is z = 0.001, "
     "m = 10 (all masses of a metallicity in turn)",
     true},
    {"ATypeIaRowOffTheGrid", false,
     [](std::string t) { return replaced(t, "0.02   0.04", "0.01   0.04"); },
     " line 7: the row of z = 0.01 is out of place: the grid's next row is z = 0.02", true},
    {"TheLastRowMissing", true,
     [](std::string t) { return replaced(t, "0.02  10  0.9 -0.04  0.03   0.002  0.008\n", ""); },
     ": the file ends after 3 data rows; the grid has 4 (2 metallicities x 2 masses)", true},
    {"NoTypeIaRows", false,
     [](std::string t) {
       // Both rows go and the keyword lines stay complete, so the fault shows at the end of the
       // file and the message has no line number.
       return replaced(replaced(t, "0.002  0.05 0.14 0.75 0.16\n", ""),
                       "0.02   0.04 0.13 0.74 0.17\n", "");
     },
     ": the file ends after 0 data rows; the grid has 2 (2 metallicities)", true},
    {"ARowTooMany", true,
     [](std::string t) { return t + "0.02  10  0.9 -0.04  0.03   0.002  0.008\n"; },
     " line 16: a row beyond the grid's 4 (2 metallicities x 2 masses)", true},
    {"AnEjectedFractionAboveOne", true,
     [](std::string t) { return replaced(t, "0.8 -0.02", "1.5 -0.02"); },
     " line 12: the ejected fraction 1.5 is outside [0, 1]", true},
    {"ANegativeEjectedFraction", true,
     [](std::string t) { return replaced(t, "0.8 -0.02", "-0.1 -0.02"); },
     " line 12: the ejected fraction -0.1 is outside [0, 1]", true},
    {"NetYieldsNotAddingUpToZero", true,
     [](std::string t) { return replaced(t, "0.009  0.0008", "0.0091 0.0008"); },
     " line 11: the net yields add up to 0.0001, not to 0 (within 1e-05)", true},
    {"NetYieldsJustBeyondTheTolerance", true,
     [](std::string t) { return replaced(t, "0.0008 0.0002", "0.0008 0.000212"); },
     " line 11: the net yields add up to 1.2e-05, not to 0 (within 1e-05)", true},
    // Stars that destroy more than they hold, with net yields that add up to 0.
    {"MoreMetalsDestroyedThanHeld", true,
     [](std::string t) {
       // The yields add up to zero, 0.5 - 0.4 - 0.1, so the sum check lets them pass. The metals
       // given back are 0.5 * 0.001 - 0.5 = -0.4995, which the message rounds to -0.5.
       return replaced(t, "0.5 -0.01  0.009  0.0008 0.0002", "0.5  0.5   0      -0.4    -0.1");
     },
     " line 11: the stars give back -0.5 of their mass as metals (e x + y, with x = 0.001 in gas "
     "of Z = 0.001): the net yields destroy more metals than the stars hold, and would take the "
     "gas's below zero",
     false},
    // One metal destroyed beyond all the metals the stars hold, made up by another.
    {"MoreOfOneMetalDestroyedThanAllTheMetalsHeld", true,
     [](std::string t) {
       // The metals together are unchanged, since -0.1 of C is balanced by 0.1 of other, so the
       // check on their sum sees nothing wrong. The species has to be checked by itself: 0.1 is
       // far more than the 0.5 * 0.001 = 0.0005 of metals the stars hold.
       return replaced(t, "0.5 -0.01  0.009  0.0008 0.0002", "0.5 -0.01  0.01  -0.1    0.1");
     },
     " line 11: the net yield -0.1 of C destroys more of it than all the metals the stars hold "
     "(e Z = 0.0005 in gas of Z = 0.001), and would take the gas's C below zero",
     false},
    {"MoreHydrogenDestroyedThanHeld", true,
     [](std::string t) {
       // The row again adds up to zero, -0.9 + 0.03 + 0.002 + 0.868, and its metals are positive;
       // hydrogen alone is at fault, with 0.9 * 0.7 - 0.9 = -0.27.
       return replaced(t, "0.9 -0.04  0.03   0.002  0.008", "0.9 -0.9   0.03   0.002  0.868");
     },
     " line 15: the stars give back -0.27 of their mass as hydrogen (e x + y, with x = 0.7 in gas "
     "of Z = 0.02): the net yields destroy more hydrogen than the stars hold, and would take the "
     "gas's below zero",
     false},
    {"ANegativeTypeIaMass", false,
     [](std::string t) { return replaced(t, "0.14 0.75", "0.14 -0.75"); },
     " line 6: a negative mass of Fe: -0.75 Msun per event", true},
    {"ANetYieldNoNumber", true, [](std::string t) { return replaced(t, "-0.03", "-0.O3"); },
     " line 14: cannot read a number from \"-0.O3\"", true},
    {"ANetYieldNotFinite", true, [](std::string t) { return replaced(t, "-0.03", "nan"); },
     " line 14: \"nan\" is not a finite number", true},
    {"CutInsideTheLastNumber", true,
     [](std::string t) {
       // The line end has to go as well, as a number followed by one counts as whole. What is
       // left, 0.00, is still a readable number, so the cut cannot be noticed from the number
       // itself. The row would now add up to -0.008; the expected message shows that the cut is
       // reported ahead of the sum.
       t.pop_back();
       return replaced(t, "0.008", "0.00");
     },
     " line 15: the file ends inside its last number, \"0.00\", with no line end after it: it may "
     "have been cut short there (end the last line)",
     false},
};

class BrokenYieldSet : public testing::TestWithParam<Broken> {};

TEST_P(BrokenYieldSet, IsRefusedNamingFileLineAndFault) {
  const Broken& b = GetParam();
  TempDir dir;
  // The folder is named as the set line of the small text, so that the folder check passes unless
  // the entry spoils that line on purpose.
  const std::string path = b.stars ? write_set(dir, "mine", "stars.dat", b.spoil(small_stars))
                                   : write_set(dir, "ia", "snia.dat", b.spoil(small_snia));
  tavolin::test::expect_error(
      [&] {
        if (b.stars) {
          stars::load_stellar_yields(path);
        } else {
          stars::load_snia_yield_set(path);
        }
      },
      "", "tavolin: " + path + b.message + "\n");

  // A second opinion: the generator's reader of the format refuses it as well.
  const std::string python = "/usr/bin/python3";
  // A plain return, not a skip: the loader's refusal has already been checked by now, and the
  // second reader is an addition that depends on the entry and on Python being installed.
  if (!b.verify_refuses || !fs::exists(python)) return;
  const std::string generator =
      (fs::path(TAVOLIN_SOURCE_DIR) / "data" / "yields" / "make_yield_sets.py").string();
  // The generator runs in the temporary directory and finds the set by its folder name there. The
  // option -B keeps Python from writing bytecode into the source tree.
  const tavolin::test::RunResult r = tavolin::test::run_program(
      python, {"-B", generator, "--verify", b.stars ? "mine" : "ia"}, dir.path().string());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The two readers need not word a fault alike, so this looks for the file's name alone.
  EXPECT_NE(r.err.find(b.stars ? "mine/stars.dat" : "ia/snia.dat"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Sets, BrokenYieldSet, testing::ValuesIn(broken),
                         [](const testing::TestParamInfo<Broken>& info) {
                           return std::string(info.param.name);
                         });

TEST(YieldSetFormat, TheGeneratorsReaderAcceptsTheSmallSets) {
  const std::string python = "/usr/bin/python3";
  // Everything in this test needs Python, so without it the test is reported as skipped and not as
  // passed.
  if (!fs::exists(python)) GTEST_SKIP() << "no " << python;
  TempDir dir;
  write_set(dir, "mine", "stars.dat", small_stars);
  write_set(dir, "ia", "snia.dat", small_snia);
  const std::string generator =
      (fs::path(TAVOLIN_SOURCE_DIR) / "data" / "yields" / "make_yield_sets.py").string();
  const tavolin::test::RunResult r = tavolin::test::run_program(
      python, {"-B", generator, "--verify", "mine", "ia"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  // One line per set, in the order of the arguments.
  EXPECT_EQ(r.out, "mine: a valid yield set\nia: a valid yield set\n");
}

TEST(YieldSetFormat, AMissingTableIsRefusedNamingIt) {
  TempDir dir;
  // Nothing was written into the directory, so opening the file is what fails.
  const auto e = tavolin::test::error_of([&] { stars::load_stellar_yields(dir / "stars.dat"); });
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(std::string(e->what()).find(dir / "stars.dat"), std::string::npos) << e->what();
}

TEST(YieldSetFolders, TheFirstDirectoryWithASetWinsAndFoldersWithoutATableAreNone) {
  TempDir a, b;
  // The set mine is split over the two directories, its stellar table in the first and its type Ia
  // table in the second, while ia lies complete in the second. This tells a choice by whole folder
  // from a merging of single tables.
  write_set(a, "yields/mine", "stars.dat", small_stars);
  write_set(b, "yields/mine", "snia.dat", small_snia);
  write_set(b, "yields/ia", "snia.dat", small_snia);
  write_set(b, "yields/ia", "stars.dat", small_stars);
  fs::create_directories(b.path() / "yields" / "empty");
  // A file directly in yields is no folder and must not be listed, like the empty folder beside
  // it.
  write_file(b / "yields/loose.dat", "not a set\n");
  // The three forms a search path can take: without a closing slash, with one, and a directory
  // that does not exist, which is passed over without an error.
  const std::vector<std::string> dirs = {a.path().string(), (b.path() / "").string(),
                                         (b.path() / "nothing").string()};
  const std::vector<stars::YieldSetFolder> sets = stars::find_yield_sets(dirs);
  ASSERT_EQ(sets.size(), 2u);
  // The result is ordered by name and not by directory: ia comes first although it was found in
  // the second directory.
  EXPECT_EQ(sets[0].name, "ia");
  EXPECT_EQ(sets[0].folder, b / "yields/ia/");
  EXPECT_TRUE(sets[0].stars && sets[0].snia);
  EXPECT_EQ(sets[1].name, "mine");
  EXPECT_EQ(sets[1].folder, a / "yields/mine/");
  EXPECT_TRUE(sets[1].stars);
  // The type Ia table of mine in the second directory is not added to the folder already found in
  // the first.
  EXPECT_FALSE(sets[1].snia);
}

}  // namespace
