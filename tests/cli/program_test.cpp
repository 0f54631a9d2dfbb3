// The program entry: the usage text, the command-line overrides, the program's own directory
// (where the stellar data are looked up), model names with directories and blanks, and the
// elapsed-time line at the end of a run. Mostly whole runs of the binary on small fixtures.
#include "cli/program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "galaxy/snia_shapes.hpp"
#include "support/helpers.hpp"
#include "support/results.hpp"
#include "text/text_forms.hpp"

namespace {

namespace fs = std::filesystem;

using tavolin::cli::CommandLine;
using tavolin::cli::take_command_line;
using tavolin::test::lines_of;
using tavolin::test::read_file;
using tavolin::test::run_program;
using tavolin::test::run_tavolin_in;
using tavolin::test::RunResult;
using tavolin::test::TempDir;
using tavolin::test::write_file;

const std::string usage_text =
    " I need at least one argument to run!\n"
    " Usage: tavolin {model_name} [par=value]...\n"
    " Cheers!\n";

const std::string missing_equals = " Invalid argument in command line (missing =)\n";

const std::string imf_section = "Salpeter\n1\n1.0 100.0\n1.35\n";

// A complete model that runs in milliseconds.
std::string quick_model(const std::string& i_sfr_t = "0") {
  return tavolin::test::model_text({{"t_fin", "0.01"},
                                    {"k_sch", "1.0"},
                                    {"t_win", "100.0"},
                                    {"i_sfr_m", "1"},
                                    {"i_sfr_t", i_sfr_t},
                                    {"nu_sch", "2.0"},
                                    {"tau_inf", "1.0"},
                                    {"m_inf", "1.0"},
                                    {"t_inf", "50.0"},
                                    {"m_up", "8.0"},
                                    {"int_flag", "1"},
                                    {"f_win", "0.0"},
                                    {"Z_inf", "0.02"}},
                                   imf_section,
                                   i_sfr_t == "0" ? "" : "Analytic episode\n5.0 6.0 0.1 1.0\n");
}

void write_data_files(const std::string& dir) {
  tavolin::test::write_lifetimes(dir, tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir, tavolin::test::small_ejecta_table());
}

// ---- usage text ---------------------------------------------------------------------------

TEST(Usage, WithoutAModelNameTheThreeUsageLinesAndStatusTwo) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {{}, {""}, {" m"}, {"", "t_fin=1"}};
  for (const auto& args : cases) {
    const RunResult r = run_program(tavolin::test::tavolin_exe(), args, dir.path().string());
    const std::string first = args.empty() ? "(none)" : "\"" + args[0] + "\"";
    EXPECT_EQ(r.status, 2) << first;
    EXPECT_EQ(r.out, usage_text) << first;
    EXPECT_EQ(r.err, "") << first;
  }
}

// ---- overrides ----------------------------------------------------------------------------

TEST(Overrides, WithoutAnEqualsSignOrWithAnEmptyNameTheRunStops) {
  TempDir dir;
  // No model file exists: the command line is refused before any model is read.
  const std::vector<std::vector<std::string>> cases = {
      {"m", "t_fin"}, {"m", "=5"}, {"m", "t_fin=1", "k_sch"}, {"m", "t_fin=1", "k_sch=2", "=1"}};
  for (const auto& args : cases) {
    const RunResult r = run_program(tavolin::test::tavolin_exe(), args, dir.path().string());
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out, missing_equals) << args.back();
    // Standard error names the argument that broke the line.
    EXPECT_EQ(r.err, "tavolin: Invalid argument in command line (missing =): " + args.back() + "\n")
        << args.back();
  }
}

// Parses a command line in this process.
CommandLine command_line_of(const std::vector<std::string>& args, const char* argv0 = "tavolin") {
  std::vector<const char*> argv = {argv0, "m"};
  for (const auto& a : args) argv.push_back(a.c_str());
  const auto line = take_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_TRUE(line.has_value());
  return line.value_or(CommandLine{});
}

TEST(Overrides, AreKeptWholeAndInOrder) {
  const CommandLine line = command_line_of({"t_fin=13", "a=b=c", "t_fin=", "Z_inf=1.23456789e-5"});
  EXPECT_EQ(line.model_name, "m");
  EXPECT_EQ(line.overrides,
            (std::vector<std::string>{"t_fin=13", "a=b=c", "t_fin=", "Z_inf=1.23456789e-5"}));
  EXPECT_TRUE(command_line_of({}).overrides.empty());
}

