// The model file: the MAIN section in fixed columns, the command-line overrides, the infall
// composition and normalisation, the ANALY section, the section search, every failure with its
// message and exit status, and the refusal of parameters that leave the model undefined.
#include "run/model_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "galaxy/model_state.hpp"
#include "run/program.hpp"
#include "run/text_forms.hpp"
#include "support/helpers.hpp"
#include "support/results.hpp"

namespace {

namespace fs = std::filesystem;

using tavolin::galaxy::ModelParams;
using tavolin::run::Override;
using tavolin::test::capture;
using tavolin::test::Captured;
using tavolin::test::lines_of;
using tavolin::test::run_tavolin_in;
using tavolin::test::RunResult;
using tavolin::test::TempDir;
using tavolin::test::write_file;

using Keys = std::vector<std::pair<std::string, std::string>>;

const std::string imf_section = "Salpeter\n1\n1.0 100.0\n1.35\n";

// A complete model that runs in milliseconds.
Keys quick_keys() {
  return {{"t_fin", "0.01"}, {"k_sch", "1.0"},  {"t_win", "100.0"}, {"i_sfr_m", "1"},
          {"i_sfr_t", "0"},  {"nu_sch", "2.0"}, {"tau_inf", "1.0"}, {"m_inf", "1.0"},
          {"t_inf", "50.0"}, {"m_up", "8.0"},   {"int_flag", "1"},  {"f_win", "0.0"},
          {"Z_inf", "0.02"}};
}

// Thirteen different values, so that a value stored under the wrong key shows.
Keys distinct_keys() {
  return {{"t_fin", "0.01"}, {"k_sch", "1.5"},  {"t_win", "3.0"},   {"i_sfr_m", "2"},
          {"i_sfr_t", "0"},  {"nu_sch", "0.7"}, {"tau_inf", "4.0"}, {"m_inf", "2.5"},
          {"t_inf", "1.0"},  {"m_up", "9.5"},   {"int_flag", "1"},  {"f_win", "0.25"},
          {"Z_inf", "0.02"}};
}

Keys with(Keys keys, const std::string& key, const std::string& value) {
  for (auto& [k, v] : keys) {
    if (k == key) {
      v = value;
      return keys;
    }
  }
  keys.emplace_back(key, value);
  return keys;
}

Keys without(Keys keys, const std::string& key) {
  keys.erase(
      std::remove_if(keys.begin(), keys.end(), [&](const auto& kv) { return kv.first == key; }),
      keys.end());
  return keys;
}

std::string model(const Keys& keys, const std::string& analy = "") {
  return tavolin::test::model_text(keys, imf_section, analy);
}

// The key lines of a MAIN section, key in columns 1-10 and value from column 11.
std::string key_lines(const Keys& keys) {
  std::string s;
  for (const auto& [key, value] : keys) {
    std::string line = key;
    line.resize(10, ' ');
    s += line + value + "\n";
  }
  return s;
}

void write_data_files(const TempDir& dir) {
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
}

std::string padded84(const std::string& name) {
  std::string s = name;
  if (s.size() < 84) s.resize(84, ' ');
  return s;
}

// Reads the model text as <dir>/m.tvl in this process, with the given overrides.
struct InProcess {
  TempDir dir;
  std::string file_name = dir / "m.tvl";

