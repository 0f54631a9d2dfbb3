/*
 * Supplies the table of broken program inputs and puts the files of one case on disk. Small
 * builders assemble a good model text from key lines and an IMF section, then swap, drop or append
 * one piece; each case starts from good files, changes what it needs and records the output it
 * expects. A caller takes cases from the table, hands one to the writer with an empty folder, and
 * runs the program there. The expected messages quote line and column numbers, so the layout made
 * by the builders and the table's texts must change together.
 */
#include "support/bad_inputs.hpp"

#include <filesystem>

#include "support/results.hpp"

namespace tavolin::test {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Marks a file that is not to be written at all. It has to differ from the empty string, because
// an empty text is a case of its own: the model "" gives an m.tvl of no bytes, which opens but
// holds no MAIN, while this value gives no m.tvl and a message that it cannot be opened. The
// leading control character keeps it apart from any text a case would write.
const std::string absent = "\x01(absent)";

// GoogleTest finds this overload through the namespace of BadInput and calls it when it prints a
// test parameter. Without it a failing case would be shown as a dump of the object's bytes instead
// of its name.
void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.name;
}

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// A model of five grid times (dt = 0.99 * 3 Myr, t_fin = 10 Myr) that runs in milliseconds.
Keys good_keys() {
  return {{"t_fin", "0.01"}, {"k_sch", "1.0"},  {"t_win", "100.0"}, {"i_sfr_m", "1"},
          {"i_sfr_t", "0"},  {"nu_sch", "2.0"}, {"tau_inf", "1.0"}, {"m_inf", "1.0"},
          {"t_inf", "50.0"}, {"m_up", "8.0"},   {"int_flag", "1"},  {"f_win", "0.0"},
          {"Z_inf", "0.02"}};
}

const std::string imf = "Salpeter\n1\n1.0 100.0\n1.35\n";

// The MAIN section's header and key lines (key in columns 1-10, value from column 11).
std::string main_section(const Keys& keys) {
  // These two lines come before the keys, so key number i of the list, counted from 1, lands on
  // line i + 2. The text ends after the last key with no IMF header, which lets a caller append a
  // section of its own or, for the case of a missing IMF, nothing.
  std::string s = "Fixture model\nMAIN\n";
  for (const auto& [key, value] : keys) {
    // A copy of the key is padded, since the list is const and the key itself is needed unpadded
    // elsewhere.
    std::string line = key;
    // Padding to ten characters puts the value in column 11: t_fin gets five blanks and then 0.01.
    // The same call would cut a longer name to ten characters without a word, so a key given here
    // must have at most ten.
    line.resize(10, ' ');
    s += line + value + "\n";
  }
  return s;
}

std::string model_with(const std::string& key, const std::string& value,
                       const std::string& analy = "") {
  // A fresh list for each call, so changes made for one case cannot leak into the next.
  Keys keys = good_keys();
  bool found = false;
  // Bound by reference, since the assignment has to reach the list itself. The comma makes both
  // assignments one statement under the if; with a semicolon in its place the flag would be set
  // for every key and an unknown key would never be appended.
  for (auto& [k, v] : keys) {
    if (k == key) v = value, found = true;
  }
  if (!found) keys.emplace_back(key, value);
  return tavolin::test::model_text(keys, imf, analy);
}

std::string model_without(const std::string& key) {
  Keys keys = good_keys();
  // A name that is not in the list removes nothing and raises no failure, so a misspelt key here
  // would give back the good model unchanged.
  std::erase_if(keys, [&](const auto& kv) { return kv.first == key; });
  return tavolin::test::model_text(keys, imf);
}

std::string good_model() {
  return tavolin::test::model_text(good_keys(), imf);
}

// A model with its IMF section replaced by `imf_section` (header line included).
std::string model_with_imf(const std::string& imf_section) {
  return main_section(good_keys()) + imf_section;
}

std::string with_episode(const std::string& analy) {
  return model_with("i_sfr_t", "2", analy);
}

// Changes only the first place where `from` occurs, so the pattern must be long enough to hit the
// right one. In the lifetime table "2 4" is the line of counts, and replacing it by "2 -4" changes
// nothing else. The text is taken by value, so the fixture passed in stays as it was. A
// replacement may add lines: "IMF\n" turned into "Elements\nIMF\n" puts the new line on 16 and the
// IMF header on 17.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto p = text.find(from);
  // Reports a pattern that no longer occurs in the fixture, for example after its spacing was
  // edited. The failure is not fatal, so the test goes on with the text unchanged; the check below
  // is needed because replace would throw std::out_of_range for the position npos.
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

std::string first_lines(const std::string& text, int n) {
  std::string out;
  for (const auto& line : lines_of(text)) {
    // The count is tested before it is lowered: with n = 2 the tests see 2, 1 and 0, and the third
    // one stops the loop after two lines.
    if (n-- <= 0) break;
    // Every line kept gets its line end. Without the last one the file would end inside a number,
    // which is a different error with its own message.
    out += line + "\n";
  }
  return out;
}

// The cases edit this table by exact text, such as "10.0 2.0e7" or "1.0e9  1.1e9" with two blanks.
// A change to its numbers or spacing must be carried over to those patterns and to the masses and
// lifetimes quoted in the expected messages.
std::string lifetime_fixture() {
  return tavolin::test::small_lifetime_table();
}
std::string ejecta_fixture() {
  return tavolin::test::small_ejecta_table();
}

// Starts a case from inputs that are all good, so that the calls chained to it in the table need
// to state only what is broken and what output is expected. The arguments, extra files, link and
// results path are not set here and keep the defaults of BadInput. Because the model is filled in
// even for a case that replaces it by a link, the writer has to look at the link first.
BadInput Case(std::string name) {
  BadInput c;
  c.name = std::move(name);
  c.model = good_model();
  c.lifetime_table = lifetime_fixture();
  c.ejecta_table = ejecta_fixture();
  return c;
}

// The good model with the key line of `key` replaced by `line` as it stands.
std::string model_with_line(const std::string& key, const std::string& line) {
  // Looks up the value that belongs to the key, since the whole old line must be known before it
  // can be found in the text. This serves cases about the columns themselves, which model_with
  // cannot make because it leaves the padding to the model text: "k_sch    1.0" has its value in
  // column 10 and "k_sch1.0" in column 6.
  for (const auto& [k, v] : good_keys()) {
    if (k == key) {
      // Rebuilds the line as it stands in the model text, name padded to ten characters and then
      // the value: for k_sch that is the name, five blanks and 1.0. Should the layout of the key
      // lines change, this has to change with it, or the search below finds nothing and reports a
      // failure.
      std::string old = k;
      old.resize(10, ' ');
      // The line ends on both sides make the match a whole line, so a key cannot match inside a
      // longer name, nor a value as the start of a longer one. Both are put back, so the new line
      // keeps the old line's number. The leading one is always there to find, since the title and
      // MAIN lines come before any key.
      return replaced(good_model(), "\n" + old + v + "\n", "\n" + line + "\n");
    }
  }
  // Reached only for a key outside the good set, which has no line to replace. The failure names
  // the key; the good model is returned so that the function still has a value to give, and the
  // case then runs on an unbroken file.
  ADD_FAILURE() << key;
  return good_model();
}

// The good model in a mode that gives the gas (sfr or gas) by the key `given` (sfr or m_gas)
// of value `value`: without the keys of the infall law, which the mode refuses, and with
// `more` keys after them.
std::string mode_model(const std::string& mode, const std::string& given, const std::string& value,
                       const Keys& more = {}) {
  Keys keys = good_keys();
  std::erase_if(keys, [](const auto& kv) {
    return kv.first == "tau_inf" || kv.first == "m_inf" || kv.first == "t_inf";
  });
  keys.emplace_back("mode", mode);
  // An empty name leaves the history out altogether, which makes the case of mode sfr with sfr
  // missing. Without this test the name would be padded to ten blanks and give a line with no key.
  if (!given.empty()) keys.emplace_back(given, value);
  keys.insert(keys.end(), more.begin(), more.end());
  return tavolin::test::model_text(keys, imf);
}

