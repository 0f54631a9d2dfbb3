// The model file: the MAIN section in fixed columns, the command-line overrides, the infall
// composition and normalisation, the ANALY section, the section search, the file read once and
// whole, every failure with its exact text and the order in which they are raised, and the
// refusal of parameters that leave the model undefined.
#include "engine/model_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "galaxy/model_state.hpp"
#include "support/helpers.hpp"
#include "support/results.hpp"
#include "text/free_format.hpp"

namespace {

namespace fs = std::filesystem;
namespace engine = tavolin::engine;

using engine::Override;
using tavolin::galaxy::ModelParams;
using tavolin::test::error_of;
using tavolin::test::Lines;
using tavolin::test::lines_of;
using tavolin::test::run_tavolin_in;
using tavolin::test::RunResult;
using tavolin::test::TempDir;
using tavolin::test::write_file;

using Keys = std::vector<std::pair<std::string, std::string>>;

// The title comes first, then the number of segments n, the n + 1 mass bounds and the n slopes.
// With n = 1 that is the two bounds 1 and 100 and the single slope 1.35. The header line is left
// out, because callers put "IMF" in front of it themselves or leave that to model().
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
  // i_sfr_t = 0 switches the analytic episode off, so these keys need no ANALY section. t_inf = 1
  // lies below t_win = 3, so the infall keeps its own end. The key order is that of quick_keys().
  return {{"t_fin", "0.01"}, {"k_sch", "1.5"},  {"t_win", "3.0"},   {"i_sfr_m", "2"},
          {"i_sfr_t", "0"},  {"nu_sch", "0.7"}, {"tau_inf", "4.0"}, {"m_inf", "2.5"},
          {"t_inf", "1.0"},  {"m_up", "9.5"},   {"int_flag", "1"},  {"f_win", "0.25"},
          {"Z_inf", "0.02"}};
}

