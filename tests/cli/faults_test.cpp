// Faults during a run: an integration that cannot proceed ends with its message and status 1
// and leaves every record written before it; a run killed part-way keeps every record written
// before the kill, each line whole; and a short run under valgrind reports no error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/helpers.hpp"
#include "support/results.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::lines_of;
using tavolin::test::read_file;
using tavolin::test::RunResult;
using tavolin::test::TempDir;
using tavolin::test::write_file;
using tavolin::test::write_shipped_data;

constexpr std::size_t header_lines = 3;
constexpr std::size_t record_width = 108;

// Every line of a results file ends with a line end, the records are 108 characters wide.
void expect_whole_lines(const std::string& text) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the file ends inside a line";
  const auto lines = lines_of(text);
  ASSERT_GE(lines.size(), header_lines);
  EXPECT_EQ(lines[0].rfind("#1:i_out", 0), 0u) << lines[0];
  for (std::size_t k = header_lines; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].size(), record_width) << "line " << k + 1 << ": " << lines[k];
  }
}

// The indices of the console progress records: index in 4 columns, time and gas mass in 13.
std::vector<int> console_record_indices(const std::string& out) {
  std::vector<int> indices;
  for (const auto& line : lines_of(out)) {
    if (line.size() != 4 + 13 + 13) continue;
    const std::string index = line.substr(0, 4);
    if (index.find_first_not_of(" 0123456789") != std::string::npos || index.back() == ' ') {
      continue;
    }
    indices.push_back(std::stoi(index));
  }
  return indices;
}

std::vector<int> file_record_indices(const std::string& text) {
  std::vector<int> indices;
  const auto lines = lines_of(text);
  for (std::size_t k = header_lines; k < lines.size(); ++k) {
    indices.push_back(std::stoi(lines[k].substr(0, 4)));
  }
  return indices;
}

std::string example(const std::string& name) {
  return read_file((fs::path(TAVOLIN_SOURCE_DIR) / "examples" / (name + ".tvl")).string());
}

// ---- an integration that cannot proceed --------------------------------------------------

// A constant episode that forms a hundred times the infall mass within 1 Myr drains the gas
// far below zero within one grid step: the gas integration cannot keep its accuracy.
std::string draining_episode_model() {
  return tavolin::test::model_text({{"t_fin", "0.03"},
                                    {"k_sch", "1.0"},
                                    {"t_win", "100.0"},
                                    {"i_sfr_m", "1"},
                                    {"i_sfr_t", "1"},
                                    {"nu_sch", "2.0"},
                                    {"tau_inf", "1.0"},
                                    {"m_inf", "1.0"},
                                    {"t_inf", "50.0"},
                                    {"m_up", "8.0"},
                                    {"int_flag", "1"},
                                    {"f_win", "0.0"},
                                    {"Z_inf", "0.02"}},
                                   "Salpeter\n1\n1.0 100.0\n1.35\n",
                                   "episode\n0.015 0.016 100.0 1.0\n");
}

// Past 32 Gyr the 32-bit birth times of the youngest generations lie 3.8e-6 Gyr apart, more than
// a 1024th of the lifetime of the most massive stars (3.3 Myr): the exact weighting of the deaths
// then meets pieces between kinks that cannot be halved, whose errors stay above the tolerance
// (the run went on with integrals short of it and status 0, once in 8.5 times the time of the
// tabulated weighting). Such a t_fin is refused before the run, with the limit; at the limit
// itself the integrals all reach their tolerance; the tabulated weighting has no such limit.
TEST(NumericalLimits, BirthTimesTooCoarseForTheExactDeathsRefuseTheFinalTime) {
  TempDir dir;
  write_file(dir / "m.tvl", read_file(fs::path(TAVOLIN_SOURCE_DIR) / "examples/solar_disc.tvl"));
  const auto run = [&](const char* t_fin, const char* i_death) {
    return tavolin::test::run_program(tavolin::test::tavolin_exe(),
                                      {"m", t_fin, "t_win=50", i_death}, dir.path());
  };
  const RunResult past = run("t_fin=40", "i_death=1");
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.err,
            "tavolin: override t_fin=40: the integrals over birth times split at the kinks of "
            "their integrands (i_death 1 or a yield set) need 32-bit times at most a 1024th of "
            "the shortest lifetime, 0.00332 Gyr, apart; past 32 Gyr they lie 3.8146973e-06 Gyr "
            "apart: t_fin must be at most 32 Gyr (or take i_death 0 without a yield set)\n");
  EXPECT_FALSE(fs::exists(dir / "m.sf"));
  const RunResult at = run("t_fin=32", "i_death=1");
  EXPECT_EQ(at.status, 0) << at.err;
  EXPECT_EQ(at.out.find("tolerance"), std::string::npos) << at.out;
  EXPECT_EQ(run("t_fin=40", "i_death=0").status, 0);
}