  Captured read(const std::string& text, const std::vector<Override>& overrides = {}) {
    write_file(file_name, text);
    tavolin::test::fresh_program(dir / "m");
    tavolin::run::run_values().par_list = overrides;
    return capture([] { tavolin::run::read_model(); });
  }
  const ModelParams& par() const { return tavolin::galaxy::state().par; }
};

const std::string z_inf_given = " Z_inf in .tvl file sets abundances for infall\n";
const std::string z_inf_primordial =
    " Z_inf not in .tvl file, use primordial abundances for infall\n";

// ---- a complete model ---------------------------------------------------------------------

TEST(ReadModel, AllThirteenKeysAreStoredInTheirTypes) {
  InProcess m;
  const Captured c = m.read(model(distinct_keys()));
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(c.out, z_inf_given);
  EXPECT_EQ(c.err, "");
  const ModelParams& p = m.par();
  EXPECT_EQ(p.t_fin, 0.01f);
  EXPECT_EQ(p.k_sch, 1.5f);
  EXPECT_EQ(p.t_win, 3.0f);
  EXPECT_EQ(p.i_sfr_m, 2);
  EXPECT_EQ(p.i_sfr_t, 0);
  EXPECT_EQ(p.nu_sch, 0.7f);
  EXPECT_EQ(p.tau_inf, 4.0f);
  EXPECT_EQ(p.m_inf, 2.5f);
  EXPECT_EQ(p.t_inf, 1.0f);
  EXPECT_EQ(p.m_up, 9.5f);
  EXPECT_TRUE(p.int_flag);
  EXPECT_EQ(p.f_win, 0.25f);
  EXPECT_EQ(p.Z_inf, 0.02f);
  // The infall delivers m_inf up to t_inf: A_inf tau_inf (1 - exp(-t_inf/tau_inf)) = m_inf.
  EXPECT_FLOAT_EQ(p.A_inf, 2.5 / 4.0 / (1.0 - std::exp(-1.0 / 4.0)));
  // Without the analytic episode its values stay 0.
  EXPECT_EQ(p.t_an_beg, 0.0f);
  EXPECT_EQ(p.t_an_end, 0.0f);
  EXPECT_EQ(p.f_an, 0.0f);
  EXPECT_EQ(p.tau_an, 0.0f);
}

TEST(ReadModel, TheRunEchoesTheForcingLinesAndTheCompositionLine) {
  TempDir dir;
  write_data_files(dir);
  write_file(dir / "m.tvl", model(quick_keys()));
  const RunResult r = run_tavolin_in(dir, {"m", "t_fin=0.005", "k_sch=1", "t_fin=0.008"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], " Forcing t_fin to   0.5000000E-02");
  EXPECT_EQ(lines[1], " Forcing k_sch to    1.000000    ");
  EXPECT_EQ(lines[2], " Forcing t_fin to   0.8000000E-02");
  EXPECT_EQ(lines[3], " Z_inf in .tvl file sets abundances for infall");
  // The later override wins: the last record is at t_fin = 0.008.
  const auto records = tavolin::test::parse_results(tavolin::test::read_file(dir / "m.sf")).records;
  ASSERT_FALSE(records.empty());
  EXPECT_NEAR(records.back().t_yr, 0.008e9, 1.0);

  write_file(dir / "m.tvl", model(without(quick_keys(), "Z_inf")));
  const RunResult primordial = run_tavolin_in(dir, {"m"});
  ASSERT_EQ(primordial.status, 0) << primordial.out << primordial.err;
  EXPECT_EQ(lines_of(primordial.out).at(0),
            " Z_inf not in .tvl file, use primordial abundances for infall");
}

// ---- the MAIN section ---------------------------------------------------------------------

TEST(MainSection, CommentsIndentedLinesAndTextBeforeTheHeaderAreSkipped) {
  InProcess m;
  const std::string text =
      "t_fin     99.0\n"  // before MAIN: not a key line
      "% comment\n"
      "MAIN      the main parameters\n"
      "% comment\n"
      "# comment\n"
      "! comment\n"
      "\n"
      " t_fin     77.0\n" +
      key_lines(distinct_keys()) + "IMF\n" + imf_section;
  const Captured c = m.read(text);
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(m.par().t_fin, 0.01f);
}

TEST(MainSection, ValuesAreReadFromColumnsElevenToTwenty) {
  InProcess m;
  Keys keys = distinct_keys();
  keys = with(keys, "t_fin", "0.02 Gyr, the final time");  // a remark inside the field
  keys = with(keys, "m_inf", "1.23456789012");             // cut after column 20
  keys = with(keys, "k_sch", "1.0       99.0");            // beyond column 20: ignored
  keys = with(keys, "nu_sch", "0.5/");                     // a slash ends the number
  const Captured c = m.read(model(keys));
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(m.par().t_fin, 0.02f);
  EXPECT_EQ(m.par().m_inf, 1.23456789f);
  EXPECT_EQ(m.par().k_sch, 1.0f);
  EXPECT_EQ(m.par().nu_sch, 0.5f);
}

TEST(MainSection, AKeyLineIndentedByOneBlankIsACommentAndItsKeyIsMissing) {
  InProcess m;
  const std::string text =
      "MAIN\n" + key_lines(without(distinct_keys(), "t_win")) + " t_win     3.0\n";
  const Captured c = m.read(text);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, z_inf_given + " FATAL ERROR - missing parameter(s) in file " + m.file_name +
                       ":\n t_win     \n");
}