// The list is taken by value, so the caller's list stays as it was and calls can be nested to
// change several keys.
Keys with(Keys keys, const std::string& key, const std::string& value) {
  // The binding is by reference, since the assignment below has to reach the list itself and not a
  // copy of the pair.
  for (auto& [k, v] : keys) {
    if (k == key) {
      v = value;
      // A key already in the list keeps its place, and with it the line number that the messages
      // quote.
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
  // The text has no MAIN header, so the caller writes it. That allows lines to be put before,
  // between and after the keys.
  std::string s;
  for (const auto& [key, value] : keys) {
    std::string line = key;
    // resize() pads a short key with blanks and would cut one longer than ten characters. The
    // value is then glued on at column 11 whatever its length, so a long value runs on past column
    // 20.
    line.resize(10, ' ');
    s += line + value + "\n";
  }
  return s;
}

// Needed by the test that runs the whole program. The tests that call define_model() directly do
// without the tables of lifetimes and ejecta.
void write_data_files(const TempDir& dir) {
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
}

// Some console lines show the file name in a field of 84 columns, so "m.tvl" is followed by 79
// blanks there. A name of 84 characters or more is left as it is, not cut.
std::string padded84(const std::string& name) {
  std::string s = name;
  if (s.size() < 84) s.resize(84, ' ');
  return s;
}

// The composition line is echoed after the overrides and before the missing keys are reported. An
// expected console without it therefore means that the failure came while MAIN or the overrides
// were being read.
const std::string z_inf_given = " Z_inf in .tvl file sets abundances for infall\n";
const std::string z_inf_primordial =
    " Z_inf not in .tvl file, use primordial abundances for infall\n";

// The echo of the Salpeter section: its title padded to 80 columns after one blank, then the
// segment count in 12 columns and the reals in the free-format form of 15 columns.
const std::string salpeter_echo = " Salpeter" + std::string(72, ' ') +
                                  "\n"
                                  " n_imf:            1\n"
                                  " mb_arr:    1.000000       100.0000    \n"
                                  " x_arr:     1.350000    \n";

// A model read from text as m.tvl and defined with the overrides: the echo lines, and either
// the definition or the error that the reading or the definition raised.
struct Defined {
  // Empty when the model was defined. When it is set, m holds no finished definition, because the
  // assignment in define() was not reached.
  std::optional<tavolin::Error> error;
  // What was echoed up to the end or up to the error. The lines that the error carries itself are
  // not in it; console_of() adds those.
  std::string echo;
  engine::ModelDefinition m;
  // A reference into m, so it must not outlive this object. Use on a temporary is fine within one
  // full expression, as in define(text).par().i_death.
  const ModelParams& par() const { return m.par; }
};

// Reading and defining are run together, so a test sees the first failure of either step through
// the same member.
Defined define(const std::string& text, const std::vector<Override>& overrides = {}) {
  Defined d;
  Lines echo;
  // The error is kept instead of leaving the test, which lets the caller compare both the error
  // and the echo written before it.
  d.error = error_of([&] {
    d.m = engine::define_model(engine::read_model_text("m.tvl", text), overrides, &echo);
  });
  // Taken after the call and outside it, so the lines echoed before an error are kept as well.
  d.echo = echo.text();
  return d;
}

// The console text of a defined model as the program shows it: the echo, then the error's own
// lines.
std::string console_of(const Defined& d) {
  return d.echo + (d.error ? d.error->console() : std::string());
}

// A macro and not a function, because ASSERT_FALSE returns from the function it stands in, and
// that has to be the test body. The streamed operands are evaluated on failure alone, which is
// when error holds a value and may be dereferenced.
#define ASSERT_DEFINED(d) \
  ASSERT_FALSE((d).error.has_value()) << (d).echo << (d).error->console() << (d).error->what()

// ---- a complete model ---------------------------------------------------------------------

TEST(DefineModel, AllThirteenKeysAreStoredInTheirTypes) {
  // With m_inf = 2.5, tau_inf = 4 and t_inf = 1 the infall constant checked below is 0.625 / (1 -
  // exp(-0.25)) = 0.625 / 0.2212, about 2.826.
  const Defined d = define(model(distinct_keys()));
  ASSERT_DEFINED(d);
  // Compared whole, so a surplus line would fail as much as a missing one.
  EXPECT_EQ(d.echo, z_inf_given + salpeter_echo);
  const ModelParams& p = d.par();
  // The literals carry the f suffix because the parameters are 32-bit reals. The double 0.01 is a
  // different number from 0.01f, and an exact comparison with it would fail.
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
  // The file gives the number 1 and the parameter is a bool, so the conversion is tested here
  // along with the storing.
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
  // The IMF is set up: one segment from 1 to 100 Msun, normalised by (1 - 100^-0.35) / 0.35.
  EXPECT_EQ(d.m.imf.n_imf, 1);
  // There is one bound more than there are segments: n_imf = 1 goes with the two bounds 1 and 100.
  EXPECT_EQ(d.m.imf.mb_arr, (std::vector<float>{1.0f, 100.0f}));
  // This is the integral of m^-1.35 from 1 to 100. Since 100^-0.35 is about 0.1995, the value is
  // 0.8005 / 0.35, about 2.287. The tolerance leaves room for 32-bit rounding of the inputs.
  EXPECT_NEAR(d.m.imf_norm, (1.0 - std::pow(100.0, -0.35)) / 0.35, 1e-6);
  // The definition carries its source along, so the file name is still there for later messages.
  EXPECT_EQ(d.m.source.file_name, "m.tvl");
}

// This test goes through the program itself, so it also covers the way from the command line to
// the overrides and the place of the echo in the real output.
TEST(DefineModel, TheRunEchoesTheForcingLinesTheCompositionAndTheImfBeforeAnyRecord) {
  TempDir dir;
  write_data_files(dir);
  write_file(dir / "m.tvl", model(quick_keys()));
  // The model is named without its .tvl, while the file written above is m.tvl. t_fin is given
  // twice on purpose, with another key in between, to show that the overrides are echoed in the
  // order given and not grouped by key.
  const RunResult r = run_tavolin_in(dir, {"m", "t_fin=0.005", "k_sch=1", "t_fin=0.008"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The override that is later overruled has its Forcing line too. The reals take the free-format
  // form: 0.005 is written with an exponent as 0.5000000E-02, while 1 is written plainly.
  const std::string echo =
      " Forcing t_fin to   0.5000000E-02\n"
      " Forcing k_sch to    1.000000    \n"
      " Forcing t_fin to   0.8000000E-02\n" +
      z_inf_given + salpeter_echo;
  EXPECT_EQ(r.out.substr(0, echo.size()), echo);
  // The first record line follows the echo directly, and its number stands right-aligned in the
  // first four columns.
  EXPECT_EQ(r.out.substr(echo.size(), 4), "   1") << r.out;
  // The later override wins: the last record is at t_fin = 0.008.
  const auto records = tavolin::test::parse_results(tavolin::test::read_file(dir / "m.sf")).records;
  // Asserted and not just expected, because back() on an empty vector is undefined.
  ASSERT_FALSE(records.empty());
  // The record times are in years and t_fin is in units of 1e9 years, so 0.008 becomes 8 million
  // years. The tolerance is one year.
  EXPECT_NEAR(records.back().t_yr, 0.008e9, 1.0);

  // The same folder is used again with its data files; the model text alone is replaced.
  write_file(dir / "m.tvl", model(without(quick_keys(), "Z_inf")));
  const RunResult primordial = run_tavolin_in(dir, {"m"});
  ASSERT_EQ(primordial.status, 0) << primordial.out << primordial.err;
  // No overrides are given this time, so the composition line is the first line of the output.
  EXPECT_EQ(lines_of(primordial.out).at(0),
            " Z_inf not in .tvl file, use primordial abundances for infall");
}

TEST(DefineModel, WithoutAnEchoSinkNothingIsShownAndTheModelIsTheSame) {
  const std::string text = model(distinct_keys());
  // The null pointer stands where define() passes its sink. The model must not depend on whether
  // anyone listens.
  const auto quiet = engine::define_model(engine::read_model_text("m.tvl", text), {}, nullptr);
  const Defined echoed = define(text);
  ASSERT_DEFINED(echoed);
  // A_inf, X_inf and imf_norm are derived values, not plain copies of the input, so equality shows
  // that the composition, the normalisation and the IMF set-up all ran without a sink.
  EXPECT_EQ(quiet.par.A_inf, echoed.par().A_inf);
  EXPECT_EQ(quiet.par.X_inf, echoed.par().X_inf);
  EXPECT_EQ(quiet.imf_norm, echoed.m.imf_norm);
}

// ---- the file is read once and whole --------------------------------------------------------

TEST(ReadModelFile, ReadsTheWholeFileOnceAndTheSameAsTheText) {
  TempDir dir;
  const std::string name = dir / "m.tvl";
  // i_sfr_t = 1 makes the ANALY section necessary. With the switch at 0 its values would stay 0
  // and the test could not tell whether the section came from the first reading.
  const std::string text = model(with(distinct_keys(), "i_sfr_t", "1"), "Title\n0.5 2.0 0.1 0.3\n");
  write_file(name, text);
  // Not const, because the source is moved into define_model() below.
  engine::ModelSource source = engine::read_model_file(name);
  // Whatever happens to the file afterwards, the model is what was read: the ANALY and IMF
  // sections as well as MAIN.
  write_file(name, "garbage\n");
  Lines echo;
  // The file holds only garbage by now. Anything looked up on disk at this point would miss its
  // section header and raise an error.
  const engine::ModelDefinition from_file = engine::define_model(std::move(source), {}, &echo);
  const Defined from_text = define(text);
  ASSERT_DEFINED(from_text);
  // The two models are read under different names, but the echo of a model that succeeds holds no
  // file name, so the texts can be compared whole.
  EXPECT_EQ(echo.text(), from_text.echo);
  // The name is kept as it was given, with its folder.
  EXPECT_EQ(from_file.source.file_name, name);
  EXPECT_EQ(from_file.par.t_an_beg, 0.5f);
  EXPECT_EQ(from_file.par.tau_an, 0.3f);
  EXPECT_EQ(from_file.par.A_inf, from_text.par().A_inf);
  EXPECT_EQ(from_file.imf.mb_arr, from_text.m.imf.mb_arr);
  EXPECT_EQ(from_file.imf_norm, from_text.m.imf_norm);
}

TEST(ReadModelFile, AMissingFileIsOneLineNamingIt) {
  TempDir dir;
  const std::string name = dir / "nofile.tvl";
  // The empty text is the console part: a file that cannot be opened is reported on standard error
  // alone. The name appears with the folder, as it was passed in.
  tavolin::test::expect_error([&] { engine::read_model_file(name); }, "",
                              "tavolin: cannot open " + name + ": No such file or directory\n");
}

// ---- the MAIN section ---------------------------------------------------------------------

TEST(MainSection, CommentsIndentedLinesAndTextBeforeTheHeaderAreSkipped) {
  // A key has to begin in column 1 of a line after the header, so the value 99.0 is out because it
  // comes too early and 77.0 because its line begins with a blank. The header may carry a remark,
  // as long as columns 5 to 10 are blank.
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
  const Defined d = define(text);
  ASSERT_DEFINED(d);
  // 0.01 is the value from key_lines(), neither of the two decoys.
  EXPECT_EQ(d.par().t_fin, 0.01f);
}

TEST(MainSection, ValuesAreReadFromColumnsElevenToTwenty) {
  Keys keys = distinct_keys();
  // The field is the ten characters "0.02 Gyr, ", and the number ends at the first blank within
  // it.
  keys = with(keys, "t_fin", "0.02 Gyr, the final time");  // a remark inside the field
  keys = with(keys, "m_inf", "1.23456789012");             // cut after column 20
  // The 1.0 and seven blanks fill the ten columns exactly, so 99.0 begins in column 21.
  keys = with(keys, "k_sch", "1.0       99.0");            // beyond column 20: ignored
  keys = with(keys, "nu_sch", "0.5/");                     // a slash ends the number
  const Defined d = define(model(keys));
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.par().t_fin, 0.02f);
  // The ten characters of the field are "1.23456789". The digits cut off would not change the
  // 32-bit value.
  EXPECT_EQ(d.par().m_inf, 1.23456789f);
  EXPECT_EQ(d.par().k_sch, 1.0f);
  EXPECT_EQ(d.par().nu_sch, 0.5f);
}

TEST(MainSection, AKeyLineIndentedByOneBlankIsACommentAndItsKeyIsMissing) {
  // The text has no IMF section either. The report is still about t_win, because missing keys are
  // raised before the IMF is looked for.
  const Defined d =
      define("MAIN\n" + key_lines(without(distinct_keys(), "t_win")) + " t_win     3.0\n");
  ASSERT_TRUE(d.error.has_value());
  // The console lists the missing keys one to a line, each padded to ten columns. The error stream
  // below puts the same keys on one line without the padding.
  EXPECT_EQ(console_of(d),
            z_inf_given + " FATAL ERROR - missing parameter(s) in file m.tvl:\n t_win     \n");
  EXPECT_EQ(d.error->error_stream(),
            "tavolin: FATAL ERROR - missing parameter(s) in file m.tvl: t_win\n");
}

TEST(MainSection, TheSecondValueOfAKeyWins) {
  // The repeated key stands after the other keys, so t_fin is set to 0.01 first and then to 0.03.
  // A key given twice is no error.
  const Defined d =
      define("MAIN\n" + key_lines(distinct_keys()) + "t_fin     0.03\nIMF\n" + imf_section);
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.par().t_fin, 0.03f);
}

TEST(MainSection, ItEndsAtTheEndOfTheFileOrAtAnySectionHeader) {
  // At the end of the file: MAIN is read whole, and then the IMF is missing.
  const Defined at_end = define("MAIN\n" + key_lines(distinct_keys()));
  // The assertion guards the comparison below: without an error the test ends here with a clear
  // failure.
  ASSERT_TRUE(at_end.error.has_value());
  EXPECT_EQ(console_of(at_end), z_inf_given + " Key IMF not found in file m.tvl\n");
  // A header with a remark after column 10 still ends the section; the keys after it are not
  // read as MAIN keys.
  for (const std::string header :
       {"IMF", "IMF       Salpeter", "ANALY", "MAIN", "ELEMENTS", "YIELDS"}) {
    // m_up is taken out of MAIN and written once more below the header. If the header did not end
    // the section, that line would supply the key and the model would not fail for want of it.
    const Defined d = define("MAIN\n" + key_lines(without(distinct_keys(), "m_up")) + header +
                             "\nm_up      8.0\n");
    ASSERT_TRUE(d.error.has_value()) << header;
    // MAIN and YIELDS behave like the other headers here: a second MAIN ends the first one and
    // does not continue it.
    EXPECT_EQ(console_of(d),
              z_inf_given + " FATAL ERROR - missing parameter(s) in file m.tvl:\n m_up      \n")
        << header;
    EXPECT_EQ(d.error->error_stream(),
              "tavolin: FATAL ERROR - missing parameter(s) in file m.tvl: m_up\n")
        << header;
  }
}

TEST(MainSection, AHeaderWithARemarkBeforeColumnElevenIsAnUnknownKey) {
  const Defined d = define("MAIN\n" + key_lines(distinct_keys()) + "IMF   rem 1.0\n" + imf_section);
  ASSERT_TRUE(d.error.has_value());
  // There is no composition line in front, because the error is raised while the file is being
  // read. The console shows the key with its trailing blank, the error stream without it.
  EXPECT_EQ(console_of(d), " nrerror: Unknown key in file " + padded84("m.tvl") + ": IMF   rem \n");
  EXPECT_EQ(
      d.error->error_stream(),
      "program terminated by nrerror\ntavolin: Unknown key in file m.tvl line 15: IMF   rem\n");
}

TEST(MainSection, TheValueOfAKeyLineIsReadBeforeItsKeyIsLookedUp) {
  // Columns 11-20 of "IMF   remark" hold "rk": the value cannot be read, so the reading ends
  // with the read report before the key is found to be unknown.
  const Defined d = define("MAIN\n" + key_lines(distinct_keys()) + "IMF   remark\n" + imf_section);
  // The counterpart to the test above: there the value is readable and the key is refused, here
  // the value is refused first.
  ASSERT_TRUE(d.error.has_value());
  EXPECT_EQ(console_of(d), "");
  EXPECT_EQ(d.error->error_stream(), "tavolin: m.tvl line 15: cannot read a number from \"rk\"\n");
}

// ---- overrides ----------------------------------------------------------------------------

TEST(Overrides, TheyWinOverTheFileInCommandLineOrder) {
  // The value for t_fin is given twice and the one for m_up has an exponent. 1e2 puts m_up exactly
  // at the top of the IMF, which is still allowed.
  const std::vector<Override> overrides = {{"t_fin", "13"}, {"m_up", "1e2"}, {"t_fin", "0.5"}};
  const Defined d = define(model(distinct_keys()), overrides);
  ASSERT_DEFINED(d);
  // The number is echoed after its conversion, so "13" appears as 13.00000 and "1e2" as 100.0000.
  EXPECT_EQ(d.echo,
            " Forcing t_fin to    13.00000    \n"
            " Forcing m_up to    100.0000    \n"
            " Forcing t_fin to   0.5000000    \n" +
                z_inf_given + salpeter_echo);
  EXPECT_EQ(d.par().t_fin, 0.5f);
  EXPECT_EQ(d.par().m_up, 100.0f);
  // The definition keeps them, in order, for a model made from it with further overrides.
  ASSERT_EQ(d.m.overrides.size(), 3u);
  // Both overrides of t_fin are kept, so m_up stays at index 1. The value is the text as typed,
  // not the number made from it.
  EXPECT_EQ(d.m.overrides[1].name, "m_up");
  EXPECT_EQ(d.m.overrides[1].value, "1e2");
}

TEST(Overrides, ARequiredKeyGivenOnlyOnTheCommandLineIsFound) {
  // This works because the overrides are applied before the check for missing keys. With the two
  // steps the other way round the model would be refused.
  const Defined d = define(model(without(distinct_keys(), "t_win")), {{"t_win", "3.0"}});
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.echo, " Forcing t_win to    3.000000    \n" + z_inf_given + salpeter_echo);
  EXPECT_EQ(d.par().t_win, 3.0f);
}

TEST(Overrides, ZinfOnTheCommandLineSetsTheComposition) {
  // The file has no Z_inf, so the choice between the given and the primordial composition has to
  // be made after the overrides, not while the file is read.
  const Defined d = define(model(without(distinct_keys(), "Z_inf")), {{"Z_inf", "1.23456789e-5"}});
  ASSERT_DEFINED(d);
  // The echo shows seven significant digits, rounded: 1.23456789e-5 becomes 0.1234568E-04. The
  // stored value compared below comes from the full text, not from the echo.
  EXPECT_EQ(d.echo, " Forcing Z_inf to   0.1234568E-04\n" + z_inf_given + salpeter_echo);
  EXPECT_EQ(d.par().Z_inf, 1.23456789e-5f);
}

TEST(Overrides, TheKeyIsTheWholeNameWithoutTrailingBlanks) {
  // The name is compared without its trailing blanks and echoed without them; the unknown key's
  // message shows it padded to 10 columns.
  const Defined blanks = define(model(distinct_keys()), {{"t_fin   ", "0.5"}});
  ASSERT_DEFINED(blanks);
  // The expected Forcing line is 34 characters long with its newline. The rest of the echo is left
  // to other tests.
  EXPECT_EQ(blanks.echo.substr(0, 34), " Forcing t_fin to   0.5000000    \n");
  EXPECT_EQ(blanks.par().t_fin, 0.5f);

  // The first seven letters are a valid key. The name must not be cut to a key or to ten columns,
  // which would turn a typing error into a change of some value. At 13 characters it is longer
  // than the padding and is shown whole.
  const Defined longer = define(model(distinct_keys()), {{"tau_inf_extra", "1"}});
  ASSERT_TRUE(longer.error.has_value());
  EXPECT_EQ(console_of(longer),
            " Forcing tau_inf_extra to    1.000000    \n"
            " nrerror: Unknown key in file " +
                padded84("m.tvl") + ": tau_inf_extra\n");
}

// ---- composition and normalisation of the infall ------------------------------------------

TEST(Infall, WithoutZinfThePrimordialComposition) {
  const Defined d = define(model(without(distinct_keys(), "Z_inf")));
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.echo, z_inf_primordial + salpeter_echo);
  // These values stand in for the missing key. Z_inf is thus the one key of the thirteen that may
  // be left out.
  EXPECT_EQ(d.par().X_inf, 0.77f);
  EXPECT_EQ(d.par().Y_inf, 0.23f);
  EXPECT_EQ(d.par().Z_inf, 1.0e-7f);
}