// The name as the standard output shows it in the expected nrerror and ANALY messages: 5
// characters and 79 blanks, 84 in all. The messages on the error output give the bare name. The
// blanks count in the comparison, so the length must stay exact.
const std::string pad84_m_tvl = "m.tvl" + std::string(79, ' ');
// Goes with the cases whose standard output holds an "nrerror:" line. They expect it on the error
// output ahead of the tavolin message, hence two err calls, this one first.
const std::string nrerror_line = "program terminated by nrerror";
// The middle part of the messages about a misplaced value. It follows "k_sch: " and is followed by
// the reason, such as "it starts in column 21", so the closing semicolon and blank belong to it.
const std::string columns = "the value must stand in columns 11-20; ";
// Shared by the cases of a type Ia line with too few fields, with too many, and with a misspelt
// word. Each puts it after "ELEMENTS section: " and adds a colon and what was found, such as "3 or
// 4 fields, not 2". The case of symbols on two lines spells the forms out, because its sentence
// leads into them differently.
const std::string snia_forms =
    "the type Ia line is N t_min slope (the power law), N t_min exponential tau_Ia (the "
    "exponential) or N t_min table @FILE (the tabulated)";

std::vector<BadInput> all_cases() {
  return {
      // ---- the model file as a whole
      Case("ModelFileMissing")
          .model_file(absent)
          .err("tavolin: cannot open m.tvl: No such file or directory"),
      Case("ModelFileIsADirectory")
          .model_file(absent)
          .args({"dir"})
          .err("tavolin: cannot open dir.tvl: Is a directory"),
      // "tavolin m.tvl" looks for m.tvl.tvl.
      Case("ModelNamedWithItsTvl")
          .args({"m.tvl"})
          .err("tavolin: cannot open m.tvl.tvl: No such file or directory (name the model "
               "without its .tvl)"),
      // No line end ever: the reading stops at its bound, at once.
      Case("ModelFileEndless")
          .model_is("/dev/zero")
          .err("tavolin: m.tvl: the file goes on beyond 16 MiB; no model or table file is that "
               "long"),
      Case("ModelFileEmpty")
          .model_file("")
          .out(" Key MAIN      not found in file m.tvl")
          .err("tavolin: Key MAIN not found in file m.tvl"),
      Case("ModelFileBinaryGarbage")
          .model_file("\x7f"
                      "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x80\x81MAIN\0\r\n\0IMF"s)
          .out(" Key MAIN      not found in file m.tvl")
          .err("tavolin: Key MAIN not found in file m.tvl"),
      Case("NoMainSection")
          .model_file("IMF\n" + imf)
          .out(" Key MAIN      not found in file m.tvl")
          .err("tavolin: Key MAIN not found in file m.tvl"),
      // ---- key lines of MAIN
      Case("UnknownKey")
          .model_file(model_with("t_foo", "1.0"))
          .out(" nrerror: Unknown key in file " + pad84_m_tvl + ": t_foo     ")
          .err(nrerror_line)
          .err("tavolin: Unknown key in file m.tvl line 16: t_foo (did you mean t_fin?)"),
      Case("UnknownKeyFarFromAnyKey")
          .model_file(model_with("xyzzy", "1.0"))
          .out(" nrerror: Unknown key in file " + pad84_m_tvl + ": xyzzy     ")
          .err(nrerror_line)
          .err("tavolin: Unknown key in file m.tvl line 16: xyzzy"),
      Case("ValueNotANumber")
          .model_file(model_with("k_sch", "abc"))
          .err("tavolin: m.tvl line 4: cannot read a number from \"abc\""),
      Case("ValueNaN")
          .model_file(model_with("k_sch", "nan"))
          .err("tavolin: m.tvl line 4: k_sch = nan: not a finite number"),
      Case("ValueInfinite")
          .model_file(model_with("m_inf", "-inf"))
          .err("tavolin: m.tvl line 10: m_inf = -inf: not a finite number"),
      Case("ValueOverflowsAFloat")
          .model_file(model_with("k_sch", "1e40"))
          .err("tavolin: m.tvl line 4: \"1e40\" is out of range for a 32-bit real"),
      Case("ValueEmpty")
          .model_file(model_with("k_sch", ""))
          .err("tavolin: m.tvl line 4: no number in \"\""),
      Case("ValueOneColumnLeft")
          .model_file(model_with_line("k_sch", "k_sch    1.0"))
          .err("tavolin: m.tvl line 4: k_sch: " + columns + "it starts in column 10"),
      Case("ValueStraightAfterTheKey")
          .model_file(model_with_line("k_sch", "k_sch1.0"))
          .err("tavolin: m.tvl line 4: k_sch: " + columns + "it starts in column 6"),
      Case("ValueOneColumnRight")
          .model_file(model_with("k_sch", "          1.0"))
          .err("tavolin: m.tvl line 4: k_sch: " + columns + "it starts in column 21"),
      Case("ValueAfterATab")
          .model_file(model_with_line("k_sch", "k_sch\t1.0"))
          .err("tavolin: m.tvl line 4: k_sch: " + columns +
               "a tab in column 6 shifts it (write blanks instead)"),
      Case("ValueWithATabInItsColumns")
          .model_file(model_with("k_sch", "1.0\tremark"))
          .err("tavolin: m.tvl line 4: k_sch: " + columns +
               "a tab in column 14 shifts it (write blanks instead)"),
      // Starting in column 19, 1000 would be read as 10.
      Case("ValueRunsOnPastColumn20")
          .model_file(model_with("t_fin", "        1000"))
          .err("tavolin: m.tvl line 3: t_fin: " + columns +
               "\"1000\" runs on to column 22 and is cut after column 20"),
      Case("ValueWithADecimalComma")
          .model_file(model_with("k_sch", "1,5"))
          .err("tavolin: m.tvl line 4: k_sch: \"1,5\" looks like a decimal comma; write 1.5"),
      Case("ValueWithTrailingTextInsideItsColumns")
          .model_file(model_with("k_sch", "1.0xyz"))
          .err("tavolin: m.tvl line 4: cannot read a number from \"1.0xyz\""),
      Case("ValueASlash")
          .model_file(model_with("k_sch", "/ 1.0"))
          .err("tavolin: m.tvl line 4: no number in \"/ 1.0\""),
      Case("KeyMissing")
          .model_file(model_without("t_fin"))
          .out(" FATAL ERROR - missing parameter(s) in file m.tvl:\n t_fin     ")
          .err("tavolin: FATAL ERROR - missing parameter(s) in file m.tvl: t_fin"),
      // ---- values the model cannot mean anything with
      Case("InfallTimeZero")
          .model_file(model_with("tau_inf", "0"))
          .err("tavolin: m.tvl line 9: tau_inf = 0: the e-folding time of the infall must not be "
               "zero"),
      Case("InfallRateBeyondAFloat")
          .args({"m", "tau_inf=-1e-3"})
          .err("tavolin: override tau_inf=-1e-3: the infall rate A_inf = m_inf / tau_inf / (1 - "
               "exp(-t_inf / tau_inf)) = 0 is not a finite positive 32-bit number"),
      // The override is blamed, not the file's line of tau_inf that ran before it.
      Case("InfallRateBeyondAFloatByAnOverrideOfTInf")
          .args({"m", "t_inf=1e-30"})
          .err("tavolin: override t_inf=1e-30: the infall rate A_inf = m_inf / tau_inf / (1 - "
               "exp(-t_inf / tau_inf)) = inf is not a finite positive 32-bit number"),
      // Growing by e every 0.1 Myr, the infall passes 3.4e38 long before t_fin = 10 Myr.
      Case("InfallGrowingBeyondAFloat")
          .args({"m", "t_inf=0.001", "tau_inf=-1e-4"})
          .err("tavolin: override tau_inf=-1e-4: an infall that grows with time (tau_inf < 0) "
               "passes the range of 32-bit numbers before t = 0.01 Gyr, the wind or the end of "
               "the run"),
      Case("NegativeSchmidtExponent")
          .args({"m", "k_sch=-5"})
          .err("tavolin: override k_sch=-5: with the Schmidt law on, a negative exponent makes "
               "the star formation rate of a galaxy without gas infinite (it starts without "
               "gas); the exponent must be 0 or more"),
      Case("SchmidtSwitchWithoutMeaning")
          .args({"m", "i_sfr_m=5"})
          .err("tavolin: override i_sfr_m=5: the switch of the Schmidt law must be -2, -1, 0, 1 "
               "or 2"),
      Case("EpisodeSwitchWithoutMeaning")
          .model_file(model_with("i_sfr_t", "3", "burst\n0.0 0.005 0.1 0.001\n"))
          .err("tavolin: m.tvl line 7: i_sfr_t = 3: the switch of the analytic episode must be "
               "-2, -1, 0, 1 or 2"),
      Case("NegativeEfficiency")
          .model_file(model_with("nu_sch", "-0.5"))
          .err("tavolin: m.tvl line 8: nu_sch = -0.5: the efficiency of the Schmidt law must be 0 "
               "or more"),
      Case("NoInfallMass")
          .model_file(model_with("m_inf", "0"))
          .err("tavolin: m.tvl line 10: m_inf = 0: the mass accreted by t_inf is the mass unit of "
               "the model and must be more than 0"),
      Case("NegativeInfallMass")
          .args({"m", "m_inf=-1"})
          .err("tavolin: override m_inf=-1: the mass accreted by t_inf is the mass unit of the "
               "model and must be more than 0"),
      Case("WindFractionAboveOne")
          .args({"m", "f_win=2"})
          .err("tavolin: override f_win=2: the fraction of the ejecta kept after the wind must "
               "lie between 0 and 1"),
      Case("WindFractionNegative")
          .model_file(model_with("f_win", "-0.1"))
          .err("tavolin: m.tvl line 14: f_win = -0.1: the fraction of the ejecta kept after the "
               "wind must lie between 0 and 1"),
      Case("MetalFreeInfall")
          .model_file(model_with("Z_inf", "0"))
          .err("tavolin: m.tvl line 15: Z_inf = 0: metal-free infall leaves the metals of the gas "
               "at exactly 0, a scale the integration of the gas cannot work with; use a tiny "
               "positive value such as 1e-7 (the value of a primordial infall, when Z_inf is left "
               "out)"),
      Case("NegativeInfallMetallicity")
          .model_file(model_with("Z_inf", "-0.01"))
          .err("tavolin: m.tvl line 15: Z_inf = -0.01: the metal fraction of the infall must lie "
               "above 0 and at most 0.22, where its hydrogen fraction X_inf = 1 - Y_inf - Z_inf "
               "falls to 0"),
      Case("InfallAllMetals")
          .args({"m", "Z_inf=1"})
          .err("tavolin: override Z_inf=1: the metal fraction of the infall must lie above 0 and "
               "at most 0.22, where its hydrogen fraction X_inf = 1 - Y_inf - Z_inf falls to 0"),
      Case("InfallWithoutHydrogen")
          .args({"m", "Z_inf=0.25"})
          .err("tavolin: override Z_inf=0.25: the metal fraction of the infall must lie above 0 "
               "and at most 0.22, where its hydrogen fraction X_inf = 1 - Y_inf - Z_inf falls to "
               "0"),
      // m_up is checked against the IMF, after its echo.
      Case("SupernovaMassAboveTheImf")
          .args({"m", "m_up=200"})
          .out(" x_arr:     1.350000    ")
          .err("tavolin: override m_up=200: the lowest mass of supernova progenitors must lie "
               "above 0 and at most at the top of the IMF, 100 Msun"),
      Case("SupernovaMassZero")
          .model_file(model_with("m_up", "0"))
          .err("tavolin: m.tvl line 12: m_up = 0: the lowest mass of supernova progenitors must "
               "lie above 0 and at most at the top of the IMF, 100 Msun"),
      Case("OutflowNegative")
          .model_file(model_with("eta", "-0.5"))
          .err("tavolin: m.tvl line 16: eta = -0.5: the mass-loading factor of the outflow must "
               "be 0 or more"),
      Case("GasAtTimeZeroNegative")
          .args({"m", "m_gas0=-1"})
          .err("tavolin: override m_gas0=-1: the gas present at t = 0 must be 0 or more"),
      Case("DeathSwitchWithoutMeaning")
          .args({"m", "i_death=2"})
          .err("tavolin: override i_death=2: the switch of the death rate must be 0 or 1"),
      Case("GridStepZero")
          .args({"m", "dt=0"})
          .err("tavolin: override dt=0: the grid step dt must be more than 0 and at most 0.1 "
               "Gyr"),
      Case("GridStepBeyondTheLongest")
          .model_file(model_with("dt", "0.2"))
          .err("tavolin: m.tvl line 16: dt = 0.2: the grid step dt must be more than 0 and at "
               "most 0.1 Gyr"),
      Case("GridStepLongerThanALifetimeCalledAtEveryTime")
          .args({"m", "int_flag=0", "dt=0.05"})
          .out(" x_arr:     1.350000    ")
          .err("tavolin: override dt=0.05: with int_flag 0 the grid step can be at most the "
               "shortest lifetime of the IMF's stars, 0.003 Gyr (or take int_flag 1)"),
      Case("InfallRateNegative")
          .model_file(model_with("infall", "-1"))
          .err("tavolin: m.tvl line 16: infall = -1: the infall rate must be 0 or more"),
      // ---- modes that give the gas: the keys they refuse, the laws they cannot follow
      Case("ModeUnknown")
          .args({"m", "mode=sgr"})
          .err("tavolin: override mode=sgr: mode is infall, sfr or gas, not \"sgr\""),
      Case("ModeUnknownInTheFile")
          .model_file(mode_model("SFR", "sfr", "1.0"))
          .err("tavolin: m.tvl line 13: mode is infall, sfr or gas, not \"SFR\""),
      Case("ModeHistoryOfAnotherMode")
          .args({"m", "sfr=1"})
          .err("tavolin: override sfr=1: the star formation rate is given in mode sfr only; in "
               "mode infall the star formation law gives it (set mode sfr to give it)"),
      Case("ModeGasWithTheHistoryOfSfr")
          .model_file(mode_model("gas", "m_gas", "1.0", {{"sfr", "1.0"}}))
          .err("tavolin: m.tvl line 15: sfr = 1: the star formation rate is given in mode sfr "
               "only; in mode gas the star formation law gives it (set mode sfr to give it)"),
      Case("ModeSfrWithoutItsHistory")
          .model_file(mode_model("sfr", "", ""))
          .out(" FATAL ERROR - missing parameter(s) in file m.tvl:\n sfr       ")
          .err("tavolin: FATAL ERROR - missing parameter(s) in file m.tvl: sfr"),
      Case("ModeGasWithAKeyOfTheInfallLaw")
          .model_file(mode_model("gas", "m_gas", "1.0", {{"tau_inf", "3.0"}}))
          .err("tavolin: m.tvl line 15: tau_inf = 3: in mode gas the infall is what the gas "
               "equation needs for the gas mass m_gas given, which replaces the infall law and "
               "history: leave tau_inf out"),
      Case("ModeSfrWithAnInfall")
          .model_file(mode_model("sfr", "sfr", "1.0"))
          .args({"m", "infall=0.5"})
          .err("tavolin: override infall=0.5: in mode sfr the infall is what the gas equation "
               "needs for the star formation rate sfr given, which replaces the infall law and "
               "history: leave infall out"),
      Case("ModeGasWithGasAtTimeZero")
          .model_file(mode_model("gas", "m_gas", "1.0"))
          .args({"m", "m_gas0=1"})
          .err("tavolin: override m_gas0=1: in mode gas the gas at t = 0 follows from the gas "
               "mass m_gas given at t = 0: leave m_gas0 out"),
      Case("ModeGasWithAWindWithinTheRun")
          .model_file(mode_model("gas", "m_gas", "1.0"))
          .args({"m", "t_win=0.005"})
          .err("tavolin: override t_win=0.005: in mode gas the gas mass m_gas given holds for "
               "the whole run, and a galactic wind that blows the gas out would break it: set "
               "t_win to t_fin or later (no wind)"),
      Case("ModeSfrWithTheAccretionScaledLaw")
          .model_file(mode_model("sfr", "sfr", "1.0"))
          .args({"m", "i_sfr_m=2"})
          .err("tavolin: override i_sfr_m=2: in mode sfr the accreted mass that scales the law "
               "would follow from the gas itself: take i_sfr_m 1 (or 0 with mode gas)"),
      Case("ModeGasWithAnEpisode")
          .model_file(mode_model("gas", "m_gas", "1.0"))
          .args({"m", "i_sfr_t=1"})
          .err("tavolin: override i_sfr_t=1: in mode gas an analytic episode, a fraction f_an "
               "of m_inf, has no mass unit to form: take i_sfr_t 0"),
      Case("ModeSfrWithTheLawOff")
          .model_file(mode_model("sfr", "sfr", "1.0"))
          .args({"m", "i_sfr_m=0"})
          .err("tavolin: override i_sfr_m=0: in mode sfr the gas mass follows from inverting "
               "the Schmidt law, which i_sfr_m 0 switches off: take i_sfr_m 1"),
      Case("ModeSfrWithAnExponentOfZero")
          .model_file(mode_model("sfr", "sfr", "1.0"))
          .args({"m", "k_sch=0"})
          .err("tavolin: override k_sch=0: in mode sfr the gas mass (sfr / nu_sch)^(1/k_sch) "
               "needs an exponent above 0"),
      Case("ModeSfrWithoutEfficiency")
          .model_file(mode_model("sfr", "sfr", "1.0"))
          .args({"m", "nu_sch=0"})
          .err("tavolin: override nu_sch=0: in mode sfr the gas mass (sfr / nu_sch)^(1/k_sch) "
               "needs an efficiency above 0"),
      Case("ModeSfrWhereTheEfficiencyHistoryIsZero")
          .model_file(mode_model("sfr", "sfr", "1.0"))
          .file("nu.dat", "0 2\n0.01 0\n")
          .args({"m", "nu_sch=@nu.dat"})
          .out(" x_arr:     1.350000    ")
          .err("tavolin: m.tvl line 14: sfr = 1: at t = 0.01 Gyr the gas that forms 1 mass units "
               "per Gyr, (sfr / nu_sch)^(1/k_sch) with nu_sch = 0, is not a finite 32-bit "
               "number: the efficiency must be above 0 where stars form"),
      // ---- histories: files of times [Gyr] and values for infall, nu_sch and eta
      Case("HistoryFileMissing")
          .model_file(model_with("infall", "@none.dat"))
          .err("tavolin: m.tvl line 16: infall = @none.dat: cannot open none.dat: No such file "
               "or directory"),
      Case("HistoryFileWithoutAName")
          .model_file(model_with("infall", "@  no name"))
          .err("tavolin: m.tvl line 16: infall = @: name the history file after the @"),
      // In double quotes, @"name", a file's name may hold blanks and run past column 80;
      // without them it ends at a blank, and at column 80 only if the line does.
      Case("HistoryFileQuoteNotClosed")
          .model_file(model_with("infall", "@\"my dir/h.dat  the infall"))
          .err("tavolin: m.tvl line 16: infall = @: the double quote before \"my dir/h.dat  the "
               "infall\" is not closed"),
      Case("HistoryFileQuoteGluedToARemark")
          .model_file(model_with("infall", "@\"h.dat\"remark"))
          .err("tavolin: m.tvl line 16: infall = @\"h.dat\": a blank separates the closing double "
               "quote from a remark"),
      Case("HistoryFileQuotedEmpty")
          .model_file(model_with("infall", "@\"\"  none"))
          .err("tavolin: m.tvl line 16: infall = @\"\": name the history file after the @"),
      Case("HistoryFileNameCutAtColumn80")
          .model_file(model_with("infall", "@" + std::string(69, 'a') + "/h.dat"))
          .err("tavolin: m.tvl line 16: infall = @" + std::string(69, 'a') +
               ": the file's name runs past column 80; give it in double quotes, @\"name\", "
               "which may run on"),
      Case("HistoryOverrideWithoutAName")
          .args({"m", "eta=@"})
          .err("tavolin: override eta=@: name the history file after the @"),
      Case("HistoryFileWithoutValues")
          .file("h.dat", "% time  infall\n\n")
          .args({"m", "infall=@h.dat"})
          .err("tavolin: override infall=@h.dat: the history file h.dat holds no line of values"),
      Case("HistoryLineOfThreeNumbers")
          .file("h.dat", "0 1\n0.02 1 3\n")
          .model_file(model_with("infall", "@h.dat"))
          .err("tavolin: h.dat line 2: a history line holds two numbers, the time [Gyr] and the "
               "value, not 3 fields"),
      Case("HistoryValueNegative")
          .file("h.dat", "0 2.0\n0.005 -2\n0.02 2.0\n")
          .args({"m", "nu_sch=@h.dat"})
          .err("tavolin: h.dat line 2: the value -2 is negative; it must be 0 or more"),
      // "13 0.5" cut inside its last number reads as 0.
      Case("HistoryCutInsideItsLastNumber")
          .file("h.dat", "0 2.0\n0.02 0.")
          .args({"m", "nu_sch=@h.dat"})
          .err("tavolin: h.dat line 2: the file ends inside its last number, \"0.\", with no line "
               "end after it: it may have been cut short there (end the last line)"),
      Case("HistoryValueNaN")
          .file("h.dat", "# time eta\n0 1\n0.005 nan\n0.02 1\n")
          .model_file(model_with("eta", "@h.dat"))
          .err("tavolin: h.dat line 3: not a finite number"),
      Case("HistoryTimesNotIncreasing")
          .file("h.dat", "0 1\n0.005 1\n0.005 2\n0.02 1\n")
          .model_file(model_with("infall", "@h.dat"))
          .err("tavolin: h.dat line 3: the time 0.005 Gyr does not come after 0.005 Gyr: the "
               "times of a history must increase"),
      // From 1 Myr to 5 Myr: neither t = 0 nor t_fin = 10 Myr.
      Case("HistoryNotCoveringTheRun")
          .file("h.dat", "0.001 1\n0.005 1\n")
          .model_file(model_with("infall", "@h.dat"))
          .err("tavolin: m.tvl line 16: infall = @h.dat: the history covers 0.001 to 0.005 Gyr; "
               "it must cover the whole run, from 0 to t_fin = 0.01 Gyr"),
      // ---- the ANALY section
      Case("AnalySectionMissing")
          .model_file(model_with("i_sfr_t", "2"))
          .out(" Key ANALY not found in file " + pad84_m_tvl)
          .err("tavolin: Key ANALY not found in file m.tvl"),
      Case("AnalyEndsBeforeItsTitle")
          .model_file(good_model() + "ANALY\n")
          .args({"m", "i_sfr_t=1"})
          .err("tavolin: m.tvl: the file ends before the title line of the ANALY section"),
      Case("AnalyEndsInsideItsValues")
          .model_file(with_episode("burst\n3.0 3.5\n0.05\n"))
          .err("tavolin: m.tvl: the file ends before the four ANALY values (t_an_beg, "
               "t_an_end, f_an, tau_an) are read"),
      Case("AnalyValueNotANumber")
          .model_file(with_episode("burst\n3.0 soon 0.05 0.1\n"))
          .err("tavolin: m.tvl line 23: cannot read a number from \"soon\""),
      Case("EpisodeOfNegativeMass")
          .model_file(with_episode("burst\n0.0 0.005 -0.1 0.001\n"))
          .err("tavolin: m.tvl line 23: f_an = -0.1: the fraction of m_inf formed in the episode "
               "must be 0 or more"),
      Case("EpisodeOfNegativeDecayTime")
          .model_file(with_episode("burst\n0.0 0.005 0.1\n-0.001\n"))
          .err("tavolin: m.tvl line 24: tau_an = -0.001: the decay time of the episode must not "
               "be negative"),
      Case("EpisodeEndsBeforeItBegins")
          .model_file(with_episode("burst\n0.005 0.001 0.1 0.001\n"))
          .err("tavolin: m.tvl line 23: t_an_end = 0.001: the episode must not end before it "
               "begins (t_an_beg = 0.005)"),
      Case("EpisodeOfNoLength")
          .model_file(with_episode("burst\n0.005 0.005 0.1 0.001\n"))
          .err("tavolin: m.tvl line 23: t_an_end = 0.005: the exponential episode (i_sfr_t = 2) "
               "needs a length that is not zero, but it ends where it begins"),
      Case("AnalyticRateOverflows")
          .model_file(with_episode("burst\n0.0 0.005 1e38 1e-38\n"))
          .err("tavolin: m.tvl line 23: f_an = 1e+38: the rate of the exponential episode "
               "(i_sfr_t = 2), inf, is beyond a 32-bit real"),
      // ---- the IMF section
      Case("ImfSectionMissing")
          .model_file(main_section(good_keys()))
          .out(" Key IMF not found in file m.tvl")
          .err("tavolin: Key IMF not found in file m.tvl"),
      Case("ImfEndsBeforeItsTitle")
          .model_file(model_with_imf("IMF\n"))
          .err("tavolin: m.tvl: the file ends before the title of the IMF section"),
      Case("ImfEndsBeforeItsCount")
          .model_file(model_with_imf("IMF\nSalpeter\n\n"))
          .err("tavolin: m.tvl: the file ends before n_imf are read"),
      Case("ImfEndsInsideItsBoundaries")
          .model_file(model_with_imf("IMF\nKroupa\n2\n0.1 0.5\n"))
          .err("tavolin: m.tvl: the file ends before the 3 IMF boundaries are read"),
      Case("ImfEndsInsideItsSlopes")
          .model_file(model_with_imf("IMF\nKroupa\n2\n0.1 0.5 100.0\n0.3\n"))
          .err("tavolin: m.tvl: the file ends before the 2 IMF slopes are read"),
      Case("ImfZeroSegments")
          .model_file(model_with_imf("IMF\nnone\n0\n1.0\n"))
          .err("tavolin: m.tvl: IMF section: n_imf = 0: the mass function needs at least "
               "one segment"),
      Case("ImfNegativeSegments")
          .model_file(model_with_imf("IMF\nnone\n-3\n1.0 100.0\n1.35\n"))
          .err("tavolin: m.tvl: IMF section: n_imf = -3: the mass function needs at least "
               "one segment"),
      Case("ImfBillionSegments")
          .model_file(model_with_imf("IMF\nmany\n1000000000\n1.0 100.0\n1.35\n"))
          .err("tavolin: m.tvl: the file ends before the 1000000001 IMF boundaries are read"),
      Case("ImfSegmentCountBeyondAnInteger")
          .model_file(model_with_imf("IMF\nmany\n99999999999\n1.0 100.0\n1.35\n"))
          .err("tavolin: m.tvl line 18: \"99999999999\" is out of range for a 32-bit integer"),
      Case("ImfBoundariesDescending")
          .model_file(model_with_imf("IMF\nSalpeter\n1\n100.0 1.0\n1.35\n"))
          .err("tavolin: m.tvl line 19: IMF section: the boundaries must be positive and "
               "strictly ascending; boundary 2 of 2 (1 Msun) is not"),
      Case("ImfSlopeNotFinite")
          .model_file(model_with_imf("IMF\nSalpeter\n1\n1.0 100.0\n\nnan\n"))
          .err("tavolin: m.tvl line 21: IMF section: slope 1 of 1 (nan) is not a finite number"),
      // The integral of m^-60 from 0.1 Msun is 1e59 / 59, of m^40 up to 100 Msun 1e82 / 41.
      Case("ImfTooSteepToNormalise")
          .model_file(model_with_imf("IMF\nsteep\n1\n0.1 100.0\n60\n"))
          .err("tavolin: m.tvl: IMF section: the mass function cannot be normalised: its "
               "integral from 0.1 to 100 Msun with the slopes 60 is inf, not a finite positive "
               "32-bit number"),
      Case("ImfRisingTooSteeplyToNormalise")
          .model_file(model_with_imf("IMF\nrising\n2\n1.0 10.0 100.0\n1.35 -40\n"))
          .err("tavolin: m.tvl: IMF section: the mass function cannot be normalised: its "
               "integral from 1 to 100 Msun with the slopes 1.35, -40 is inf, not a finite "
               "positive 32-bit number"),
      // ---- the ELEMENTS section
      Case("ElementsEndBeforeTheirTitle")
          .model_file(good_model() + "ELEMENTS\n")
          .err("tavolin: m.tvl: the file ends before the title line of the ELEMENTS section"),
      Case("ElementsEndBeforeTheirSymbols")
          .model_file(good_model() + "ELEMENTS\niron\n")
          .err("tavolin: m.tvl: the file ends before the element symbols of the ELEMENTS "
               "section"),
      Case("ElementsWithoutSymbols")
          .model_file(good_model() + "ELEMENTS\niron\n , \n")
          .err("tavolin: m.tvl line 23: ELEMENTS section: no element symbols on the line after "
               "its title"),
      Case("ElementsTypeIaEventsNegative")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n-1e-3 0.04 -1.12\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the type Ia events per solar mass "
               "formed, -0.001, must be a number of 0 or more"),
      Case("ElementsTypeIaDelayBeyondTheHubbleTime")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 14 -1.12\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the shortest delay of a type Ia "
               "supernova, 14 Gyr, must lie above 0 and below the Hubble time, 13.7 Gyr"),
      Case("ElementsTypeIaLineCutShort")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: " + snia_forms +
               ": 3 or 4 fields, not 2"),
      Case("ElementsTypeIaLineOfFiveFields")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 exponential 1.5 2\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: " + snia_forms +
               ": 3 or 4 fields, not 5"),
      // Comment lines and blank lines are skipped anywhere after the title: the type Ia line
      // after them is read, and its values checked.
      Case("ElementsTypeIaLineAfterACommentIsRead")
          .model_file(good_model() +
                      "ELEMENTS\niron\n% symbols\nFe\n\n  ! rate, t_min, slope\n-1e-3 0.04 -1.12\n")
          .err("tavolin: m.tvl line 27: ELEMENTS section: the type Ia events per solar mass "
               "formed, -0.001, must be a number of 0 or more"),
      Case("ElementsSlopeSteeperThanTen")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 -1000\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the slope of the delay-time "
               "distribution, -1000, must lie between -10 and 10"),
      Case("ElementsSlopeRisingSteeperThanTen")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 1e4\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the slope of the delay-time "
               "distribution, 10000, must lie between -10 and 10"),
      Case("ElementsSlopeNaN")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 nan\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the slope of the delay-time "
               "distribution, nan, must lie between -10 and 10"),
      Case("ElementsExponentialWithoutItsTime")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 exponential\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the exponential delay-time "
               "distribution needs its e-folding time tau_Ia [Gyr] after the word exponential"),
      Case("ElementsExponentialMisspelt")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 Exponential 1.5\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: " + snia_forms +
               ": of 4 fields the third must be the word exponential or table, not "
               "\"Exponential\""),
      Case("ElementsTableWithoutItsFile")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 table\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the tabulated delay-time distribution "
               "needs its file, @FILE, after the word table"),
      Case("ElementsTableFileWithoutItsAt")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 table dtd.dat\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the tabulated delay-time distribution "
               "names its file as @FILE (two columns: the delay [Gyr] and the value), not "
               "\"dtd.dat\""),
      Case("ElementsTableFileMissing")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 table @dtd.dat\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: table @dtd.dat: cannot open dtd.dat: "
               "No such file or directory"),
      Case("ElementsExponentialTimeZero")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 exponential 0\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the e-folding time of the exponential "
               "delay-time distribution, tau_Ia = 0 Gyr, must be a finite positive number"),
      Case("ElementsExponentialTimeInfinite")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 exponential inf\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the e-folding time of the exponential "
               "delay-time distribution, tau_Ia = inf Gyr, must be a finite positive number"),
      Case("ElementsExponentialTimeNotANumber")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 exponential long\n")
          .err("tavolin: m.tvl line 24: cannot read a number from \"long\""),
      Case("ElementsLineAfterTheTypeIaLine")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n1.3e-3 0.04 -1.12\n% the W7 rate\n"
                                     "2.0e-3 0.1 -1.3\n")
          .err("tavolin: m.tvl line 26: ELEMENTS section: \"2.0e-3 0.1 -1.3\": after the type Ia "
               "line (line 24) the section holds only comment lines (%, #, !) and blank lines up "
               "to the next section header"),
      Case("ElementsSymbolsOnTwoLines")
          .model_file(good_model() + "ELEMENTS\niron and more\nO Mg\nFe Si\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: \"Fe Si\": after the element symbols "
               "(all on line 23) the section holds at most the type Ia line, N t_min slope (the "
               "power law), N t_min exponential tau_Ia (the exponential) or N t_min table @FILE "
               "(the tabulated), and comment lines (%, #, !) and blank lines up to the next "
               "section header"),
      Case("ElementsHeaderBeforeTheirSymbols")
          .model_file(good_model() + "ELEMENTS\niron\n% to come\nYIELDS\n")
          .err("tavolin: m.tvl line 24: ELEMENTS section: the YIELDS header comes before the "
               "element symbols"),
      Case("ElementsTwice")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n\nELEMENTS\noxygen\nO\n")
          .err("tavolin: m.tvl line 25: a second ELEMENTS section (the first begins at line 21): "
               "a model has at most one"),
      // A header in another case would be no header: the section would be dropped without a
      // word (and an elements file of an earlier run removed).
      Case("ElementsHeaderInLowerCase")
          .model_file(good_model() + "elements\niron\nFe\n")
          .err("tavolin: m.tvl line 21: \"elements\" opens no section: section headers are upper "
               "case: ELEMENTS"),
      Case("ElementsHeaderCapitalisedInMain")
          .model_file(replaced(good_model(), "IMF\n", "Elements\nIMF\n"))
          .err("tavolin: m.tvl line 16: \"Elements\" opens no section: section headers are upper "
               "case: ELEMENTS"),
      Case("ElementsHeaderInLowerCaseAfterTheEpisode")
          .model_file(with_episode("burst\n0.0 0.005 0.1 0.001\nelements\niron\nFe\n"))
          .err("tavolin: m.tvl line 24: \"elements\" opens no section: section headers are upper "
               "case: ELEMENTS"),
      Case("ElementsWithoutTheirTables")
          .model_file(good_model() + "ELEMENTS\niron\nFe\n")
          .err("tavolin: m.tvl: the model follows elements, but the element tables are "
               "missing: cannot find the stellar data file elements_massive_agb.dat; looked "
               "for ./elements_massive_agb.dat, ")
          .err_is_prefix(),
      // ---- the YIELDS section
      Case("YieldsUnknownKey")
          .model_file(good_model() + "YIELDS\nyeilds    K10+LC18R-v0\n")
          .err("tavolin: m.tvl line 22: YIELDS section: unknown key \"yeilds\" (did you mean "
               "yields?); its keys are yields and snia_yields"),
      Case("YieldsKeyWithoutItsValue")
          .model_file(good_model() + "YIELDS\n% the sets\nyields\n")
          .err("tavolin: m.tvl line 23: YIELDS section: yields without a value: give the name of "
               "a yield set or a folder (in double quotes when it holds blanks)"),
      Case("YieldsValueOfTwoWords")
          .model_file(good_model() + "YIELDS\nsnia_yields my sets/N100\n")
          .err("tavolin: m.tvl line 22: YIELDS section: snia_yields takes one value, a word or a "
               "text in double quotes, not \"my sets/N100\""),
      Case("YieldsQuoteNotClosed")
          .model_file(good_model() + "YIELDS\nyields \"my sets/K10\n")
          .err("tavolin: m.tvl line 22: YIELDS section: yields: the double quote before \"my "
               "sets/K10\" is not closed"),
      Case("YieldsEmptyQuotes")
          .model_file(good_model() + "YIELDS\nyields \"\"\n")
          .err("tavolin: m.tvl line 22: YIELDS section: yields: no yield set named: give the "
               "name of a set or a folder"),
      Case("YieldsKeyTwice")
          .model_file(good_model() + "YIELDS\nyields K10\nsnia_yields N100\nyields LC18\n")
          .err("tavolin: m.tvl line 24: YIELDS section: yields is given twice (first at line 22)"),
      Case("YieldsKeyIndented")
          .model_file(good_model() + "YIELDS\n  yields K10\n")
          .err("tavolin: m.tvl line 22: YIELDS section: the key yields must start in column 1 (a "
               "line that starts with a blank is a comment)"),
      Case("YieldsKeyAfterATab")
          .model_file(good_model() + "YIELDS\n\tyields K10\n")
          .err("tavolin: m.tvl line 22: YIELDS section: a key line starts in column 1 with its "
               "key, yields or snia_yields"),
      Case("YieldsTwice")
          .model_file(good_model() + "YIELDS\nyields K10\nYIELDS\nsnia_yields N100\n")
          .err("tavolin: m.tvl line 23: a second YIELDS section (the first begins at line 21): a "
               "model has at most one"),
      Case("YieldsHeaderInLowerCase")
          .model_file(good_model() + "yields\nyields    K10\n")
          .err("tavolin: m.tvl line 21: \"yields\" opens no section: section headers are upper "
               "case: YIELDS"),
      Case("YieldsHeaderCapitalised")
          .model_file(good_model() + "Yields\n")
          .err("tavolin: m.tvl line 21: \"Yields\" opens no section: section headers are upper "
               "case: YIELDS"),
      Case("YieldsKeyWithoutItsSection")
          .model_file(good_model() + "\nyields    K10+LC18R-v0\n")
          .err("tavolin: m.tvl line 22: the key yields belongs in a YIELDS section, which a "
               "header line YIELDS opens"),
      Case("YieldsKeyInMain")
          .model_file(replaced(good_model(), "IMF\n", "snia_yields N100\nIMF\n"))
          .err("tavolin: m.tvl line 16: the key snia_yields belongs in a YIELDS section, which a "
               "header line YIELDS opens"),
      Case("YieldsElementsHeaderInLowerCase")
          .model_file(good_model() + "YIELDS\nyields K10\nelements\niron\nFe\n")
          .err("tavolin: m.tvl line 23: \"elements\" opens no section: section headers are upper "
               "case: ELEMENTS"),
      Case("OverrideYieldsEmpty")
          .args({"m", "yields="})
          .err("tavolin: override yields=: no yield set named: give the name of a set or a "
               "folder"),
      Case("OverrideSniaYieldsOfSeveralLines")
          .args({"m", "snia_yields=N100\nMAIN"})
          .err("tavolin: override snia_yields=N100\\nMAIN: a yield set's name or folder is one "
               "line of text, without control characters"),
      // ---- the lifetime table
      Case("LifetimeTableMissing")
          .lifetimes(absent)
          .err("tavolin: cannot find the stellar data file lifetime.dat; looked for "
               "./lifetime.dat, ")
          .err_is_prefix(),
      Case("LifetimeTableEmpty")
          .lifetimes("")
          .err("tavolin: ./lifetime.dat: the file ends before its title line"),
      Case("LifetimeTableTruncated")
          .lifetimes(first_lines(lifetime_fixture(), 5))
          .err("tavolin: ./lifetime.dat: the file ends before the lifetimes of all 4 masses "
               "are read"),
      // Cut inside 3.5e6, its last number: 3. would be read.
      Case("LifetimeTableCutInsideItsLastNumber")
          .lifetimes(replaced(lifetime_fixture(), "3.5e6\n", "3."))
          .err("tavolin: ./lifetime.dat: the file ends inside its last number, \"3.\", with no "
               "line end after it: it may have been cut short there (end the last line)"),
      Case("LifetimeTableNegativeCount")
          .lifetimes(replaced(lifetime_fixture(), "2 4", "2 -4"))
          .err("tavolin: ./lifetime.dat: the table needs at least 2 metallicities and 2 "
               "masses, it gives 2 metallicities and -4 masses"),
      Case("LifetimeTableBillionMasses")
          .lifetimes(replaced(lifetime_fixture(), "2 4", "2 1000000000"))
          .err("tavolin: ./lifetime.dat: the file ends before the lifetimes of all "
               "1000000000 masses are read"),
      Case("LifetimeTableBillionMetallicities")
          .lifetimes(replaced(lifetime_fixture(), "2 4", "1000000000 4"))
          .err("tavolin: ./lifetime.dat: the file ends before the 1000000000 metallicities "
               "are read"),
      Case("LifetimeTableCountBeyondAnInteger")
          .lifetimes(replaced(lifetime_fixture(), "2 4", "2 99999999999"))
          .err("tavolin: ./lifetime.dat line 2: \"99999999999\" is out of range for a "
               "32-bit integer"),
      Case("LifetimeMassesNotMonotonic")
          .lifetimes(replaced(lifetime_fixture(), "10.0 2.0e7", "1.5 2.0e7"))
          .err("tavolin: ./lifetime.dat: the mass grid is not strictly monotonic: m_life(3) = "
               "1.5 follows 2"),
      Case("LifetimeMetallicitiesNotMonotonic")
          .lifetimes(replaced(lifetime_fixture(), "0.001 0.02", "0.02 0.02"))
          .err("tavolin: ./lifetime.dat: the metallicity grid is not strictly monotonic: "
               "z_life(2) = 0.02 follows 0.02"),
      Case("LifetimeNotANumber")
          .lifetimes(replaced(lifetime_fixture(), "1.1e9", "fast"))
          .err("tavolin: ./lifetime.dat line 5: cannot read a number from \"fast\""),
      Case("LifetimesEqualInAColumn")
          .lifetimes(replaced(lifetime_fixture(), "1.0e9  1.1e9", "1.0e10 1.1e9"))
          .err("tavolin: ./lifetime.dat: 1 and 2 solar masses have the same lifetime at Z = "
               "0.001 (1e+10 yr): the turn-off slope there is infinite"),
      Case("LifetimesTurnBackInAColumn")
          .lifetimes(replaced(lifetime_fixture(), "10.0 2.0e7", "10.0 2.0e9"))
          .err("tavolin: ./lifetime.dat: the lifetimes at Z = 0.001 are not monotonic in mass: "
               "1, 2 and 10 solar masses live 1e+10, 1e+09 and 2e+09 yr"),
      Case("LifetimeNegative")
          .lifetimes(replaced(lifetime_fixture(), "1.1e9", "-1.1e9"))
          .err("tavolin: ./lifetime.dat: the lifetime of 2 solar masses at Z = 0.02 is not "
               "positive (-1.1e+09 yr)"),
      Case("LifetimeInfinite")
          .lifetimes(replaced(lifetime_fixture(), "1.1e9", "inf"))
          .err("tavolin: ./lifetime.dat: the lifetime of 2 solar masses at Z = 0.02 is not "
               "finite (inf yr)"),
      Case("LifetimeMassInfinite")
          .lifetimes(replaced(lifetime_fixture(), "100.0 3.0e6", "inf 3.0e6"))
          .err("tavolin: ./lifetime.dat: m_life(4) = inf is not a finite number"),
      Case("LifetimeMetallicityNaN")
          .lifetimes(replaced(lifetime_fixture(), "0.001 0.02", "0.001 nan"))
          .err("tavolin: ./lifetime.dat: z_life(2) = nan is not a finite number"),
      // ---- the ejecta table
      Case("EjectaTableMissing")
          .ejecta(absent)
          .err("tavolin: cannot find the stellar data file r.dat; looked for ./r.dat, ")
          .err_is_prefix(),
      Case("EjectaTableEmpty")
          .ejecta("")
          .err("tavolin: ./r.dat: the file ends before its two title lines"),
      Case("EjectaTableTruncated")
          .ejecta(first_lines(ejecta_fixture(), 12))
          .err("tavolin: ./r.dat: the file ends before all 25 rows are read"),
      Case("EjectaTableCutInsideItsLastNumber")
          .ejecta(replaced(ejecta_fixture(), "0.03400\n", "0.03"))
          .err("tavolin: ./r.dat: the file ends inside its last number, \"0.03\", with no line "
               "end after it: it may have been cut short there (end the last line)"),
      Case("EjectaMassesNotMonotonic")
          .ejecta(replaced(ejecta_fixture(), "  9.00", "  1.00"))
          .err("tavolin: ./r.dat: the masses are not strictly monotonic: row 3 (1) follows 5"),
      Case("EjectaNotANumber")
          .ejecta(replaced(ejecta_fixture(), "0.30500", "abc"))
          .err("tavolin: ./r.dat line 8: cannot read a number from \"abc\""),
      Case("EjectaFractionAboveOne")
          .ejecta(replaced(ejecta_fixture(), "0.30500", "1.5"))
          .err("tavolin: ./r.dat: row 6 (21 solar masses): the fraction of component 1 = 1.5 "
               "is outside [0, 1]"),
      Case("EjectaFractionsAddUpToMoreThanOne")
          .ejecta(replaced(ejecta_fixture(), "0.30500", "0.90000"))
          .err("tavolin: ./r.dat: row 6 (21 solar masses): the returned fractions add up to "
               "1.075 (0.9 + 0.16 + 0.015), more than the star's mass"),
      Case("EjectaMassInfinite")
          .ejecta(replaced(ejecta_fixture(), " 97.00", " inf"))
          .err("tavolin: ./r.dat: row 25: the mass inf is not a finite number"),
      // ---- overrides
      Case("OverrideWithoutEquals")
          .args({"m", "t_fin=0.005", "t_fin"})
          .out(" Invalid argument in command line (missing =)")
          .err("tavolin: Invalid argument in command line (missing =): t_fin"),
      Case("OverrideWithEmptyName")
          .args({"m", "=5"})
          .out(" Invalid argument in command line (missing =)")
          .err("tavolin: Invalid argument in command line (missing =): =5"),
      Case("OverrideUnknownName")
          .args({"m", "t_foo=5"})
          .out(" Forcing t_foo to    5.000000    \n"
               " nrerror: Unknown key in file " +
               pad84_m_tvl + ": t_foo     ")
          .err(nrerror_line)
          .err("tavolin: Unknown key on the command line: t_foo=5 (did you mean t_fin?)"),
      Case("OverrideMisspelt")
          .args({"m", "nu_sh=1"})
          .out(" Forcing nu_sh to    1.000000    \n"
               " nrerror: Unknown key in file " +
               pad84_m_tvl + ": nu_sh     ")
          .err(nrerror_line)
          .err("tavolin: Unknown key on the command line: nu_sh=1 (did you mean nu_sch?)"),
      Case("OverrideNotANumber")
          .args({"m", "t_fin=abc"})
          .err("tavolin: override t_fin=abc: cannot read a number from \"abc\""),
      Case("OverrideEmptyValue")
          .args({"m", "t_fin="})
          .err("tavolin: override t_fin=: no number in \"\""),
      Case("OverrideWithADecimalComma")
          .args({"m", "nu_sch=0,5"})
          .err("tavolin: override nu_sch=0,5: \"0,5\" looks like a decimal comma; write 0.5"),
      Case("OverrideOfTwoNumbers")
          .args({"m", "t_fin=5 6"})
          .err("tavolin: override t_fin=5 6: the value must be one number, not \"5 6\""),
      Case("OverrideOfSeveralLines")
          .args({"m", "t_fin=1.35\nMAIN\nt_fin     1.0"})
          .err("tavolin: override t_fin=1.35\\nMAIN\\nt_fin     1.0: cannot read a number from "
               "\"1.35\\nMAIN\\nt_fin\""),
      Case("OverrideNaN")
          .args({"m", "t_fin=nan"})
          .err("tavolin: override t_fin=nan: not a finite number"),
      Case("OverrideOverflowsAFloat")
          .args({"m", "nu_sch=-1e40"})
          .err("tavolin: override nu_sch=-1e40: \"-1e40\" is out of range for a 32-bit real"),
      // ---- the results file
      Case("ResultsPathIsADirectory")
          .results(ResultsPath::directory)
          .err("tavolin: cannot open the results file m.sf: Is a directory"),
      Case("ResultsPathUnderAMissingDirectory")
          .results(ResultsPath::under_missing_directory)
          .err("tavolin: cannot open the results file m.sf: No such file or directory"),
      Case("ResultsFileOnAFullDevice")
          .results(ResultsPath::full_device)
          .err("tavolin: cannot write the results file m.sf: No space left on device"),
      // A results path that leads to the model file would empty it.
      Case("ResultsFileIsTheModelFile")
          .results(ResultsPath::the_model_file)
          .err("tavolin: the results file m.sf is the model file m.tvl: the run would write over "
               "it"),
      // ---- runs that cannot be carried out
      Case("FinalTimeBeforeTheGrid")
          .args({"m", "t_fin=-1"})
          .err("tavolin: override t_fin=-1: the final time must be later than -dt = -0.00297"),
      // From 512 Gyr on, a step of 0.01 dt = 2.97e-5 Gyr is less than half the spacing of
      // 32-bit times, 6.1e-5 Gyr: the gas integration could not move the time.
      Case("FinalTimeBeyondThe32BitGrid")
          .model_file(model_with("t_fin", "1e5"))
          .err("tavolin: m.tvl line 3: t_fin = 1e+05: the 32-bit grid times cannot step through "
               "to t_fin by dt = 0.00297 Gyr: beyond 512 Gyr the smallest step of the gas "
               "integration, 0.01 dt, is lost in rounding; t_fin can be at most 512 Gyr"),
      // 2.1e9 grid times would be 13 history arrays of 8 GB each; the grid is refused first.
      Case("FinalTimeFarBeyondThe32BitGrid")
          .args({"m", "t_fin=6.2e6"})
          .err("tavolin: override t_fin=6.2e6: the 32-bit grid times cannot step through to "
               "t_fin by dt = 0.00297 Gyr: beyond 512 Gyr the smallest step of the gas "
               "integration, 0.01 dt, is lost in rounding; t_fin can be at most 512 Gyr"),
      // 3 dt rounded to 32 bits: t_fin / dt leaves a remainder of 2e-10, so the grid has a
      // fifth time, 3 dt again, and its step has no length (the run used to break down there,
      // its results written up to it).
      Case("FinalTimeARoundingAwayFromAMultipleOfDt")
          .args({"m", "t_fin=0.0089100003"})
          .err("tavolin: override t_fin=0.0089100003: the 32-bit grid times cannot step "
               "through to t_fin by dt = 0.00297 Gyr: grid time 5 rounds to 0.00891 Gyr, the "
               "time of the grid time before it; a t_fin further from a whole multiple of dt "
               "steps through"),
  };
}

}  // namespace

