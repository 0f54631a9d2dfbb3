// tavolin: the chemical evolution of a one-zone model galaxy, as a library.
//
// A model (the parameters of a model file with any overrides, and the initial mass function they
// define) runs on a set of stellar data (the lifetime and ejecta tables). Both are immutable once
// made, so one set of stellar data serves any number of runs, and any number of runs may go on
// at once in threads of one process. A run returns its whole history; it writes text only to
// the sinks it is given. Every failure is thrown as tavolin::Error.
//
//   auto data = tavolin::StellarData::load();  // the installed tables
//   auto model = tavolin::Model::read("solar_disc.tvl", {"nu_sch=0.8"});
//   tavolin::Result r = tavolin::run(model, *data, {.threads = 2});
//   float z_now = r.history.zeta.back();
//
// Units: time in Gyr, masses in the model's mass unit (that of m_inf), stellar masses in solar
// masses, rates per Gyr; only the results file shows years.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tavolin/error.hpp"

namespace tavolin {

struct Access;  // the library's own way in to the objects below

// A yield set a run can choose by name: "classic" (the tables r.dat and the element tables, one
// metallicity), or a folder yields/<name>/ of the stellar-data directories with a stars.dat
// (kind "stars": massive and AGB stars) or a snia.dat (kind "snia": type Ia supernovae).
struct YieldSetInfo {
  std::string name, kind, title;
  std::string folder;                // the set's folder ("" for classic)
  std::vector<std::string> sources;  // one citation each (classic: the title lines of its tables)
  // Why a run that chooses the set is refused ("" for a good set; a refused set has no title
  // and no sources).
  std::string fault;
};

// The stellar lifetimes (lifetime.dat) and the ejecta table (r.dat), read and checked whole when
// loaded. Shared by pointer-to-const by every run that uses them.
class StellarData {
 public:
  // The tables in the directory `dir`. A missing, unreadable or malformed table is an Error
  // naming the file, line and fault.
  static std::shared_ptr<const StellarData> load(const std::filesystem::path& dir);
  // Each table from the first directory of `search` that holds it (the error names every place
  // tried when none has it).
  static std::shared_ptr<const StellarData> load(std::span<const std::filesystem::path> search);
  // The tables as the installed program finds them: beside the running executable, in the
  // installation's share/tavolin relative to it, then in the data directory of the installed
  // package a program was built against (find_package), then in the data directory of the
  // installation this library was built for.
  static std::shared_ptr<const StellarData> load();
  // The directories that the installed program searches, in order.
  static std::vector<std::filesystem::path> installed_directories();

  // The files read.
  const std::string& lifetime_file() const;
  const std::string& ejecta_file() const;
  // Whether the element tables were found beside them and passed their checks (a run that
  // follows elements needs them).
  bool has_element_tables() const;
  // The yield sets: classic first, then the sets of stars, then those of type Ia supernovae,
  // each by name. A set is the folder yields/<name>/ of the first directory searched that has
  // it, loaded with the tables; a table that was refused stays listed, with its fault.
  std::vector<YieldSetInfo> yield_sets() const;

 private:
  struct Tables;
  explicit StellarData(std::shared_ptr<const Tables> tables);
  std::shared_ptr<const Tables> tables_;
  friend struct Access;
};

// One key of a model file's MAIN section: its name, its unit ("" for a pure number), how its
// value is kept ("real"; "integer": truncated toward zero; "flag": on when the value rounded to
// the nearest integer is not 0), whether it must be given or what it is when left out, what it
// allows ("" for any finite value), what it means in a line, and more ("" for nothing more), and
// whether it takes a history.
struct ModelKey {
  std::string name;
  std::string unit;
  std::string type;
  bool required = true;
  double default_value = 0;
  std::string allowed;
  std::string text;
  std::string detail;
  bool takes_history = false;  // whether a Series may be given in place of the number
  // The words a key of type "word" takes (mode: infall, sfr, gas), its value the index of the
  // word; its default is the first.
  std::vector<std::string> words;
};

// Every MAIN key, in the order of the model file's key table.
std::vector<ModelKey> model_keys();

// The name of `names` nearest to `word` as the program's "did you mean ...?" finds it (case
// aside, at most two letters changed, added, dropped or swapped, and fewer than the name has);
// nullopt when none is that close.
std::optional<std::string> nearest_name(std::string_view word,
                                        const std::vector<std::string>& names);

// A quantity of a model given as a function of time, for the keys that take one (model_keys()
// says which; the infall's is in mass unit per Gyr, in place of the exponential law): a table of
// times (Gyr, strictly ascending, from 0 or before to t_fin or after) and values (finite, 0 or
// more), linear in between; or a function of the time in Gyr, sampled at every grid time when a run
// starts (before any of the run's work, on the thread that called run()) and linear in between. A
// value that is not allowed is an Error naming the key and the time.
class Series {
 public:
  static Series table(std::vector<double> t, std::vector<double> values);
  static Series function(std::function<double(double)> f);
  // A function that fills values[k] for every t[k] at once.
  static Series sampler(std::function<void(std::span<const double> t, std::span<double> values)> f);