TEST(Infall, ZinfSetsHeliumAndHydrogenIn32BitArithmetic) {
  const Defined d = define(model(with(distinct_keys(), "Z_inf", "0.02")));
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.echo, z_inf_given + salpeter_echo);
  // The variables are floats and the literals have the f suffix, so the sums are rounded step by
  // step as 32-bit numbers. The order of the terms matters as well: rearranging them, here or in
  // the model, can change the last bit and fail the exact comparisons.
  const float z = 0.02f;
  const float y = 0.23f + 2.5f * (z - 1.0e-7f);
  const float x = 1.0f - y - z;
  // By hand, 0.23 + 2.5 * (0.02 - 0.0000001) = 0.27999975, which leaves 0.70000025 for hydrogen.
  EXPECT_EQ(d.par().Y_inf, y);
  EXPECT_EQ(d.par().X_inf, x);
  // Close to, but not exactly, 0.28 and 0.70.
  EXPECT_NEAR(d.par().Y_inf, 0.28, 1e-6);
  EXPECT_NEAR(d.par().X_inf, 0.70, 1e-6);
  // These two comparisons show that the small offset of 1e-7 in the formula is really applied, and
  // that round numbers are not stored in its place.
  EXPECT_NE(d.par().Y_inf, 0.28f);
  EXPECT_NE(d.par().X_inf, 0.70f);
}

TEST(Infall, TinfIsCappedAtTwinBeforeTheNormalisation) {
  // t_inf = 50 is far above t_win = 2, so the cap acts and the stored t_inf is the time of the
  // wind.
  Keys keys = with(distinct_keys(), "t_inf", "50.0");
  keys = with(keys, "t_win", "2.0");
  const Defined d = define(model(keys));
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.par().t_inf, 2.0f);
  // With the capped time A_inf is 0.625 / (1 - exp(-0.5)), about 1.588. Normalised with the 50 of
  // the file it would be about 0.625, and less than m_inf would have fallen in by the time the
  // infall is cut off.
  EXPECT_FLOAT_EQ(d.par().A_inf, 2.5 / 4.0 / (1.0 - std::exp(-2.0 / 4.0)));
}

// ---- stored types -------------------------------------------------------------------------

TEST(StoredTypes, SwitchesAreTruncatedTowardZero) {
  // Rounding to the nearest would give -2 and 2 for the first two texts, and rounding down would
  // give -2 and -1 for -1.9 and -0.5. Only cutting off the fraction fits the whole list.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, int>>{
           {"-1.9", -1}, {"1.9", 1}, {"2.0", 2}, {"-0.5", 0}, {"-2", -2}}) {
    const Defined d = define(model(with(distinct_keys(), "i_sfr_m", text)));
    ASSERT_DEFINED(d);
    EXPECT_EQ(d.par().i_sfr_m, expected) << text;
  }
}

TEST(StoredTypes, IntFlagIsTheValueRoundedHalfAwayFromZero) {
  // This rule differs from the one for the switches: 0.5 becomes 1 and so true, where truncation
  // would give 0. After rounding, any value other than zero counts as true, including a negative
  // one.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{{"0.4", false},
                                                                                {"0.5", true},
                                                                                {"-0.5", true},
                                                                                {"-0.4", false},
                                                                                {"0", false},
                                                                                {"1", true},
                                                                                {"-3", true}}) {
    const Defined d = define(model(with(distinct_keys(), "int_flag", text)));
    ASSERT_DEFINED(d);
    EXPECT_EQ(d.par().int_flag, expected) << text;
  }
}

