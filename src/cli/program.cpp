#include "cli/program.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <thread>

#include "tavolin/tavolin.hpp"
#include "text/error_line.hpp"
#include "text/text_forms.hpp"

namespace tavolin::cli {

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
text. Threads: TAVOLIN_THREADS (else OMP_NUM_THREADS, else every CPU the
process may use). More in the manual page tavolin(1).
)";

// Writes text on standard output at once, so that it keeps its order with standard error.
void to_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void to_stderr(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The console: standard output, flushed line by line.
class ConsoleSink final : public Sink {
 public:
  void write(std::string_view lines) override { to_stdout(lines); }
};

int parse_count(const char* name, const char* text) {
  std::string value(text);
  if (name[0] == 'O') value = value.substr(0, value.find(','));  // a nested list: its first level
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 4096) {
    throw Error::failure(std::string(name) + " = '" + text +
                         "': the thread count must be a whole number from 1 to 4096");
  }
  return static_cast<int>(n);
}

}  // namespace

std::optional<CommandLine> take_command_line(int argc, const char* const* argv) {
  // Only an exact first argument asks for the help or the version; anywhere else these words
  // are a model name or an override like any other.
  if (argc > 1 && argv[1] != nullptr) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      to_stdout(help_text);
      return std::nullopt;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      to_stdout("tavolin " + std::string(version()) + "\n");
      return std::nullopt;
    }
  }
  CommandLine line;
  std::string name = argc > 1 && argv[1] != nullptr ? argv[1] : "";
  if (name.empty() || name[0] == ' ') {
    throw CommandLineStop{
        " I need at least one argument to run!\n"
        " Usage: tavolin {model_name} [par=value]...\n"
        " Cheers!\n",
        2, ""};
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  line.model_name = name;
  for (int k = 2; k < argc; ++k) {
    const std::string arg = argv[k] != nullptr ? argv[k] : "";
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw CommandLineStop{
          (text::FreeLine() << "Invalid argument in command line (missing =)").str() + "\n", 1,
          "tavolin: Invalid argument in command line (missing =): " + text::printable(arg) + "\n"};
    }
    line.overrides.push_back(arg);
  }
  line.prog_dir = directory_part(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  return line;
}

ResultsFile::ResultsFile(std::string name) : name_(std::move(name)) {}

ResultsFile::~ResultsFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void ResultsFile::begin() {
  // Opened without emptying it, then locked, then emptied: a run that finds the file locked by
  // another run writing it leaves it as it is, and two runs never write one file at once. The
  // lock goes with the descriptor, so it lasts until the file is closed or the process ends.
  const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw Error::failure("cannot open the results file " + name_ + ": " + std::strerror(errno));
  }
  // Only a lock held by another run refuses the run; a file system that keeps no locks at all
  // (ENOLCK and the like) is written as it always was.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    throw Error::failure("the results file " + name_ +
                         " is being written by another run; this run leaves it alone");
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    throw Error::failure("cannot empty the results file " + name_ + ": " + std::strerror(error));
  }
  file_ = ::fdopen(fd, "w");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    throw Error::failure("cannot open the results file " + name_ + ": " + std::strerror(error));
  }
  struct stat old {};
  if (!companion_.empty() && ::lstat(companion_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    ::unlink(companion_.c_str());
  }
}

void ResultsFile::write(std::string_view lines) {
  if (file_ == nullptr) return;
  // The line and its end go out in one piece and are flushed at once: a run killed between two
  // records leaves every earlier record whole and no part of the next one.
  errno = 0;
  const bool ok =
      std::fwrite(lines.data(), 1, lines.size(), file_) == lines.size() && std::fflush(file_) == 0;
  if (!ok) {
    const int error = errno != 0 ? errno : EIO;
    std::fclose(file_);
    file_ = nullptr;
    throw Error::failure("cannot write the results file " + name_ + ": " + std::strerror(error));
  }
}

void ResultsFile::close() {
  if (file_ == nullptr) return;
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0) {
    throw Error::failure("cannot write the results file " + name_ + ": " + std::strerror(errno));
  }
}

std::string directory_part(const std::string& path) {
  const auto p = path.find_last_of("/\\");
  if (p == std::string::npos) return std::string();
  return path.substr(0, p + 1);
}

int configured_threads() {
  for (const char* name : {"TAVOLIN_THREADS", "OMP_NUM_THREADS"}) {
    const char* text = std::getenv(name);
    if (text != nullptr && text[0] != '\0') return parse_count(name, text);
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

int main_program(int argc, const char* const* argv) {
  // Elapsed time from a monotonic clock: a run across midnight still reports its true length.
  const auto start = std::chrono::steady_clock::now();
  try {
    const std::optional<CommandLine> line = take_command_line(argc, argv);
    if (!line) return 0;
    // A bad thread count in the environment is refused before any work.
    const int threads = configured_threads();
    const Model model = Model::read(line->model_name + ".tvl", line->overrides, &std::cout);
    std::vector<std::filesystem::path> search = {line->prog_dir};
    for (auto& dir : StellarData::installed_directories()) search.push_back(std::move(dir));
    const auto data = StellarData::load(search);
    ConsoleSink console;
    ResultsFile results(line->model_name + ".sf");
    RunOptions options;
    options.threads = threads;
    options.console_sink = &console;
    options.results_sink = &results;
    // A model that follows elements writes their file beside the results; one that does not
    // leaves none from an earlier run beside its new results.
    ResultsFile elements(line->model_name + ".el");
    if (!model.elements().empty()) {
      options.elements_sink = &elements;
    } else {
      results.replaces(line->model_name + ".el");
    }
    run(model, *data, options);
    results.close();
    elements.close();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    to_stdout(
        (text::FreeLine() << "elapsed time (sec) = " << static_cast<float>(elapsed.count())).str() +
        "\n");
    return 0;
  } catch (const CommandLineStop& stop) {
    to_stdout(stop.console);
    if (!stop.error_stream.empty()) to_stderr(stop.error_stream);
    return stop.status;
  } catch (const Error& error) {
    // Standard error ends with the cause, whatever the console said before it.
    const Error e = text::with_cause_line(error);
    to_stdout(e.console());
    to_stderr(e.error_stream());
    return e.status();
  } catch (const std::bad_alloc&) {
    to_stderr("tavolin: out of memory\n");
    return 1;
  }
}

}  // namespace tavolin::cli
