// The yield sets of the stellar data: found in the yields/ folders of the directories searched
// (the first that has a set wins), listed, and resolved from the name or folder a run chooses;
// a broken set refuses only the runs that choose it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "api/access.hpp"
#include "support/helpers.hpp"
#include "support/shipped_data.hpp"
#include "tavolin/tavolin.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::TempDir;
using tavolin::test::write_file;

// The tests build expected paths from this string and compare them as text with the paths the
// library reports, so it has to be spelt like the directory the shipped data is loaded from.
const fs::path data_dir = fs::path(TAVOLIN_SOURCE_DIR) / "data";

using tavolin::test::shipped_data;

// The tail shared by the refusals of an unknown choice. Its names come from the shipped sets, so a
// set added there needs no change here. It must stay above the refusals table, which copies it
// while the file's constants are initialised in order.
const std::string sets_known =
    "the sets are classic, " + tavolin::test::joined(tavolin::test::shipped_yield_sets().stars) +
    " (stars) and " + tavolin::test::joined(tavolin::test::shipped_yield_sets().snia) +
    " (type Ia), or give a folder";

// The title of a shipped set, from its table's title line.
std::string title_of(const std::string& name, const std::string& table) {
  std::istringstream in(tavolin::test::read_file((data_dir / "yields" / name / table).string()));
  for (std::string line; std::getline(in, line);) {
    // The rfind from position 0 tests for a prefix. The search for the text starts at the blank
    // after "title", index 5, so "title     a small set" gives "a small set". A title line of
    // blanks alone would make substr throw.
    if (line.rfind("title ", 0) == 0) return line.substr(line.find_first_not_of(' ', 5));
  }
  return "";
}

// The data files of data/ copied into dir, without the yield sets.
void copy_tables(const TempDir& dir) {
  for (const char* name : {"lifetime.dat", "r.dat", "elements_massive_agb.dat", "elements_snia.dat",
                           "solar_abundances.dat"}) {
    // copy_file throws when the target exists, so this needs a directory that does not hold these
    // tables yet.
    fs::copy_file(data_dir / name, dir.path() / name);
  }
}

// Creates the missing parent folders as well. Tests that call it again for the same folder count
// on the new text replacing the old table.
void write_set(const fs::path& folder, const std::string& file, const std::string& text) {
  fs::create_directories(folder);
  write_file((folder / file).string(), text);
}

// The name goes into the set line alone, so a caller can make it differ from the folder's name to
// get a refusal. Rows run through the masses within each metallicity: metallicity, mass, ejected
// mass, then one net yield per species. The yields of a row sum to zero, as in -0.01 + 0.009 +
// 0.0008 + 0.0002.
std::string small_stars(const std::string& name) {
  return "set       " + name +
         "\ntitle     a small set\nsource    A. Author 2024, a journal 1, 1\n"
         "species   H He C other\nz         0.001 0.02\nmass      1 10\n"
         "0.001  1  0.5 -0.01  0.009  0.0008 0.0002\n"
         "0.001 10  0.8 -0.02  0.015  0.004  0.001\n"
         "0.02   1  0.6 -0.03  0.02   0.006  0.004\n"
         "0.02  10  0.9 -0.04  0.03   0.002  0.008\n";
}

// One metallicity, so the table is a single row: 0.02, then the masses of C, O, Fe and other. That
// row is the sixth line and ends in 0.17, which the test of a cut file relies on.
std::string small_snia(const std::string& name) {
  return "set       " + name +
         "\ntitle     a small type Ia set\nsource    B. Author 2020, a journal 2, 2\n"
         "species   C O Fe other\nz         0.02\n0.02   0.04 0.13 0.74 0.17\n";
}

// Gives one line per set, so that a whole list is compared in one check and a failure shows it
// all. A fault follows " !"; with an empty title this leaves two blanks after the bracket, as in
// "[folder]  !fault".
std::string listing(const std::vector<tavolin::YieldSetInfo>& sets) {
  std::string s;
  for (const auto& i : sets) {
    s += i.name + " " + i.kind + " [" + i.folder + "] " + i.title + (i.fault.empty() ? "" : " !") +
         i.fault + "\n";
  }
  return s;
}