 private:
  struct Definition;
  explicit Series(std::shared_ptr<const Definition> definition)
      : definition_(std::move(definition)) {}
  std::shared_ptr<const Definition> definition_;
  friend struct Access;
};

// Keys given as histories, in order: each in place of the key's value and of every override of
// it, so that a required key may be given as a history alone.
using Histories = std::vector<std::pair<std::string, Series>>;

// A section of a model given apart from its text, in place of the text's own section of the same
// header: an IMF or an ANALY section, its header on its first line, and the name its messages
// give it, alone, without a line ("imf: IMF section: ..."), so that the lines of the text keep
// their own numbers.
struct ModelSection {
  std::string name;
  std::string text;
};

// One model: the MAIN keys (t_fin, k_sch, t_win, i_sfr_m, i_sfr_t, nu_sch, tau_inf, m_inf, t_inf,
// m_up, int_flag, f_win and the optional Z_inf, infall, eta, m_gas0 and i_death; model_keys()
// lists them), its histories, the analytic episode (ANALY), the initial mass function (IMF), the
// elements (ELEMENTS) and yield sets (YIELDS), with the derived infall values. Checked as the
// program checks a model file; a bad value is an Error naming the key. Copies are cheap and share
// the definition.
class Model {
 public:
  // Reads the model file `file`, then applies the overrides in the command line's form
  // "key=value" (in order; a later one wins). The lines the program echoes while it reads a model
  // (the "Forcing" lines, the composition of the infall, the IMF) go to `echo` when given.
  static Model read(const std::filesystem::path& file,
                    const std::vector<std::string>& overrides = {}, std::ostream* echo = nullptr);
  // The same with keys given as histories (a key that takes none is an Error).
  static Model read(const std::filesystem::path& file, const std::vector<std::string>& overrides,
                    const Histories& histories, std::ostream* echo = nullptr);
  // The same from the text of a model file held in memory; `name` stands for the file in
  // messages.
  static Model from_text(std::string_view text, const std::vector<std::string>& overrides = {},
                         const std::string& name = "model.tvl", std::ostream* echo = nullptr);
  static Model from_text(std::string_view text, const std::vector<std::string>& overrides,
                         const Histories& histories, const std::string& name = "model.tvl",
                         std::ostream* echo = nullptr);
  // The same with sections given apart from the text (at most one IMF and one ANALY).
  static Model from_text(std::string_view text, const std::vector<std::string>& overrides,
                         const Histories& histories, std::span<const ModelSection> sections,
                         const std::string& name = "model.tvl", std::ostream* echo = nullptr);
  // The same with the points of a tabulated delay-time distribution given apart (`snia_table`,
  // delays and values as snia_table() gives them; empty: none): they take the place of the file
  // that the type Ia line "N t_min table @FILE" names, which is not read, and of an override
  // "dtd=@FILE", which is dropped; with neither they are given as with_snia_table() gives them.
  // from_text(text(), overrides(), {}, sections(), snia_table(), file_name()) reads the same
  // model again, whatever has become of its files since.
  static Model from_text(std::string_view text, const std::vector<std::string>& overrides,
                         const Histories& histories, std::span<const ModelSection> sections,
                         const std::pair<std::vector<float>, std::vector<float>>& snia_table,
                         const std::string& name = "model.tvl", std::ostream* echo = nullptr);

  // A copy with further overrides applied after this model's own ones ("key=value"), and
  // further keys given as histories.
  Model with(const std::vector<std::string>& overrides, std::ostream* echo = nullptr) const;
  Model with(const std::vector<std::string>& overrides, const Histories& histories,
             std::ostream* echo = nullptr) const;
  // A copy with the key given as a history, in place of its value and of any override of it.
  Model with_history(std::string_view key, const Series& history) const;
  // A copy whose type Ia supernovae have a tabulated delay-time distribution: delays t (Gyr,
  // increasing) and the values there (of any unit), linear between the points and 0 outside
  // them, normalised as every shape is (the events per solar mass formed over the Hubble time
  // are the model's). A model that follows no elements, and a table with values below 0 or no
  // events after the shortest delay, are an Error (the type Ia line "N t_min table @FILE" of a
  // model file, and the override "dtd=@FILE", give one from a file). text() becomes the text
  // the model was read from with its type Ia line naming the table as the file @<stem>_dtd.dat
  // (stem: the file name's without ".tvl"), as ModelBuilder::text names it: written beside it
  // from snia_table(), the text runs as this model.
  Model with_snia_table(const std::vector<float>& t, const std::vector<float>& dtd) const;
  // The table of a tabulated delay-time distribution; empty for a shape of snia_shapes().
  std::pair<std::vector<float>, std::vector<float>> snia_table() const;
  // The files the model's text names, as named there (beside the model file unless absolute):
  // the history file of each key whose MAIN line gives one, with the key, and the file of a
  // tabulated delay-time distribution's points, with "dtd". Written beside a copy of the text,
  // from history_table() and snia_table(), they make the copy the same model.
  std::vector<std::pair<std::string, std::string>> files() const;
  // The keys given as histories.
  std::vector<std::string> histories() const;
  // The history of a key given as one, as a table of times (Gyr) and values: a table or history
  // file as it was read; a function sampled at the times at which a run on `data` samples it,
  // with the time 0 (its first value) before them, so that a run of the model with the key given
  // that table is the same run byte for byte. A function without `data`, or a key not given as a
  // history, is an Error.
  std::pair<std::vector<double>, std::vector<double>> history_table(
      std::string_view key, const StellarData* data = nullptr) const;

  // The value of a MAIN key, a derived value (X_inf, Y_inf, A_inf; t_inf after its cap at t_win)
  // or an ANALY value (t_an_beg, t_an_end, f_an, tau_an); the switches i_sfr_m, i_sfr_t and
  // int_flag as the numbers the model uses. An unknown name is an Error.
  double value(std::string_view key) const;
  // The integral of the unnormalised IMF, shown in the results file's header.
  float imf_norm() const;
  // The IMF's segment boundaries (n + 1, solar masses) and slopes (n).
  std::vector<float> imf_boundaries() const;
  std::vector<float> imf_slopes() const;
  // The overrides applied, in order, and the model file's name as used in messages.
  std::vector<std::string> overrides() const;
  // The elements of the model's ELEMENTS section (empty without one).
  std::vector<std::string> elements() const;
  // The yield set of the stars and that of the type Ia supernovae, as the model names them (its
  // YIELDS section, the builder or an override "yields=..." / "snia_yields=..."): a set's name or
  // a folder; empty for the classic tables. Whether the set exists is asked when a run starts.
  const std::string& yields() const;
  const std::string& snia_yields() const;
  const std::string& file_name() const;
  // The text of the model file as it was read (without a byte order mark), from which
  // from_text(text(), overrides(), file_name()) reads the same model again wherever the file has
  // gone; empty for a model built by ModelBuilder. The sections given apart from the text are
  // not in it: they are sections(), to be given again. Of a model given a table in code, its
  // type Ia line names the table's file (with_snia_table): give snia_table() again beside it.
  const std::string& text() const;
  std::vector<ModelSection> sections() const;