// ---- the ANALY section --------------------------------------------------------------------

TEST(AnalySection, ReadAfterItsTitleLineOverSeveralLinesWhereverItStands) {
  // Before MAIN: found from the beginning of the file. The title line holds numbers of its own
  // that must not be read.
  const std::string text =
      "ANALY     the episode\n"
      "9.0 9.0 9.0 9.0\n"
      "1.0, 2.0\n"
      "\n"
      "0.5 0.3 7.0\n"
      "MAIN\n" +
      key_lines(with(distinct_keys(), "i_sfr_t", "1")) + "IMF\n" + imf_section;
  // The four values are spread over two lines with a blank line between them, and a comma
  // separates like a blank. Reading stops after the fourth number, so the 7.0 at the end of the
  // line is left alone.
  const Defined d = define(text);
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.par().i_sfr_t, 1);
  EXPECT_EQ(d.par().t_an_beg, 1.0f);
  EXPECT_EQ(d.par().t_an_end, 2.0f);
  EXPECT_EQ(d.par().f_an, 0.5f);
  EXPECT_EQ(d.par().tau_an, 0.3f);
}

TEST(AnalySection, NotNeededWithoutTheAnalyticEpisode) {
  // 0.9 is truncated to 0, so the episode counts as switched off and the text needs no ANALY
  // section. The decision rests on the stored switch, not on the number as written.
  const Defined d = define(model(with(distinct_keys(), "i_sfr_t", "0.9")));
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.par().i_sfr_t, 0);
}

TEST(AnalySection, AFailedReadingDoesNotMatterWithoutTheAnalyticEpisode) {
  // The first text ends before its values, the second has a word where the second value belongs.
  // With the switch on, both are errors in the tables below.
  for (const std::string analy : {"Title only\n", "Title\n1.0 soon 0.1 0.3\n"}) {
    const Defined d = define(model(distinct_keys(), analy));
    ASSERT_DEFINED(d);
    // In the second text the first number, 1.0, is readable. It must not be left behind as a
    // half-read episode.
    EXPECT_EQ(d.par().t_an_beg, 0.0f) << analy;
    EXPECT_EQ(d.echo, z_inf_given + salpeter_echo);
  }
}

// ---- section search -----------------------------------------------------------------------

TEST(FindSection, TheFirstWordOfEachLineAndNoRewinding) {
  const std::string text =
      "title MAIN\n"   // not the first word
      "MAINTENANCE\n"  // longer words are not the name
      "main\n"         // case-sensitive
      "\n"
      "  IMF, remark\n"  // leading blanks and a comma
      "x\n"
      "'ANALY' quoted\n"
      "after\n";
  // The object keeps its position between the calls, and the checks below depend on that: each
  // search goes on from where the last one stopped.
  tavolin::text::TextFile file("s.tvl", text);
  EXPECT_TRUE(engine::find_section(file, "IMF"));
  // The line number is that of the header just found. The three near misses above it and the empty
  // line have been passed over.
  EXPECT_EQ(file.line_number(), 5);
  // Quotes around the word do not belong to it, so 'ANALY' is the name ANALY.
  EXPECT_TRUE(engine::find_section(file, "ANALY"));
  EXPECT_EQ(file.line_number(), 7);
  std::string line;
  // The next read gives the line after the header, which is how a section's content is reached
  // once its header has been found.
  ASSERT_TRUE(file.next_line(line));
  EXPECT_EQ(line, "after");
  // Only a whole first word, in the same case, is the name.
  tavolin::text::TextFile again("s.tvl", text);
  EXPECT_FALSE(engine::find_section(again, "MAIN"));
  // Nothing behind the current position is searched again.
  tavolin::text::TextFile once_more("s.tvl", text);
  EXPECT_TRUE(engine::find_section(once_more, "IMF"));
  // The second search runs over the lines below the header, finds no other IMF and reaches the end
  // of the text.
  EXPECT_FALSE(engine::find_section(once_more, "IMF"));
}

// ---- failures -------------------------------------------------------------------------------

// A model that cannot be defined: the console the program shows for it (the echo, then the
// error's own lines) and its text on standard error, both exact.
struct Failure {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters and digits.
  const char* name;
  std::string model_text;
  std::vector<Override> overrides;
  // What console_of() gives: the lines echoed before the failure and then those of the error
  // itself. Empty when the failure comes before any echo.
  std::string out;
  std::string err;
};

// An empty fixture; it only ties the type of the parameter to the tests and to the table below.
class ModelFailure : public testing::TestWithParam<Failure> {};

TEST_P(ModelFailure, ExactConsoleAndErrorText) {
  const Failure& f = GetParam();
  const Defined d = define(f.model_text, f.overrides);
  ASSERT_TRUE(d.error.has_value()) << d.echo;
  EXPECT_EQ(console_of(d), f.out);
  EXPECT_EQ(d.error->error_stream(), f.err);
  // The status is the same for every case of the table, whatever kind of failure it is.
  EXPECT_EQ(d.error->status(), 1);
}

// The console text up to the key. The key follows it padded to ten columns.
const std::string unknown_key = " nrerror: Unknown key in file " + padded84("m.tvl") + ": ";
// An unknown key gives two lines on the error stream, and this is the first of them. The other
// failures in the table give one line.
const std::string by_nrerror = "program terminated by nrerror\n";
const std::string missing_in_m = " FATAL ERROR - missing parameter(s) in file m.tvl:\n";
// The same text serves for a section with no values and for one with three of the four: the
// message names the four values together and not the one that is missing.
const std::string analy_ends =
    "tavolin: m.tvl: the file ends before the four ANALY values "
    "(t_an_beg, t_an_end, f_an, tau_an) are read\n";

Keys analytic(const std::string& i_sfr_t) {
  return with(quick_keys(), "i_sfr_t", i_sfr_t);
}

// The model with its IMF section replaced (header included).
std::string with_imf(const Keys& keys, const std::string& imf, const std::string& analy = "") {
  std::string s = "Fixture model\nMAIN\n" + key_lines(keys) + imf;
  if (!analy.empty()) s += "ANALY\n" + analy;
  return s;
}