TEST(YieldSets, TheShippedSetsAreListedClassicFirstThenStarsThenTypeIa) {
  const std::vector<tavolin::YieldSetInfo> sets = shipped_data()->yield_sets();
  const std::string d = data_dir.string() + "/yields/";
  std::string expected =
      "classic stars [] the classic tables: r.dat (H, He and metals returned, one metallicity) "
      "and the element tables (elements_massive_agb.dat; type Ia: W7 of elements_snia.dat)\n";
  const tavolin::test::ShippedSets shipped = tavolin::test::shipped_yield_sets();
  // The first entry spells out std::tuple because the list's element type is deduced from it; the
  // second, a plain braced list, is converted to that type. Stars come before type Ia here because
  // the order of the listing is part of what is checked.
  for (const auto& [kind, table, names] :
       {std::tuple{"stars", "stars.dat", shipped.stars}, {"snia", "snia.dat", shipped.snia}}) {
    for (const std::string& name : names) {
      expected += name + " " + kind + " [" + d + name + "/] " + title_of(name, table) + "\n";
    }
  }
  EXPECT_EQ(listing(sets), expected);
  // The expected listing takes its titles from title_of, so one title is written out in full to
  // check that helper too.
  EXPECT_EQ(title_of("K10+LC18R-v0", "stars.dat"),
            "AGB stars of Karakas 2010 and massive stars of Limongi & Chieffi 2018 set R at 0 "
            "km/s: net yields at 8 metallicities");
  // The classic set's sources: the title lines of r.dat, then the comment lines of the element
  // tables but those naming their columns.
  ASSERT_EQ(sets[0].sources.size(), 2u + 5u + 4u);
  // The indices follow the sum above: 0 and 1 are the lines of r.dat, 2 to 6 the next five and 7
  // to 10 the last four. Index 3 is thus the second line of its group, and so is index 8.
  EXPECT_EQ(sets[0].sources[0],
            "Returned mass fractions, near-solar Z: Karakas 2010 Z=0.02 (1-6.5 Msun) +");
  EXPECT_EQ(sets[0].sources[3],
            "1-6.5 Msun: Karakas 2010 MNRAS 403,1413, Z=0.02 ('mass lost in the wind'); unstable "
            "species decayed");
  EXPECT_EQ(sets[0].sources[8],
            "W7: Iwamoto et al. 1999 ApJS 125,439 Table 3 (Chandrasekhar-mass "
            "deflagration, solar Z)");
  const auto w7 =
      std::find_if(sets.begin(), sets.end(), [](const auto& i) { return i.name == "W7"; });
  // Has to stop the test here, since the next check dereferences the iterator.
  ASSERT_NE(w7, sets.end());
  EXPECT_EQ(w7->sources,
            std::vector<std::string>{"Iwamoto et al. 1999, ApJS 125, 439 (Table 3, W7)"});
}

TEST(YieldSets, ANameChoosesItsSetAndClassicOrNothingTheClassicTables) {
  const tavolin::StellarData& data = *shipped_data();
  // A null pointer is the answer for the classic tables, not a failure, so callers must test for
  // it before using the result. The empty string stands for a run that chooses nothing.
  for (const char* none : {"", "classic"}) {
    EXPECT_EQ(tavolin::stellar_yields_for(data, none, "o"), nullptr) << none;
    EXPECT_EQ(tavolin::snia_yields_for(data, none, "o"), nullptr) << none;
  }
  const auto v150 = tavolin::stellar_yields_for(data, "K10+LC18R-v150", "o");
  ASSERT_NE(v150, nullptr);
  EXPECT_EQ(v150->name, "K10+LC18R-v150");
  EXPECT_EQ(v150->file, data_dir.string() + "/yields/K10+LC18R-v150/stars.dat");
  // Loaded with the data, once: every run that chooses it shares it.
  EXPECT_EQ(tavolin::stellar_yields_for(data, "K10+LC18R-v150", "o"), v150);
  const auto n100 = tavolin::snia_yields_for(data, "N100", "o");
  ASSERT_NE(n100, nullptr);
  // Four metallicities, where the small type Ia set written above has one.
  EXPECT_EQ(n100->z.size(), 4u);
}

// One refused choice. The flag selects the lookup: true asks for the yields of stars, false for
// those of type Ia supernovae. The message leaves out the origin, which the test puts in front.
struct Refusal {
  const char* name;
  bool stars;
  const char* choice;
  std::string message;  // after "<origin>: "
};