TEST(Overrides, TheFirstEqualsSignSplitsNameFromValue) {
  // a=b=c is the key "a" with the value "b=c": the value is read first, and it is no number.
  TempDir dir;
  write_data_files(dir.path().string());
  write_file(dir / "m.tvl", quick_model());
  const RunResult r = run_tavolin_in(dir, {"m", "a=b=c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tavolin: override a=b=c: cannot read a number from \"b=c\"\n");
}

TEST(Overrides, TheWholeValueReachesTheModel) {
  TempDir dir;
  write_data_files(dir.path().string());
  write_file(dir / "m.tvl", quick_model());
  const RunResult r = run_tavolin_in(dir, {"m", "Z_inf=1.23456789e-5"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // 1.23456789e-5 as a 32-bit real, with 7 digits; a value cut to 10 characters would be
  // 1.23456789.
  EXPECT_EQ(lines_of(r.out).at(0), " Forcing Z_inf to   0.1234568E-04");
}

TEST(Overrides, ANameLongerThanAnyKeyIsUnknownAndShownWhole) {
  TempDir dir;
  write_data_files(dir.path().string());
  write_file(dir / "m.tvl", quick_model());
  const RunResult r = run_tavolin_in(dir, {"m", "tau_inf_extra=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            " Forcing tau_inf_extra to    1.000000    \n nrerror: Unknown key in file m.tvl" +
                std::string(79, ' ') + ": tau_inf_extra\n");
  EXPECT_EQ(r.err,
            "program terminated by nrerror\n"
            "tavolin: Unknown key on the command line: tau_inf_extra=1\n");
  EXPECT_FALSE(fs::exists(dir / "m.sf"));
}

// ---- program directory --------------------------------------------------------------------

TEST(ProgramDirectory, TheDirectoryPartOfArgumentZero) {
  struct Case {
    std::string argv0, dir;
  };
  const std::string long_dir = "./" + std::string(120, 'd') + "/bin/";
  for (const Case& c : std::vector<Case>{{"./bin/tavolin", "./bin/"},
                                         {"tavolin", ""},
                                         {"/usr/local/bin/tavolin", "/usr/local/bin/"},
                                         {"a\\b/c", "a\\b/"},
                                         {"a/b\\c", "a/b\\"},
                                         {"C:\\tools\\tavolin.exe", "C:\\tools\\"},
                                         {long_dir + "tavolin", long_dir}}) {
    EXPECT_EQ(command_line_of({}, c.argv0.c_str()).prog_dir, c.dir) << c.argv0;
  }
}

// A lifetime table of its own: the shortest lifetime of the mass range is 4 Myr, so the grid
// spacing 0.99 * 4 Myr shows that this table was the one read.
std::string marked_lifetime_table() {
  return "Marked lifetimes [yr]\n"
         "2 4\n"
         "0.001 0.02\n"
         "1.0  1.0e10 1.2e10\n"
         "2.0  1.0e9  1.1e9\n"
         "10.0 2.0e7  2.5e7\n"
         "100.0 4.0e6 4.5e6\n";
}

// Time (Gyr) of the console record of grid time 2.
double second_grid_time(const std::string& out) {
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("   2 ", 0) == 0) return std::stod(line.substr(4, 13));
  }
  ADD_FAILURE() << "no record of grid time 2 in\n" << out;
  return 0;
}

TEST(ProgramDirectory, TheDataFilesAreReadBesideTheProgramAsInvoked) {
  TempDir dir;
  // A directory path longer than 80 characters, holding the data files; the program itself is
  // the built one, whose own directory holds other data files.
  const std::string bin = std::string(50, 'p') + "/" + std::string(50, 'q') + "/bin";
  fs::create_directories(dir.path() / bin);
  tavolin::test::write_lifetimes(dir / bin, marked_lifetime_table());
  tavolin::test::write_ejecta(dir / bin, tavolin::test::small_ejecta_table());
  write_file(dir / "m.tvl", quick_model());
  const RunResult r = run_program(tavolin::test::tavolin_exe(), {"m"}, dir.path().string(),
                                  "./" + bin + "/tavolin");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NEAR(second_grid_time(r.out), 0.99 * 0.004, 1e-9);
}

TEST(ProgramDirectory, StartedByItsBareNameTheDataFilesAreReadInTheCurrentDirectory) {
  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), marked_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
  write_file(dir / "m.tvl", quick_model());
  const RunResult r =
      run_program(tavolin::test::tavolin_exe(), {"m"}, dir.path().string(), "tavolin");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NEAR(second_grid_time(r.out), 0.99 * 0.004, 1e-9);
}

// ---- model names --------------------------------------------------------------------------

TEST(ModelName, ALongDirectoryPathIsUsedWhole) {
  TempDir dir;
  write_data_files(dir.path().string());
  const std::string sub = "runs/" + std::string(45, 's') + "/" + std::string(45, 't');
  fs::create_directories(dir.path() / sub);
  const std::string model = sub + "/model_a";
  ASSERT_GT(model.size() + 4, 84u);
  write_file(dir / (model + ".tvl"), quick_model());
  const RunResult ok = run_tavolin_in(dir, {model});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  const auto header = lines_of(read_file(dir / (model + ".sf")));
  ASSERT_GE(header.size(), 4u);
  EXPECT_EQ(header[0].substr(0, 8), "#1:i_out");

  // A name longer than 84 characters is not padded, and not cut, in the unknown-key message.
  const RunResult bad = run_tavolin_in(dir, {model, "t_final=1"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, " Forcing t_final to    1.000000    \n nrerror: Unknown key in file " + model +
                         ".tvl: t_final   \n");
}

TEST(ModelName, ANameWithABlankIsUsedWholeForEveryFile) {
  TempDir dir;
  write_data_files(dir.path().string());
  // All three sections (i_sfr_t = 1 needs ANALY) come from "my model.tvl"; a file named after
  // the part before the blank holds no sections at all.
  write_file(dir / "my model.tvl", quick_model("1"));
  write_file(dir / "my.tvl", "not a model\n");
  const RunResult r = run_tavolin_in(dir, {"my model"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir / "my model.sf"));
  EXPECT_FALSE(fs::exists(dir / "my.sf"));
  EXPECT_GE(lines_of(read_file(dir / "my model.sf")).size(), 4u);
}

// ---- elapsed time -------------------------------------------------------------------------

TEST(ElapsedTime, ASuccessfulRunEndsWithTheElapsedTimeLine) {
  TempDir dir;
  write_data_files(dir.path().string());
  write_file(dir / "m.tvl", quick_model());
  const RunResult r = run_tavolin_in(dir, {"m"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  const std::string prefix = " elapsed time (sec) = ";
  const std::string& last = lines.back();
  ASSERT_EQ(last.substr(0, prefix.size()), prefix) << last;
  const std::string field = last.substr(prefix.size());
  ASSERT_EQ(field.size(), 15u) << '"' << field << '"';
  const double seconds = std::stod(field);
  EXPECT_GE(seconds, 0.0);
  EXPECT_LT(seconds, 60.0);
  // The field is the free-format real of the value it shows.
  EXPECT_EQ(tavolin::text::general_form_exp_zero(static_cast<float>(seconds), 15, 7), field);
  // Written once, at the very end.
  EXPECT_EQ(r.out.find("elapsed time"), r.out.rfind("elapsed time"));
}

TEST(ElapsedTime, NoElapsedTimeLineAfterAFailure) {
  TempDir dir;
  const RunResult r = run_tavolin_in(dir, {"absent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("elapsed time"), std::string::npos) << r.out;
}

// ---- help and version ---------------------------------------------------------------------

// The manual page's list of the MAIN keys is the one the key table makes: rewritten in place with
// TAVOLIN_REGENERATE_MANUAL=1 (tools/regen-manual), compared otherwise.
TEST(Manual, TheListOfTheMainKeysIsMadeFromTheKeyTable) {
  const fs::path page = fs::path(TAVOLIN_SOURCE_DIR) / "docs" / "tavolin.1";
  const std::string text = read_file(page.string());
  const std::string begin = std::string(tavolin::cli::manual_keys_begin) + "\n";
  const std::string end = std::string(tavolin::cli::manual_keys_end) + "\n";
  const auto from = text.find(begin);
  const auto to = text.find(end);
  ASSERT_NE(from, std::string::npos) << "no line " << begin << "in " << page;
  ASSERT_NE(to, std::string::npos) << "no line " << end << "in " << page;
  ASSERT_LT(from, to);
  const std::string list = tavolin::cli::manual_key_list();
  if (std::getenv("TAVOLIN_REGENERATE_MANUAL") != nullptr) {
    write_file(page, text.substr(0, from + begin.size()) + list + text.substr(to));
    return;
  }
  EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), list)
      << "run tools/regen-manual";
}

#ifndef TAVOLIN_PROJECT_VERSION
#error "TAVOLIN_PROJECT_VERSION must be the project's version"
#endif

TEST(HelpAndVersion, AnExactFirstArgumentPrintsToStandardOutputAndEndsWithStatusZero) {
  TempDir dir;
  const RunResult help = run_program(tavolin::test::tavolin_exe(), {"--help"}, dir.path().string());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  const auto lines = lines_of(help.out);
  ASSERT_GT(lines.size(), 20u);
  EXPECT_EQ(lines[0], "Usage: tavolin {model_name} [par=value]...");

  // Every MAIN key is described on a line of its own, with its unit.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"t_fin", "Gyr"}, {"k_sch", "-"},      {"t_win", "Gyr"},        {"i_sfr_m", "-"},
      {"i_sfr_t", "-"}, {"nu_sch", "1/Gyr"}, {"tau_inf", "Gyr"},      {"m_inf", "mass unit"},
      {"t_inf", "Gyr"}, {"m_up", "Msun"},    {"int_flag", "-"},       {"f_win", "-"},
      {"Z_inf", "-"},   {"eta", "-"},        {"m_gas0", "mass unit"}, {"i_death", "-"}};
  for (const auto& [key, unit] : keys) {
    const std::string head = "  " + key + std::string(10 - key.size(), ' ') + unit + " ";
    bool found = false;
    for (const auto& line : lines) found = found || line.rfind(head, 0) == 0;
    EXPECT_TRUE(found) << "no line starting \"" << head << "\" in\n" << help.out;
  }
  // A unit wider than its column stands alone, the meaning below it; a key without a default
  // shows none.
  const auto infall = std::find(lines.begin(), lines.end(), "  infall    mass unit/Gyr");
  ASSERT_NE(infall, lines.end()) << help.out;
  ASSERT_NE(infall + 1, lines.end());
  EXPECT_EQ(infall[1].substr(0, 35), std::string(23, ' ') + "infall rate ");
  EXPECT_EQ(help.out.find("(default nan)"), std::string::npos) << help.out;
  for (const auto& line : lines) EXPECT_LE(line.size(), 80u) << line;
  // Every delay-time shape is listed with its type Ia line, which is not broken across lines.
  for (std::size_t k = 0; k < std::size(tavolin::galaxy::snia_shape_table); ++k) {
    const tavolin::galaxy::SniaShape& shape = tavolin::galaxy::snia_shape_table[k];
    std::string form = "N t_min";
    if (k > 0) (form += ' ') += shape.name;
    for (const auto& p : shape.params) (form += ' ') += p.on_line;
    bool found = false;
    for (const auto& line : lines) found = found || line.find(form) != std::string::npos;
    EXPECT_TRUE(found) << "no line with \"" << form << "\" in\n" << help.out;
  }
  for (const std::string word :
       {"MAIN", "IMF", "ANALY", "ELEMENTS", "YIELDS", "columns 1-10", "columns 11-20", ".sf", ".el",
        "N t_min exponential tau_Ia", "yields=NAME"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }

  // Whatever follows the option does not matter, and nothing is read or written.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help", "t_fin"}, {"-h", "=5", "x=1"}}) {
    const RunResult r = run_program(tavolin::test::tavolin_exe(), args, dir.path().string());
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, help.out) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--version", "t_fin"}}) {
    const RunResult r = run_program(tavolin::test::tavolin_exe(), args, dir.path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tavolin " TAVOLIN_PROJECT_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(HelpAndVersion, AnywhereElseTheWordsAreAModelNameOrAnOverride) {
  TempDir dir;
  // After the model name they are overrides without "=".
  for (const std::string option : {"--help", "-h", "--version"}) {
    const RunResult r =
        run_program(tavolin::test::tavolin_exe(), {"m", option}, dir.path().string());
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.out, missing_equals) << option;
  }
  // Near misses are model names: the run looks for their model files.
  for (const std::string name : {"--HELP", "-help", "--help ", "--versions", "-v", "--"}) {
    const RunResult r = run_program(tavolin::test::tavolin_exe(), {name}, dir.path().string());
    EXPECT_EQ(r.status, 1) << '"' << name << '"';
    EXPECT_EQ(r.out.find("Usage"), std::string::npos) << '"' << name << '"';
    EXPECT_EQ(r.out.find("tavolin "), std::string::npos) << '"' << name << '"';
  }
  // A leading blank still means no model name.
  const RunResult r = run_program(tavolin::test::tavolin_exe(), {" --help"}, dir.path().string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, usage_text);
}

}  // namespace