// The cases on the order of failures put several faults into one model and expect the report of
// the earliest. In AnalyBeforeTheChecksAndTheImf, k_sch is nan, ANALY has an unreadable word and
// the IMF stops after its title; ANALY is the one named. ChecksBeforeTheImf has the same k_sch and
// IMF without the episode, and there nan is named. A change to the sequence of steps in
// define_model() shows up in these cases first.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelFailure,
    testing::Values(
        Failure{"NoMainHeader",
                "Fixture model\nIMF\n" + imf_section,
                {},
                " Key MAIN      not found in file m.tvl\n",
                "tavolin: Key MAIN not found in file m.tvl\n"},
        Failure{"NoMainHeaderInAnEmptyText",
                "",
                {},
                " Key MAIN      not found in file m.tvl\n",
                "tavolin: Key MAIN not found in file m.tvl\n"},
        Failure{"UnknownKeyInTheFile",
                model(with(quick_keys(), "t_final", "1.0")),
                {},
                unknown_key + "t_final   \n",
                by_nrerror + "tavolin: Unknown key in file m.tvl line 16: t_final (did you mean "
                             "t_fin?)\n"},
        Failure{"KeysAreCaseSensitive",
                model(with(without(quick_keys(), "Z_inf"), "Z_INF", "0.02")),
                {},
                unknown_key + "Z_INF     \n",
                by_nrerror + "tavolin: Unknown key in file m.tvl line 15: Z_INF (did you mean "
                             "Z_inf?)\n"},
        Failure{"UnknownKeyOnTheCommandLine",
                model(quick_keys()),
                {{"tfin", "1"}},
                " Forcing tfin to    1.000000    \n" + unknown_key + "tfin      \n",
                by_nrerror + "tavolin: Unknown key on the command line: tfin=1 (did you mean "
                             "t_fin?)\n"},
        Failure{"MissingKeysInKeyOrder",
                model(without(without(quick_keys(), "m_up"), "t_win")),
                {},
                z_inf_given + missing_in_m + " t_win     \n m_up      \n",
                "tavolin: FATAL ERROR - missing parameter(s) in file m.tvl: t_win, m_up\n"},
        Failure{"EveryKeyMissing",
                "MAIN\n",
                {},
                z_inf_primordial + missing_in_m +
                    " t_fin     \n k_sch     \n t_win     \n i_sfr_m   \n i_sfr_t   \n"
                    " nu_sch    \n tau_inf   \n m_inf     \n t_inf     \n m_up      \n"
                    " int_flag  \n f_win     \n",
                "tavolin: FATAL ERROR - missing parameter(s) in file m.tvl: t_fin, k_sch, t_win, "
                "i_sfr_m, i_sfr_t, nu_sch, tau_inf, m_inf, t_inf, m_up, int_flag, f_win\n"},
        Failure{"AnalyticEpisodeWithoutAnaly",
                model(analytic("1")),
                {},
                z_inf_given + " Key ANALY not found in file " + padded84("m.tvl") + "\n",
                "tavolin: Key ANALY not found in file m.tvl\n"},
        Failure{"NegativeAnalyticSwitchWithoutAnaly",
                model(analytic("-2.7")),
                {},
                z_inf_given + " Key ANALY not found in file " + padded84("m.tvl") + "\n",
                "tavolin: Key ANALY not found in file m.tvl\n"},
        Failure{"ImfSectionMissing",
                "Fixture model\nMAIN\n" + key_lines(quick_keys()),
                {},
                z_inf_given + " Key IMF not found in file m.tvl\n",
                "tavolin: Key IMF not found in file m.tvl\n"},
        // Unreadable values: one line naming file, line and text.
        Failure{"UnreadableValue",
                model(with(quick_keys(), "i_sfr_t", "abc")),
                {},
                "",
                "tavolin: m.tvl line 7: cannot read a number from \"abc\"\n"},
        Failure{"EmptyValue",
                model(with(quick_keys(), "m_up", "")),
                {},
                "",
                "tavolin: m.tvl line 12: no number in \"\"\n"},
        Failure{"MalformedValue",
                model(with(quick_keys(), "m_up", "1.0.0")),
                {},
                "",
                "tavolin: m.tvl line 12: cannot read a number from \"1.0.0\"\n"},
        Failure{"ValueBeyondA32BitReal",
                model(with(quick_keys(), "m_up", "1e40")),
                {},
                "",
                "tavolin: m.tvl line 12: \"1e40\" is out of range for a 32-bit real\n"},
        // An unreadable override is reported before its Forcing line.
        Failure{"UnreadableOverride",
                model(quick_keys()),
                {{"t_fin", "abc"}},
                "",
                "tavolin: override t_fin=abc: cannot read a number from \"abc\"\n"},
        // ANALY sections that end early; the IMF is not reached.
        Failure{"AnalyEndsBeforeItsTitle",
                model(analytic("1")) + "ANALY\n",
                {},
                z_inf_given,
                "tavolin: m.tvl: the file ends before the title line of the ANALY section\n"},
        Failure{
            "AnalyTitleOnly", model(analytic("1"), "Title only\n"), {}, z_inf_given, analy_ends},
        Failure{"AnalyEndsInsideItsValues",
                model(analytic("1"), "Title\n1.0 2.0\n0.1\n"),
                {},
                z_inf_given,
                analy_ends},
        // The order of the failures: MAIN, the overrides, the missing keys, ANALY, the checks of
        // the values, the IMF.
        Failure{
            "MainBeforeABrokenAnalyAndImf",
            with_imf(with(analytic("1"), "k_sch", "abc"), "IMF\nSalpeter\n", "Title\n1.0 soon\n"),
            {},
            "",
            "tavolin: m.tvl line 4: cannot read a number from \"abc\"\n"},
        Failure{"OverrideBeforeMissingKeys",
                model(without(quick_keys(), "t_win")),
                {{"t_win", "x"}},
                "",
                "tavolin: override t_win=x: cannot read a number from \"x\"\n"},
        Failure{"MissingKeysBeforeABrokenAnalyAndImf",
                with_imf(without(analytic("1"), "m_up"), "IMF\nSalpeter\n", "Title\n1.0 soon\n"),
                {},
                z_inf_given + missing_in_m + " m_up      \n",
                "tavolin: FATAL ERROR - missing parameter(s) in file m.tvl: m_up\n"},
        Failure{"AnalyBeforeTheChecksAndTheImf",
                with_imf(with(analytic("1"), "k_sch", "nan"), "IMF\nSalpeter\n",
                         "Title\n1.0 soon 0.1 0.3\n"),
                {},
                z_inf_given,
                "tavolin: m.tvl line 20: cannot read a number from \"soon\"\n"},
        Failure{"ChecksBeforeTheImf",
                with_imf(with(quick_keys(), "k_sch", "nan"), "IMF\nSalpeter\n"),
                {},
                z_inf_given,
                "tavolin: m.tvl line 4: k_sch = nan: not a finite number\n"},
        // The IMF comes last, after the echo of what of it was read.
        Failure{"ImfEndsInsideItsSlopes",
                with_imf(quick_keys(), "IMF\nKroupa\n2\n0.1 0.5 100.0\n0.3\n"),
                {},
                z_inf_given + " Kroupa" + std::string(74, ' ') +
                    "\n"
                    " n_imf:            2\n"
                    " mb_arr:   0.1000000      0.5000000       100.0000    \n",
                "tavolin: m.tvl: the file ends before the 2 IMF slopes are read\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- refusal of parameters the model cannot mean anything with -----------------------------

struct Refusal {
  // Used as the last part of the test's name, under the same conditions as in Failure.
  const char* name;
  Keys keys;
  // What follows the ANALY header, beginning with the title line. Empty means no section at all.
  std::string analy;
  std::vector<Override> overrides;
  std::string message;  // the whole message: where the value came from, then what is allowed
};

class Refused : public testing::TestWithParam<Refusal> {};

// The numbers in these models can be read; it is their meaning that is refused. So MAIN, the
// overrides and, where needed, ANALY have been read without error before the check speaks.
TEST_P(Refused, OneLineNamingWhereTheValueCameFrom) {
  const Refusal& f = GetParam();
  const Defined d = define(model(f.keys, f.analy), f.overrides);
  ASSERT_TRUE(d.error.has_value()) << d.echo;
  // A refusal adds nothing to the console. This looks at the error's own lines, without the echo.
  EXPECT_EQ(d.error->console(), "");
  EXPECT_EQ(d.error->error_stream(), "tavolin: " + f.message + "\n");
  EXPECT_EQ(d.error->what(), f.message);
  // Refused after the composition line and before the IMF is set up.
  EXPECT_EQ(d.echo.substr(d.echo.size() - z_inf_given.size()), z_inf_given);
}

const std::string not_finite = ": not a finite number";
const std::string no_infall = ": the infall must last a positive time";

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    testing::Values(
        Refusal{"NanFinalTime",
                with(quick_keys(), "t_fin", "nan"),
                "",
                {},
                "m.tvl line 3: t_fin = nan" + not_finite},
        Refusal{"InfiniteExponent",
                with(quick_keys(), "k_sch", "inf"),
                "",
                {},
                "m.tvl line 4: k_sch = inf" + not_finite},
        Refusal{"NanSwitch",
                with(quick_keys(), "i_sfr_m", "NaN"),
                "",
                {},
                "m.tvl line 6: i_sfr_m = nan" + not_finite},
        Refusal{"NegativeInfiniteMetallicity",
                with(quick_keys(), "Z_inf", "-inf"),
                "",
                {},
                "m.tvl line 15: Z_inf = -inf" + not_finite},
        // The override names itself as it was given; the last one of a key is the one named.
        Refusal{"InfiniteOverride",
                quick_keys(),
                "",
                {{"t_win", "1"}, {"t_win", "inf"}},
                "override t_win=inf" + not_finite},
        Refusal{"NanDecayTimeOfTheEpisode",
                analytic("2"),
                "Title\n0.0 1.0\n0.1 nan\n",
                {},
                "m.tvl line 24: tau_an = nan" + not_finite},
        Refusal{"InfiniteStartOfTheEpisode",
                analytic("1"),
                "Title\ninf 1.0 0.1 1.0\n",
                {},
                "m.tvl line 23: t_an_beg = inf" + not_finite},
        Refusal{"ZeroInfallTime",
                with(quick_keys(), "tau_inf", "0"),
                "",
                {},
                "m.tvl line 9: tau_inf = 0: the e-folding time of the infall must not be zero"},
        Refusal{"ZeroInfallDuration",
                with(quick_keys(), "t_inf", "0"),
                "",
                {},
                "m.tvl line 11: t_inf = 0" + no_infall},
        Refusal{"NegativeInfallDuration",
                with(quick_keys(), "t_inf", "-1"),
                "",
                {},
                "m.tvl line 11: t_inf = -1" + no_infall},
        // Capped at the wind, the infall ends at t_win: the wind is named.
        Refusal{"WindAtZeroCapsTheInfall",
                with(quick_keys(), "t_win", "0"),
                "",
                {},
                "m.tvl line 5: t_win = 0: the infall, cut off at the wind (t_inf = 50 is capped at "
                "t_win), must last a positive time"},
        Refusal{"WindBeforeZeroOnTheCommandLine",
                quick_keys(),
                "",
                {{"t_win", "-2"}},
                "override t_win=-2: the infall, cut off at the wind (t_inf = 50 is capped at "
                "t_win), must last a positive time"},
        Refusal{"ExponentialEpisodeWithoutDecayTime",
                analytic("2"),
                "Title\n0.0 1.0 0.1 0\n",
                {},
                "m.tvl line 23: tau_an = 0: the exponential episode (i_sfr_t = 2) needs a decay "
                "time that is not zero"},
        Refusal{"NegativeExponentialEpisodeWithoutDecayTime",
                analytic("-2"),
                "Title\n0.0 1.0 0.1 0\n",
                {},
                "m.tvl line 23: tau_an = 0: the exponential episode (i_sfr_t = -2) needs a decay "
                "time that is not zero"},
        Refusal{"ConstantEpisodeOfZeroLength",
                analytic("1"),
                "Title\n1.5 1.5 0.1 1.0\n",
                {},
                "m.tvl line 23: t_an_end = 1.5: the constant episode (i_sfr_t = 1) needs a length "
                "that is not zero, but it ends where it begins"},
        Refusal{"NegativeConstantEpisodeOfZeroLength",
                analytic("-1"),
                "Title\n1.5 1.5 0.1 1.0\n",
                {},
                "m.tvl line 23: t_an_end = 1.5: the constant episode (i_sfr_t = -1) needs a length "
                "that is not zero, but it ends where it begins"},
        // Formerly accepted: an episode that never happens, a switch the law has no meaning for
        // (it stopped the run only once the episode was reached).
        Refusal{"ReversedConstantEpisode",
                analytic("1"),
                "Title\n2.0 1.0 0.1 0\n",
                {},
                "m.tvl line 23: t_an_end = 1: the episode must not end before it begins "
                "(t_an_beg = 2)"},
        Refusal{"OtherEpisodeSwitch",
                analytic("-3"),
                "Title\n1.0 2.0 0.1 0.5\n",
                {},
                "m.tvl line 7: i_sfr_t = -3: the switch of the analytic episode must be -2, -1, 0, "
                "1 or 2"},
        // The switches are stored truncated toward zero; the value is shown as it was given.
        Refusal{"SchmidtSwitchTruncatedOutOfRange",
                with(quick_keys(), "i_sfr_m", "-3.5"),
                "",
                {},
                "m.tvl line 6: i_sfr_m = -3.5: the switch of the Schmidt law must be -2, -1, 0, 1 "
                "or 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedValue, TheLowestSupernovaMassIsCheckedAgainstTheImfAfterItsEcho) {
  // The bound is the top of the IMF, 100 here, so this check has to wait until the IMF has been
  // read. It is the one refusal that comes after the echo of that section.
  const Defined d = define(model(with(quick_keys(), "m_up", "100.5")));
  ASSERT_TRUE(d.error.has_value());
  EXPECT_EQ(d.echo, z_inf_given + salpeter_echo);
  EXPECT_EQ(std::string(d.error->what()),
            "m.tvl line 12: m_up = 100.5: the lowest mass of supernova progenitors must lie above "
            "0 and at most at the top of the IMF, 100 Msun");
}

TEST(RefusedValue, AValueGivenInCodeIsNamedByTheModelAndKey) {
  // Kept in a variable of its own so that it can be altered between the reading and the
  // definition.
  engine::ModelSource source = engine::read_model_text("m.tvl", model(quick_keys()));
  source.lines = {};  // as the model built in code has it: no line of a file
  // The values are held in key order counted from 0, so index 5 is nu_sch. Setting it here also
  // shows that the checks look at the values and not at the text of the file.
  source.values[5] = -1.0f;
  const auto e = error_of([&] { engine::define_model(source, {}, nullptr); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(std::string(e->what()),
            "m.tvl: nu_sch = -1: the efficiency of the Schmidt law must be 0 or more");
}

// Where each value came from, for the messages of the run as well.
TEST(Origins, TheLineOfTheFileOrTheOverrideThatGaveTheValue) {
  const Defined d = define(model(analytic("2"), "Title\n0.0 1.0\n0.1 0.5\n"),
                           {{"t_fin", "1e2"}, {"nu_sch", "3"}, {"t_fin", "0.5"}});
  ASSERT_DEFINED(d);
  // The later override replaces the origin as well as the value, and a message about t_fin will
  // name the one in force. The index is the position of the key in the key order.
  EXPECT_EQ(d.m.origin[0], "override t_fin=0.5");
  // A value from the file is shown as a number in its shortest form, so the "1.0" of the file
  // becomes 1.
  EXPECT_EQ(d.m.origin[1], "m.tvl line 4: k_sch = 1");
  EXPECT_EQ(d.m.origin[5], "override nu_sch=3");
  EXPECT_EQ(d.m.origin[12], "m.tvl line 15: Z_inf = 0.02");
  // The four episode values are counted from 0 in the order t_an_beg, t_an_end, f_an, tau_an.
  EXPECT_EQ(d.m.analy_origin[1], "m.tvl line 23: t_an_end = 1");
  EXPECT_EQ(d.m.analy_origin[3], "m.tvl line 24: tau_an = 0.5");
}

// Values the model can work with, however odd, are not refused.
TEST(NotRefused, ValuesTheModelGivesAMeaningTo) {
  struct Case {
    const char* name;
    Keys keys;
    std::string analy;
  };
  const Keys base = distinct_keys();
  // Many of these sit exactly on a limit. At Z_inf = 0.22 helium is about 0.78, and hydrogen is
  // left with practically nothing, about 2.5e-7. m_up = 100 is the top of the IMF. -2.9 is
  // truncated to -2, the lowest switch. With tau_inf = -1, m_inf = 2.5 and t_inf = 1 the
  // normalisation gives 2.5 / -1 / (1 - e), about 1.45, a positive rate that grows with time.
  // Tightening a check in define_model() should be weighed against this list.
  const std::vector<Case> cases = {
      {"InfallGrowingWithTime", with(base, "tau_inf", "-1.0"), ""},
      {"NoFinalTime", with(base, "t_fin", "0"), ""},
      {"FinalTimeBetweenMinusDtAndZero", with(base, "t_fin", "-0.001"), ""},
      {"NoSchmidtEfficiency", with(base, "nu_sch", "0"), ""},
      {"SchmidtExponentZero", with(base, "k_sch", "0"), ""},
      {"NegativeExponentOfASchmidtLawSwitchedOff", with(with(base, "i_sfr_m", "0"), "k_sch", "-1"),
       ""},
      {"SwitchTruncatedIntoRange", with(base, "i_sfr_m", "-2.9"), ""},
      {"AnyIntFlag", with(base, "int_flag", "-3"), ""},
      {"NoEjectaKeptAfterTheWind", with(base, "f_win", "0"), ""},
      {"AllEjectaKeptAfterTheWind", with(base, "f_win", "1"), ""},
      {"TinyInfallMetallicity", with(base, "Z_inf", "1e-30"), ""},
      {"InfallMetallicityAtItsTop", with(base, "Z_inf", "0.22"), ""},
      {"SupernovaMassAtTheTopOfTheImf", with(base, "m_up", "100"), ""},
      {"SupernovaMassBelowTheImf", with(base, "m_up", "0.5"), ""},
      {"WindAtTheStart", with(with(base, "t_win", "1e-6"), "t_inf", "1"), ""},
      {"EpisodeFormingNothing", with(base, "i_sfr_t", "1"), "Title\n1.0 2.0 0 0\n"},
      {"EpisodeBeforeTheStart", with(base, "i_sfr_t", "-2"), "Title\n-1.0 2.0 0.5 0.1\n"},
      {"EpisodeOfAllTheGasAndMore", with(base, "i_sfr_t", "1"), "Title\n1.0 1.001 100 0\n"},
      {"UnusedDecayTimeOfAConstantEpisode", with(base, "i_sfr_t", "1"), "Title\n1.0 2.0 0.1 0\n"},
  };
  for (const Case& c : cases) {
    const Defined d = define(model(c.keys, c.analy));
    // Expected and not asserted, so a failing case does not hide the ones after it. The name is
    // printed because the loop has no test name per case.
    EXPECT_FALSE(d.error.has_value())
        << c.name << "\n"
        << d.echo << (d.error ? d.error->console() + d.error->error_stream() : "");
  }
}

// ---- text that reads as something else ----------------------------------------------------

TEST(MainColumns, ALineWhoseFirstWordIsNoKeyIsReadAndThenRefusedAsUnknown) {
  // Before column 11 only a key's own value is taken for misplaced: any other line keeps its
  // reading (the value of columns 11-20, then the key search).
  const Defined d =
      define("MAIN\n" + key_lines(quick_keys()) + "t_foo    1.0\n" + "IMF\n" + imf_section);
  // The value begins one column too early: the key field holds "t_foo    1" and the value field
  // ".0". That reads as a number, so the line fails at the key lookup, and the message shows the
  // stray digit as part of the key.
  ASSERT_TRUE(d.error.has_value());
  EXPECT_EQ(d.error->console(), unknown_key + "t_foo    1\n");
}

TEST(MainColumns, ANumberThatRunsOnPastColumn20AndMeansTheSameIsAccepted) {
  // Cut after column 20, 1.23456789012 and 1.23456789 are one 32-bit number; 13.0000000000 and
  // 13.0000000 too.
  Keys keys = with(quick_keys(), "m_inf", "1.23456789012");
  // The field holds "100.000000" and three more zeros run on behind it. Cut or whole, the number
  // is 100.
  keys = with(keys, "t_win", "100.000000000");
  const Defined d = define(model(keys));
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.par().m_inf, 1.23456789f);
  EXPECT_EQ(d.par().t_win, 100.0f);
  // Text glued after column 20 is no number: the value in the columns stands.
  const Defined remark = define(model(with(quick_keys(), "t_fin", "0.01000000Gyr")));
  ASSERT_DEFINED(remark);
  EXPECT_EQ(remark.par().t_fin, 0.01f);
}

TEST(MainColumns, TabsAfterColumn20AndRemarksAfterABlankStayAllowed) {
  // The value and its blanks fill the field, and the tab is the first character after it.
  const Defined d = define(model(with(quick_keys(), "t_fin", "0.01      \tfinal time, Gyr")));
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.par().t_fin, 0.01f);
}

TEST(MainColumns, CommasSeparateNumbersInTheAnalyAndImfSections) {
  // With the episode switched on, the ANALY line "1,2,0.1,3" has to give four numbers, and the IMF
  // line three bounds for its two segments. If a comma ended a number for good, both sections
  // would come out too short.
  const Defined d = define(
      with_imf(analytic("1"), "IMF\nKroupa\n2\n0.1,0.5,100.0\n0.3,1.3\n", "Title\n1,2,0.1,3\n"));
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.par().t_an_beg, 1.0f);
  EXPECT_EQ(d.par().t_an_end, 2.0f);
  EXPECT_EQ(d.m.imf.mb_arr, (std::vector<float>{0.1f, 0.5f, 100.0f}));
}

TEST(MainColumns, AByteOrderMarkBeforeMainIsNoPartOfTheFile) {
  // The escape for the last byte ends before the M, because M is no hexadecimal digit. A header
  // beginning with a letter from A to F would be swallowed by the escape and would need a split
  // literal.
  const Defined d = define("\xEF\xBB\xBFMAIN\n" + key_lines(quick_keys()) + "IMF\n" + imf_section);
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.par().t_fin, 0.01f);
}

TEST(OverrideValues, OneNumberWithBlanksAroundItAndNothingElse) {
  // Blanks on either side do no harm, and that is the one liberty an override has. Text after the
  // number, a slash or a remark, is accepted in the columns of the file but refused here.
  const Defined blanks = define(model(quick_keys()), {{"t_fin", " 0.5 "}});
  ASSERT_DEFINED(blanks);
  EXPECT_EQ(blanks.par().t_fin, 0.5f);
  const struct {
    const char* value;
    const char* message;
  } refused[] = {
      {"5,", "override t_fin=5,: the value must be one number, not \"5,\""},
      {"5/", "override t_fin=5/: the value must be one number, not \"5/\""},
      {"1e3 Gyr", "override t_fin=1e3 Gyr: the value must be one number, not \"1e3 Gyr\""},
      {"-1,5", "override t_fin=-1,5: \"-1,5\" looks like a decimal comma; write -1.5"},
      {"1.5,2",
       "override t_fin=1.5,2: \"1.5,2\" looks like a decimal comma; write one number, "
       "with a decimal point"},
  };
  // The first three values hold one number followed by something else. In "-1,5" the comma can be
  // turned into a point, so the message offers -1.5; "1.5,2" already has a point, so the message
  // asks for one number without proposing any.
  for (const auto& c : refused) {
    const Defined d = define(model(quick_keys()), {{"t_fin", c.value}});
    ASSERT_TRUE(d.error.has_value()) << c.value;
    // The whole text is compared, including the quoted value, which has to appear exactly as it
    // was typed.
    EXPECT_EQ(std::string(d.error->what()), c.message);
    EXPECT_EQ(d.echo, "") << "refused before its Forcing line";
  }
}

// ---- the ELEMENTS section --------------------------------------------------------------------

struct ElementsRead {
  const char* name;
  std::string section;  // after the IMF section
  std::vector<std::string> symbols;
  tavolin::galaxy::SniaDelays snia;  // as defined
};

// The shape is left at its default, which is the power law, and so is t_hubble. The slope is the
// first of the shape's parameters.
tavolin::galaxy::SniaDelays power_law(float per_mass, float t_min, float slope) {
  tavolin::galaxy::SniaDelays d;
  d.per_mass = per_mass;
  d.t_min = t_min;
  d.params[0] = slope;
  return d;
}

tavolin::galaxy::SniaDelays exponential(float per_mass, float t_min, float tau) {
  tavolin::galaxy::SniaDelays d;
  // The shape is looked up by its name, so this helper does not depend on the order in which the
  // shapes are numbered. The result is dereferenced without a check, which requires that the name
  // is known.
  d.shape = *tavolin::galaxy::snia_shape_index("exponential");
  d.per_mass = per_mass;
  d.t_min = t_min;
  d.params[0] = tau;
  return d;
}

// GoogleTest finds this function by its argument type and prints the name of a failing case
// instead of the raw bytes of the struct.
void PrintTo(const ElementsRead& c, std::ostream* os) {
  *os << c.name;
}

class ElementsSection : public testing::TestWithParam<ElementsRead> {};

TEST_P(ElementsSection, EveryLineIsReadOrSkippedAsAComment) {
  const ElementsRead& c = GetParam();
  const Defined d = define(model(quick_keys()) + c.section);
  ASSERT_DEFINED(d);
  // The symbols have to come in the order of the file, and without the commas that separate them.
  EXPECT_EQ(d.m.elements, c.symbols);
  // The members are compared one by one, so a failure says which of them is wrong.
  const auto& got = d.m.snia;
  EXPECT_EQ(got.shape, c.snia.shape);
  EXPECT_EQ(got.per_mass, c.snia.per_mass);
  EXPECT_EQ(got.t_min, c.snia.t_min);
  EXPECT_EQ(got.params, c.snia.params);
  // The section has no field for this one, so it must keep its default whatever the type Ia line
  // says.
  EXPECT_EQ(got.t_hubble, 13.7f);
}

// Both delay-time shapes appear, and both bounds of the slope, -10 and 10, are themselves
// accepted. Where a case gives {} for the delays, the section has no type Ia line and the defaults
// must be left untouched. In the case ended by ANALY the header is indented by two blanks and
// still ends the section, and the episode values below it must not be taken for a type Ia line.
INSTANTIATE_TEST_SUITE_P(
    Table, ElementsSection,
    testing::Values(
        ElementsRead{"WithoutATypeIaLineTheDefaults", "ELEMENTS\niron\nFe\n", {"Fe"}, {}},
        // The title is the line after the header, whatever it holds; then comments (%, #, !,
        // after blanks too) and blank lines anywhere.
        ElementsRead{"CommentsAndBlankLinesAnywhereAfterTheTitle",
                     "ELEMENTS\n% the title\n\n# symbols\n Fe, O,Mg\n\n  ! rate, t_min, "
                     "slope\n2e-3  0.1\t-1.3\n! the end\n\n",
                     {"Fe", "O", "Mg"},
                     power_law(2e-3f, 0.1f, -1.3f)},
        ElementsRead{"TheExponentialDelayTimeDistribution",
                     "ELEMENTS\niron\nFe\n1.3e-3, 0.04 exponential 2.5\n",
                     {"Fe"},
                     exponential(1.3e-3f, 0.04f, 2.5f)},
        ElementsRead{"TheFallingSlopeAtItsBound",
                     "ELEMENTS\niron\nFe\n1e-3 0.04 -10\n",
                     {"Fe"},
                     power_law(1e-3f, 0.04f, -10.0f)},
        ElementsRead{"TheRisingSlopeAtItsBound",
                     "ELEMENTS\niron\nFe\n1e-3 0.04 10\n",
                     {"Fe"},
                     power_law(1e-3f, 0.04f, 10.0f)},
        // The next header ends the section: the lines after it are another section's.
        ElementsRead{"EndedByTheNextHeader",
                     "ELEMENTS\niron\nFe\n0 0.05 -1\n  ANALY\nburst\n0.0 1.0 0.1 1.0\n",
                     {"Fe"},
                     power_law(0.0f, 0.05f, -1.0f)},
        ElementsRead{"EndedByTheNextHeaderBeforeAnyTypeIaLine",
                     "ELEMENTS\niron\nFe\n% nothing more\nYIELDS\nyields K10\n",
                     {"Fe"},
                     {}}),
    [](const testing::TestParamInfo<ElementsRead>& info) { return info.param.name; });

// The user's model: with a comment before it the type Ia line used to be dropped.
TEST(TypeIaLine, AfterACommentItIsReadAndItsLineNamedInMessages) {
  const std::string head = model(quick_keys()) + "ELEMENTS\niron\nFe\n% rate, t_min, slope\n";
  EXPECT_EQ(define(head + "3.5e-3 0.04 -1.12\n").m.snia.per_mass, 3.5e-3f);
  // Four fields are a valid length, but only for the forms with a word in third place. The number
  // of fields alone does not settle the form, so the message lists the three that exist.
  const Defined bad = define(head + "3.5e-3 0.04 -1.12 0.5\n");
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_EQ(std::string(bad.error->what()),
            "m.tvl line 25: ELEMENTS section: the type Ia line is N t_min slope (the power law), "
            "N t_min exponential tau_Ia (the exponential) or N t_min table @FILE (the "
            "tabulated): of 4 fields the third must be the word exponential or table, not "
            "\"-1.12\"");
}

// ---- the YIELDS section and the yield-set overrides ---------------------------------------------

TEST(YieldsSection, ANameOrAQuotedFolderWithWhereItCameFrom) {
  const std::string text = model(quick_keys()) +
                           "YIELDS\n"
                           "% the sets of the stars and of the type Ia supernovae\n"
                           "\n"
                           "  remark\n"
                           "yields     K10+LC18R-v0\n"
                           "snia_yields\t\"my sets/N100 \"  \n";
  const Defined d = define(text);
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.m.yields, "K10+LC18R-v0");
  EXPECT_EQ(d.m.yields_origin, "m.tvl line 25: yields = K10+LC18R-v0");
  // The blank before the closing quote belongs to the name, while the blanks after the quote do
  // not. The origin shows the name without its quotes.
  EXPECT_EQ(d.m.snia_yields, "my sets/N100 ");
  EXPECT_EQ(d.m.snia_yields_origin, "m.tvl line 26: snia_yields = my sets/N100 ");
  // The section itself is not echoed; the output is that of a model without it.
  EXPECT_EQ(d.echo, z_inf_given + salpeter_echo);
  // A set of the stars implies the exact weighting of the deaths unless i_death is given.
  EXPECT_EQ(d.par().i_death, 1);
  // An explicit i_death = 0 wins over the 1 that the set of the stars brings with it, so the model
  // has to tell a value that was given from one left at its default.
  ASSERT_DEFINED(define(text, {{"i_death", "0"}}));
  EXPECT_EQ(define(text, {{"i_death", "0"}}).par().i_death, 0);

  // Overrides win, the later one over the earlier, each echoed in its turn; a value is the
  // whole text after the "=", blanks and all.
  const Defined o = define(text, {{"yields", "a"}, {"nu_sch", "3"}, {"yields ", "sets/K10 +LC18"}});
  ASSERT_DEFINED(o);
  EXPECT_EQ(o.m.yields, "sets/K10 +LC18");
  EXPECT_EQ(o.m.yields_origin, "override yields =sets/K10 +LC18");
  EXPECT_EQ(o.m.snia_yields, "my sets/N100 ");
  // The name of a set is echoed as plain text, while nu_sch between the two gets the form for
  // reals.
  EXPECT_EQ(o.echo,
            " Forcing yields to a\n Forcing nu_sch to    3.000000    \n"
            " Forcing yields to sets/K10 +LC18\n" +
                z_inf_given + salpeter_echo);
  EXPECT_EQ(o.par().nu_sch, 3.0f);

  // Without the section, the classic tables, unless an override names a set.
  const Defined none = define(model(quick_keys()));
  // Empty strings stand for "no set named", for the name as well as for its origin.
  ASSERT_DEFINED(none);
  EXPECT_EQ(none.m.yields, "");
  EXPECT_EQ(none.m.yields_origin, "");
  EXPECT_EQ(none.m.snia_yields, "");
  const Defined forced = define(model(quick_keys()), {{"snia_yields", "N100"}});
  ASSERT_DEFINED(forced);
  EXPECT_EQ(forced.m.snia_yields, "N100");
  EXPECT_EQ(forced.m.snia_yields_origin, "override snia_yields=N100");
  EXPECT_EQ(forced.m.yields, "");
  // Naming a set for the type Ia supernovae alone does not change i_death. The implied 1 seen
  // above comes from yields.
  EXPECT_EQ(forced.par().i_death, 0);
  EXPECT_EQ(none.par().i_death, 0);
}