 private:
  struct Definition;
  explicit Model(std::shared_ptr<const Definition> definition);
  std::shared_ptr<const Definition> definition_;
  friend struct Access;
};

// A model built in code, key by key, checked as a model file is when it is built.
//   auto model = tavolin::ModelBuilder()
//                    .set("k_sch", 1.0).set("eta", 2.5).imf("salpeter")
//                    .elements({"O", "Mg", "Fe"}).snia(2.2e-3f, 0.15f, "exponential", 1.5f)
//                    .build();
// A required key not set takes its value of builder_defaults(), those of the example
// solar_neighbourhood (t_win and t_inf follow t_fin: 20 Gyr or after a longer run, and t_fin);
// without an IMF the model has Kroupa's. A key of the exponential infall law (tau_inf, m_inf,
// t_inf) set beside an infall given, as a history or a constant rate (set("infall", ...)), is
// refused, naming what replaces it.
class ModelBuilder {
 public:
  // A MAIN key with its value as text, read as the program reads a value ("0.5", "2e-3").
  ModelBuilder& set(std::string_view key, std::string_view value);
  // A MAIN key with a value given as a number. A double is passed through its shortest decimal
  // text, so that set("nu_sch", 0.8) is the model that nu_sch=0.8 on the command line gives.
  ModelBuilder& set(std::string_view key, double value);
  // The IMF: boundaries from the lowest (n + 1 of them) and the n slopes; a title for the echo.
  ModelBuilder& imf(std::vector<float> boundaries, std::vector<float> slopes,
                    std::string title = "IMF");
  // The IMF by name, any case: one of named_imfs() ("salpeter", "kroupa", "chabrier"); another
  // name is refused by build().
  ModelBuilder& imf(std::string_view name);
  // The elements to follow (an ELEMENTS section) and their type Ia supernovae: events per Msun
  // formed over 13.7 Gyr, the shortest delay in Gyr, and the delay-time distribution by name
  // ("power_law" of the slope, "exponential" of the e-folding time in Gyr). Without snia() the
  // type Ia supernovae are the program's default (1.3e-3, 0.04 Gyr, power law of slope -1.12).
  ModelBuilder& elements(std::vector<std::string> symbols);
  ModelBuilder& snia(float per_mass, float t_min, std::string_view shape, float parameter);
  // The same with a tabulated delay-time distribution (the shape "table"): delays t (Gyr,
  // increasing) and the values there, as Model::with_snia_table takes them; text() names it as
  // the file @<stem>_dtd.dat on the type Ia line.
  ModelBuilder& snia_table(float per_mass, float t_min, std::vector<float> t,
                           std::vector<float> dtd);
  // The analytic episode (used when i_sfr_t is not 0).
  ModelBuilder& episode(float t_an_beg, float t_an_end, float f_an, float tau_an);
  // A key that takes a history, as a history.
  ModelBuilder& history(std::string_view key, Series history);
  // The yield sets, as the YIELDS section names them: a set's name or a folder (an empty one is
  // refused by build()).
  ModelBuilder& yields(std::string set);
  ModelBuilder& snia_yields(std::string set);
  // The name that stands for the model file in messages.
  ModelBuilder& name(std::string file_name);
  Model build(std::ostream* echo = nullptr) const;
  // The model file of the model build() makes, which Model::read (and the program) read as the
  // same model: every MAIN key it holds (the defaults of those not set among them), each key
  // given as a history named as the file @<stem>_<key>.dat (which the caller writes beside it,
  // its table from Model::history_table; stem: the name's without ".tvl"), and the YIELDS,
  // ELEMENTS, IMF and ANALY sections (a tabulated delay-time distribution named as the file
  // @<stem>_dtd.dat, its points those of snia_table()). A model build() refuses is refused, and
  // so is a value
  // whose 32-bit text does not fit the 10 columns of a key's value.
  std::string text(std::string_view stem = {}) const;

 private:
  std::string name_ = "model.tvl";
  std::vector<std::pair<std::string, std::string>> keys_;
  std::vector<float> boundaries_, slopes_;
  std::string title_ = "IMF";
  std::optional<std::string> yields_, snia_yields_;
  std::string imf_name_;
  bool has_imf_ = false;
  bool has_episode_ = false;
  float episode_[4] = {0, 0, 0, 0};
  Histories histories_;
  std::optional<std::vector<std::string>> elements_;
  std::optional<std::tuple<float, float, std::string, float>> snia_;
  std::vector<float> snia_t_, snia_dtd_;
};

// The values a required key takes in a model built in code when it is not set (t_win and t_inf,
// which follow t_fin, are not among them), in the order of model_keys().
std::vector<std::pair<std::string, double>> builder_defaults();

// An IMF by name: its name as ModelBuilder::imf takes it, its title, and its segments (n + 1
// boundaries in Msun from the lowest, n mass-weighted slopes x of IMF ~ m^-x).
struct NamedImf {
  std::string name, title;
  std::vector<float> boundaries, slopes;
};
std::vector<NamedImf> named_imfs();

// A number given on its own, read as the program reads the value of an override "key=value": one
// number and nothing else but blanks around it, rounded to 32 bits. Anything else is an Error in
// the words of a refused override, with `name` in place of "override <key>" ("episode f_an=abc:
// cannot read a number from \"abc\"", the text shown with its control characters escaped).
float read_number(std::string_view name, std::string_view text);

// Where a run's text goes: whole lines, each ending in its line end, as the program writes them.
class Sink {
 public:
  virtual ~Sink() = default;
  // Called once before the first line. For the results, only once every check that can be made
  // before the run has passed: the place to open a results file. The elements file of a run
  // that follows elements is begun before its results file.
  virtual void begin() {}
  virtual void write(std::string_view lines) = 0;
};

// A sink that writes to a stream, flushed line by line; a stream that fails is an Error.
class StreamSink final : public Sink {
 public:
  explicit StreamSink(std::ostream& out) : out_(&out) {}
  void write(std::string_view lines) override {
    out_->write(lines.data(), static_cast<std::streamsize>(lines.size()));
    out_->flush();
    if (!*out_) throw Error::failure("cannot write to the output stream");
  }

