#include "cli/program.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <thread>

#include "galaxy/snia_shapes.hpp"
#include "tavolin/tavolin.hpp"
#include "text/error_line.hpp"
#include "text/free_format.hpp"
#include "text/text_forms.hpp"

namespace tavolin::cli {

namespace {

// What `tavolin --help` prints: the command line, the model file and the results file in brief;
// the manual page tavolin(1) has the whole story. The keys come from the key table.
constexpr const char* help_head =
    R"(Usage: tavolin {model_name} [par=value]...
       tavolin --help | -h | --version

Computes the chemical evolution of a one-zone model galaxy. Reads the model file
<model_name>.tvl, lets every par=value override a key of its MAIN section, or
with yields=NAME and snia_yields=NAME a yield set (the last one wins), and
writes the results file <model_name>.sf, and <model_name>.el when the model
follows elements. With times=T1,T2,... (Gyr, commas or blanks between them) or
times=@FILE (a file of them, from the working directory) the records of both
are at those times: a grid time's own record, or index 0 and every value linear
in time between the grid times around it; the console keeps its progress.

Model file: plain text in sections that start with a header line MAIN, IMF,
ANALY, ELEMENTS or YIELDS (upper case); text before the first section is free.
In MAIN a line starting with %, #, ! or a blank is a comment; a key line has
the key in columns 1-10 and the value in columns 11-20.
)";

constexpr const char* help_tail =
    R"(IMF: a title line, the number of segments n, the n+1 segment boundaries [Msun]
  in ascending order, the n mass-weighted slopes x (Salpeter: x = 1.35).
ANALY (needed when i_sfr_t is not 0): a title line, then t_an_beg and t_an_end
  [Gyr], f_an (fraction of m_inf formed in the episode), tau_an [Gyr].
)";

constexpr const char* help_yields =
    R"(YIELDS (optional): the yield sets, lines yields NAME (the stars) and
  snia_yields NAME (type Ia supernovae): a set's name (K10+LC18R-v0, N100, ...)
  or a folder, in double quotes when it holds blanks; comments as in MAIN.
  Without them the classic tables r.dat and the element tables.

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

// Words of `text` broken into lines of at most `width` characters.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> lines(1);
  while (!text.empty()) {
    const auto end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    std::string& line = lines.back();
    if (!line.empty() && line.size() + 1 + word.size() > width) lines.emplace_back();
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += word;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// The text of a shape's form with each "{}" replaced by the name of its parameter on the line.
std::string with_params(std::string_view form, const galaxy::SniaShape& shape) {
  std::string out;
  std::size_t k = 0;
  for (auto at = form.find("{}"); at != std::string_view::npos; at = form.find("{}")) {
    out += form.substr(0, at);
    out += shape.params[k++].on_line;
    form.remove_prefix(at + 2);
  }
  return out += form;
}

// The help's paragraph on the ELEMENTS section, its type Ia lines and delay-time shapes from the
// shape table. A type Ia line's form, "d >= t_min" and the example of symbols are not broken
// across lines: their blanks are written as '\x1f' until the paragraph is wrapped.
std::string help_elements() {
  constexpr char tie = '\x1f';
  const auto& shapes = galaxy::snia_shape_table;
  const std::size_t n = std::size(shapes);
  // "A, or B", "A, B, or C" for the lines; "A or B", "A, B or C" for the forms.
  const auto separator = [n](std::size_t k, bool serial) -> std::string {
    if (k == 0) return "";
    if (k + 1 < n) return ", ";
    return serial ? ", or " : " or ";
  };
  std::string lines;
  std::string forms;
  for (std::size_t k = 0; k < n; ++k) {
    const galaxy::SniaShape& shape = shapes[k];
    std::string line = "N t_min";
    if (k > 0) (line += tie) += shape.name;
    std::string ranges;
    for (const galaxy::SniaParam& p : shape.params) {
      (line += tie) += p.on_line;
      if (!ranges.empty()) ranges += ", ";
      ((ranges += p.on_line) += ' ') += p.help;
    }
    if (shape.points) line += "\x1f@FILE";
    std::replace(line.begin(), line.end(), ' ', tie);
    lines += separator(k, true) + line;
    forms += separator(k, false) + with_params(shape.help, shape);
    if (!ranges.empty()) forms += " (" + ranges + ")";
  }
  const std::string text =
      "ELEMENTS (optional): a title line, the symbols of the elements to follow "
      "(O\x1f"
      "Mg\x1f"
      "Fe\x1f"
      "...), and optionally the type Ia line: " +
      lines +
      ". N: events per Msun formed over a Hubble time; t_min: the shortest delay [Gyr]; the "
      "delay-time distribution of delays d\x1f>=\x1ft_min is " +
      forms +
      "; default 1.3e-3 0.04 -1.12. Comment lines (%, #, !) and blank lines may stand anywhere "
      "after the title; any other line is refused. The run then writes <model_name>.el with "
      "[X/H] of each element and the type II and type Ia rates.";
  std::string out;
  for (std::string line : wrapped(text, 76)) {
    std::replace(line.begin(), line.end(), tie, ' ');
    if (!out.empty()) out += "  ";
    out += line;
    out += '\n';
  }
  return out;
}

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
      to_stdout(help_text());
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
    if (arg.compare(0, eq, "times") == 0) {
      // One list of times: a second would silently take the place of the first.
      if (line.times) {
        throw Error::failure("times=" + text::printable(arg.substr(eq + 1)) +
                             ": times are given twice (first times=" +
                             text::printable(*line.times) + "); give them in one list");
      }
      line.times = arg.substr(eq + 1);
      continue;
    }
    line.overrides.push_back(arg);
  }
  line.prog_dir = directory_part(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  return line;
}