TEST(YieldsSection, RightAfterTheMainKeysItEndsThem) {
  const Defined d = define("Fixture\nMAIN\n" + key_lines(quick_keys()) +
                           "YIELDS\nyields K10\nIMF\n" + imf_section);
  ASSERT_DEFINED(d);
  EXPECT_EQ(d.m.yields_origin, "m.tvl line 17: yields = K10");
}

// ---- unknown keys ------------------------------------------------------------------------------

TEST(NearestKey, AtMostTwoLettersAwayCaseAside) {
  // One letter is missing here. Letters added, as in int_flags, and letters left out count alike.
  EXPECT_EQ(engine::nearest_key("nu_sh"), "nu_sch");
  EXPECT_EQ(engine::nearest_key("tfin"), "t_fin");
  EXPECT_EQ(engine::nearest_key("t_fni"), "t_fin");  // two letters swapped
  // No letter differs once case is set aside. Keys themselves are case-sensitive, so this name is
  // still refused; the suggestion is all it gets.
  EXPECT_EQ(engine::nearest_key("Z_INF"), "Z_inf");
  // Trailing blanks are dropped before the comparison, otherwise the three blanks alone would put
  // m_up out of reach.
  EXPECT_EQ(engine::nearest_key("mup   "), "m_up");
  EXPECT_EQ(engine::nearest_key("int_flags"), "int_flag");
  EXPECT_EQ(engine::nearest_key("xyzzy"), std::nullopt);
  // The name begins with a whole key, but six letters are too many. Sharing a beginning is not
  // enough.
  EXPECT_EQ(engine::nearest_key("tau_inf_extra"), std::nullopt);
  // An empty name is as far from a key as the key is long, which is four letters even for the
  // short m_up.
  EXPECT_EQ(engine::nearest_key(""), std::nullopt);
  EXPECT_EQ(engine::nearest_key("ab"), std::nullopt);
}