TEST(MainSection, TheSecondValueOfAKeyWins) {
  InProcess m;
  const Captured c = m.read("MAIN\n" + key_lines(distinct_keys()) + "t_fin     0.03\n");
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(m.par().t_fin, 0.03f);
}

TEST(MainSection, ItEndsAtTheEndOfTheFileOrAtAnySectionHeader) {
  {
    InProcess m;
    const Captured c = m.read("MAIN\n" + key_lines(distinct_keys()));
    EXPECT_EQ(c.status, -1) << c.out << c.err;
  }
  // A header with a remark after column 10 still ends the section; the keys after it are not
  // read as MAIN keys.
  for (const std::string header : {"IMF", "IMF       Salpeter", "ANALY", "MAIN"}) {
    InProcess m;
    const Captured c = m.read("MAIN\n" + key_lines(without(distinct_keys(), "m_up")) + header +
                              "\nm_up      8.0\n");
    EXPECT_EQ(c.status, 1) << header;
    EXPECT_EQ(c.out, z_inf_given + " FATAL ERROR - missing parameter(s) in file " + m.file_name +
                         ":\n m_up      \n")
        << header;
  }
}

TEST(MainSection, AHeaderWithARemarkBeforeColumnElevenIsAnUnknownKey) {
  InProcess m;
  const Captured c =
      m.read("MAIN\n" + key_lines(distinct_keys()) + "IMF   rem 1.0\n" + imf_section);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, " nrerror: Unknown key in file " + padded84(m.file_name) + ": IMF   rem \n");
  EXPECT_EQ(c.err, "program terminated by nrerror\n");
}

TEST(MainSection, TheValueOfAKeyLineIsReadBeforeItsKeyIsLookedUp) {
  // Columns 11-20 of "IMF   remark" hold "rk": the value cannot be read, so the run ends with
  // the read report before the key is found to be unknown.
  InProcess m;
  const Captured c = m.read("MAIN\n" + key_lines(distinct_keys()) + "IMF   remark\n" + imf_section);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "tavolin: " + m.file_name + " line 15: cannot read a number from \"rk\"\n");
}

// ---- overrides ----------------------------------------------------------------------------

TEST(Overrides, TheyWinOverTheFileInCommandLineOrder) {
  InProcess m;
  const Captured c =
      m.read(model(distinct_keys()), {{"t_fin", "13"}, {"m_up", "1e2"}, {"t_fin", "0.5"}});
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(c.out,
            " Forcing t_fin to    13.00000    \n"
            " Forcing m_up to    100.0000    \n"
            " Forcing t_fin to   0.5000000    \n" +
                z_inf_given);
  EXPECT_EQ(m.par().t_fin, 0.5f);
  EXPECT_EQ(m.par().m_up, 100.0f);
}

TEST(Overrides, ARequiredKeyGivenOnlyOnTheCommandLineIsFound) {
  InProcess m;
  const Captured c = m.read(model(without(distinct_keys(), "t_win")), {{"t_win", "3.0"}});
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(c.out, " Forcing t_win to    3.000000    \n" + z_inf_given);
  EXPECT_EQ(m.par().t_win, 3.0f);
}

TEST(Overrides, ZinfOnTheCommandLineSetsTheComposition) {
  InProcess m;
  const Captured c = m.read(model(without(distinct_keys(), "Z_inf")), {{"Z_inf", "1.23456789e-5"}});
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(c.out, " Forcing Z_inf to   0.1234568E-04\n" + z_inf_given);
  EXPECT_EQ(m.par().Z_inf, 1.23456789e-5f);
}

// ---- composition and normalisation of the infall ------------------------------------------

TEST(Infall, WithoutZinfThePrimordialComposition) {
  InProcess m;
  const Captured c = m.read(model(without(distinct_keys(), "Z_inf")));
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(c.out, z_inf_primordial);
  EXPECT_EQ(m.par().X_inf, 0.77f);
  EXPECT_EQ(m.par().Y_inf, 0.23f);
  EXPECT_EQ(m.par().Z_inf, 1.0e-7f);
}