// The form of the choice decides the wording: K11 has no slash and is refused as an unknown set,
// while no/such/folder has slashes and is refused as a missing folder. W7 and K10+LC18R-v0 do
// exist, but each is asked for as the wrong kind, and the message says which table it lacks.
const Refusal refusals[] = {
    {"AnUnknownName", true, "K11", "no such yield set; " + sets_known},
    {"AnUnknownTypeIaName", false, "W8", "no such yield set; " + sets_known},
    {"ATypeIaSetForTheStars", true, "W7",
     "W7 is a set of type Ia supernovae only (it has no stars.dat); " + sets_known},
    {"ASetOfStarsForTypeIa", false, "K10+LC18R-v0",
     "K10+LC18R-v0 is a set of stars only (it has no snia.dat); " + sets_known},
    {"AFolderThatIsNot", true, "no/such/folder", "no such folder no/such/folder; " + sets_known},
};

class RefusedChoice : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedChoice, IsAnErrorBegunByItsOrigin) {
  const Refusal& r = GetParam();
  const std::string origin = std::string("m.tvl line 40: yields = ") + r.choice;
  tavolin::test::expect_error(
      [&] {
        if (r.stars) {
          tavolin::stellar_yields_for(*shipped_data(), r.choice, origin);
        } else {
          tavolin::snia_yields_for(*shipped_data(), r.choice, origin);
        }
      },
      "", "tavolin: " + origin + ": " + r.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Choices, RefusedChoice, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, so they are kept apart from the choices,
                           // which hold characters such as "/" and "+".
                           return std::string(info.param.name);
                         });

TEST(YieldSets, AFolderOfOnesOwnIsLoadedWhenChosenByItsPath) {
  TempDir dir;
  write_set(dir.path() / "mine", "stars.dat", small_stars("mine"));
  write_set(dir.path() / "ia", "snia.dat", small_snia("ia"));
  const tavolin::StellarData& data = *shipped_data();
  const std::string mine = dir / "mine";
  // A trailing slash must change nothing: both spellings give the same file path, with one slash
  // before stars.dat.
  for (const std::string& path : {mine, mine + "/"}) {
    const auto y = tavolin::stellar_yields_for(data, path, "override yields=" + path);
    ASSERT_NE(y, nullptr) << path;
    EXPECT_EQ(y->name, "mine");
    EXPECT_EQ(y->file, mine + "/stars.dat");
    // The third column of the small table in row order: masses 1 and 10 at metallicity 0.001, then
    // the same masses at 0.02.
    EXPECT_EQ(y->ejected, (std::vector<float>{0.5f, 0.8f, 0.6f, 0.9f}));
  }
  const auto ia = tavolin::snia_yields_for(data, dir / "ia", "o");
  ASSERT_NE(ia, nullptr);
  // The row of the small type Ia table without its leading 0.02, which is the metallicity.
  EXPECT_EQ(ia->mass, (std::vector<float>{0.04f, 0.13f, 0.74f, 0.17f}));

  // A folder without the kind's table, and a broken table: the origin, then the fault.
  tavolin::test::expect_error([&] { tavolin::snia_yields_for(data, mine, "o"); }, "",
                              "tavolin: o: the folder " + mine + " holds no snia.dat\n");
  write_set(dir.path() / "bad", "stars.dat", small_stars("good"));
  tavolin::test::expect_error(
      [&] { tavolin::stellar_yields_for(data, dir / "bad", "o"); }, "",
      "tavolin: o: " + dir / "bad/stars.dat" +
          " line 1: set \"good\" in the folder \"bad\": a set is named as its folder\n");
}