std::vector<float> take_times(const std::string& value) {
  const bool from_file = !value.empty() && value.front() == '@';
  const std::string shown = "times=" + text::printable(value);
  std::vector<float> times;
  const auto take = [&](std::string_view items, const std::string& where) {
    for (std::size_t at = 0; at < items.size();) {
      const std::size_t end = items.find_first_of(" \t,", at);
      const std::string_view item =
          items.substr(at, end == std::string_view::npos ? end : end - at);
      at = end == std::string_view::npos ? items.size() : end + 1;
      if (item.empty()) continue;
      const std::optional<float> t = text::parse_real(item);
      if (!t) {
        throw Error::failure(where + ": " + text::quoted(item) +
                             " is not a time in Gyr (give times=T1,T2,... or times=@FILE)");
      }
      times.push_back(*t);
    }
  };
  if (from_file) {
    if (value.size() == 1) throw Error::failure(shown + ": name the file of times after the @");
    text::TextFile file(value.substr(1), text::TextFile::RegularOnly{});
    std::string row;
    while (file.next_line(row)) {
      const auto first = row.find_first_not_of(" \t");
      if (first == std::string::npos ||
          std::string_view("%#!").find(row[first]) != std::string_view::npos) {
        continue;
      }
      const std::string where = file.name() + " line " + std::to_string(file.line_number());
      take(row, where);
      // A file that ends right after its last number, with no blank or line end, may have been
      // cut inside it ("1." of "1.5"), as a history file may.
      const char last = row.back();
      if (!file.ends_with_line_end() && file.at_end() && last != ' ' && last != '\t' &&
          last != ',') {
        throw Error::failure(where + ": the file ends inside its last number, with no line end " +
                             "after it: it may have been cut short there (end the last line)");
      }
    }
  } else {
    take(value, shown);
  }
  if (times.empty()) {
    throw Error::failure(shown + ": give one or more times in Gyr, separated by commas or " +
                         "blanks, or @FILE");
  }
  return times;
}

namespace {

// A key's default as the help and the manual show it: its word, or its number.
std::string default_text(const ModelKey& key) {
  return key.words.empty() ? text::short_real(static_cast<float>(key.default_value))
                           : key.words.front();
}

}  // namespace

std::string help_text() {
  // One line a key: its name and unit in columns, then what it means (and its default, for an
  // optional key), broken at 80 columns.
  std::string text = help_head;
  text += "Keys (all required but those with a default):\n";
  constexpr std::size_t indent = 23;
  for (const ModelKey& key : model_keys()) {
    std::string meaning = key.text;
    // Z_inf and infall say themselves what their absence means.
    if (!key.required && key.name != "Z_inf" && !std::isnan(key.default_value)) {
      meaning += " (default " + default_text(key) + ")";
    }
    std::string head = "  " + key.name;
    head.resize(12, ' ');
    head += key.unit.empty() ? "-" : key.unit;
    // A unit too long for its column stands on a line of its own.
    if (head.size() >= indent) {
      text += head + "\n";
      head.clear();
    }
    head.resize(indent, ' ');
    const auto lines = wrapped(meaning, 80 - indent);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      text += (k == 0 ? head : std::string(indent, ' ')) + lines[k] + "\n";
    }
  }
  return text + help_tail + help_elements() + help_yields;
}