TEST(Infall, ZinfSetsHeliumAndHydrogenIn32BitArithmetic) {
  InProcess m;
  const Captured c = m.read(model(with(distinct_keys(), "Z_inf", "0.02")));
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(c.out, z_inf_given);
  const float z = 0.02f;
  const float y = 0.23f + 2.5f * (z - 1.0e-7f);
  const float x = 1.0f - y - z;
  EXPECT_EQ(m.par().Y_inf, y);
  EXPECT_EQ(m.par().X_inf, x);
  // Close to, but not exactly, 0.28 and 0.70.
  EXPECT_NEAR(m.par().Y_inf, 0.28, 1e-6);
  EXPECT_NEAR(m.par().X_inf, 0.70, 1e-6);
  EXPECT_NE(m.par().Y_inf, 0.28f);
  EXPECT_NE(m.par().X_inf, 0.70f);
}

TEST(Infall, TinfIsCappedAtTwinBeforeTheNormalisation) {
  InProcess m;
  Keys keys = with(distinct_keys(), "t_inf", "50.0");
  keys = with(keys, "t_win", "2.0");
  const Captured c = m.read(model(keys));
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(m.par().t_inf, 2.0f);
  EXPECT_FLOAT_EQ(m.par().A_inf, 2.5 / 4.0 / (1.0 - std::exp(-2.0 / 4.0)));
}

// ---- stored types -------------------------------------------------------------------------

TEST(StoredTypes, SwitchesAreTruncatedTowardZero) {
  for (const auto& [text, expected] : std::vector<std::pair<std::string, int>>{
           {"-1.9", -1}, {"1.9", 1}, {"2.0", 2}, {"-0.5", 0}, {"-2", -2}}) {
    InProcess m;
    const Captured c = m.read(model(with(distinct_keys(), "i_sfr_m", text)));
    ASSERT_EQ(c.status, -1) << c.out << c.err;
    EXPECT_EQ(m.par().i_sfr_m, expected) << text;
  }
}

TEST(StoredTypes, IntFlagIsTheValueRoundedHalfAwayFromZero) {
  for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{{"0.4", false},
                                                                                {"0.5", true},
                                                                                {"-0.5", true},
                                                                                {"-0.4", false},
                                                                                {"0", false},
                                                                                {"1", true},
                                                                                {"-3", true}}) {
    InProcess m;
    const Captured c = m.read(model(with(distinct_keys(), "int_flag", text)));
    ASSERT_EQ(c.status, -1) << c.out << c.err;
    EXPECT_EQ(m.par().int_flag, expected) << text;
  }
}

// ---- the ANALY section --------------------------------------------------------------------

TEST(AnalySection, ReadAfterItsTitleLineOverSeveralLinesWhereverItStands) {
  InProcess m;
  // Before MAIN: found after going back to the beginning of the file. The title line holds
  // numbers of its own that must not be read.
  const std::string text =
      "ANALY     the episode\n"
      "9.0 9.0 9.0 9.0\n"
      "1.0, 2.0\n"
      "\n"
      "0.5 0.3 7.0\n"
      "MAIN\n" +
      key_lines(with(distinct_keys(), "i_sfr_t", "1")) + "IMF\n" + imf_section;
  const Captured c = m.read(text);
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(m.par().i_sfr_t, 1);
  EXPECT_EQ(m.par().t_an_beg, 1.0f);
  EXPECT_EQ(m.par().t_an_end, 2.0f);
  EXPECT_EQ(m.par().f_an, 0.5f);
  EXPECT_EQ(m.par().tau_an, 0.3f);
}

TEST(AnalySection, NotNeededWithoutTheAnalyticEpisode) {
  InProcess m;
  const Captured c = m.read(model(with(distinct_keys(), "i_sfr_t", "0.9")));
  ASSERT_EQ(c.status, -1) << c.out << c.err;
  EXPECT_EQ(m.par().i_sfr_t, 0);
}

// ---- section search -----------------------------------------------------------------------