TEST(YieldSets, AFolderWithoutASlashIsAFolderWhenItExistsAndNoSetHasItsName) {
  TempDir dir;
  write_set(dir.path() / "mine", "stars.dat", small_stars("mine"));
  const fs::path here = fs::current_path();
  // The working directory belongs to the whole process, so both lookups are made first and their
  // results kept. It is put back before the first ASSERT, because a failed ASSERT returns at once
  // and would leave later tests in a directory that is about to be removed.
  fs::current_path(dir.path());
  const auto y = tavolin::stellar_yields_for(*shipped_data(), "mine", "o");
  const auto e = tavolin::test::error_of(
      [&] { tavolin::stellar_yields_for(*shipped_data(), "nothing", "o"); });
  fs::current_path(here);
  ASSERT_NE(y, nullptr);
  // The path stays relative, built from the folder as it was given, not from the working
  // directory's full path.
  EXPECT_EQ(y->file, "mine/stars.dat");
  ASSERT_TRUE(e.has_value());
  // With no slash and no folder of that name, the choice counts as a mistyped set name, so the
  // message is the one for sets, not "no such folder".
  EXPECT_EQ(std::string(e->what()), "o: no such yield set; " + sets_known);
}

// A relative folder in a model file's YIELDS section is beside the model, as its "@file"
// histories are, whatever the working directory; a folder of that name there is not taken.
TEST(YieldSets, AFolderOfAModelFilesYieldsSectionIsBesideTheModel) {
  TempDir dir;
  fs::create_directories(dir.path() / "model");
  const std::string model = dir / "model/m.tvl";
  write_file(model, tavolin::test::read_file(TAVOLIN_SOURCE_DIR "/examples/solar_disc.tvl") +
                        "YIELDS\nyields      mine\n");
  write_set(dir.path() / "model/mine", "stars.dat", small_stars("mine"));
  // The working directory's folder of that name would be refused if it were read.
  write_set(dir.path() / "mine", "stars.dat", small_stars("other"));
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  // The short t_fin keeps the run quick; what matters is whether the set is found and accepted.
  const auto ran = tavolin::test::error_of(
      [&] { tavolin::run(tavolin::Model::read(model, {"t_fin=0.05"}), *shipped_data(), {}); });
  // With the model's folder gone, the working directory still has a "mine". A lookup that fell
  // back to it would complain of the set named "other"; the expected message is that there is no
  // such set.
  fs::remove_all(dir.path() / "model/mine");
  const auto gone = tavolin::test::error_of(
      [&] { tavolin::run(tavolin::Model::read(model, {"t_fin=0.05"}), *shipped_data(), {}); });
  // The command line's yields=PATH is from the working directory.
  const auto override = tavolin::test::error_of([&] {
    // The same word given as an override does reach the working directory's folder. The proof is
    // the refusal itself, which quotes the name "other" from that folder's table.
    tavolin::run(tavolin::Model::read(model, {"t_fin=0.05", "yields=mine"}), *shipped_data(), {});
  });
  fs::current_path(here);
  EXPECT_FALSE(ran) << ran->what();
  ASSERT_TRUE(gone);
  EXPECT_EQ(std::string(gone->what()),
            model + " line 30: yields = mine: no such yield set; " + sets_known);
  ASSERT_TRUE(override);
  EXPECT_EQ(std::string(override->what()),
            "override yields=mine: mine/stars.dat line 1: set \"other\" in the folder \"mine\": a "
            "set is named as its folder");
}