// ---- the model file's name ----------------------------------------------------------------------

TEST(ReadModelFile, ANameEndingInTvlTwiceGetsTheHintWhenItDoesNotExist) {
  TempDir dir;
  // The hint depends on the ending and not on a neighbouring file: nothing else has been written
  // to the folder.
  const std::string name = dir / "m.tvl.tvl";
  tavolin::test::expect_error(
      [&] { engine::read_model_file(name); }, "",
      "tavolin: cannot open " + name +
          ": No such file or directory (name the model without its .tvl)\n");
  // A model that is really called m.tvl is read.
  write_file(name, model(quick_keys()));
  // Index 0 is t_fin, the first in the key order, with the value from quick_keys().
  EXPECT_EQ(engine::read_model_file(name).values[0], 0.01f);
}

TEST(ReadModelFile, ANameWithoutTvlGetsTheHintWhenTheFileWithItExists) {
  TempDir dir;
  const std::string name = dir / "m";
  const std::string missing = "tavolin: cannot open " + name + ": No such file or directory";
  // Nothing is in the folder yet, so there is nothing to suggest and the message stays plain.
  tavolin::test::expect_error([&] { engine::read_model_file(name); }, "", missing + "\n");
  // With the file in place the same call fails again, since the ending is suggested and not
  // supplied. The model under the longer name is not read on its own account.
  write_file(name + ".tvl", model(quick_keys()));
  tavolin::test::expect_error([&] { engine::read_model_file(name); }, "",
                              missing + " (did you mean " + name + ".tvl?)\n");
}

}  // namespace