TEST(NumericalFailure, EndsWithItsMessageAndKeepsEveryRecordWrittenBefore) {
  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
  write_file(dir / "m.tvl", draining_episode_model());
  const RunResult r = tavolin::test::run_tavolin_in(dir, {"m"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const auto out = lines_of(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), " nrerror: stepsize smaller than minimum in odeint") << r.out;
  EXPECT_EQ(r.err,
            "program terminated by nrerror\n"
            "tavolin: m.tvl: the gas cannot be followed from t = 0.01485 to 0.01782 Gyr (grid "
            "time 6): the steps of its integration fell below their least, 0.01 dt; the gas runs "
            "out: star formation takes 99999.92 mass units per Gyr from 0.0145242615 of gas\n");

  // Every record the console announced is in the file, whole, and nothing else is.
  const std::string text = read_file(dir / "m.sf");
  expect_whole_lines(text);
  const auto written = file_record_indices(text);
  EXPECT_GE(written.size(), 4u) << text;
  EXPECT_EQ(written, console_record_indices(r.out)) << text << r.out;
  EXPECT_EQ(written.front(), 1);
}

// The stop says why the gas could not be followed, as far as the state at the step tells: a
// constant star formation rate (k_sch = 0) that empties the gas, an infall of too few metals
// for 32-bit values. Without a cause found, the step alone.
TEST(NumericalFailure, SaysWhyTheGasCannotBeFollowed) {
  const std::vector<std::pair<std::string, std::string>> base = {
      {"t_fin", "0.01"}, {"k_sch", "1.0"},  {"t_win", "100.0"}, {"i_sfr_m", "1"},
      {"i_sfr_t", "0"},  {"nu_sch", "2.0"}, {"tau_inf", "1.0"}, {"m_inf", "1.0"},
      {"t_inf", "50.0"}, {"m_up", "8.0"},   {"int_flag", "1"},  {"f_win", "0.0"}};
  struct Case {
    std::vector<std::string> overrides;
    std::string cause;
    std::string nrerror = "stepsize smaller than minimum in odeint";
  };
  const Case cases[] = {
      {{"k_sch=0"},
       "from t = 1e-20 to 0.0032867999 Gyr (grid time 1): the steps of its integration fell below "
       "their least, 0.01 dt; the gas runs out: star formation takes 2 mass units per Gyr from 0 "
       "of gas (with k_sch = 0 the star formation rate nu_sch does not fall with the gas; an "
       "exponent above 0 lets it)"},
      {{"Z_inf=1e-16"},
       "from t = 0.0032867999 to 0.0065735998 Gyr (grid time 2): the steps of its integration "
       "fell below their least, 0.01 dt; the metals are 1.00000015e-16 of the gas, too few for its "
       "32-bit "
       "integration (the metal fraction of the infall, Z_inf, is 1e-16; 1e-10 or more holds "
       "them)"},
      // An outflow that empties the gas at once: the integrator's own step shrinks to nothing.
      {{"eta=1e38", "m_gas0=1"},
       "from t = 1e-20 to 0.0032867999 Gyr (grid time 1): a step of its integration shrank to "
       "nothing without meeting the tolerance (the rates change too fast for 32-bit steps); the "
       "gas runs out: star formation and the outflow take 2.0000001e+38 mass units per Gyr from "
       "1.0000001 of gas",
       "stepsize underflow in rkqs"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_shipped_data(dir);
    write_file(dir / "m.tvl",
               tavolin::test::model_text(base, "Salpeter\n1\n1.0 100.0\n1.35\n", ""));
    std::vector<std::string> arguments = {"m"};
    arguments.insert(arguments.end(), c.overrides.begin(), c.overrides.end());
    const RunResult r = tavolin::test::run_tavolin_in(dir, arguments);
    EXPECT_EQ(r.status, 1) << c.overrides.front();
    EXPECT_EQ(lines_of(r.out).back(), " nrerror: " + c.nrerror);
    EXPECT_EQ(r.err, "program terminated by nrerror\ntavolin: m.tvl: the gas cannot be followed " +
                         c.cause + "\n")
        << c.overrides.front();
  }
}

// With several threads the records wait for integrals computed in the background; a run that
// fails part-way must still show exactly what it shows on one thread, in the same order.
TEST(NumericalFailure, EndsTheSameWayForEveryThreadCount) {
  struct Outcome {
    int status;
    std::string out;
    std::string err;
    std::string results;
  };
  auto run_with = [](const std::string& model, int threads) {
    TempDir dir;
    write_shipped_data(dir);
    write_file(dir / "m.tvl", model);
    setenv("TAVOLIN_THREADS", std::to_string(threads).c_str(), 1);
    const RunResult r = tavolin::test::run_tavolin_in(dir, {"m"});
    unsetenv("TAVOLIN_THREADS");
    return Outcome{r.status, r.out, r.err, read_file(dir / "m.sf")};
  };
  const std::string models[] = {draining_episode_model()};
  for (const std::string& model : models) {
    const Outcome one = run_with(model, 1);
    for (int threads : {2, 3, 4, 16}) {
      const Outcome many = run_with(model, threads);
      EXPECT_EQ(many.status, one.status) << threads << " threads";
      EXPECT_EQ(many.err, one.err) << threads << " threads";
      EXPECT_EQ(many.results, one.results) << threads << " threads";
      // The console without its elapsed-time line.
      auto kept = [](const std::string& out) {
        std::string k;
        for (const std::string& line : lines_of(out)) {
          if (line.rfind(" elapsed time (sec) = ", 0) != 0) k += line + "\n";
        }
        return k;
      };
      EXPECT_EQ(kept(many.out), kept(one.out)) << threads << " threads";
    }
  }
}

// ---- a yield set that takes a gas component below zero -----------------------------------

// Sets that pass every check at load but whose stars destroy more of a component than the gas
// they were born from holds: the run stops at the first grid time where the gas's mass of it
// falls below zero, naming the model, the component, the time and the set, the same on any
// number of threads; before, the element's mass was held at 0 and the metallicity went negative
// with status 0.
TEST(NegativeGas, AYieldSetThatDestroysMoreThanTheGasHoldsStopsTheRun) {
  const struct {
    std::string set, component, message;
  } cases[] = {
      {"o-destroyed", "O",
       "the gas's mass of O falls below zero at grid time 382 (t = 1.2522707 Gyr), to "
       "-4.318742e-07, with 0.043176834 of gas"},
      {"metals-destroyed", "metals",
       "the gas's mass of metals falls below zero at grid time 37 (t = 0.118324794 Gyr), to "
       "-1.1980492e-07, with 0.010998876 of gas"},
  };
  const std::string model = [] {
    std::string text = read_file(TAVOLIN_SOURCE_DIR "/examples/solar_neighbourhood.tvl");
    return text.replace(text.find("\nO Mg Fe\n"), 9, "\nO Fe\n");
  }();
  for (const auto& c : cases) {
    for (const int threads : {1, 4}) {
      TempDir dir;
      write_shipped_data(dir, {"lifetime.dat", "r.dat", "elements_massive_agb.dat",
                               "elements_snia.dat", "solar_abundances.dat"});
      fs::copy(TAVOLIN_SOURCE_DIR "/tests/data/yield_sets/" + c.set, dir / c.set);
      write_file(dir / "m.tvl", model);
      fs::copy(TAVOLIN_SOURCE_DIR "/examples/solar_neighbourhood_nu.dat",
               dir / "solar_neighbourhood_nu.dat");
      fs::create_directory(dir / "yields");
      fs::copy(TAVOLIN_SOURCE_DIR "/data/yields/W7", dir / "yields/W7");
      setenv("TAVOLIN_THREADS", std::to_string(threads).c_str(), 1);
      const RunResult r = tavolin::test::run_tavolin_in(dir, {"m", "t_fin=1.5", "yields=" + c.set});
      unsetenv("TAVOLIN_THREADS");
      EXPECT_EQ(r.status, 1) << c.set;
      EXPECT_EQ(r.err, "tavolin: m.tvl: " + c.message + ": the net yields of the yield set " +
                           c.set + " (" + c.set + "/stars.dat) destroy more " + c.component +
                           " than its stars were born with (e x + y below 0 for the x of their "
                           "gas)\n")
          << c.set << ", " << threads << " threads";
    }
  }
}

// ---- a run killed part-way ---------------------------------------------------------------

// Starts the program in dir (as ./tavolin) with its output sent to /dev/null.
pid_t start_program(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string exe = tavolin::test::install_program(dir.path().string());
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    std::vector<std::string> all = {"./tavolin"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

std::size_t line_count(const std::string& path) {
  const std::string text = read_file(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(KilledRun, KeepsEveryRecordWrittenBeforeTheKillEachLineWhole) {
  // A run of 100 Gyr: the first records come within a small part of it (a step's integrals grow
  // with the history), so that a machine under load still kills it long before it ends.
  const std::vector<std::string> args = {"solar_disc", "t_fin=100", "t_inf=100", "t_win=200"};
  // The whole run first, to know what the records are.
  TempDir full_dir;
  write_shipped_data(full_dir);
  write_file(full_dir / "solar_disc.tvl", example("solar_disc"));
  const RunResult full = tavolin::test::run_tavolin_in(full_dir, args);
  ASSERT_EQ(full.status, 0) << full.err;
  const auto complete = lines_of(read_file(full_dir / "solar_disc.sf"));
  constexpr std::size_t records_before_kill = 100;
  ASSERT_GT(complete.size(), header_lines + 5 * records_before_kill);

  TempDir dir;
  write_shipped_data(dir);
  write_file(dir / "solar_disc.tvl", example("solar_disc"));
  const std::string results = dir / "solar_disc.sf";
  int status = 0;
  // A run that a stalled test saw end before its kill is started again, a few times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove(results);
    const pid_t pid = start_program(dir, args);
    ASSERT_GT(pid, 0);
    bool ended = false;
    while (line_count(results) < header_lines + records_before_kill) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (ended) continue;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    break;
  }
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the run ended before it was killed, status " << status;

  // What the killed run left is the beginning of the whole run's file, line by line, and it
  // ends with a line end: the record being written at the kill is either whole or absent.
  const std::string text = read_file(results);
  expect_whole_lines(text);
  const auto lines = lines_of(text);
  EXPECT_GE(lines.size(), header_lines + records_before_kill);
  ASSERT_LT(lines.size(), complete.size()) << "the run was killed after its last record";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    ASSERT_EQ(lines[k], complete[k]) << "line " << k + 1;
  }
}

// ---- valgrind ----------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool built_with_sanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool built_with_sanitizers = true;
#else
constexpr bool built_with_sanitizers = false;
#endif
#else
constexpr bool built_with_sanitizers = false;
#endif

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    start = end + 1;
  }
  return "";
}

TEST(Valgrind, AShortRunOfAnExampleReportsNoError) {
  if (built_with_sanitizers) GTEST_SKIP() << "valgrind cannot run a sanitizer build";
  const std::string valgrind = find_in_path("valgrind");
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed";
  TempDir dir;
  write_shipped_data(dir);
  write_file(dir / "solar_disc.tvl", example("solar_disc"));
  tavolin::test::install_program(dir.path().string());
  const RunResult r = tavolin::test::run_program(
      valgrind,
      {"--error-exitcode=1", "--leak-check=full", "-q", "./tavolin", "solar_disc", "t_fin=0.5"},
      dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" elapsed time (sec) = "), std::string::npos) << r.out;
  const std::string text = read_file(dir / "solar_disc.sf");
  expect_whole_lines(text);
  const auto lines = lines_of(text);
  ASSERT_GT(lines.size(), header_lines);
  EXPECT_EQ(lines.back().substr(4, 13), " 0.500000E+09") << lines.back();
}

}  // namespace