// A set of the first directory searched hides one of the same name further on; a broken table
// (or a folder named classic) is listed with its fault and refuses the runs that choose it, and
// no other run.
TEST(YieldSets, TheFirstDirectoryWinsAndABrokenSetRefusesOnlyTheRunsThatChooseIt) {
  TempDir first, second;
  // Only the first directory gets the tables. The second holds nothing but yield sets, so the load
  // has to gather its parts from both.
  copy_tables(first);
  write_set(first.path() / "yields" / "mine", "stars.dat", small_stars("mine"));
  std::string cut = small_snia("ia");
  // Drops the final line end, so the text stops right after 0.17. The loader cannot tell a
  // complete 0.17 from the start of a longer number, and therefore refuses the table.
  cut.pop_back();
  write_set(first.path() / "yields" / "ia", "snia.dat", cut);
  // This text could not be read as a set. It is hidden by the first directory's "mine", so no
  // trace of it may show in the listing or in a lookup.
  write_set(second.path() / "yields" / "mine", "stars.dat", "not a set\n");
  write_set(second.path() / "yields" / "second", "stars.dat", small_stars("second"));
  // The table is valid and agrees with its folder; the reserved name is the sole reason for its
  // fault.
  write_set(second.path() / "yields" / "classic", "stars.dat", small_stars("classic"));
  const std::vector<fs::path> search = {first.path(), second.path()};
  const auto data = tavolin::StellarData::load(search);

  const std::string ia_file = first / "yields/ia/snia.dat";
  const std::string fault = ia_file +
                            " line 6: the file ends inside its last number, \"0.17\", with no "
                            "line end after it: it may have been cut short there (end the last "
                            "line)";
  const std::vector<tavolin::YieldSetInfo> sets = data->yield_sets();
  const std::string classic = second / "yields/classic/";
  ASSERT_EQ(sets.size(), 5u);
  // Skips the built-in classic entry, which comes first. The stars that follow are in order of
  // name and not of directory: classic and second come from the second directory, with mine from
  // the first between them. The type Ia set comes last.
  EXPECT_EQ(listing({sets.begin() + 1, sets.end()}),
            "classic stars [" + classic + "]  !" + classic +
                ": a set cannot be named classic, the name of the classic tables (r.dat and the "
                "element tables); rename the folder and its set line\n" +
                "mine stars [" + first / "yields/mine/" + "] a small set\n" + "second stars [" +
                second / "yields/second/" + "] a small set\n" + "ia snia [" + first / "yields/ia/" +
                "]  !" + fault + "\n");
  // Index 2 is "mine", after the classic tables at 0 and the faulty folder named classic at 1.
  EXPECT_EQ(sets[2].sources, std::vector<std::string>{"A. Author 2024, a journal 1, 1"});
  // The faulty folder does not take over the name: classic still means the built-in tables, so the
  // answer is null and not an error.
  EXPECT_EQ(tavolin::stellar_yields_for(*data, "classic", "o"), nullptr);

  tavolin::test::expect_error(
      [&] { tavolin::snia_yields_for(*data, "ia", "override snia_yields=ia"); }, "",
      "tavolin: override snia_yields=ia: " + fault + "\n");
  EXPECT_EQ(tavolin::stellar_yields_for(*data, "mine", "o")->file, first / "yields/mine/stars.dat");
  EXPECT_EQ(tavolin::stellar_yields_for(*data, "second", "o")->name, "second");
  const auto e = tavolin::test::error_of([&] { tavolin::stellar_yields_for(*data, "N100", "o"); });
  ASSERT_TRUE(e.has_value());
  // The names are those of this data, not of the shipped sets. The list gives classic once, for
  // the tables, and mine once although two directories have it; ia is named even though its table
  // is broken.
  EXPECT_EQ(std::string(e->what()),
            "o: no such yield set; the sets are classic, mine, second (stars) and ia (type Ia), "
            "or give a folder");

  // A run that chooses no set gives the results it gives on the shipped data.
  const tavolin::Model model = tavolin::Model::read(
      fs::path(TAVOLIN_SOURCE_DIR) / "examples" / "solar_disc.tvl", {"t_fin=1.0"});
  // The results are compared as written text, so a difference in any printed digit fails the test.
  std::ostringstream here, shipped_results;
  tavolin::write_results(tavolin::run(model, *data), here);
  tavolin::write_results(tavolin::run(model, *shipped_data()), shipped_results);
  EXPECT_EQ(here.str(), shipped_results.str());
  EXPECT_TRUE(data->has_element_tables());
}

TEST(YieldSets, DataWithoutYieldFoldersListClassicAlone) {
  TempDir dir;
  // Just these two tables are copied, without the element tables. That is why the classic entry
  // has two sources here, the lines of r.dat, and why the refusal below offers no type Ia sets.
  fs::copy_file(data_dir / "lifetime.dat", dir.path() / "lifetime.dat");
  fs::copy_file(data_dir / "r.dat", dir.path() / "r.dat");
  const auto data = tavolin::StellarData::load(dir.path());
  const std::vector<tavolin::YieldSetInfo> sets = data->yield_sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].name, "classic");
  EXPECT_EQ(sets[0].sources.size(), 2u);
  const auto e = tavolin::test::error_of([&] { tavolin::stellar_yields_for(*data, "K10", "o"); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(std::string(e->what()),
            "o: no such yield set; the sets are classic (stars), or give a folder");
}

}  // namespace