 private:
  std::ostream* out_;
};

// The results file and the elements file of a run, written as the program writes them: each is
// opened only when the run is about to write its first line (once every check before the run has
// passed), locked for the run, and emptied only once locked; a file that another run (another
// program, another thread, another Python process) is writing refuses this run at once and is
// left as it is. With an elements file given, a run that follows elements opens and locks it
// before the results file is touched; a run that follows none removes it when it is a plain file
// (the elements file of an earlier run would otherwise stand beside results it does not belong
// to). Every record is written whole and flushed; a write that fails (a full disk) cuts the file
// back to its last whole record and is an Error naming the file. A path that is a FIFO without
// a reader, the other file's path, or a path protected with protect() (the model file) is
// refused. Files are closed, and their locks released, by close() or when the object goes.
class ResultFiles {
 public:
  explicit ResultFiles(std::filesystem::path results, std::filesystem::path elements = {});
  ~ResultFiles();
  ResultFiles(const ResultFiles&) = delete;
  ResultFiles& operator=(const ResultFiles&) = delete;

  // A file the run must not write over (the model file it was read from).
  void protect(const std::filesystem::path& path);
  // The sinks for RunOptions::results and RunOptions::elements_file (nullptr without an
  // elements file).
  Sink* results();
  Sink* elements();
  // Closes both files; an error of the last flush or close is an Error naming the file.
  void close();