TEST(FindSection, TheFirstWordOfEachLineAndNoRewinding) {
  TempDir dir;
  const std::string path = dir / "s.tvl";
  write_file(path,
             "title MAIN\n"   // not the first word
             "MAINTENANCE\n"  // longer words are not the name
             "main\n"         // case-sensitive
             "\n"
             "  IMF, remark\n"  // leading blanks and a comma
             "x\n"
             "'ANALY' quoted\n"
             "after\n");
  tavolin::run::TextFile file(path);
  EXPECT_TRUE(tavolin::run::find_section(file, "IMF"));
  EXPECT_EQ(file.line_number(), 5);
  EXPECT_TRUE(tavolin::run::find_section(file, "ANALY"));
  EXPECT_EQ(file.line_number(), 7);
  std::string line;
  ASSERT_TRUE(file.next_line(line));
  EXPECT_EQ(line, "after");
  // Only a whole first word, in the same case, is the name.
  tavolin::run::TextFile again(path);
  EXPECT_FALSE(tavolin::run::find_section(again, "MAIN"));
  // Nothing behind the current position is searched again.
  tavolin::run::TextFile once_more(path);
  EXPECT_TRUE(tavolin::run::find_section(once_more, "IMF"));
  EXPECT_FALSE(tavolin::run::find_section(once_more, "IMF"));
}

// ---- failures, by running the program -----------------------------------------------------

struct Failure {
  const char* name;
  std::string model_text;
  std::vector<std::string> overrides;
  std::string out;  // exact standard output
  std::string err;  // exact standard error
};

class ModelFailure : public testing::TestWithParam<Failure> {};

TEST_P(ModelFailure, ExactMessagesAndStatusOne) {
  const Failure& f = GetParam();
  TempDir dir;
  write_data_files(dir);
  write_file(dir / "m.tvl", f.model_text);
  std::vector<std::string> args = {"m"};
  args.insert(args.end(), f.overrides.begin(), f.overrides.end());
  const RunResult r = run_tavolin_in(dir, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, f.out);
  EXPECT_EQ(r.err, f.err);
  EXPECT_FALSE(fs::exists(dir / "m.sf"));
}

