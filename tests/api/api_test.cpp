// The library as its users see it: models read from files, from text and built in code, runs
// that give the program's results file and console byte for byte, many models run at once in
// threads of one process, and every refused input raised as an Error with the program's text.
#include "tavolin/tavolin.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/program.hpp"
#include "support/bad_inputs.hpp"
#include "support/helpers.hpp"
#include "support/results.hpp"
#include "support/shipped_data.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::read_file;
using tavolin::test::results_text;
using tavolin::test::TempDir;
using tavolin::test::write_file;

// The path is joined to the compile-time macro TAVOLIN_SOURCE_DIR, so the tests find the examples,
// the data and the golden files in the source tree. An absolute argument would replace that base
// altogether, as operator/ of std::filesystem does, so callers pass relative paths.
std::string source_path(const std::string& relative) {
  return (fs::path(TAVOLIN_SOURCE_DIR) / relative).string();
}

using tavolin::test::shipped_data;

// The program's output carries a line of elapsed time that differs from run to run and that the
// library's console does not have, so it is dropped before the two are compared. Each kept line
// gets a newline back, which means a last line that came without one ends with one here.
std::string without_elapsed_time(const std::string& out) {
  std::string kept;
  for (const std::string& line : tavolin::test::lines_of(out)) {
    // Searching backwards from position 0 can match at position 0 alone, so this asks whether the
    // line starts with the prefix. The same words further along a line leave it in place.
    if (line.rfind(" elapsed time (sec) = ", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

// A whole run through the library: the echo and the console in one text, as the program shows
// them, the results as the results sink receives them, and the result.
struct LibraryRun {
  std::string console;
  std::string results;
  tavolin::Result result;
};

// The sinks write into two local streams, and their text is copied into the answer after the run
// has returned. The model comes by const reference and the streams and options are local, so
// several threads may call this at once, as the test of simultaneous runs does.
LibraryRun run_library(const tavolin::Model& model, int threads) {
  LibraryRun r;
  std::ostringstream console, results;
  tavolin::StreamSink console_sink(console), results_sink(results);
  tavolin::RunOptions options;
  options.threads = threads;
  options.console = &console_sink;
  options.results = &results_sink;
  r.result = tavolin::run(model, *shipped_data(), options);
  r.console = console.str();
  r.results = results.str();
  return r;
}

// The name picks the expected files, tests/golden/NAME.sf for the results and NAME.out for the
// console, while the model is the path of the input relative to the source tree. The two are kept
// apart because some of the models lie in examples and others beside the golden files.
struct Golden {
  std::string name, model;
};
const Golden goldens[] = {{"solar_disc", "examples/solar_disc.tvl"},
                          {"elliptical_wind", "examples/elliptical_wind.tvl"},
                          {"starburst", "examples/starburst.tvl"},
                          {"scheme_once", "tests/golden/scheme_once.tvl"},
                          {"scheme_every", "tests/golden/scheme_every.tvl"}};

// ---- whole runs -------------------------------------------------------------------------------

TEST(Runs, GiveTheProgramsResultsAndConsoleByteForByte) {
  for (const Golden& g : goldens) {
    // Both thread counts are held against the same golden files, so a result that depended on how
    // the work is divided would show up here as a difference in bytes.
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(g.name + " on " + std::to_string(threads) + " threads");
      std::ostringstream echo;
      // The model file's name as the program gives it, for the messages and the echo.
      TempDir dir;
      write_file(dir / (g.name + ".tvl"), read_file(source_path(g.model)));
      const tavolin::Model model = tavolin::Model::read(dir / (g.name + ".tvl"), {}, &echo);
      const LibraryRun r = run_library(model, threads);
      EXPECT_EQ(r.results, read_file(source_path("tests/golden/" + g.name + ".sf")));
      EXPECT_EQ(echo.str() + r.console, read_file(source_path("tests/golden/" + g.name + ".out")));
      // The results exist twice, as the text the sink received and as numbers in the result.
      // Writing the numbers out again must give the same text, so neither form can drift from the
      // other.
      EXPECT_EQ(results_text(r.result), r.results);
    }
  }
}

TEST(Runs, HistoryHoldsEveryGridTimeAndTheRecordsShowIt) {
  const tavolin::Model model = tavolin::Model::read(source_path("examples/starburst.tvl"));
  const LibraryRun r = run_library(model, 1);
  const tavolin::History& h = r.result.history;
  const std::size_t n = h.t.size();
  // More than 100 times are asked for so that the loop below, which takes every 97th, looks at
  // index 0 and at index 97 at least. The assertion also guards front() and back(), which need a
  // vector that is not empty.
  ASSERT_GT(n, 100u);
  for (const auto* column : {&h.sfr, &h.zeta, &h.mgas, &h.mgas_h, &h.mgas_he, &h.mgas_z, &h.mstar,
                             &h.mtot, &h.snr, &h.sfr_an}) {
    EXPECT_EQ(column->size(), n);
  }
  // The grid starts at a tiny positive time rather than at zero. The comparison is exact, since
  // the first time is expected to be this very 32-bit number.
  EXPECT_EQ(h.t.front(), 1.0e-20f);
  EXPECT_EQ(h.t.back(), static_cast<float>(model.value("t_fin")));
  // The gas total is the sum of its components, as the run stored it.
  for (std::size_t k = 0; k < n; k += 97) {
    // The sum is formed in double and rounded to 32 bits once. Adding in float would round after
    // each term and could end one unit away in the last place, which an exact comparison would not
    // forgive.
    EXPECT_EQ(h.mgas[k],
              static_cast<float>(static_cast<double>(h.mgas_h[k]) + h.mgas_he[k] + h.mgas_z[k]))
        << k;
  }
  // Every record of the results file is the history at its grid time.
  const auto parsed = tavolin::test::parse_results(r.results);
  // The loop below uses one index for both lists, so a difference in length has to stop the test
  // here instead of letting it read past the end of the shorter one.
  ASSERT_EQ(parsed.records.size(), r.result.records.size());
  for (std::size_t j = 0; j < parsed.records.size(); ++j) {
    const auto& rec = parsed.records[j];
    ASSERT_EQ(rec.index, r.result.records[j]);
    // Records count grid times from 1 and the history's vectors from 0: the record with index 1
    // belongs to h.t[0].
    const std::size_t k = static_cast<std::size_t>(rec.index - 1);
    // The history is in Gyr and the record in years, and the printed digits are fewer than the
    // stored ones, hence a relative tolerance of 1e-5. At t = 2 Gyr that allows 2e4 years around
    // 2e9. The small absolute term leaves some room where the value is zero or close to it.
    EXPECT_NEAR(rec.t_yr, h.t[k] * 1.0e9, 1e-5 * h.t[k] * 1.0e9 + 1e-12);
    EXPECT_NEAR(rec.mgas, h.mgas[k], 1e-5 * h.mgas[k] + 1e-12);
    EXPECT_NEAR(rec.mstar, h.mstar[k], 1e-5 * h.mstar[k] + 1e-12);
    // Here the conversion goes the other way, from a rate per Gyr to one per year, so the history
    // is divided by 1e9. The absolute term shrinks to 1e-30 because the rates per year are
    // themselves so small that 1e-12 could hide a real difference.
    EXPECT_NEAR(rec.sfr_an_per_yr, h.sfr_an[k] / 1.0e9, 1e-5 * h.sfr_an[k] / 1.0e9 + 1e-30);
  }
  EXPECT_GT(r.result.counters.quadratures, 0u);
  EXPECT_GT(r.result.counters.ode_steps, 0u);
  EXPECT_EQ(r.result.imf_norm, model.imf_norm());
}

TEST(Runs, ModelsRunAtOnceInThreadsEqualEachRunAlone) {
  // Seven different models, shortened so that the test stays quick under the sanitizers; some
  // of them run on threads of their own as well.
  std::vector<tavolin::Model> models;
  for (const Golden& g : goldens) {
    const std::vector<std::string> shorter = {"t_fin=0.6"};
    models.push_back(tavolin::Model::read(source_path(g.model), shorter));
  }
  const std::vector<std::string> faster = {"nu_sch=3", "t_fin=0.4"};
  // The two variants bring the five golden models to seven. They are made with with() from models
  // already shortened, so each holds an override from the first reading and those of the second
  // step, and t_fin=0.4 has to win over the earlier 0.6.
  models.push_back(models[0].with(faster));
  const std::vector<std::string> windy = {"t_win=0.3"};
  models.push_back(models[1].with(windy));

  std::vector<LibraryRun> alone;
  // These runs, one after another on a single thread, are the reference. They are made once,
  // before the rounds, so the later runs in each of the three rounds are held against the same
  // answers.
  for (const auto& m : models) alone.push_back(run_library(m, 1));
  for (int round = 0; round < 3; ++round) {
    // The vector gets its full size before a thread starts. Each thread then assigns to its own
    // element and nothing moves the storage, so no lock is needed; growing it from the threads
    // would be a data race.
    std::vector<LibraryRun> together(models.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < models.size(); ++k) {
      // The index k is captured by value because the loop changes it while the threads are
      // running, whereas round may be captured by reference since the threads are joined before it
      // changes. The thread count turns with the round: model 0 runs on 1, 2 and 3 threads, model
      // 1 on 2, 3 and 1.
      threads.emplace_back([&, k] { together[k] = run_library(models[k], 1 + (k + round) % 3); });
    }
    // Joining comes before the comparisons, as the results are complete only then, and before the
    // vector of threads goes out of scope, since destroying a joinable std::thread ends the
    // process.
    for (auto& t : threads) t.join();
    for (std::size_t k = 0; k < models.size(); ++k) {
      SCOPED_TRACE("model " + std::to_string(k) + ", round " + std::to_string(round));
      EXPECT_EQ(together[k].results, alone[k].results);
      EXPECT_EQ(together[k].console, alone[k].console);
      EXPECT_EQ(together[k].result.history.zeta, alone[k].result.history.zeta);
      EXPECT_EQ(together[k].result.history.mstar, alone[k].result.history.mstar);
    }
  }
}

// ---- models -----------------------------------------------------------------------------------

TEST(Models, ACopyWithOverridesIsTheModelOfTheCommandLine) {
  TempDir dir;
  // The program is run inside this directory, so the two stellar tables are laid beside the model.
  // The library's run further down takes its data from shipped_data() instead, and still has to
  // give the same results.
  write_file(dir / "lifetime.dat", read_file(source_path("data/lifetime.dat")));
  write_file(dir / "r.dat", read_file(source_path("data/r.dat")));
  write_file(dir / "m.tvl", read_file(source_path("examples/solar_disc.tvl")));
  // The program is given the model's name without its extension, as the first argument, with the
  // overrides after it. It leaves its results in m.sf in the same directory, which is read back
  // below.
  const auto program = tavolin::test::run_tavolin_in(dir, {"m", "nu_sch=0.8", "t_fin=2"});
  ASSERT_EQ(program.status, 0) << program.out << program.err;

  std::ostringstream echo;
  const std::vector<std::string> first = {"nu_sch=0.8"};
  const std::vector<std::string> second = {"t_fin=2"};
  const tavolin::Model base = tavolin::Model::read(dir / "m.tvl");
  // The overrides are applied in two steps where the program got both at once. An echo stream is
  // passed to the second step alone, yet what it receives, together with the console, must equal
  // the program's whole output, so that step has to echo the full model and not just its own
  // change.
  const tavolin::Model model = base.with(first).with(second, &echo);
  EXPECT_EQ(model.overrides(), (std::vector<std::string>{"nu_sch=0.8", "t_fin=2"}));
  EXPECT_EQ(base.value("t_fin"), 13.0);  // the original is unchanged
  const LibraryRun r = run_library(model, 1);
  EXPECT_EQ(r.results, read_file(dir / "m.sf"));
  EXPECT_EQ(echo.str() + r.console, without_elapsed_time(program.out));
}

TEST(Models, AModelBuiltInCodeIsTheModelOfItsFile) {
  // The solar disc, key by key; numbers given as doubles go through their shortest text.
  tavolin::ModelBuilder b;
  b.name("solar_disc.tvl")
      .set("t_fin", 13.0)
      .set("k_sch", 1.0)
      .set("t_win", 20.0)
      .set("i_sfr_m", 1.0)
      .set("i_sfr_t", 0.0)
      .set("nu_sch", 0.5)
      .set("tau_inf", 7.0)
      .set("m_inf", 1.0)
      .set("t_inf", 13.0)
      .set("m_up", 8.0)
      .set("int_flag", "1")
      .set("f_win", 0.0);
  const tavolin::Model file = tavolin::Model::read(source_path("examples/solar_disc.tvl"));
  // The boundaries and slopes are taken from the model read from the file rather than typed again.
  // The comparison is therefore about how the builder passes an IMF on, and exact equality of the
  // norm can be asked for.
  const std::vector<float> bounds = file.imf_boundaries();
  const std::vector<float> slopes = file.imf_slopes();
  b.imf(bounds, slopes);
  const tavolin::Model built = b.build();
  // The last four keys of this list are not set on the builder above, so for them the test
  // compares what each way of making a model puts in when a key is left to itself. The values are
  // compared without tolerance: a double written as its shortest text must come back as the same
  // number.
  for (const char* key : {"t_fin", "k_sch", "t_win", "nu_sch", "tau_inf", "m_inf", "t_inf", "m_up",
                          "f_win", "Z_inf", "X_inf", "Y_inf", "A_inf"}) {
    EXPECT_EQ(built.value(key), file.value(key)) << key;
  }
  EXPECT_EQ(built.imf_norm(), file.imf_norm());
  EXPECT_EQ(built.text(), "");  // no model file behind it
  // Both models get the same override to end the run at 1 Gyr instead of 13, which saves time and
  // still compares whole results files.
  const std::vector<std::string> short_run = {"t_fin=1"};
  EXPECT_EQ(run_library(built.with(short_run), 1).results,
            run_library(file.with(short_run), 1).results);
}

TEST(Models, ABadValueIsAnErrorNamingTheKey) {
  const std::string text = read_file(source_path("examples/solar_disc.tvl"));
  // Each case makes one mistake, on a text that is itself in order, so the message can come from
  // the override alone. The third has no equals sign and is refused as an argument, before there
  // is a key and a value to speak of.
  const struct {
    std::vector<std::string> overrides;
    std::string message;
  } cases[] = {
      {{"k_sch=abc"}, "override k_sch=abc: cannot read a number from \"abc\""},
      {{"tau_inf=0"}, "override tau_inf=0: the e-folding time of the infall must not be zero"},
      {{"t_fin"}, "Invalid argument in command line (missing =): t_fin"},
      {{"t_fin=nan"}, "override t_fin=nan: not a finite number"},
  };
  for (const auto& c : cases) {
    const auto e =
        tavolin::test::error_of([&] { tavolin::Model::from_text(text, c.overrides, "m.tvl"); });
    ASSERT_TRUE(e.has_value()) << c.message;
    EXPECT_EQ(std::string(e->what()), c.message);
  }
  // No name is given to this builder, which is why the messages below speak of model.tvl. The
  // misspelt key is one letter short of nu_sch, close enough for the message to suggest it.
  const auto unknown =
      tavolin::test::error_of([] { tavolin::ModelBuilder().set("nu_sh", 1.0).build(); });
  ASSERT_TRUE(unknown.has_value());
  // The console keeps the program's fixed-width report; the message is the one line of its cause.
  EXPECT_EQ(unknown->console(),
            " nrerror: Unknown key in file model.tvl" + std::string(75, ' ') + ": nu_sh     \n");
  // The number 1.0 appears as 1, its shortest text. In the console's report above, the key fills
  // ten columns: the five letters of nu_sh and five blanks.
  EXPECT_EQ(std::string(unknown->what()),
            "Unknown key in model.tvl: nu_sh=1 (did you mean nu_sch?)");
}

// The yield sets a model names: from its YIELDS section, the builder or an override, the last
// one winning; none names the classic tables. Whether a set exists is the loader's question.
TEST(Models, NameTheirYieldSetsInTheFileInCodeOrByAnOverride) {
  const std::string disc = read_file(source_path("examples/solar_disc.tvl"));
  const tavolin::Model plain = tavolin::Model::from_text(disc, {}, "m.tvl");
  EXPECT_EQ(plain.yields(), "");
  EXPECT_EQ(plain.snia_yields(), "");

  // The section is appended to the end of the model's text, which works because that text ends
  // with a newline; otherwise the header would run on from the last line.
  const tavolin::Model file =
      tavolin::Model::from_text(disc + "YIELDS\nyields K10+LC18R-v0\n", {}, "m.tvl");
  EXPECT_EQ(file.yields(), "K10+LC18R-v0");
  EXPECT_EQ(file.snia_yields(), "");
  std::ostringstream echo;
  // The type Ia set is given first and the echo must keep that order, so the order is that of the
  // overrides and not a fixed one. The second value has a slash and a blank in it and must arrive
  // whole, not cut at the blank.
  const std::vector<std::string> forced = {"snia_yields=N100", "yields=sets/my K10"};
  const tavolin::Model overridden = file.with(forced, &echo);
  EXPECT_EQ(overridden.yields(), "sets/my K10");
  EXPECT_EQ(overridden.snia_yields(), "N100");
  EXPECT_EQ(overridden.overrides(), forced);
  const std::string forcing = " Forcing snia_yields to N100\n Forcing yields to sets/my K10\n";
  // The echo goes on after these lines, so just its beginning is compared.
  EXPECT_EQ(echo.str().substr(0, forcing.size()), forcing);
  EXPECT_EQ(file.yields(), "K10+LC18R-v0");  // the original is unchanged

  tavolin::ModelBuilder b;
  b.set("t_fin", 0.01).set("k_sch", 1.0).set("t_win", 20.0).set("i_sfr_m", 1.0);
  b.set("i_sfr_t", 0.0).set("nu_sch", 0.5).set("tau_inf", 7.0).set("m_inf", 1.0);
  b.set("t_inf", 13.0).set("m_up", 8.0).set("int_flag", 1.0).set("f_win", 0.0);
  // One slope needs two boundaries, the ends of its single segment. The folder's name has a blank
  // in it, as the override above had, to see that the builder keeps it too.
  b.imf({0.1f, 100.0f}, {1.35f}).yields("/data/sets/K10 LC18").snia_yields("N100");
  const tavolin::Model built = b.build();
  EXPECT_EQ(built.yields(), "/data/sets/K10 LC18");
  EXPECT_EQ(built.snia_yields(), "N100");
  EXPECT_EQ(built.with({"yields=K10"}).yields(), "K10");

  // An empty name is refused, wherever it is given.
  const auto empty = tavolin::test::error_of([&] { tavolin::ModelBuilder(b).yields("").build(); });
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(std::string(empty->what()),
            "model.tvl: yields=: no yield set named: give the name of a set or a folder");
  // A value of one blank counts as no name at all. The message quotes the override as it was
  // given, with its blank before the colon.
  const auto blank = tavolin::test::error_of([&] { built.with({"snia_yields= "}); });
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(std::string(blank->what()),
            "override snia_yields= : no yield set named: give the name of a set or a folder");
}

// No file name holds a NUL character: a path that does is refused, not cut at the NUL.
TEST(Files, APathWithANulCharacterIsRefused) {
  TempDir dir;
  write_file(dir / "m.tvl", read_file(source_path("examples/solar_disc.tvl")));
  // The length 5 has to be given: it counts the NUL and the four characters of .txt. Built from
  // the bare literal, the string would end at the NUL and be empty, and the path would be that of
  // the file that does exist.
  const std::string nul = (dir / "m.tvl") + std::string("\0.txt", 5);
  // Without an error this gives an empty string, so the comparison fails with both texts shown
  // instead of reading an optional that holds nothing.
  const auto refusal = [](const std::function<void()>& fn) {
    const auto e = tavolin::test::error_of(fn);
    return e ? std::string(e->what()) : std::string();
  };
  EXPECT_EQ(refusal([&] { tavolin::Model::read(nul); }),
            "cannot open " + (dir / "m.tvl") + "\\x00.txt: a file name holds no NUL character");
  EXPECT_EQ(refusal([&] { tavolin::write_whole_file(nul, "text\n"); }),
            "cannot open the results file " + (dir / "m.tvl") +
                "\\x00.txt: a file name holds no NUL character");
  const tavolin::Model model = tavolin::Model::read(dir / "m.tvl");
  // The path is met while an override is being read, so the message is made of two: the override
  // as given, then the reason the file could not be opened. The NUL is written out as \x00 in
  // both, which keeps the message printable.
  EXPECT_EQ(refusal([&] { model.with({"eta=@" + nul}); }),
            "override eta=@" + (dir / "m.tvl") + "\\x00.txt: cannot open " + (dir / "m.tvl") +
                "\\x00.txt: a file name holds no NUL character");
}

TEST(Models, KeepTheTextTheyWereReadFromWhateverBecomesOfTheFile) {
  TempDir dir;
  const std::string text = read_file(source_path("examples/solar_disc.tvl"));
  write_file(dir / "m.tvl", "\xEF\xBB\xBF" + text);  // a byte order mark is not of the text
  const std::vector<std::string> overrides = {"t_fin=1"};
  const tavolin::Model model = tavolin::Model::read(dir / "m.tvl", overrides);
  EXPECT_EQ(model.text(), text);
  const std::vector<std::string> more = {"nu_sch=0.8"};
  EXPECT_EQ(model.with(more).text(), text);
  // The file gone: its text reads the same model again under the same name.
  fs::remove(dir / "m.tvl");
  // The three things a model hands out, its text, its overrides and its file name, are enough to
  // make it again. The name is the full path of a file that is no longer there, and serves as a
  // name here, for the messages and the echo.
  const tavolin::Model again =
      tavolin::Model::from_text(model.text(), model.overrides(), model.file_name());
  EXPECT_EQ(again.text(), text);
  EXPECT_EQ(again.file_name(), dir / "m.tvl");
  EXPECT_EQ(again.overrides(), overrides);
  EXPECT_EQ(run_library(again, 1).results, run_library(model, 1).results);
}

TEST(Models, SectionsGivenApartFromTheTextLeaveItsLinesTheirNumbers) {
  const std::string text = read_file(source_path("examples/solar_disc.tvl"));
  // Each section has a name, used in messages, and a text that begins with its own header. The
  // episode's line holds four numbers, of which the third, 0.1, is read back below as f_an.
  const std::vector<tavolin::ModelSection> salpeter = {
      {"imf", "IMF\nSalpeter\n1\n0.1 100\n1.35\n"},
      {"episode", "ANALY\nepisode\n1.0 2.0 0.1 0.5\n"}};
  // A case that is accepted gives a text no message equals, so a missing refusal shows up plainly
  // as a failed comparison.
  const auto refusal = [&](const std::string& t, const std::vector<std::string>& overrides,
                           const std::vector<tavolin::ModelSection>& sections) {
    const auto e = tavolin::test::error_of(
        [&] { tavolin::Model::from_text(t, overrides, {}, sections, "m.tvl"); });
    return e ? std::string(e->what()) : std::string("(no error)");
  };
  // The text is taken by value, so the caller's copy stays as it is. The words to replace must
  // occur in it: if they do not, find returns npos and replace throws std::out_of_range, which
  // ends the test rather than letting an unchanged text through.
  const auto replaced = [](std::string t, const std::string& from, const std::string& to) {
    return t.replace(t.find(from), from.size(), to);
  };
  // The section given apart is the model's; the text's own lines keep their numbers.
  const tavolin::Model model = tavolin::Model::from_text(text, {"i_sfr_t=1"}, {}, salpeter);
  EXPECT_EQ(model.imf_slopes(), std::vector<float>{1.35f});
  EXPECT_EQ(model.value("f_an"), 0.1f);
  EXPECT_EQ(model.text(), text);
  ASSERT_EQ(model.sections().size(), 2u);
  EXPECT_EQ(model.sections()[1].text, salpeter[1].text);
  EXPECT_EQ(model.with({"t_fin=2"}).sections().size(), 2u);
  const struct {
    std::string text;
    std::vector<std::string> overrides;
    std::vector<tavolin::ModelSection> sections;
    std::string message;
  } cases[] = {
      {replaced(text, "k_sch     1.0", "k_sch     x"),
       {},
       salpeter,
       "m.tvl line 9: cannot read a number from \"x\""},
      {replaced(text, "m_up      8.0", "m_up      150"),
       {},
       salpeter,
       "m.tvl line 17: m_up = 150: the lowest mass of supernova progenitors must lie above 0 and "
       "at most at the top of the IMF, 100 Msun"},
      // A value of a section given apart is named by the section's name, without a line.
      {text,
       {},
       {{"imf", "IMF\nSalpeter\n1\n0.1 x\n1.35\n"}},
       "imf: cannot read a number from \"x\""},
      {text,
       {},
       {{"imf", "IMF\nSalpeter\n1\n100 0.1\n1.35\n"}},
       "imf: IMF section: the boundaries must be positive and strictly ascending; boundary 2 of 2 "
       "(0.1 Msun) is not"},
      {text,
       {"i_sfr_t=1"},
       {{"episode", "ANALY\nepisode\n1.0 2.0 -1 0.5\n"}},
       "episode: f_an = -1: the fraction of m_inf formed in the episode must be 0 or more"},
      {text,
       {},
       {{"main", "MAIN\nt_fin     1\n"}},
       "main: a section given apart from the model's text is an IMF or an ANALY section, its "
       "header on its first line, not \"MAIN\""},
      {text,
       {},
       {{"empty", ""}},
       "empty: a section given apart from the model's text is an IMF or an ANALY section, its "
       "header on its first line, not an empty text"},
      {text,
       {},
       {salpeter[0], {"imf2", salpeter[0].text}},
       "imf2: a second IMF section given apart from the model's text (imf is the first)"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text, c.overrides, c.sections), c.message);
}

TEST(Models, ANumberGivenOnItsOwnIsReadAsAnOverridesValue) {
  EXPECT_EQ(tavolin::read_number("episode f_an", " 2e-3 "), 2e-3f);
  // The decimal lies just above the midpoint between 1 and the next 32-bit number, 1 + 2^-23, so
  // it rounds up. Read as a double first, it would become exactly 1 + 2^-24, the midpoint itself,
  // and then round to the even neighbour, 1. The test therefore holds only if the text is
  // converted to 32 bits in one step.
  EXPECT_EQ(tavolin::read_number("x", "1.0000000596046448"), 1.0f + 0x1p-23f);
  // The first text holds line breaks, which the message writes as \n so that it stays on one line.
  // The part it quotes as unreadable stops at the first blank, after t_fin. The second text begins
  // with a good number and is refused for what follows it, so a value is not read by its first
  // word alone.
  const struct {
    std::string text, message;
  } cases[] = {
      {"1.35\nMAIN\nt_fin     1.0",
       "imf segment 1 x=1.35\\nMAIN\\nt_fin     1.0: cannot read a number from "
       "\"1.35\\nMAIN\\nt_fin\""},
      {"0.05 0.2", "imf segment 1 x=0.05 0.2: the value must be one number, not \"0.05 0.2\""},
      {"0,5", "imf segment 1 x=0,5: \"0,5\" looks like a decimal comma; write 0.5"},
      {"", "imf segment 1 x=: no number in \"\""},
      {"1e40", "imf segment 1 x=1e40: \"1e40\" is out of range for a 32-bit real"},
  };
  for (const auto& c : cases) {
    const auto e =
        tavolin::test::error_of([&] { tavolin::read_number("imf segment 1 x", c.text); });
    ASSERT_TRUE(e.has_value()) << c.text;
    EXPECT_EQ(std::string(e->what()), c.message);
    // The text for standard error is the same message with the program's name before it and a
    // newline after it, and nothing else.
    EXPECT_EQ(e->error_stream(), "tavolin: " + c.message + "\n");
  }
}

TEST(Models, TheResultsSinkIsOpenedOnlyAfterEveryCheckBeforeTheRun) {
  // This sink keeps count of begin() apart from the text, so a sink that was opened and then
  // received nothing can be told from one that was never opened.
  struct Counting : tavolin::Sink {
    int begun = 0;
    std::string text;
    void begin() override { ++begun; }
    void write(std::string_view lines) override { text += lines; }
  };
  // A negative end time gets through reading, so the model exists, and it is run() that refuses
  // it. That makes it a fit case for a check that falls after the model is made and before the
  // sink is opened.
  const std::vector<std::string> before_the_grid = {"t_fin=-1"};
  const tavolin::Model bad =
      tavolin::Model::read(source_path("examples/solar_disc.tvl"), before_the_grid);
  Counting sink;
  tavolin::RunOptions options;
  options.results = &sink;
  const auto e = tavolin::test::error_of([&] { tavolin::run(bad, *shipped_data(), options); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(sink.begun, 0);
  EXPECT_EQ(sink.text, "");

  const std::vector<std::string> short_run = {"t_fin=0.01"};
  const tavolin::Model good =
      tavolin::Model::read(source_path("examples/solar_disc.tvl"), short_run);
  // The same sink and options serve again. Since the refused run left the count at zero, the 1
  // expected below is the opening by this run alone, once and not per block of text.
  tavolin::run(good, *shipped_data(), options);
  EXPECT_EQ(sink.begun, 1);
  EXPECT_EQ(sink.text.substr(0, 2), "#1");
}

// ---- the stars alive at a time ----------------------------------------------------------------

TEST(LivingStars, RefuseWhatCannotBeCounted) {
  const tavolin::Model model = tavolin::Model::read(source_path("examples/solar_disc.tvl"));
  const tavolin::StellarData& data = *shipped_data();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The three columns belong together by index, one entry per grid time, and t_now is the time at
  // which the stars are counted. Each case spoils one of these and leaves the rest sound, so the
  // message has to name that one.
  struct Case {
    std::vector<float> t, sfr, zeta;
    float t_now;
    std::string message;
  };
  const std::vector<float> ones = {1, 1, 1};
  const std::vector<float> z = {0.01f, 0.01f, 0.01f};
  // The first offending entry is the one reported: in 3, 2, 1 both steps go down, and the message
  // names t[1] against t[0]. Each NaN needs a check of its own, since comparisons with NaN are
  // false and it would pass a test for descending times.
  const Case cases[] = {
      {{1, 3, 2},
       ones,
       z,
       3,
       "living stars: t[2] = 2 comes before t[1] = 3: the times must ascend"},
      {{3, 2, 1},
       ones,
       z,
       3,
       "living stars: t[1] = 2 comes before t[0] = 3: the times must ascend"},
      {{1, nan, 3}, ones, z, 3, "living stars: t[1] = nan: the times must be finite numbers"},
      {{1, 2, 3},
       {1, inf, 1},
       z,
       3,
       "living stars: sfr[1] = inf: the star formation rates must be finite numbers"},
      {{1, 2, 3},
       ones,
       {0.01f, 0.01f, nan},
       3,
       "living stars: zeta[2] = nan: the metallicities must be finite numbers"},
      {{1, 2, 3}, ones, z, nan, "living stars: t_now = nan: the time must be a finite number"},
      {{1, 2, 3}, ones, z, -inf, "living stars: t_now = -inf: the time must be a finite number"},
  };
  for (const Case& c : cases) {
    const auto e = tavolin::test::error_of(
        [&] { tavolin::living_stars(model, data, c.t, c.sfr, c.zeta, c.t_now, 0, 100); });
    ASSERT_TRUE(e.has_value()) << c.message;
    EXPECT_EQ(std::string(e->what()), c.message);
  }
  // Equal times are a jump of the rates, not an error; times after t_now have no stars yet.
  const std::vector<double> counts = tavolin::living_stars(
      model, data, {{1, 2, 2, 3}}, {{1, 1, 1, 1}}, {{0.01f, 0.01f, 0.01f, 0.01f}}, 2.5f, 0.6, 0.8);
  ASSERT_EQ(counts.size(), 4u);
  EXPECT_GT(counts[1], 0);
  EXPECT_EQ(counts[3], 0);
}

TEST(LivingStars, TheTurnOffMassNeedsAFiniteAgeNotNegativeAndAFiniteMetallicity) {
  const tavolin::StellarData& data = *shipped_data();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each row spoils one argument and keeps the other in range. An age of -1 gets the same words as
  // one that is not finite, because the message states the whole rule, and a NaN shows as nan in
  // it.
  const struct {
    float age, z;
    std::string message;
  } cases[] = {
      {nan, 0.02f, "turn-off mass: age = nan: the age must be a finite number of Gyr, 0 or more"},
      {inf, 0.02f, "turn-off mass: age = inf: the age must be a finite number of Gyr, 0 or more"},
      {-1, 0.02f, "turn-off mass: age = -1: the age must be a finite number of Gyr, 0 or more"},
      {1, nan, "turn-off mass: z = nan: the metallicity must be a finite number"},
      {1, -inf, "turn-off mass: z = -inf: the metallicity must be a finite number"},
  };
  for (const auto& c : cases) {
    const auto e = tavolin::test::error_of([&] { tavolin::turn_off_mass(data, c.age, c.z); });
    ASSERT_TRUE(e.has_value()) << c.message;
    EXPECT_EQ(std::string(e->what()), c.message);
  }
  // Age 0 is the top of the table: the most massive stars are just born.
  EXPECT_GT(tavolin::turn_off_mass(data, 0, 0.02f), tavolin::turn_off_mass(data, 1, 0.02f));
}

// ---- errors as values -------------------------------------------------------------------------

// Changes the working directory for the life of the object.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : old_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// What the library answers for a case, laid out as the program writes it: the echo, the console
// and the error's lines on standard output, the error's lines on standard error.
struct Answer {
  bool failed = false;
  std::string out, err;
};

// The steps follow those of a program run in this directory: read the model, load the data, open
// the results files, run, close. File names stay relative, so that they read the same in messages
// as they do in the program's. The first argument is the model's name, and the list must not be
// empty because front() is taken from it.
Answer library_answer(const TempDir& dir, const tavolin::test::BadInput& c) {
  const WorkingDirectory here(dir.path());
  std::ostringstream out;
  Answer a;
  try {
    const std::string name = c.arguments.front();
    const std::vector<std::string> overrides(c.arguments.begin() + 1, c.arguments.end());
    // The echo goes into the same stream as the console further down. Whatever was written before
    // an error stays there, and the error's own lines follow it in the order they would have on
    // standard output.
    const tavolin::Model model = tavolin::Model::read(name + ".tvl", overrides, &out);
    // The current directory is the one place searched, so a case that lacks a data file is refused
    // here even on a machine where a copy of the tables is installed.
    const std::vector<fs::path> search = {"./"};
    const auto data = tavolin::StellarData::load(search);
    tavolin::ResultFiles files(name + ".sf", name + ".el");
    files.protect(name + ".tvl");
    tavolin::StreamSink console(out);
    tavolin::RunOptions options;
    options.console = &console;
    options.results = files.results();
    options.elements_file = files.elements();
    tavolin::run(model, *data, options);
    // Closing stands inside the try block, so an Error raised while the last of the output is put
    // away counts as the answer to the case, just as one raised by the run does.
    files.close();
  } catch (const tavolin::Error& e) {
    a.failed = true;
    out << e.console();
    a.err = e.error_stream();
  }
  a.out = out.str();
  return a;
}

class ErrorsAsValues : public testing::TestWithParam<tavolin::test::BadInput> {};

TEST_P(ErrorsAsValues, TheLibraryRaisesWhatTheProgramPrints) {
  const tavolin::test::BadInput& c = GetParam();
  // The case that writes to a full device needs /dev/full, which not every system has, so it is
  // passed over where that is absent.
  if (c.results_path == tavolin::test::ResultsPath::full_device && !fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  if (c.name == "GridBeyondTheMachinesMemory") GTEST_SKIP() << "covered by the program's test";
  // The command line's own refusals never reach the library from the program; the library
  // gives the same line for the same override.
  TempDir program_dir, library_dir;
  tavolin::test::write_case_files(program_dir, c);
  const auto program = tavolin::test::run_tavolin_in(program_dir, c.arguments);
  // The program searches further than the case's directory, so a missing table may be found
  // elsewhere and the run may succeed. There is then no refusal to compare with.
  if (program.status == 0) GTEST_SKIP() << "an installed copy of the stellar data was found";
  tavolin::test::write_case_files(library_dir, c);
  const Answer library = library_answer(library_dir, c);
  ASSERT_TRUE(library.failed);
  // A history forced by an override is named by its full path, in each run's own directory.
  std::string program_out = without_elapsed_time(program.out);
  // The names in the messages are full paths, and the temporary directory may be reached through a
  // symbolic link. Both paths are therefore resolved with canonical before one is put in place of
  // the other.
  const std::string program_path = fs::canonical(program_dir.path()).string();
  // The search goes on from the place of the last replacement, so a path that appears more than
  // once, as in a message that quotes an override and then its file, is changed throughout.
  for (std::size_t at = program_out.find(program_path); at != std::string::npos;
       at = program_out.find(program_path, at)) {
    program_out.replace(at, program_path.size(), fs::canonical(library_dir.path()).string());
  }
  EXPECT_EQ(library.out, program_out);
  if (c.err_prefix) {
    // The program looks in more places than this test's search path.
    ASSERT_FALSE(library.err.empty());
    // The newline at the end of the library's text is left out and the rest must be the beginning
    // of the program's, which may go on to list further places. A library text of 40 characters is
    // compared over its first 39.
    EXPECT_EQ(program.err.substr(0, library.err.size() - 1),
              library.err.substr(0, library.err.size() - 1));
  } else {
    EXPECT_EQ(library.err, program.err);
  }
}

INSTANTIATE_TEST_SUITE_P(BadInputs, ErrorsAsValues,
                         testing::ValuesIn(tavolin::test::bad_input_cases()),
                         [](const testing::TestParamInfo<tavolin::test::BadInput>& info) {
                           // Each case's own name becomes part of the test's name, so a failure
                           // says which input it was. GoogleTest requires such names to be unique
                           // and made of letters, digits and underscores.
                           return info.param.name;
                         });

}  // namespace

namespace {

// A model built in code from its defaults, an IMF and a delay-time distribution by name and
// elements: the model of the model file that says the same.
TEST(Models, AModelBuiltFromDefaultsAndNamesIsTheModelOfItsFile) {
  const tavolin::Model built = tavolin::ModelBuilder()
                                   .set("t_fin", 2.0)
                                   .set("k_sch", 1.0)
                                   .set("eta", 2.5)
                                   .imf("Chabrier")
                                   .elements({"O", "Fe"})
                                   .snia(2.2e-3f, 0.15f, "exponential", 1.5f)
                                   .yields("K10+LC18R-v300")
                                   .snia_yields("W7")
                                   .build();
  // The file spells out what the builder fills in by itself. With t_fin at 2 the default for t_inf
  // is also 2, while t_win stays at 20; the IMF named Chabrier becomes five segments with six
  // boundaries.
  const std::string text =
      "keys of the solar neighbourhood\nMAIN\n"
      "t_fin     2\nk_sch     1\nt_win     20\ni_sfr_m   1\ni_sfr_t   0\nnu_sch    0.6\n"
      "tau_inf   20\nm_inf     1\nt_inf     2\nm_up      8\nint_flag  1\nf_win     0\n"
      "eta       2.5\n"
      "YIELDS\nyields      K10+LC18R-v300\nsnia_yields W7\n"
      "ELEMENTS\nelements\nO Fe\n2.2e-3 0.15 exponential 1.5\n"
      "IMF\nChabrier (2003) as power-law segments\n5\n0.1 0.2 0.4 0.7 1 100\n"
      "0.23 0.5 0.75 0.94 1.3\n";
  const tavolin::Model file = tavolin::Model::from_text(text, {}, "model.tvl");
  EXPECT_EQ(built.imf_boundaries(), file.imf_boundaries());
  EXPECT_EQ(built.imf_slopes(), file.imf_slopes());
  // Both models carry the name model.tvl, the builder by default and the text by its argument, so
  // the results files can be compared whole, whatever they say of the model's name.
  const LibraryRun a = run_library(built, 1), b = run_library(file, 1);
  EXPECT_EQ(a.results, b.results);
  ASSERT_EQ(a.result.elements.symbols, (std::vector<std::string>{"O", "Fe"}));
  EXPECT_EQ(a.result.elements.x_h, b.result.elements.x_h);
  // Without an IMF, Kroupa's; the builder's defaults are the keys' of the model above.
  const tavolin::Model plain = tavolin::ModelBuilder().build();
  EXPECT_EQ(plain.imf_slopes(), (std::vector<float>{0.3f, 1.3f}));
  EXPECT_EQ(plain.value("t_win"), 20.0f);
  EXPECT_EQ(plain.value("t_inf"), 13.7f);
  // The default of t_win gives way to a longer run: with t_fin = 25 it is 26 and no longer 20, so
  // it stays beyond the end of the run.
  EXPECT_EQ(tavolin::ModelBuilder().set("t_fin", 25.0).build().value("t_win"), 26.0f);
}

TEST(Models, ABuildersTextIsTheModelFileOfTheModelItBuilds) {
  tavolin::ModelBuilder b;
  b.name("burst.tvl")
      .set("t_fin", 2.0)
      .set("k_sch", 1.0)
      .set("i_sfr_t", "2")
      .set("eta", 2.5)
      .set("m_gas0", 1.0)
      .imf("Chabrier")
      .episode(0.0f, 1.0f, 0.25f, 0.5f)
      .elements({"O", "Fe"})
      .snia(2.2e-3f, 0.15f, "exponential", 1.5f)
      .yields("K10+LC18R-v300")
      .snia_yields("W7");
  const std::string text = b.text();
  // The text has its sections in a fixed order, whatever the order of the calls: the IMF was set
  // before the elements and comes after them here. Keys that were not set appear with their
  // defaults, eta and m_gas0 follow the others, and numbers are the shortest text of their 32-bit
  // values, so 2.2e-3f is written 0.0022.
  EXPECT_EQ(text,
            "tavolin model built in code\nMAIN\n"
            "t_fin     2\nk_sch     1\nt_win     20\ni_sfr_m   1\ni_sfr_t   2\nnu_sch    0.6\n"
            "tau_inf   20\nm_inf     1\nt_inf     2\nm_up      8\nint_flag  1\nf_win     0\n"
            "eta       2.5\nm_gas0    1\n"
            "\nYIELDS\nyields      K10+LC18R-v300\nsnia_yields W7\n"
            "\nELEMENTS\nelements followed\nO Fe\n0.0022 0.15 exponential 1.5\n"
            "\nIMF\nChabrier (2003) as power-law segments\n5\n0.1 0.2 0.4 0.7 1 100\n"
            "0.23 0.5 0.75 0.94 1.3\n"
            "\nANALY\nepisode\n0 1 0.25 0.5\n");
  const LibraryRun built = run_library(b.build(), 1);
  const LibraryRun file = run_library(tavolin::Model::from_text(text, {}, "burst.tvl"), 1);
  EXPECT_EQ(built.results, file.results);
  EXPECT_EQ(built.result.elements.x_h, file.result.elements.x_h);
  // A key given as a history is named as the file beside the model; a value too long for its
  // columns, and a model the builder refuses, have no text.
  const std::string with_history =
      tavolin::ModelBuilder()
          .history("infall", tavolin::Series::table({0, 20}, {0.1, 0.1}))
          .text("run_7");
  EXPECT_NE(with_history.find("\nf_win     0\ninfall    @run_7_infall.dat\n"), std::string::npos)
      << with_history;
  EXPECT_NE(with_history.find("\ntau_inf   20        not used: the infall is a history\n"),
            std::string::npos)
      << with_history;
  // The text 1.2345678e-05 has 13 characters and a value's columns hold 10. It is refused rather
  // than cut, since a shortened number would make the text a different model from the one that is
  // built.
  const auto long_value =
      tavolin::test::error_of([] { tavolin::ModelBuilder().set("nu_sch", 1.2345678e-5).text(); });
  ASSERT_TRUE(long_value.has_value());
  EXPECT_EQ(std::string(long_value->what()),
            "model.tvl: nu_sch = 1.2345678e-05: its 32-bit text is longer than the 10 columns of "
            "a model file's value");
  EXPECT_TRUE(
      tavolin::test::error_of([] { tavolin::ModelBuilder().imf("kroupa93").text(); }).has_value());
}

TEST(Models, ABuildersTabulatedDelaysAreNamedAsTheirFileInItsText) {
  const std::vector<float> t = {0.04f, 0.5f, 2.0f, 13.7f}, dtd = {4.0f, 1.0f, 0.25f, 0.0f};
  tavolin::ModelBuilder b;
  b.set("t_fin", 1.0).elements({"Fe"}).snia_table(2e-3f, 0.04f, t, dtd);
  const std::string text = b.text("delays");
  EXPECT_NE(text.find("\nFe\n0.002 0.04 table @delays_dtd.dat\n"), std::string::npos) << text;
  TempDir dir;
  // The text names the table without a folder, and the model's name below puts it in this
  // directory, so that is where the file is looked for. Its decimals read back as the same 32-bit
  // numbers as the vectors above, which is why the tables can be compared exactly.
  write_file(dir / "delays_dtd.dat", "0.04 4\n0.5 1\n2 0.25\n13.7 0\n");
  const tavolin::Model file = tavolin::Model::from_text(text, {}, dir / "delays.tvl");
  const tavolin::Model built = b.build();
  EXPECT_EQ(built.snia_table(), std::pair(t, dtd));
  EXPECT_EQ(file.snia_table(), std::pair(t, dtd));
  // This is the third way to the same model: a distribution with a parameter is set first, and the
  // table given afterwards takes its place. The three runs must agree on the type Ia results
  // exactly.
  const tavolin::Model in_code = tavolin::ModelBuilder()
                                     .set("t_fin", 1.0)
                                     .elements({"Fe"})
                                     .snia(2e-3f, 0.04f, "power_law", -1.0f)
                                     .build()
                                     .with_snia_table(t, dtd);
  const LibraryRun a = run_library(built, 1), f = run_library(file, 1);
  EXPECT_EQ(a.result.elements.snia, f.result.elements.snia);
  EXPECT_EQ(a.result.elements.snia, run_library(in_code, 1).result.elements.snia);
  const auto bad = tavolin::test::error_of([] {
    // The times 0.5 and 0.1 go down. In this test a builder has no file behind its table, so the
    // message names the section and the table without a line or a file.
    tavolin::ModelBuilder().elements({"Fe"}).snia_table(2e-3f, 0.04f, {0.5f, 0.1f}, {1, 1}).build();
  });
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(std::string(bad->what()),
            "model.tvl: ELEMENTS section: table: the table of the delay-time distribution: the "
            "times must increase: 0.1 Gyr follows 0.5 Gyr");
}

TEST(Models, ATablesPointsGivenApartStandForItsFileAndForATableGivenInCode) {
  const std::vector<float> t = {0.04f, 0.5f, 2.0f, 13.7f}, dtd = {4.0f, 1.0f, 0.25f, 0.0f};
  const std::string text = tavolin::ModelBuilder()
                               .set("t_fin", 1.0)
                               .elements({"Fe"})
                               .snia_table(2e-3f, 0.04f, t, dtd)
                               .text("m");
  TempDir dir;
  write_file(dir / "m_dtd.dat", "0.04 4\n0.5 1\n2 0.25\n13.7 0\n");
  write_file(dir / "m.tvl", text);
  const tavolin::Model read = tavolin::Model::read(dir / "m.tvl", {"t_fin=0.8"});
  const tavolin::Model in_code =
      tavolin::Model::from_text(tavolin::ModelBuilder().set("t_fin", 1.0).elements({"Fe"}).text())
          .with_snia_table(t, dtd);
  // The reference is taken while the file still holds the points the model was read with. After
  // the next step the file says something else, and a model that looked there again would give
  // another answer.
  const auto want = run_library(read, 1).result.elements.snia;
  // Once read, the file may change or go: the points stand in its place, and in place of the
  // table an override dtd=@FILE gave.
  write_file(dir / "m_dtd.dat", "0 1\n13.7 1\n");
  // The second model is made after the file was overwritten, so its table is the new flat one,
  // while the first keeps the points it read earlier. For the first, the points passed to
  // from_text and the file its text names now disagree, and the points must win.
  for (const tavolin::Model& m : {read, read.with({"dtd=@" + (dir / "m_dtd.dat")})}) {
    const tavolin::Model again = tavolin::Model::from_text(
        m.text(), m.overrides(), {}, m.sections(), m.snia_table(), m.file_name());
    EXPECT_EQ(again.snia_table(), m.snia_table());
    EXPECT_EQ(run_library(again, 1).result.elements.snia, run_library(m, 1).result.elements.snia);
  }
  std::filesystem::remove(dir / "m_dtd.dat");
  // With the file removed, the text still names it, so this works only if the points given apart
  // spare the library from opening it. The overrides go along too, which keeps the end of the run
  // at 0.8 and lets the result equal the earlier one.
  const tavolin::Model again = tavolin::Model::from_text(
      read.text(), read.overrides(), {}, read.sections(), read.snia_table(), read.file_name());
  EXPECT_EQ(again.text(), read.text());
  EXPECT_EQ(again.overrides(), read.overrides());
  EXPECT_EQ(run_library(again, 1).result.elements.snia, want);
  const tavolin::Model code_again =
      tavolin::Model::from_text(in_code.text(), {}, {}, {}, in_code.snia_table(), "m.tvl");
  EXPECT_EQ(run_library(code_again, 1).result.elements.snia,
            run_library(in_code, 1).result.elements.snia);
  // Checked as the file's points are.
  const auto bad = tavolin::test::error_of([&] {
    tavolin::Model::from_text(read.text(), {}, {}, {}, {{0.5f, 0.1f}, {1, 1}}, read.file_name());
  });
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(std::string(bad->what()),
            read.file_name() +
                " line 19: ELEMENTS section: table @m_dtd.dat: the table of the "
                "delay-time distribution: the times must increase: 0.1 Gyr follows 0.5 Gyr");
}

TEST(Models, TheTextOfATableGivenInCodeNamesItsFileAndRunsAsTheModel) {
  const std::vector<float> t = {0.04f, 0.5f, 2.0f, 13.7f}, dtd = {4.0f, 1.0f, 0.25f, 0.0f};
  tavolin::ModelBuilder b;
  b.set("t_fin", 1.0).elements({"Fe"});
  // This text has to be taken before the next statement: snia() changes b itself, and afterwards
  // there would be no builder left without a type Ia line.
  const std::string plain = b.text();
  const std::string power_law = b.snia(2e-3f, 0.04f, "power_law", -1.0f).text();
  const struct {
    std::string text, line_before, line_after;
  } cases[] = {
      // The type Ia line named the table's file, or one put after the symbols (the defaults).
      {power_law, "\nFe\n0.002 0.04 -1\n", "\nFe\n0.002 0.04 table @m_dtd.dat\n"},
      {plain, "\nFe\n", "\nFe\n0.0013 0.04 table @m_dtd.dat\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // If the builder's text did not contain the line that is to be changed, the check of the new
    // line further down would say nothing about a replacement, so the case stops here.
    ASSERT_NE(c.text.find(c.line_before), std::string::npos) << c.text;
    // The model's name gives the table's file its name: from m.tvl comes m_dtd.dat, written into
    // the text without the folder. The test puts a file of that name beside the model below.
    const tavolin::Model m =
        tavolin::Model::from_text(c.text, {}, dir / "m.tvl").with_snia_table(t, dtd);
    const std::string text = m.text();
    EXPECT_NE(text.find(c.line_after), std::string::npos) << text;
    // An override is kept apart from the text, so the copy's text still has the t_fin of the
    // original. Were it worked into the text, it would be lost as an override and applied twice
    // when the model is made again.
    EXPECT_EQ(m.with({"t_fin=0.5"}).text(), text);
    write_file(dir / "m.tvl", text);
    write_file(dir / "m_dtd.dat", "0.04 4\n0.5 1\n2 0.25\n13.7 0\n");
    const tavolin::Model read = tavolin::Model::read(dir / "m.tvl");
    EXPECT_EQ(read.snia_table(), m.snia_table());
    const auto want = run_library(m, 1).result.elements.snia;
    EXPECT_EQ(run_library(read, 1).result.elements.snia, want);
    // From here on the points can come from the argument alone. The result must be the same as
    // with the file, which shows that a text and its points are enough to carry the model.
    std::filesystem::remove(dir / "m_dtd.dat");
    EXPECT_EQ(
        run_library(tavolin::Model::from_text(text, {}, {}, {}, m.snia_table(), m.file_name()), 1)
            .result.elements.snia,
        want);
  }
}

TEST(Models, ABuilderRefusesNamesItDoesNotKnowAndTheLawBesideAnInfallHistory) {
  // This function gives the same rate at each time. Its values do not matter, as the case that
  // uses it is refused for a key set beside the history.
  const auto infall = tavolin::Series::function([](double) { return 1.0; });
  // The builders are made here, outside the call that catches errors, so the setters must accept
  // these values and leave the refusal to build(). This also makes the order of the calls
  // unimportant: m_inf set after the history is refused for the two being there together.
  const struct {
    tavolin::ModelBuilder builder;
    std::string message;
  } cases[] = {
      {tavolin::ModelBuilder().imf("kroupa93"),
       "model.tvl: IMF: no IMF named kroupa93 (there are salpeter, kroupa, chabrier)"},
      {tavolin::ModelBuilder().elements({"Fe"}).snia(1e-3f, 0.04f, "gaussian", 1.0f),
       "model.tvl: snia: no delay-time distribution named gaussian (there are power_law, "
       "exponential, table)"},
      {tavolin::ModelBuilder().elements({"Fe"}).snia(1e-3f, 0.04f, "table", 1.0f),
       "model.tvl: snia: the tabulated delay-time distribution takes its points from a table, "
       "not a parameter: give them to the model with Model::with_snia_table"},
      {tavolin::ModelBuilder().snia(1e-3f, 0.04f, "exponential", 1.0f),
       "model.tvl: snia: type Ia supernovae are of the elements followed: give elements() too"},
      // Values given in code are named without a line.
      {tavolin::ModelBuilder().elements({"Fe"}).snia(-1e-3f, 0.04f, "exponential", 1.0f),
       "model.tvl: ELEMENTS section: the type Ia events per solar mass formed, -0.001, must be a "
       "number of 0 or more"},
      {tavolin::ModelBuilder().elements({"Fe"}).snia(1e-3f, 0.04f, "exponential", -1.0f),
       "model.tvl: ELEMENTS section: the e-folding time of the exponential delay-time "
       "distribution, tau_Ia = -1 Gyr, must be a finite positive number"},
      {tavolin::ModelBuilder().history("infall", infall).set("m_inf", 2.0),
       "model.tvl: m_inf: the infall is given as a history, which replaces the exponential law "
       "of tau_inf, m_inf, t_inf: leave m_inf out"},
      {tavolin::ModelBuilder().set("infall", 0.25).set("tau_inf", 7.0),
       "model.tvl: tau_inf: the infall is given as a constant rate (infall = 0.25), which "
       "replaces the exponential law of tau_inf, m_inf, t_inf: leave tau_inf out"},
  };
  for (const auto& c : cases) {
    // Only build() runs inside error_of, and each message is compared whole. A setter that raised
    // an error of its own while the table of cases was being filled would end the test before this
    // loop.
    const auto e = tavolin::test::error_of([&] { c.builder.build(); });
    ASSERT_TRUE(e.has_value()) << c.message;
    EXPECT_EQ(std::string(e->what()), c.message);
  }
}

}  // namespace