 private:
  struct Files;
  std::unique_ptr<Files> files_;
  // A FIFO or a device it writes to in place, under the name of the file it writes.
  friend void write_whole_file(const std::filesystem::path& path, std::string_view text,
                               std::string_view what);
};

// Writes a whole results file (or elements file: `what` names it in messages) at once: into a new
// file beside `path` (through its symbolic links), which takes the earlier file's place once it
// is whole, so that a write that fails (a full disk) leaves the earlier file as it was. A FIFO or
// a device is written in place. A file that a run is writing (locked) is refused and left alone;
// a path holding a NUL character is refused. An Error names the file and the cause.
void write_whole_file(const std::filesystem::path& path, std::string_view text,
                      std::string_view what = "results file");

struct RunOptions {
  int threads = 1;                // threads of the run (1: everything on the caller's thread)
  Sink* console = nullptr;        // progress records and warnings, as the program writes them
  Sink* results = nullptr;        // the lines of the results file
  Sink* elements_file = nullptr;  // the lines of the elements file <model_name>.el
  // Elements to follow as tracers of the gas ("O", "Mg", "Fe", ...; empty: those of the model's
  // ELEMENTS section, if any). They change nothing of the gas, the results or the console.
  std::vector<std::string> elements;
  // Asked at every grid step, on the run's own thread: true stops the run there, with the Error
  // "the run was stopped" (status 1). An exception it throws leaves run() as it is.
  std::function<bool()> stop;
  // Whether the history holds the mass in living stars and the supernova rates (History::mstar,
  // snr, Elements::snii) at every grid time. With false they are computed only at the grid times
  // of the records, where the results and the elements file read them, and are NaN at the others
  // (a run on one thread with the exact weighting of the deaths or a yield set, where they cost
  // a third of the run; otherwise they are at every grid time all the same).
  bool every_grid_time = true;
  // Times (Gyr, from 0 to the model's t_fin, in any order) at which the results file and the
  // elements file have their records, one for each time in increasing order, in place of those
  // the output rule chooses. A record at a grid time is that grid time's record; one at any other
  // time has the grid index 0 and every value linear in time between the grid times around it
  // (an infinite [X/H], of an element not yet in the gas, takes the later value; a time before
  // the first grid time takes its values). Those records are written once the run has ended; the
  // console keeps the progress records of the output rule. The history is then computed at every
  // grid time, whatever every_grid_time says. A time that is not a finite number in that range
  // is an Error before the run begins.
  std::vector<float> times;
};

// The work a run did.
struct Counters {
  std::uint64_t mstar_points = 0;      // points of the living-stars integrand
  std::uint64_t snr_points = 0;        // points of the supernova integrand
  std::uint64_t ejecta_points = 0;     // points of the ejecta integrand, per component
  std::uint64_t ejecta_passes = 0;     // ejecta points evaluated (one serves every component)
  std::uint64_t quadratures = 0;       // Romberg quadratures
  std::uint64_t unconverged = 0;       // quadratures that ended with the warning
  std::uint64_t derivative_calls = 0;  // calls of the gas rate equations
  std::uint64_t ode_steps = 0;         // accepted steps of the gas integrator
  std::vector<std::uint64_t> returned_at_stage;  // quadratures by the stage they returned at
};

// The state of the galaxy at every grid time, as the run stored it (32-bit values; element k is
// grid time k + 1).
struct History {
  std::vector<float> t;        // time, Gyr
  std::vector<float> sfr;      // star formation rate, mass per Gyr
  std::vector<float> zeta;     // gas metallicity: metal gas over total gas
  std::vector<float> mgas;     // gas mass
  std::vector<float> mgas_h;   // hydrogen gas mass
  std::vector<float> mgas_he;  // helium gas mass
  std::vector<float> mgas_z;   // metal gas mass
  std::vector<float> mstar;    // mass in living stars
  std::vector<float> mtot;     // total mass: accreted, less what the wind removed
  std::vector<float> snr;      // supernova rate, per Gyr
  std::vector<float> sfr_an;   // analytic star formation rate, mass per Gyr (0 without episode)
  std::vector<float> outflow;  // rate of the continuous outflow (eta times sfr), mass per Gyr
  // Mass in stellar remnants: what formed, less the living stars and all that the dead stars and
  // type Ia supernovae returned (gas + mstar + mrem + what left = the mass that came in).
  std::vector<float> mrem;
  // Infall rate, mass per Gyr: the exponential law or the history given, 0 after the wind; in
  // modes sfr and gas what the gas given needs.
  std::vector<float> infall;
};

// The columns of a history, declared once: the name (that of the Python package's history and of
// its pickles), the unit, what the column holds, and the member of History that holds it. A
// result, the module's arrays and the Python names are made from this table.
struct HistoryColumn {
  std::string_view name, unit, text;
  std::vector<float> History::*values;
};
inline constexpr HistoryColumn history_columns[] = {
    {"t", "Gyr", "time", &History::t},
    {"sfr", "mass unit / Gyr", "star formation rate", &History::sfr},
    {"zeta", "", "gas metallicity (metal gas over all gas)", &History::zeta},
    {"mgas", "mass unit", "gas mass", &History::mgas},
    {"mgas_h", "mass unit", "hydrogen gas mass", &History::mgas_h},
    {"mgas_he", "mass unit", "helium gas mass", &History::mgas_he},
    {"mgas_z", "mass unit", "metal gas mass", &History::mgas_z},
    {"mstar", "mass unit", "mass in living stars", &History::mstar},
    {"mtot", "mass unit", "total mass: accreted, less what the wind removed", &History::mtot},
    {"snr", "1 / Gyr / mass unit", "supernova rate", &History::snr},
    {"sfr_an", "mass unit / Gyr", "analytic star formation rate", &History::sfr_an},
    {"outflow", "mass unit / Gyr", "rate of the continuous outflow (eta times sfr)",
     &History::outflow},
    {"mrem", "mass unit",
     "mass in stellar remnants: formed, less living stars and all that stars returned",
     &History::mrem},
    {"infall", "mass unit / Gyr",
     "infall rate (the exponential law or the history given; 0 after the wind)", &History::infall},
};

// The history columns derived from others when asked for, declared as rows: the name's pattern
// (X and Y stand for the symbols of elements a run followed, or H), the unit, what the column
// holds, and how it is made: `sources` gives, for a name and the names of a history's columns,
// the columns it is made of ("" for a column of zeros), or nothing when the name is not this
// row's; `value` its value at one grid time from theirs. derived_column makes one.
struct DerivedColumn {
  std::string_view pattern, unit, text;
  std::vector<std::string> (*sources)(std::string_view name, std::span<const std::string> names);
  float (*value)(std::span<const float> sources);
};

// [X/Y] for "X/Y": the columns X_H and Y_H ([X/H], [Y/H]; "" for H), when X and Y differ and
// each is H or an element whose X_H and M_X the history holds; and [X/H] - [Y/H] from them,
// in double and rounded once to 32 bits: +-inf where the gas holds one of the two only, NaN
// where it holds neither.
std::vector<std::string> abundance_ratio_sources(std::string_view name,
                                                 std::span<const std::string> names);
float abundance_ratio_value(std::span<const float> sources);

inline constexpr DerivedColumn derived_columns[] = {
    {"X/Y", "dex",
     "[X/Y] of the gas: log10 of the ratio of the gas masses of X and Y against the solar one",
     &abundance_ratio_sources, &abundance_ratio_value},
};

// The column `name` derived from the columns of a history whose names are `names` (`column`
// gives the values of one of them, all of the same length): the values of the first row of
// derived_columns that makes it, nullopt when none does.
std::optional<std::vector<float>> derived_column(
    std::string_view name, std::span<const std::string> names,
    const std::function<std::span<const float>(std::string_view)>& column);

// The elements a run followed, at every grid time (element k is grid time k + 1): [X/H] of each
// against the solar composition, its gas mass (model mass unit), and the type II and type Ia
// supernova rates (events per Gyr per solar mass of the model's mass unit).
struct Elements {
  std::vector<std::string> symbols;
  std::vector<std::vector<float>> x_h;   // x_h[e][k]: [X/H] of element e; -inf without it
  std::vector<std::vector<float>> mass;  // mass[e][k]
  std::vector<float> snii, snia;
  // The type Ia supernovae: events per solar mass formed (over `t_hubble`), the shortest delay
  // (Gyr) and the delay-time distribution: its shape (a name of snia_shapes()) and the shape's
  // parameters, in its order.
  float snia_per_mass = 0, snia_t_min = 0, snia_t_hubble = 0;
  std::string snia_shape;
  std::vector<float> snia_params;
  // The points of the distribution of the shape "table" (empty for the other shapes).
  std::vector<float> snia_table_t, snia_table_dtd;
  bool empty() const { return symbols.empty(); }
};

struct Result {
  History history;
  int threads = 1;  // threads the run used (its own and its workers)
  // Grid times (from 1) of the records that the output rule chose: the results file's records,
  // unless the run was given times.
  std::vector<std::int32_t> records;
  // The times of the results file's records (RunOptions::times, ascending, each once); empty
  // when the output rule chose them.
  std::vector<float> record_times;
  float m_up = 0;  // the header values of the results file
  float imf_norm = 0;
  Counters counters;
  Elements elements;  // empty when the run followed none
  // The names of the yield sets of the stars and of the type Ia supernovae the run used (empty:
  // the classic tables).
  std::string yields, snia_yields;
};

inline std::shared_ptr<const StellarData> StellarData::load() {
  std::vector<std::filesystem::path> dirs = installed_directories();
#ifdef TAVOLIN_PACKAGE_DATA_DIR
  dirs.insert(dirs.end() - 1, TAVOLIN_PACKAGE_DATA_DIR);
#endif
  return load(dirs);
}

// Runs the model on the stellar data. Throws Error when the run cannot be carried out (the grid
// cannot be stepped, a numerical stop, a model whose arithmetic breaks down, a sink that fails);
// whatever was written to the sinks before stays written.
Result run(const Model& model, const StellarData& data, const RunOptions& options = {});

// Writes exactly the program's results file for a result: its three header lines and records.
void write_results(const Result& result, std::ostream& out);

// Writes exactly the program's elements file for a result that followed elements: two header
// lines, then one record per record of the results file (time, [X/H] of each element, the type
// II and type Ia rates per yr). A result that followed no elements is an Error.
void write_elements(const Result& result, std::ostream& out);

// A shape of the delay-time distribution of type Ia supernovae: its name, as the ELEMENTS line
// of a model file names it (the first shape's line goes without it), and the names of its
// parameters in their order ("slope"; "tau", the e-folding time in Gyr).
struct SniaShapeInfo {
  std::string name;
  std::vector<std::string> parameters;
};
std::vector<SniaShapeInfo> snia_shapes();

// The first header line of an elements file, read back: the elements, the type Ia supernovae
// (each value the double that its text in the line shows), the names of the yield sets of the
// run (empty: the classic tables) and the solar composition [X/H] is taken against. A line that
// is not such a header, one without elements and a value that is no number are an Error.
struct ElementsHeader {
  std::vector<std::string> symbols;
  std::string snia_shape;
  double snia_per_mass = 0, snia_t_min = 0, snia_t_hubble = 0;
  std::vector<double> snia_params;
  std::string yields, snia_yields, solar;
};
ElementsHeader read_elements_header(std::string_view line);

// The program's version.
std::string_view version();

}  // namespace tavolin

