/*
 * Turns the command line into the run values, runs the evolution and maps the way it ends to an
 * exit status. main_program calls take_command_line first, so that the model name, overrides and
 * program directory are in place before evolve starts. Requests for help or the version and
 * rejected arguments leave through numeric::plain_stop, and a numeric::Stop that reaches
 * main_program becomes its return value. The elapsed-time line appears after a completed
 * evolution, not after a stop.
 */
#include "run/program.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "numeric/stops.hpp"
#include "run/driver.hpp"
#include "run/text_forms.hpp"

#ifndef TAVOLIN_VERSION
// Has to be a string literal, also when the build defines it, because the version line joins it to
// its neighbours at compile time.
#define TAVOLIN_VERSION "unknown"
#endif

namespace tavolin::run {

namespace {

// What `tavolin --help` prints: the command line, the model file and the results file in brief;
// the manual page tavolin(1) has the whole story.
constexpr const char* help_text =
    R"(Usage: tavolin {model_name} [par=value]...
       tavolin --help | -h | --version

Computes the chemical evolution of a one-zone model galaxy. Reads the model file
<model_name>.tvl, lets every par=value override a key of its MAIN section (the
last one wins) and writes the results file <model_name>.sf.

Model file: plain text in sections that start with a header line MAIN, IMF or
ANALY; text before the first section is free. In MAIN a line starting with %,
#, ! or a blank is a comment; a key line has the key in columns 1-10 and the
value in columns 11-20. All keys but Z_inf are required.
  t_fin     Gyr        final time of the run
  k_sch     -          Schmidt exponent: SFR = nu_sch * Mgas^k_sch
  t_win     Gyr        time of the galactic wind
  i_sfr_m   -          Schmidt law: 0 off, 1 on, 2 on and scaled by
                       (accreted mass)^(1-k_sch); -1, -2 keep it after the wind
  i_sfr_t   -          analytic episode (ANALY): 0 off, 1 constant rate,
                       2 exponentially decaying; -1, -2 keep it after the wind
  nu_sch    1/Gyr      star formation efficiency (unit for k_sch = 1)
  tau_inf   Gyr        e-folding time of the infall rate
  m_inf     mass unit  mass accreted by t_inf: the unit of every mass
  t_inf     Gyr        time by which m_inf has been accreted
  m_up      Msun       lowest initial mass of supernova progenitors
  int_flag  -          1: ejecta integrals once per grid step; 0: at every call
  f_win     -          fraction of the stellar ejecta kept after the wind
  Z_inf     -          metal fraction of the infall (optional; without it the
                       infall is primordial: X = 0.77, Y = 0.23, Z = 1e-7)
IMF: a title line, the number of segments n, the n+1 segment boundaries [Msun]
  in ascending order, the n mass-weighted slopes x (Salpeter: x = 1.35).
ANALY (needed when i_sfr_t is not 0): a title line, then t_an_beg and t_an_end
  [Gyr], f_an (fraction of m_inf formed in the episode), tau_an [Gyr].

Results file: three header lines (column names with m_up and SNI/SNII, the IMF
normalisation, the column numbers), then one record per selected grid time:
  1 grid index          4 gas metallicity     7 total mass
  2 time [yr]           5 gas mass            8 supernova rate [1/yr/mass unit]
  3 SFR [mass unit/yr]  6 mass in stars       9 analytic SFR [mass unit/yr]
The masses of columns 5-7 are in the mass unit, the unit of m_inf.

The stellar data lifetime.dat and r.dat are looked for beside the program as
invoked, then beside the running executable, then in the installed data
directory (share/tavolin). Exit status: 0 completed run, 1 any error, 2 usage
text. More in the manual page tavolin(1).
)";

}  // namespace

RunValues& run_values() {
  static RunValues values;
  return values;
}

// The separator stays on, so a file name can be appended directly: "bin/tavolin" gives "bin/", and
// "tavolin" gives an empty string.
std::string directory_part(const std::string& path) {
  const auto p = path.find_last_of("/\\");
  if (p == std::string::npos) return std::string();
  return path.substr(0, p + 1);
}

void take_command_line(int argc, const char* const* argv) {
  RunValues& rv = run_values();
  // Starts from empty values, since the overrides below are appended and would otherwise pile up
  // on a second call.
  rv = RunValues{};
  // Only an exact first argument asks for the help or the version; anywhere else these words
  // are a model name or an override like any other.
  if (argc > 1 && argv[1] != nullptr) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(help_text, stdout);
      numeric::plain_stop(numeric::exit_ok);
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      std::fputs("tavolin " TAVOLIN_VERSION "\n", stdout);
      numeric::plain_stop(numeric::exit_ok);
    }
  }
  std::string name = argc > 1 && argv[1] != nullptr ? argv[1] : "";
  // A leading blank counts as no name. This also catches an argument made of blanks alone, so the
  // trimming below cannot leave an empty name.
  if (name.empty() || name[0] == ' ') {
    console(" I need at least one argument to run!");
    console(" Usage: tavolin {model_name} [par=value]...");
    console(" Cheers!");
    numeric::plain_stop(numeric::exit_usage);
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  rv.model_name = name;
  for (int k = 2; k < argc; ++k) {
    const std::string arg = argv[k] != nullptr ? argv[k] : "";
    // Splits at the first "=", so "a=b=c" gives the name "a" and the value "b=c". An empty value,
    // as in "t_fin=", is accepted here, while "=5" is refused. Whether the name is a known key is
    // not checked at this point.
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      console(FreeLine() << "Invalid argument in command line (missing =)");
      numeric::plain_stop(numeric::exit_failure);
    }
    // Appended in command-line order, which has to be kept because the last override of a key
    // wins.
    rv.par_list.push_back(Override{arg.substr(0, eq), arg.substr(eq + 1)});
  }
  // A program started through the shell's search path usually has no separator in argument 0,
  // which leaves this empty.
  rv.prog_dir = directory_part(argc > 0 && argv[0] != nullptr ? argv[0] : "");
}

int main_program(int argc, const char* const* argv) {
  // Elapsed time from a monotonic clock: a run across midnight still reports its true length.
  const auto start = std::chrono::steady_clock::now();
  // Setting the run values lies inside the try as well, so a stop or a failed allocation while the
  // arguments are parsed gets the same treatment as one during the evolution.
  try {
    take_command_line(argc, argv);
    evolve();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The cast is required: FreeLine deletes its operator for double, so that a number's printed
    // form is always the one chosen for 32-bit reals.
    console(FreeLine() << "elapsed time (sec) = " << static_cast<float>(elapsed.count()));
    return numeric::exit_ok;
  } catch (const numeric::Stop& stop) {
    // The help and version texts are written without a flush of their own, so they are pushed out
    // here before the status is returned.
    std::fflush(stdout);
    return stop.status();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    // Writes a fixed text with fputs; fail would build a std::string and might run out of memory
    // again inside this handler.
    std::fputs("tavolin: out of memory\n", stderr);
    return numeric::exit_failure;
  }
}

}  // namespace tavolin::run