// The way into the table for other source files, since the builders have internal linkage. The
// vector is built anew on each call and belongs to the caller. It reads strings defined at
// namespace scope above, such as the IMF and the absent mark, so it must not be called while
// another source file's static objects are still being set up.
std::vector<BadInput> bad_input_cases() {
  return all_cases();
}

// The starting point of the table with nothing broken and no output recorded. It shows whether the
// fixtures themselves are accepted: if this input failed, a failure in the table would no longer
// point to the one thing its case changed.
BadInput good_case() {
  return Case("Good");
}

// Writes a case's input files and prepares what stands at the results path. The folder should be
// new and empty: creating a link throws std::filesystem::filesystem_error when the name is taken,
// and leftovers of another case could supply a file that this one wants missing. The argument list
// must not be empty, because its first element, the model's name, is read without a check. Results
// paths are set up as m.sf, so they fit a model named m.
void write_case_files(const TempDir& dir, const BadInput& c) {
  // The link is tested first because such a case still carries the good model text from Case. The
  // link to /dev/zero gives the program a model file that never ends, which no text written here
  // could do.
  if (!c.model_link.empty()) {
    fs::create_symlink(c.model_link, dir / "m.tvl");
  } else if (c.model != absent) {
    // The file is called m.tvl whatever name the arguments give. The case that asks for "m.tvl"
    // relies on this: the file is there, yet the program looks for m.tvl.tvl and can suggest
    // leaving out the ending.
    write_file(dir / "m.tvl", c.model);
  }
  // The helpers for the two tables take the folder and not a file name. The expected messages call
  // the tables ./lifetime.dat and ./r.dat, so the program has to be started with this folder as
  // its working directory.
  const std::string here = dir.path().string();
  // Only the absent mark skips the writing. An empty text still makes a file, so
  // LifetimeTableEmpty expects a complaint about the missing title line, while
  // LifetimeTableMissing expects the list of places searched.
  if (c.lifetime_table != absent) tavolin::test::write_lifetimes(here, c.lifetime_table);
  // Tested apart from the lifetime table, so a case can leave out or damage one table while the
  // other stays good and cannot be the cause of the error.
  if (c.ejecta_table != absent) tavolin::test::write_ejecta(here, c.ejecta_table);
  // History files such as h.dat or nu.dat, named relative to the folder just as the model or an
  // override names them after the @. A case about a missing history, such as none.dat, lists no
  // file here.
  for (const auto& [name, text] : c.more_files) write_file(dir / name, text);
  // The model "dir" names a model file dir.tvl that is a directory.
  if (c.arguments.front() == "dir") fs::create_directory(dir / "dir.tvl");
  // Done after the model is in place, since one of the set-ups leads back to it. There is no
  // default branch: a new kind of results path needs its own case here, or nothing is prepared for
  // it and it behaves like a fresh one.
  switch (c.results_path) {
    // Nothing stands at m.sf, so the program can create it. This suits the cases that fail for
    // another reason.
    case ResultsPath::fresh:
      break;
    case ResultsPath::directory:
      // A folder cannot be opened for writing, so the run fails on opening its results with "Is a
      // directory".
      fs::create_directory(dir / "m.sf");
      break;
    case ResultsPath::under_missing_directory:
      // The target's folder is never created. Opening m.sf for writing follows the link and fails
      // with "No such file or directory"; a link into a folder that exists would not do, because
      // the open would then create the file at the target.
      fs::create_symlink(dir / "missing/m.sf", dir / "m.sf");
      break;
    case ResultsPath::full_device:
      // On Linux /dev/full can be opened, but every write to it fails for lack of space. The case
      // therefore expects "cannot write" where the two set-ups above expect "cannot open", and it
      // reaches the program's handling of failed writes without filling a disk.
      fs::create_symlink("/dev/full", dir / "m.sf");
      break;
    case ResultsPath::the_model_file:
      // The target is relative and is resolved from the folder that holds the link, so m.sf leads
      // to the m.tvl beside it and not to one in the current directory of the test. The two names
      // differ, so comparing them as text would not show that they are the same file; the program
      // has to notice it before it opens the results, which would empty the model.
      fs::create_symlink("m.tvl", dir / "m.sf");
      break;
  }
}

}  // namespace tavolin::test