// A type Ia set's species are elements of the solar table, and every metal a run follows is one
// of them: a misspelt or missing species would leave the element without type Ia ejecta.
TEST(YieldSets, ATypeIaSetNamesElementsOfTheSolarTableAndEveryMetalFollowed) {
  TempDir dir;
  const std::string base =
      "set       ia\ntitle     a type Ia set\nsource    B. Author 2020, a j 2, 2\n"
      "species   C O Mg Fe other\nz         0.02\n"
      "0.02   0.04 0.13 0.01 0.73 0.17\n";
  // Both replacements keep five species for the five masses of the row, so the table still loads
  // and only the names can be at fault: FE is no element of the solar table, and Ca takes the
  // place of Fe, which the run follows.
  const struct {
    std::string species, message;
  } cases[] = {
      {"C O Mg FE other", "the type Ia yield set ia (" + dir / "ia/snia.dat" +
                              ") names the species \"FE\", which is no element of the solar table "
                              "(did you mean Fe?)"},
      {"C O Mg Ca other",
       "the element \"Fe\" is not in the type Ia yield set ia; it has C O Mg "
       "Ca (a metal that its supernovae do not make is listed with the mass 0)"},
  };
  for (const auto& c : cases) {
    std::string text = base;
    // The 15 is the length of "C O Mg Fe other". If the species line of the base text changes, the
    // search and this length must change with it.
    text.replace(text.find("C O Mg Fe other"), 15, c.species);
    write_set(dir.path() / "ia", "snia.dat", text);
    const tavolin::Model model =
        tavolin::Model::read(TAVOLIN_SOURCE_DIR "/examples/solar_neighbourhood.tvl",
                             {"t_fin=0.05", "snia_yields=" + (dir / "ia")});
    // Reading the model stands outside the lambda, so it has to succeed with the bad set chosen;
    // the refusal is expected from the run.
    const auto e = tavolin::test::error_of([&] { tavolin::run(model, *shipped_data(), {}); });
    ASSERT_TRUE(e) << c.species;
    EXPECT_EQ(std::string(e->what()), c.message);
  }
  // The set as it stands runs.
  write_set(dir.path() / "ia", "snia.dat", base);
  // The path is the one refused twice just above, now holding a good table, so the folder has to
  // be read afresh for this run.
  const tavolin::Model model =
      tavolin::Model::read(TAVOLIN_SOURCE_DIR "/examples/solar_neighbourhood.tvl",
                           {"t_fin=0.05", "snia_yields=" + (dir / "ia")});
  // The set also lists C, which this run does not follow: a set may have more species than the run
  // needs, but not fewer.
  EXPECT_EQ(tavolin::run(model, *shipped_data(), {}).elements.symbols,
            (std::vector<std::string>{"O", "Mg", "Fe"}));
}

// A set that passes every check at load but whose stars destroy more of an element than the gas
// holds stops the run at the first negative mass, naming the set, the element and the time.
TEST(YieldSets, ASetThatTakesAnElementOfTheGasBelowZeroStopsTheRun) {
  const std::string set = TAVOLIN_SOURCE_DIR "/tests/data/yield_sets/o-destroyed";
  // The end time must lie beyond the failure at 1.2522707 Gyr, or the run would finish without an
  // error.
  const tavolin::Model model = tavolin::Model::read(
      TAVOLIN_SOURCE_DIR "/examples/solar_neighbourhood.tvl", {"t_fin=1.5", "yields=" + set});
  tavolin::RunOptions options;
  options.elements = {"O", "Fe"};
  const auto e = tavolin::test::error_of([&] { tavolin::run(model, *shipped_data(), options); });
  ASSERT_TRUE(e);
  // The message is compared digit for digit, so a change in the time grid or the arithmetic can
  // alter it even when the check still works. The mass of O it quotes is about -1e-5 of the gas,
  // which shows that the run stops at a small deficit.
  EXPECT_EQ(
      std::string(e->what()),
      TAVOLIN_SOURCE_DIR
          "/examples/solar_neighbourhood.tvl: the gas's mass of O falls below zero at grid time "
          "382 (t = 1.2522707 Gyr), to -4.318742e-07, with 0.043176834 of gas: the net yields of "
          "the yield set o-destroyed (" +
          set +
          "/stars.dat) destroy more O than its stars were born with (e x + y below 0 for "
          "the x of their gas)");
}