namespace {

// Text as roff: minus signs as \-, and a line that would start with a control character escaped.
std::string roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '-') {
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string sentence(std::string_view text) {
  std::string s(text);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  if (!s.empty() && s.back() != '.') s.push_back('.');
  return s;
}

}  // namespace

std::string manual_key_list() {
  std::string out;
  bool first = true;
  for (const ModelKey& key : model_keys()) {
    out += first ? ".TP 10\n" : ".TP\n";
    first = false;
    out += ".B " + key.name + "\n";
    out += '[';
    out += key.unit.empty() ? std::string("\\(en") : roff(key.unit);
    out += "] ";
    out += roff(sentence(key.text)) + "\n";
    if (!key.detail.empty()) out += roff(key.detail) + "\n";
    std::string rule;
    // Appended piece by piece: GCC 12 misjudges the overlap of a literal + string temporary
    // (-Wrestrict) once this is inlined.
    if (!key.allowed.empty()) rule.append("Allowed: ").append(key.allowed).append(".");
    if (!key.required && key.name != "Z_inf") {
      if (!rule.empty()) rule += ' ';
      rule += "Optional";
      rule += std::isnan(key.default_value) ? "." : "; default " + default_text(key) + ".";
    }
    if (!rule.empty()) out += roff(rule) + "\n";
  }
  return out;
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
    const std::vector<float> times = line->times ? take_times(*line->times) : std::vector<float>();
    const Model model = Model::read(line->model_name + ".tvl", line->overrides, &std::cout);
    std::vector<std::filesystem::path> search = {line->prog_dir};
    for (auto& dir : StellarData::installed_directories()) search.push_back(std::move(dir));
    const auto data = StellarData::load(search);
    // A model file with a DISC section is a disc of rings: its files in <model_name>.disc/.
    if (const std::optional<Disc> disc = read_disc_section(model)) {
      if (line->times) {
        throw Error::failure("times=" + text::printable(*line->times) +
                             ": a disc writes its rings' records where their runs choose them; " +
                             "run a ring's model alone for records at chosen times");
      }
      const DiscResult result =
          run_disc(*disc, data, {.threads = threads, .every_grid_time = false});
      write_disc(result, line->model_name + ".disc");
      to_stdout((text::FreeLine() << "disc of" << static_cast<std::int32_t>(result.rings.size())
                                  << " rings written to " + line->model_name + ".disc")
                    .str() +
                "\n");
      if (disc->coupling == Disc::Coupling::full) {
        // The disc's mass ledger: what it holds against what came in and left.
        const DiscLedger l = result.ledger();
        to_stdout((text::FreeLine() << "disc ledger: gas + stars + remnants ="
                                    << static_cast<float>(l.gas + l.stars + l.remnants)
                                    << ", held =" << static_cast<float>(l.held)
                                    << ", boundary out =" << static_cast<float>(l.boundary_out)
                                    << ", in =" << static_cast<float>(l.boundary_in))
                      .str() +
                  "\n");
      }
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      to_stdout((text::FreeLine() << "elapsed time (sec) = " << static_cast<float>(elapsed.count()))
                    .str() +
                "\n");
      return 0;
    }
    ConsoleSink console;
    // A model that follows elements writes their file beside the results; one that does not
    // leaves none from an earlier run beside its new results.
    ResultFiles files(line->model_name + ".sf", line->model_name + ".el");
    files.protect(line->model_name + ".tvl");
    RunOptions options;
    options.threads = threads;
    // The program writes the records alone: the integrals that only they read are computed for
    // them alone.
    options.every_grid_time = false;
    options.console = &console;
    options.results = files.results();
    options.elements_file = files.elements();
    options.times = times;
    run(model, *data, options);
    files.close();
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