// ---- the stars alive at a time: metallicity distributions -------------------------------------
namespace tavolin {

// The turn-off mass (solar masses): the initial mass of the stars whose lifetime is `age` (Gyr)
// at metallicity z, found in the lifetime table as the run's integrals find it (the metallicity
// clamped to the table; an age outside the lifetimes of the two bracketing metallicities gives
// the largest or the smallest mass of the table). An age that is negative or not a finite
// number, or a metallicity that is not a finite number, is an Error naming it.
float turn_off_mass(const StellarData& data, float age, float z);

// The number of stars with initial masses in [m_lo, m_hi] (solar masses) per solar mass formed:
// the integral of IMF(m) / m of the model's mass-weighted IMF over the part of the interval
// inside its mass range, exact for every power-law segment (carried in double).
double imf_stars_per_mass(const Model& model, double m_lo, double m_hi);

// The stars alive at t_now by their birth: for every time t[k] of a star formation history (star
// formation rate sfr[k], gas metallicity zeta[k]; times ascending, in Gyr), the number of stars
// with initial masses in [m_lo, m_hi] born in the share of time that the trapezoidal rule on the
// times gives t[k] and whose lifetime at zeta[k] exceeds their age t_now - t[k]: the mass formed
// times imf_stars_per_mass up to the turn-off mass. Times after t_now get 0. The counts are per
// solar mass of the model's mass unit (multiply by that unit in solar masses for true numbers).
// Arrays of unequal length, times that descend, a value of the arrays or a t_now that is not a
// finite number, or an interval that is not m_lo <= m_hi, are an Error naming the argument.
std::vector<double> living_stars(const Model& model, const StellarData& data,
                                 std::span<const float> t, std::span<const float> sfr,
                                 std::span<const float> zeta, float t_now, double m_lo,
                                 double m_hi);

}  // namespace tavolin

// ---- a disc of rings --------------------------------------------------------------------------
namespace tavolin {

// How the stars born in one ring of a disc spread over its rings with their age: the kernel
// P(ring j | birth ring q, age), whose rows sum to 1 over the rings. Stars keep their birth
// composition; only where they are changes. A Gaussian in radius about the birth ring's
// mid-radius R_b of width sigma8 (age / 8 Gyr)^alpha (R_b / 8 kpc)^beta kpc, truncated to the
// rings (normally from 0 to the last edge) and renormalised, each ring's share the integral over
// its annulus; diffusion and linear are its alpha of 0.5 and 1; sudden: every star jumps once,
// at an age spread evenly over (0, t_mix), to a radius drawn from the Gaussian of width
// sigma8 (R_b / 8 kpc)^beta; a table (ages, and for each a rings x rings matrix p[(a * n + q) * n
// + j], each row normalised, linear in age between the ages); or a table counted from a sample
// of stars (birth radius, birth time, radius at t_obs) in the age bins between age_edges. The
// kernel is built, and its values checked, when a disc is run with its rings.
struct Migration {
  enum class Form { identity, gaussian, sudden, table, sample };
  Form form = Form::identity;
  double sigma8 = 0, alpha = 0, beta = 0, t_mix = 0;
  std::vector<double> ages, p;                    // table
  std::vector<double> r_birth, t_birth, r_final;  // sample
  double t_obs = 0;
  std::vector<double> age_edges;

  static Migration identity();
  static Migration gaussian(double sigma8, double alpha, double beta);
  static Migration diffusion(double sigma8, double beta);  // alpha = 0.5
  static Migration linear(double sigma8, double beta);     // alpha = 1
  static Migration sudden(double sigma8, double beta, double t_mix);
  static Migration table(std::vector<double> ages, std::vector<double> p);
  static Migration sample(std::vector<double> r_birth, std::vector<double> t_birth,
                          std::vector<double> r_final, double t_obs, std::vector<double> age_edges);
};

// The radial flow of a disc's gas (the full coupling): a speed v(R, t) at the ring edges
// (kpc/Gyr, positive outwards), donor-cell: in a step dt the gas of the annulus |v| dt wide on
// the upstream side of an edge crosses it, every species with the donor ring's composition, the
// transfers antisymmetric. The inner edge of the first ring is closed; across the outer edge of
// the last the gas leaves (v > 0; counted as the disc's boundary outflow) or, for v < 0, gas of
// the last ring's inflow composition comes in at the surface density outer_sigma beyond it (mass
// per kpc^2; 0: nothing). A step whose flow would take more than half of a ring's gas is
// refused, naming the ring, the time and v; nothing is clamped. `v` is called from the threads
// of the disc at once.
struct RadialFlow {
  std::function<double(double r, double t)> v;
  double outer_sigma = 0;