const std::string unknown_key = " nrerror: Unknown key in file m.tvl" + std::string(79, ' ') + ": ";
const std::string by_nrerror = "program terminated by nrerror\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ModelFailure,
    testing::Values(
        Failure{"NoMainHeader",
                "Fixture model\nIMF\n" + imf_section,
                {},
                " Key MAIN      not found in file m.tvl\n",
                ""},
        Failure{
            "NoMainHeaderInAnEmptyFile", "", {}, " Key MAIN      not found in file m.tvl\n", ""},
        Failure{"UnknownKeyInTheFile",
                model(with(quick_keys(), "t_final", "1.0")),
                {},
                unknown_key + "t_final   \n",
                by_nrerror},
        Failure{"KeysAreCaseSensitive",
                model(with(without(quick_keys(), "Z_inf"), "Z_INF", "0.02")),
                {},
                unknown_key + "Z_INF     \n",
                by_nrerror},
        Failure{"UnknownKeyOnTheCommandLine",
                model(quick_keys()),
                {"tfin=1"},
                " Forcing tfin to    1.000000    \n" + unknown_key + "tfin      \n",
                by_nrerror},
        Failure{"MissingKeysInKeyOrder",
                model(without(without(quick_keys(), "m_up"), "t_win")),
                {},
                z_inf_given + " FATAL ERROR - missing parameter(s) in file m.tvl:\n"
                              " t_win     \n"
                              " m_up      \n",
                ""},
        Failure{"EveryKeyMissing",
                "MAIN\n",
                {},
                z_inf_primordial +
                    " FATAL ERROR - missing parameter(s) in file m.tvl:\n"
                    " t_fin     \n k_sch     \n t_win     \n i_sfr_m   \n i_sfr_t   \n"
                    " nu_sch    \n tau_inf   \n m_inf     \n t_inf     \n m_up      \n"
                    " int_flag  \n f_win     \n",
                ""},
        Failure{"AnalyticEpisodeWithoutAnaly",
                model(with(quick_keys(), "i_sfr_t", "1")),
                {},
                z_inf_given + " Key ANALY not found in file " + padded84("m.tvl") + "\n",
                ""},
        Failure{"NegativeAnalyticSwitchWithoutAnaly",
                model(with(quick_keys(), "i_sfr_t", "-2.7")),
                {},
                z_inf_given + " Key ANALY not found in file " + padded84("m.tvl") + "\n",
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures of the input/output layer: one line on standard error, status 1.
void expect_report(const RunResult& r, const std::string& start) {
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
  EXPECT_EQ(r.out.find("nrerror"), std::string::npos) << r.out;
}

TEST(InputOutputReports, AMissingModelFileIsNamed) {
  TempDir dir;
  write_data_files(dir);
  const RunResult r = run_tavolin_in(dir, {"nofile"});
  expect_report(r, "tavolin: ");
  EXPECT_NE(r.err.find("nofile.tvl"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(InputOutputReports, AnUnreadableValueNamesFileLineAndText) {
  TempDir dir;
  write_data_files(dir);
  // The model text puts its title on line 1, MAIN on line 2 and i_sfr_t on line 7.
  write_file(dir / "model.tvl", model(with(quick_keys(), "i_sfr_t", "abc")));
  const RunResult r = run_tavolin_in(dir, {"model"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavolin: model.tvl line 7: cannot read a number from \"abc\"\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir / "model.sf"));
}

TEST(InputOutputReports, OtherUnreadableValuesInTheFile) {
  // An empty value field, a malformed number, and a number beyond the 32-bit range.
  for (const std::string value : {"", "1.0.0", "1e40"}) {
    TempDir dir;
    write_data_files(dir);
    write_file(dir / "m.tvl", model(with(quick_keys(), "m_up", value)));
    const RunResult r = run_tavolin_in(dir, {"m"});
    expect_report(r, "tavolin: m.tvl line 12");
    if (!value.empty()) {
      EXPECT_NE(r.err.find(value), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "m.sf"));
  }
}

TEST(InputOutputReports, AnUnreadableOverrideValueIsReportedBeforeItsForcingLine) {
  TempDir dir;
  write_data_files(dir);
  write_file(dir / "m.tvl", model(quick_keys()));
  const RunResult r = run_tavolin_in(dir, {"m", "t_fin=abc"});
  expect_report(r, "tavolin: ");
  EXPECT_NE(r.err.find("\"abc\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("t_fin"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(InputOutputReports, AnAnalySectionThatEndsEarly) {
  for (const std::string analy : {"", "Title only\n", "Title\n1.0 2.0\n0.1\n"}) {
    TempDir dir;
    write_data_files(dir);
    write_file(dir / "m.tvl",
               model(with(quick_keys(), "i_sfr_t", "1"), analy) + (analy.empty() ? "ANALY\n" : ""));
    const RunResult r = run_tavolin_in(dir, {"m"});
    expect_report(r, "tavolin: m.tvl");
    EXPECT_EQ(r.out, z_inf_given);
    EXPECT_FALSE(fs::exists(dir / "m.sf"));
  }
}

// ---- refusal of parameters that leave the model undefined ---------------------------------

// True when `token` stands in `line` as a word of its own.
bool mentions(const std::string& line, const std::string& token) {
  const auto word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
  };
  for (std::size_t p = line.find(token); p != std::string::npos; p = line.find(token, p + 1)) {
    const bool starts =
        p == 0 || !word_char(line[p - 1]) || (token[0] == '-' && line[p - 1] != '-');
    const std::size_t end = p + token.size();
    const bool ends = end == line.size() || !word_char(line[end]);
    if (starts && ends) return true;
  }
  return false;
}

struct Refusal {
  const char* name;
  Keys keys;
  std::string analy;
  std::vector<std::string> overrides;
  std::string key;    // named in the message
  std::string value;  // and its value
};

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, OneLineNamingKeyAndValueStatusOneNoResultsFile) {
  const Refusal& f = GetParam();
  TempDir dir;
  write_data_files(dir);
  write_file(dir / "m.tvl", model(f.keys, f.analy));
  std::vector<std::string> args = {"m"};
  args.insert(args.end(), f.overrides.begin(), f.overrides.end());
  const RunResult r = run_tavolin_in(dir, args);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0].substr(0, 9), "tavolin: ") << lines[0];
  EXPECT_TRUE(mentions(lines[0], f.key)) << lines[0];
  // Not-a-number and infinities may be spelt in either case.
  std::string lower = lines[0];
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(mentions(lower, f.value)) << lines[0];
  EXPECT_EQ(r.out.find("nrerror"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "m.sf"));
}

Keys analytic(const std::string& i_sfr_t) {
  return with(quick_keys(), "i_sfr_t", i_sfr_t);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    testing::Values(
        Refusal{"NanFinalTime", with(quick_keys(), "t_fin", "nan"), "", {}, "t_fin", "nan"},
        Refusal{"InfiniteExponent", with(quick_keys(), "k_sch", "inf"), "", {}, "k_sch", "inf"},
        Refusal{"NanSwitch", with(quick_keys(), "i_sfr_m", "NaN"), "", {}, "i_sfr_m", "nan"},
        Refusal{"NegativeInfiniteMetallicity",
                with(quick_keys(), "Z_inf", "-inf"),
                "",
                {},
                "Z_inf",
                "-inf"},
        Refusal{"InfiniteOverride", quick_keys(), "", {"t_win=inf"}, "t_win", "inf"},
        Refusal{"NanDecayTimeOfTheEpisode",
                analytic("2"),
                "Title\n0.0 1.0 0.1 nan\n",
                {},
                "tau_an",
                "nan"},
        Refusal{"InfiniteStartOfTheEpisode",
                analytic("1"),
                "Title\ninf 1.0 0.1 1.0\n",
                {},
                "t_an_beg",
                "inf"},
        Refusal{"ZeroInfallTime", with(quick_keys(), "tau_inf", "0"), "", {}, "tau_inf", "0"},
        Refusal{"ZeroInfallDuration", with(quick_keys(), "t_inf", "0"), "", {}, "t_inf", "0"},
        Refusal{"NegativeInfallDuration", with(quick_keys(), "t_inf", "-1"), "", {}, "t_inf", "-1"},
        Refusal{"WindAtZeroCapsTheInfall", with(quick_keys(), "t_win", "0"), "", {}, "t_inf", "0"},
        Refusal{"WindBeforeZero", with(quick_keys(), "t_win", "-2"), "", {}, "t_inf", "-2"},
        Refusal{"ExponentialEpisodeWithoutDecayTime",
                analytic("2"),
                "Title\n0.0 1.0 0.1 0\n",
                {},
                "tau_an",
                "0"},
        Refusal{"NegativeExponentialEpisodeWithoutDecayTime",
                analytic("-2"),
                "Title\n0.0 1.0 0.1 0\n",
                {},
                "tau_an",
                "0"},
        Refusal{"ConstantEpisodeOfZeroLength",
                analytic("1"),
                "Title\n1.5 1.5 0.1 1.0\n",
                {},
                "t_an_end",
                "1.5"},
        Refusal{"NegativeConstantEpisodeOfZeroLength",
                analytic("-1"),
                "Title\n1.5 1.5 0.1 1.0\n",
                {},
                "t_an_end",
                "1.5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Values the model can work with, however odd, are not refused.
TEST(NotRefused, FiniteValuesOutsideTheRefusedCases) {
  struct Case {
    const char* name;
    Keys keys;
    std::string analy;
  };
  const Keys base = distinct_keys();
  const std::vector<Case> cases = {
      {"NegativeInfallTime", with(base, "tau_inf", "-1.0"), ""},
      {"NoInfallMass", with(base, "m_inf", "0"), ""},
      {"NoFinalTime", with(base, "t_fin", "0"), ""},
      {"NegativeMetallicity", with(base, "Z_inf", "-0.01"), ""},
      {"ReversedConstantEpisode", with(base, "i_sfr_t", "1"), "Title\n2.0 1.0 0.1 0\n"},
      {"ExponentialEpisodeOfZeroLength", with(base, "i_sfr_t", "2"), "Title\n1.0 1.0 0.1 0.5\n"},
      {"OtherSwitchWithoutDecayTime", with(base, "i_sfr_t", "3"), "Title\n1.0 1.0 0.1 0\n"}};
  for (const Case& c : cases) {
    InProcess m;
    const Captured r = m.read(model(c.keys, c.analy));
    EXPECT_EQ(r.status, -1) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

}  // namespace