  static RadialFlow constant(double v, double outer_sigma = 0);
  // Speeds v[a * radii.size() + e] at the times times[a] and radii radii[e] (both ascending,
  // finite), linear in radius and in time between them and held at the ends outside them.
  static RadialFlow table(std::vector<double> radii, std::vector<double> times,
                          std::vector<double> v, double outer_sigma = 0);
};

// A disc: rings between ascending edges (kpc, the first 0 or more), each ring a one-zone model
// of its own in the one mass unit of the disc (give a ring the mass of its annulus: a surface
// density times its area), and the migration of their stars. In the post coupling the rings
// evolve as independent one-zone runs and migration is applied to their stars afterwards. In
// the full coupling the rings advance together: at every grid step the ejecta (of stars,
// through the AGB and type II phases, and of type Ia supernovae) of every ring's stars, split
// into bins of their age, go where the kernel puts stars of that age, at the stars' birth
// composition, and the gas flows across the ring edges (`flow`); the rings' living stars and
// supernova rates stay those born in them (the profiles and distributions after migration come
// from DiscStars as in the post coupling). The full coupling needs int_flag 1 and rings of one
// grid; with the identity kernel and no flow it is the post coupling. A ring may not blow its gas
// out with the wind (t_win before t_fin): eta gives the outflow of a disc.
struct Disc {
  enum class Coupling { post, full };
  std::vector<double> edges;
  std::vector<Model> rings;
  Migration migration;
  Coupling coupling = Coupling::post;
  std::optional<RadialFlow> flow;  // the full coupling only

  // The rings of the law `ring`, called with each ring's mid-radius (kpc) and area (kpc^2) in
  // the order of the rings.
  static Disc from_law(std::vector<double> edges,
                       const std::function<Model(double radius, double area)>& ring,
                       Migration migration = {});
};

// The area of the annulus between the radii r_in and r_out (kpc^2).
double ring_area(double r_in, double r_out);

// Refuses ring edges that make no disc (the check a disc's run makes first): fewer than two,
// one not finite or beyond the 32-bit range, a first below 0, edges that do not ascend.
void check_ring_edges(const std::vector<double>& edges);

// The Schmidt law's efficiency of a ring of area `area` (kpc^2) whose surface densities follow
// Sigma_sfr = nu_sigma Sigma_gas^k_sch: SFR = nu_sigma A (M / A)^k = nu_sigma A^(1 - k) M^k, so
// nu_sch = nu_sigma A^(1 - k_sch) (the ring's masses in the disc's mass unit, nu_sigma in the
// unit of surface densities per kpc^2).
double ring_nu_sch(double nu_sigma, double k_sch, double area);

struct DiscOptions {
  int threads = 1;  // threads of the disc; each ring runs on one of them
  // The full coupling's bins of the stars' age: 0 to 0.01 Gyr, then evenly in log age up to
  // t_fin; 2 or more.
  int age_bins = 12;
  // RunOptions::every_grid_time of the rings' runs: false computes their living stars and
  // supernova rates only at their records (the disc counts its living stars itself).
  bool every_grid_time = true;
};

// A star of a disc's mock catalogue: where it was born (ring, radius, time, its gas's metallicity
// and [X/H] of each element the rings followed) and where it is at the time of the catalogue.
struct DiscStar {
  std::uint32_t ring_birth = 0, ring_now = 0;
  float t_birth = 0;
  double r_birth = 0, r_now = 0;
  float zeta = 0;
  std::vector<float> x_h;  // by the elements of the rings
};

// The stars of a disc after migration, from the rings' results: profiles by radius,
// metallicity distributions and their [alpha/Fe]-[Fe/H] maps at a radius range, and mock
// catalogues. Immutable; the rings' results are handed in by every call (rings[k] of ring k).
class DiscStars {
 public:
  // `threads`: the threads its sums over the rings share out (the same values on any number).
  DiscStars(const Disc& disc, std::shared_ptr<const StellarData> data, int threads = 1);

  const std::vector<double>& edges() const;
  std::size_t size() const;
  double radius(std::size_t ring) const;  // the ring's mid-radius, kpc
  double area(std::size_t ring) const;    // kpc^2

  // Each ring's value of a history column at the time t (Gyr; linear between grid times, the
  // end values held outside them): "sfr", "zeta", "mgas", "mgas_h", "mgas_he", "mgas_z",
  // "mstar", "mtot", "snr", "sfr_an", "outflow", or "X_H" ([X/H]) and "M_X" of an element the
  // rings followed; and after migration, "living" (the mass in living stars found in each ring)
  // and "living_born" (the same of the stars born there, where they are now or not).
  std::vector<double> profile(std::span<const Result* const> rings, std::string_view key,
                              float t) const;
  // The distribution of the stars alive at t_now (NaN: the end of the runs) found between the
  // radii r_lo and r_hi (a ring partly inside counts with the share of its area inside), by
  // number of stars with initial masses in [m_lo, m_hi], in log10(zeta / z_sun) of their birth
  // gas (element "") or in [X/H] of an element the rings followed: the fractions of the bins
  // between `bins` (two or more edges, ascending), adding up to 1 over them (stars outside the
  // bins, or born from gas without the element, are left out).
  std::vector<double> mdf(std::span<const Result* const> rings, double r_lo, double r_hi,
                          std::span<const double> bins, const std::string& element = "",
                          float t_now = std::numeric_limits<float>::quiet_NaN(), double m_lo = 0,
                          double m_hi = std::numeric_limits<double>::infinity(),
                          double z_sun = 0.0134) const;
  // The same in two dimensions: [Y/X] of the element `y` ("O") against [X/H] of the element `x`
  // ("Fe"); fractions[i * (y_bins.size() - 1) + j] for x bin i and y bin j, adding up to 1.
  std::vector<double> mdf2d(std::span<const Result* const> rings, double r_lo, double r_hi,
                            std::span<const double> x_bins, std::span<const double> y_bins,
                            const std::string& x = "Fe", const std::string& y = "O",
                            float t_now = std::numeric_limits<float>::quiet_NaN(), double m_lo = 0,
                            double m_hi = std::numeric_limits<double>::infinity()) const;
  // n stars alive at t_now, drawn by number from the stars with initial masses in [m_lo, m_hi]
  // and the kernel at their age: the same catalogue for one seed on any number of threads.
  std::vector<DiscStar> sample_stars(std::span<const Result* const> rings, std::size_t n,
                                     std::uint64_t seed,
                                     float t_now = std::numeric_limits<float>::quiet_NaN(),
                                     double m_lo = 0,
                                     double m_hi = std::numeric_limits<double>::infinity()) const;

 private:
  struct Kernel;
  void check_rings(std::span<const Result* const> rings) const;
  // The living weights of every ring's generations (by number in [m_lo, m_hi], or by mass).
  std::vector<std::vector<double>> living(std::span<const Result* const> rings, float t_now,
                                          bool mass, double m_lo, double m_hi) const;
  // The weights w turned into those found between r_lo and r_hi at t_now.
  void weights_in_range(std::span<const Result* const> rings, std::vector<std::vector<double>>& w,
                        double r_lo, double r_hi, float t_now) const;
  std::shared_ptr<const Kernel> kernel_;
  std::vector<Model> models_;
  std::shared_ptr<const StellarData> data_;
  int threads_ = 1;
};

// A disc's result: the result of every ring (as run() gives it for the ring's model on one
// thread: its files are those of the ring's one-zone run, byte for byte) and its stars.
// The mass ledger of a disc at the end of its run, summed over the rings: the gas, the living
// stars and the remnants, against the mass held (the gas at the start and what the infall
// brought, less the outflow) and the gas that crossed the outer edge out of the disc and into it.
// They balance, gas + stars + remnants = held - boundary_out + boundary_in, to the rounding of
// the rings' 32-bit masses when the deaths are weighted exactly (i_death 1).
struct DiscLedger {
  double gas = 0, stars = 0, remnants = 0, held = 0, boundary_out = 0, boundary_in = 0;
  // (gas + stars + remnants) / (held - boundary_out + boundary_in) - 1.
  double imbalance() const;
};

struct DiscResult {
  std::vector<Result> rings;
  DiscStars stars;
  // The gas that left through the outer edge and came in through it (the full coupling's flow).
  double boundary_out = 0, boundary_in = 0;

  DiscLedger ledger() const;

  std::vector<const Result*> ring_results() const;
  // stars.profile(ring_results(), ...) and so on.
  std::vector<double> profile(std::string_view key, float t) const;
  std::vector<double> mdf(double r_lo, double r_hi, std::span<const double> bins,
                          const std::string& element = "",
                          float t_now = std::numeric_limits<float>::quiet_NaN(), double m_lo = 0,
                          double m_hi = std::numeric_limits<double>::infinity()) const;
  std::vector<double> mdf2d(double r_lo, double r_hi, std::span<const double> x_bins,
                            std::span<const double> y_bins, const std::string& x = "Fe",
                            const std::string& y = "O",
                            float t_now = std::numeric_limits<float>::quiet_NaN()) const;
  std::vector<DiscStar> sample_stars(std::size_t n, std::uint64_t seed,
                                     float t_now = std::numeric_limits<float>::quiet_NaN()) const;
};

// Runs every ring of the disc (on options.threads threads, one ring on each at a time; the
// results in the order of the rings, the same on any number of threads) and makes its stars.
// In the full coupling the rings take their steps together, the threads sharing out the rings
// of each step. A flow in the post coupling, a ring with int_flag 0 or of another grid in the
// full one, and a flow refused at a step (named by the ring) are an Error.
// The edges, the migration and the rings are checked first: a disc whose number of rings is not
// that of its edges, a ring with the wind, rings of different final times, or a migration the
// kernel refuses are an Error; so is the failure of a ring's run, named by the ring ("ring 3 (R
// = 3.5 kpc): ...", the lowest ring that failed).
DiscResult run_disc(const Disc& disc, std::shared_ptr<const StellarData> data,
                    const DiscOptions& options = {});

// The disc of a model file's DISC section (the section last in the file), read from the text
// the model `base` was read from; nullopt when it has none. Its lines (comments as in MAIN):
//   edges r0 r1 ...          the ring edges (kpc), or
//   rings r_in r_out n       n rings of one width
//   migration FORM values    identity; gaussian sigma8 alpha beta; diffusion sigma8 beta;
//                            linear sigma8 beta; sudden sigma8 beta t_mix
//   KEY LAW values [area]    a MAIN key as a law of the ring's mid-radius R: constant c,
//                            linear a b (a + b R), exponential s h (s exp(-R / h)), power a p
//                            (a (R / 8 kpc)^p), for nu_sch sigma_law nu (nu A^(1 - k_sch));
//                            "area" multiplies by the ring's area (a surface density's mass)
//   ring N key=value ...     values of ring N, after the laws
// Every ring is `base` with the laws' values and its own as overrides. A line that is none of
// these is an Error naming its line.
std::optional<Disc> read_disc_section(const Model& base);

// Writes a disc's files into the directory dir (made when missing), one file open at a time:
// ring_NNN.sf (and ring_NNN.el for rings that followed elements), each the one-zone results
// file of its ring; profiles, every ring's R, area and values at the end (sfr, zeta, mgas,
// mstar, mtot, living, living_born, [X/H] of each element); mdf, the distribution of the stars
// alive at the end found in each ring, in [Fe/H] (log10(Z / 0.0134) without iron) in bins of 0.1
// from -3 to 1.
void write_disc(const DiscResult& disc, const std::filesystem::path& dir);

}  // namespace tavolin
