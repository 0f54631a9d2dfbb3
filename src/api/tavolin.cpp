// The public interface over the engine: models, stellar data, the shapes of the type Ia delay
// times and the elements file's header (runs and their results: api/run.cpp).
#include "tavolin/tavolin.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ostream>
#include <string>

#include "api/access.hpp"
#include "api/completed.hpp"
#include "engine/model_file.hpp"
#include "engine/run.hpp"
#include "engine/tracers.hpp"
#include "numeric/stops.hpp"
#include "stars/data_files.hpp"
#include "text/error_line.hpp"
#include "text/free_format.hpp"
#include "text/text_forms.hpp"

#ifndef TAVOLIN_VERSION
// Stands in when the build defines no version; version() returns this text.
#define TAVOLIN_VERSION "unknown"
#endif
#ifndef TAVOLIN_DATA_DIR
// The fallback for a build that names no data directory; installed_directories() puts it last.
#define TAVOLIN_DATA_DIR "/usr/local/share/tavolin"
#endif
#ifndef TAVOLIN_DATA_DIR_FROM_BIN
// Relative to the executable's directory, not to the working directory. It has to be a string
// literal, since installed_directories() joins it to "/" at compile time. An executable in
// /opt/t/bin/ gives /opt/t/bin/../share/tavolin/.
#define TAVOLIN_DATA_DIR_FROM_BIN "../share/tavolin"
#endif

namespace tavolin {

// The line sinks of the model routines. They live in a named namespace, with every member
// inline, so that their tables of virtual functions and type descriptions are shared read-only
// data and not objects of this library.
namespace sinks {

// Echo and console lines to a stream, each flushed as it is written.
class StreamLines final : public numeric::LineSink {
 public:
  // The stream is not owned and has to outlive this object; a null one is allowed and makes line()
  // drop its text.
  explicit StreamLines(std::ostream* out) : out_(out) {}
  void line(std::string_view text) override {
    if (out_ == nullptr) return;
    // Unformatted output: a width or fill left set on the caller's stream does not change the
    // line.
    out_->write(text.data(), static_cast<std::streamsize>(text.size()));
    out_->put('\n');
    out_->flush();
    // Tested after the flush, so that a failure that shows only when the buffer is written out
    // stops the work at this line and not at a later one.
    if (!*out_) numeric::fail("cannot write to the output stream");
  }

 private:
  std::ostream* out_;
};

// A function of one time sampled at every time of a list.
struct PointByPoint {
  // Called once for each time, in the order of the list.
  std::function<double(double)> f;
  void operator()(std::span<const double> t, std::span<double> v) const {
    // The length of t alone drives the loop, so v must be at least as long; Model::history_table
    // sizes it from t.
    for (std::size_t k = 0; k < t.size(); ++k) v[k] = f(t[k]);
  }
};

}  // namespace sinks

using sinks::StreamLines;

namespace {

// "key=value" as the command line splits it: at the first "=", the name not empty.
std::vector<engine::Override> split_overrides(const std::vector<std::string>& overrides) {
  // Order and repeated names are kept: the list goes on as it was given.
  std::vector<engine::Override> out;
  for (const std::string& arg : overrides) {
    const auto eq = arg.find('=');
    // "=5" is refused because it names no key, while "t_fin=" passes here with an empty value.
    if (eq == std::string::npos || eq == 0) {
      text::console_stop(
          {(text::FreeLine() << "Invalid argument in command line (missing =)").str()},
          "Invalid argument in command line (missing =): " + text::printable(arg));
    }
    // Only the first "=" splits, so a value may hold more of them: "a=b=c" gives the name a and
    // the value "b=c".
    out.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
  }
  return out;
}

// The history of `key` as the model source holds it; a key that takes none is an Error.
void give_history(engine::ModelSource& source, std::string_view key, const Series& history) {
  // The index is a place in galaxy::main_key_table, so the same number serves found, values, lines
  // and histories below; it is negative for a key that takes no history.
  const int h = engine::history_index(key);
  if (h < 0) {
    numeric::fail(text::printable(key) +
                  ": no history can be given for this key; the keys that take one are " +
                  engine::history_keys_text());
  }
  const Access::SeriesDefinition& definition = Access::definition(history);
  engine::GivenHistory given;
  // The origin opens the messages about this history, in the form "<model>: infall = <table of 5
  // times>".
  given.origin = source.file_name + ": " + std::string(key) + " = " + definition.shown;
  // A history has either a table or a sampler. The points of a table are handed over at once,
  // under the origin to be named in errors; a function waits, since its times are known only with
  // the grid of a run.
  if (!definition.sample)
    given.table = engine::history_table(definition.t, definition.v, given.origin);
  given.sample = definition.sample;
  const std::size_t k = static_cast<std::size_t>(h);
  source.found[k] = true;
  // The plain value of the key still needs a number: the first of the table, or 0 for a function,
  // which has not been called yet. Readers of the source must look at histories before values, as
  // ModelBuilder::text does.
  source.values[k] = given.table ? static_cast<float>(given.table->v[0]) : 0.0f;
  // Lines of a model's text count from 1, so 0 says that the value comes from no line.
  source.lines[k] = 0;
  // The move comes last because given.table is read just above. A key given twice keeps its later
  // history.
  source.histories[k] = std::move(given);
}

// The keys given as histories, whose history files the model file's text names in vain: they
// are not read.
engine::KeysGiven keys_given(const Histories& histories) {
  // Starts with every key false. A name that takes no history is passed over here without a word;
  // give_history, called later from make_model, is what refuses it.
  engine::KeysGiven given{};
  for (const auto& [key, history] : histories) {
    if (const int k = engine::history_index(key); k >= 0) given[static_cast<std::size_t>(k)] = true;
  }
  return given;
}

// The source of a model's text, with its sections given apart and the keys given as histories
// not read from it; with `snia_points_apart` the points of a type Ia table are given in code.
engine::ModelSource source_of_text(const std::string& name, std::string_view text,
                                   const Histories& histories,
                                   std::span<const ModelSection> sections,
                                   bool snia_points_apart = false) {
  std::vector<engine::SectionApart> apart;
  for (const ModelSection& s : sections) apart.push_back({s.name, s.text});
  return engine::read_model_text(name, text, keys_given(histories), apart, snia_points_apart);
}

// The text of a model given a delay-time table in code, its type Ia line (put after the element
// symbols when the text has none) naming the table as the file @<stem>_dtd.dat beside the model
// file, as ModelBuilder::text names it; empty for a model without a text.
std::string text_naming_table(const engine::ModelDefinition& d) {
  // A reference into d, so d must stay whole until this returns: with_snia_table calls it before
  // moving d away.
  const std::string& text = d.source.text;
  const engine::ElementsSection& el = d.source.elements;
  // The empty result makes Model::text() fall back on the source's own text.
  if (text.empty() || !el.found) return {};
  // Without a "/" find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is taken.
  // "models/a.tvl" becomes "a.tvl", then "a" below, and the line ends in "@a_dtd.dat".
  std::string stem = d.source.file_name.substr(d.source.file_name.find_last_of('/') + 1);
  // Only this ending is cut: "a.txt" keeps its own and gives "@a.txt_dtd.dat".
  if (stem.ends_with(".tvl")) stem.resize(stem.size() - 4);
  const std::string line = text::short_real(d.snia.per_mass) + " " +
                           text::short_real(d.snia.t_min) + " table @" + stem + "_dtd.dat";
  // The start of the line of number n (from 1) and its end, before its line ending.
  const auto line_at = [&text](int n) {
    // Line n begins after the (n - 1)th line feed: for n = 3 the loop steps over two. A text with
    // fewer lines gives its end, an empty range there.
    std::size_t begin = 0;
    for (int k = 1; k < n && begin != std::string::npos; ++k) {
      begin = text.find('\n', begin);
      if (begin != std::string::npos) ++begin;
    }
    if (begin == std::string::npos) begin = text.size();
    // A last line without a line feed makes find return npos, which min brings down to the size of
    // the text.
    std::size_t end = std::min(text.find('\n', begin), text.size());
    // The carriage return belongs to the line ending, not to the line, so a replaced line keeps
    // the ending it had.
    if (end > begin && text[end - 1] == '\r') --end;
    return std::pair(begin, end);
  };
  // line_at measures positions in text; they hold for out as long as out is still an unchanged
  // copy, so each path below makes just one edit.
  std::string out = text;
  // The line can be replaced only where the text has it: a line number of 0 means no such line,
  // even with has_snia set.
  if (el.has_snia && el.snia_line > 0) {
    const auto [begin, end] = line_at(el.snia_line);
    return out.replace(begin, end - begin, line);
  }
  const auto [begin, end] = line_at(el.symbols_line);
  // The new line takes the ending of the symbols line, so that a text with carriage returns stays
  // of one kind.
  const bool crlf = end < text.size() && text[end] == '\r';
  const std::size_t after = std::min(text.find('\n', end), text.size());
  // The symbols line is the last and has no line feed: it needs one of its own before the new line
  // can follow.
  if (after == text.size()) return out + "\n" + line + "\n";
  return out.insert(after + 1, line + (crlf ? "\r\n" : "\n"));
}

// The model of a source with its overrides and, after them, the keys given as histories: each
// history takes the place of the key's value in the source and of every override of the key.
Model make_model(engine::ModelSource source, std::vector<engine::Override> overrides,
                 const Histories& histories, std::ostream* echo) {
  // Taken in the order given. The history has to be in the source before define_model runs, as
  // that call makes the finished model from source and overrides together.
  for (const auto& given : histories) {
    // (clang 14 does not capture a structured binding in a lambda.)
    const auto& key = given.first;
    give_history(source, key, given.second);
    // Without this an override such as "infall=2" would still reach define_model beside the
    // history of infall.
    std::erase_if(overrides, [&key](const engine::Override& o) { return o.name == key; });
  }
  // Lives only for this call, so the echo stream is used while the model is defined and not kept
  // by the sink afterwards.
  StreamLines lines(echo);
  return Access::model(engine::define_model(std::move(source), std::move(overrides),
                                            echo != nullptr ? &lines : nullptr));
}

// The directory of the running program with its final "/", from Linux's /proc; empty when the link
// cannot be read, and installed_directories() then leaves out the two places that depend on it.
std::string executable_directory() {
  std::string buf(4096, '\0');
  // readlink writes no terminating zero and returns the number of bytes, so the string is cut to
  // that length below.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  buf.resize(static_cast<std::size_t>(n));
  const auto p = buf.find_last_of('/');
  // The slash is kept so that a relative path can be added directly: "/opt/t/bin/tavolin" gives
  // "/opt/t/bin/".
  return p == std::string::npos ? std::string() : buf.substr(0, p + 1);
}

// Loads what every run needs first and lets its errors through, then what only some runs need,
// whose errors are stored. The ejecta table has to come before the element yields, which are
// loaded against it.
std::shared_ptr<const StellarData> load_from(const std::vector<std::string>& dirs) {
  auto tables = std::make_shared<Access::Tables>();
  tables->lifetime_file = stars::locate_data_file("lifetime.dat", dirs);
  tables->lifetimes = stars::load_lifetime_table(tables->lifetime_file);
  tables->ejecta_file = stars::locate_data_file("r.dat", dirs);
  tables->ejecta = stars::load_ejecta_table(tables->ejecta_file);
  // The element tables are needed only by models that follow elements: a missing or broken
  // one is kept as the reason a run that follows elements is refused, and stops no other run.
  engine::ElementTables el;
  // files and names go together index by index; a new file needs an entry in both and a larger
  // count in the loop.
  std::string* files[] = {&el.yields_file, &el.snia_file, &el.solar_file};
  const char* names[] = {"elements_massive_agb.dat", "elements_snia.dat", "solar_abundances.dat"};
  bool all = true;
  // Stops at the first file not found, so the paths after it stay empty.
  for (int k = 0; k < 3 && all; ++k) {
    try {
      *files[k] = stars::locate_data_file(names[k], dirs);
    } catch (const Error& e) {
      // Kept as text: take_tables adds it to its own message when a model that follows elements is
      // run.
      tables->elements_missing = e.what();
      all = false;
    }
  }
  // The yield sets, likewise: a broken one refuses only the runs that choose it.
  load_yield_sets(*tables, dirs, std::vector<std::string>{el.yields_file, el.snia_file});
  // From here the tables are in one of three states: elements set, elements_missing filled, or
  // elements_broken filled. take_tables tests the broken state first, then whether elements is
  // set.
  if (all) {
    try {
      el.yields = stars::load_element_yields(el.yields_file, tables->ejecta);
      el.snia = stars::load_snia_yields(el.snia_file);
      el.solar = stars::load_solar_composition(el.solar_file);
      // Last in the block, so that elements is set only when all three files have loaded; a
      // failure in any of them leaves it without a value. The paths in el were needed above for
      // the yield sets, before this move.
      tables->elements = std::move(el);
    } catch (const Error& e) {
      // The error itself is kept, not just its text, so that each run that needs the tables can
      // throw it again.
      tables->elements_broken = e;
    }
  }
  return Access::stellar_data(std::move(tables));
}

// A directory as a prefix of the data files' paths: "" for the current directory.
std::string prefix_of(const std::filesystem::path& dir) {
  std::string s = dir.string();
  // "data" becomes "data/" and "data/" stays as it is. The empty path is left alone, because
  // adding a slash would turn the current directory into the root.
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}

}  // namespace

// ---- stellar data ---------------------------------------------------------------------------

StellarData::StellarData(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}

// Looks in this one directory and nowhere else; the installed directories are not added.
std::shared_ptr<const StellarData> StellarData::load(const std::filesystem::path& dir) {
  return with_cause([&] { return load_from({prefix_of(dir)}); });
}

// Several directories, handed on in the caller's order; an empty list leaves no place to look in.
std::shared_ptr<const StellarData> StellarData::load(
    std::span<const std::filesystem::path> search) {
  std::vector<std::string> dirs;
  for (const auto& d : search) dirs.push_back(prefix_of(d));
  return with_cause([&] { return load_from(dirs); });
}

// Places that may hold the data, in order: beside the executable, the share directory of its
// installation, and the directory fixed at build time. None is tested for existence here.
std::vector<std::filesystem::path> StellarData::installed_directories() {
  std::vector<std::filesystem::path> dirs;
  const std::string exe_dir = executable_directory();
  if (!exe_dir.empty()) {
    dirs.emplace_back(exe_dir);
    // The data directory of the installation the executable belongs to, wherever its prefix is.
    dirs.emplace_back(exe_dir + TAVOLIN_DATA_DIR_FROM_BIN "/");
  }
  // Has no final slash of its own; load() adds one through prefix_of.
  dirs.emplace_back(TAVOLIN_DATA_DIR);
  return dirs;
}

const std::string& StellarData::lifetime_file() const {
  return tables_->lifetime_file;
}
const std::string& StellarData::ejecta_file() const {
  return tables_->ejecta_file;
}
// False both when a file was not found and when one could not be read; a run that follows elements
// tells the two apart in its error.
bool StellarData::has_element_tables() const {
  return tables_->elements.has_value();
}

// ---- models ---------------------------------------------------------------------------------

Model::Model(std::shared_ptr<const Definition> definition) : definition_(std::move(definition)) {}

Model Model::read(const std::filesystem::path& file, const std::vector<std::string>& overrides,
                  std::ostream* echo) {
  return read(file, overrides, {}, echo);
}

Model Model::read(const std::filesystem::path& file, const std::vector<std::string>& overrides,
                  const Histories& histories, std::ostream* echo) {
  return with_cause([&] {
    // The keys given as histories are passed to the reader already, before make_model puts the
    // histories in, because the reader would otherwise open the files named for them.
    engine::ModelSource source = engine::read_model_file(file.string(), keys_given(histories));
    return make_model(std::move(source), split_overrides(overrides), histories, echo);
  });
}

Model Model::from_text(std::string_view text, const std::vector<std::string>& overrides,
                       const std::string& name, std::ostream* echo) {
  return from_text(text, overrides, Histories{}, name, echo);
}

Model Model::from_text(std::string_view text, const std::vector<std::string>& overrides,
                       const Histories& histories, const std::string& name, std::ostream* echo) {
  return from_text(text, overrides, histories, {}, name, echo);
}

Model Model::from_text(std::string_view text, const std::vector<std::string>& overrides,
                       const Histories& histories, std::span<const ModelSection> sections,
                       const std::string& name, std::ostream* echo) {
  return with_cause([&] {
    // The name takes the place of a file name: it opens error messages and gives the stem of a
    // delay-time table's file.
    engine::ModelSource source = source_of_text(name, text, histories, sections);
    return make_model(std::move(source), split_overrides(overrides), histories, echo);
  });
}

Model Model::from_text(std::string_view text, const std::vector<std::string>& overrides,
                       const Histories& histories, std::span<const ModelSection> sections,
                       const std::pair<std::vector<float>, std::vector<float>>& snia_table,
                       const std::string& name, std::ostream* echo) {
  // Only two empty lists mean that no table is given. With just one empty the call goes on, and
  // the pair is treated as a table.
  if (snia_table.first.empty() && snia_table.second.empty()) {
    return from_text(text, overrides, histories, sections, name, echo);
  }
  return with_cause([&] {
    engine::ModelSource source = source_of_text(name, text, histories, sections, true);
    std::vector<engine::Override> given = split_overrides(overrides);
    // The points given here win over a "dtd" override, as a history wins over the overrides of its
    // key.
    std::erase_if(given, [](const engine::Override& o) { return o.name == "dtd"; });
    engine::ElementsSection& el = source.elements;
    // Two ways in. Where the text's own line already chooses a shape made of points, the points go
    // into the source before the model is defined. Otherwise the model is defined with the shape
    // the text gives, and with_snia_table then puts the table on the finished model, which fails
    // if it follows no elements.
    if (el.has_snia && galaxy::snia_shape_table[el.snia_shape].points) {
      // Checked against the line's values as the points of its file would be.
      el.snia_table_t = snia_table.first;
      el.snia_table_dtd = snia_table.second;
      return make_model(std::move(source), std::move(given), histories, echo);
    }
    return make_model(std::move(source), std::move(given), histories, echo)
        .with_snia_table(snia_table.first, snia_table.second);
  });
}

Model Model::with(const std::vector<std::string>& overrides, std::ostream* echo) const {
  return with(overrides, {}, echo);
}

Model Model::with(const std::vector<std::string>& overrides, const Histories& histories,
                  std::ostream* echo) const {
  return with_cause([&] {
    const engine::ModelDefinition& d = Access::definition(*this);
    // The overrides this model was made with come first and the new ones after them, so that a
    // chain of with() calls adds up to one list. The model is then defined afresh from its source,
    // and values derived from the keys are worked out again.
    std::vector<engine::Override> all = d.overrides;
    bool new_table = false;
    for (engine::Override& o : split_overrides(overrides)) {
      // A new "dtd" override chooses the delay times anew, so the table given in code is not
      // carried over.
      new_table = new_table || o.name == "dtd";
      all.push_back(std::move(o));
    }
    Model m = make_model(d.source, std::move(all), histories, echo);
    if (!d.snia_table_in_code || new_table) return m;
    // make_model knows only the source and the overrides, so a table given in code has to be put
    // on again. It is checked again there, against the t_min and t_hubble of the new model: an
    // override can make a table that was accepted before fail.
    return m.with_snia_table(d.snia.table_t, d.snia.table_dtd);
  });
}

Model Model::with_snia_table(const std::vector<float>& t, const std::vector<float>& dtd) const {
  return with_cause([&] {
    // A copy: this model and those that share its definition stay as they are.
    engine::ModelDefinition d = Access::definition(*this);
    if (d.elements.empty()) {
      numeric::fail(d.source.file_name +
                    ": a delay-time distribution is of the type Ia supernovae of the elements "
                    "followed, and the model follows none");
    }
    // Checked before anything is stored, against the limits of this model.
    galaxy::check_snia_table(t, dtd, d.snia.t_min, d.snia.t_hubble);
    d.snia.table_t = t;
    d.snia.table_dtd = dtd;
    // with() reads this flag to know that the table is not in the source and must be carried over.
    d.snia_table_in_code = true;
    auto made = std::make_shared<Definition>();
    // Has to come before the move of d below. It starts from the source's text and not from an
    // earlier text_with_table, so a second table replaces the name line of the first and does not
    // add another.
    made->text_with_table = text_naming_table(d);
    made->definition = std::move(d);
    return Model(std::move(made));
  });
}

// Pairs of key and file name as the model names them, in the order of the key table, with the
// delay-time table last under "dtd".
std::vector<std::pair<std::string, std::string>> Model::files() const {
  const engine::ModelSource& source = Access::definition(*this).source;
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t k = 0; k < galaxy::main_key_count; ++k) {
    if (source.history_files[k].empty()) continue;
    files.emplace_back(std::string(galaxy::main_key_table[k].name), source.history_files[k]);
  }
  const engine::ElementsSection& el = source.elements;
  if (el.has_snia && galaxy::snia_shape_table[el.snia_shape].points) {
    // Named on the line as "<shape> @name".
    const std::size_t at = el.snia_file.find('@');
    // "table @x_dtd.dat" gives "x_dtd.dat". A table given through ModelBuilder is marked "table"
    // without an "@", so it has no file to list.
    if (at != std::string::npos) files.emplace_back("dtd", el.snia_file.substr(at + 1));
  }
  return files;
}

std::pair<std::vector<float>, std::vector<float>> Model::snia_table() const {
  const galaxy::SniaDelays& d = Access::definition(*this).snia;
  return {d.table_t, d.table_dtd};
}

double Model::value(std::string_view key) const {
  const galaxy::ModelParams& p = Access::definition(*this).par;
  const int k = galaxy::main_key_index(key);
  // An index alone is not enough: the length must agree too, so that only the full name of a key
  // counts. Other words go on to the derived names and then to the error.
  if (k >= 0 && key.size() == galaxy::main_key_table[k].name.size()) {
    return galaxy::stored_value(p, galaxy::main_key_table[k]);
  }
  // The values derived from the keys and those of the ANALY section.
  const std::pair<std::string_view, float> values[] = {
      {"X_inf", p.X_inf},       {"Y_inf", p.Y_inf}, {"A_inf", p.A_inf},  {"t_an_beg", p.t_an_beg},
      {"t_an_end", p.t_an_end}, {"f_an", p.f_an},   {"tau_an", p.tau_an}};
  for (const auto& [name, v] : values) {
    // A 32-bit value widened to double, not rounded to its short decimal form: 0.1f comes out as
    // 0.10000000149.
    if (name == key) return v;
  }
  numeric::fail(text::printable(key) + ": no such model parameter");
}

std::vector<ModelKey> model_keys() {
  std::vector<ModelKey> keys;
  for (const galaxy::MainKey& k : galaxy::main_key_table) {
    // Words are tested first, so a key with a list of allowed words is shown as "word" whatever
    // type it is stored as.
    const char* type = !k.words.empty()                     ? "word"
                       : k.type == galaxy::KeyType::real    ? "real"
                       : k.type == galaxy::KeyType::integer ? "integer"
                                                            : "flag";
    keys.push_back({std::string(k.name), std::string(k.unit), type, k.required, k.fallback,
                    std::string(k.allowed), std::string(k.text), std::string(k.detail),
                    k.takes_history, std::vector<std::string>(k.words.begin(), k.words.end())});
  }
  return keys;
}

std::optional<std::string> nearest_name(std::string_view word,
                                        const std::vector<std::string>& names) {
  // Views into the caller's strings, which have to stay in place until the answer is copied out
  // below.
  const std::vector<std::string_view> views(names.begin(), names.end());
  const auto near = engine::nearest_name(word, views);
  // The copy lets the answer outlive names; nullopt means that no name was close enough.
  return near ? std::optional<std::string>(*near) : std::nullopt;
}

float Model::imf_norm() const {
  return Access::definition(*this).imf_norm;
}

std::vector<float> Model::imf_boundaries() const {
  return Access::definition(*this).imf.mb_arr;
}

std::vector<float> Model::imf_slopes() const {
  const auto& x = Access::definition(*this).imf.x_arr;
  // The finished model's array has one element ahead of the slopes, which is skipped so that the
  // result matches what ModelBuilder::imf takes: one slope fewer than boundaries.
  return std::vector<float>(x.begin() + 1, x.end());
}

std::vector<std::string> Model::overrides() const {
  std::vector<std::string> out;
  // Joined as split_overrides takes them apart, so the list can be given to another model as it
  // is.
  for (const auto& o : Access::definition(*this).overrides) out.push_back(o.name + "=" + o.value);
  return out;
}

const std::string& Model::file_name() const {
  return Access::definition(*this).source.file_name;
}

std::vector<std::string> Model::elements() const {
  return Access::definition(*this).elements;
}

const std::string& Model::yields() const {
  return Access::definition(*this).yields;
}

const std::string& Model::snia_yields() const {
  return Access::definition(*this).snia_yields;
}

const std::string& Model::text() const {
  // Filled only by with_snia_table, for a model that has a text to change; in any other model it
  // is empty and the source's text is returned.
  const std::string& with_table = definition_->text_with_table;
  return with_table.empty() ? Access::definition(*this).source.text : with_table;
}

std::vector<ModelSection> Model::sections() const {
  std::vector<ModelSection> sections;
  for (const engine::SectionApart& s : Access::definition(*this).source.apart) {
    sections.push_back({s.name, s.text});
  }
  return sections;
}

float read_number(std::string_view name, std::string_view text) {
  // The message shows the number as "name=text", the form it has on the command line.
  return with_cause(
      [&] { return text::single_real(text, text::printable(name) + "=" + text::printable(text)); });
}

ModelBuilder& ModelBuilder::set(std::string_view key, std::string_view value) {
  // Nothing is checked yet: an unknown key or a bad value is reported by build(). Setting a key
  // again adds a second entry, and the later one wins there.
  keys_.emplace_back(std::string(key), std::string(value));
  return *this;
}

ModelBuilder& ModelBuilder::set(std::string_view key, double value) {
  char buf[64];
  // The shortest text that reads back as the same double, whatever the locale: 0.1 gives "0.1". It
  // takes at most 24 characters, so the buffer cannot run out and r.ec is not looked at.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return set(key, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

ModelBuilder& ModelBuilder::imf(std::vector<float> boundaries, std::vector<float> slopes,
                                std::string title) {
  boundaries_ = std::move(boundaries);
  slopes_ = std::move(slopes);
  title_ = std::move(title);
  has_imf_ = true;
  // The two imf() overloads exclude each other, and the last one called decides. The numbers of
  // slopes and boundaries are compared in build().
  imf_name_.clear();
  return *this;
}

namespace {

// The required keys' values in a model built in code, those of the example solar_neighbourhood
// (t_win and t_inf follow t_fin).
std::vector<std::pair<std::string, double>> builder_default_table() {
  // build() takes an entry only for a key that was neither set nor given as a history. With the
  // default t_fin of 13.7, t_inf becomes 13.7 and t_win 20.
  return {{"t_fin", 13.7},   {"k_sch", 1.4}, {"i_sfr_m", 1}, {"i_sfr_t", 0},  {"nu_sch", 0.6},
          {"tau_inf", 20.0}, {"m_inf", 1.0}, {"m_up", 8.0},  {"int_flag", 1}, {"f_win", 0.0}};
}

// Whether the key is one of the exponential infall law, which an infall given (a history or a
// constant rate) replaces.
bool of_infall_law(std::string_view key) {
  // The same three keys are listed in the loop of build() that refuses them beside a given infall;
  // the two lists have to agree.
  return key == "tau_inf" || key == "m_inf" || key == "t_inf";
}

// The IMFs by name: Salpeter 1955 (ApJ 121, 161); Kroupa 2001 (MNRAS 322, 231); Chabrier 2003
// (PASP 115, 763), its lognormal below 1 Msun (m_c = 0.079 Msun, sigma = 0.69 dex) as the chords
// of its logarithm over 0.1-0.2-0.4-0.7-1 Msun, and its x = 1.3 above.
std::vector<NamedImf> imf_table() {
  // Each entry has one boundary more than slopes: Kroupa's 0.3 holds from 0.1 to 0.5 Msun and 1.3
  // from 0.5 to 100. Slopes are per logarithm of mass, so Salpeter's 1.35 is the 2.35 of the law
  // per unit mass. Names must be in lower case, as build() compares them with a lowered word.
  return {{"salpeter", "Salpeter (1955)", {0.1f, 100.0f}, {1.35f}},
          {"kroupa", "Kroupa (2001)", {0.1f, 0.5f, 100.0f}, {0.3f, 1.3f}},
          {"chabrier",
           "Chabrier (2003) as power-law segments",
           {0.1f, 0.2f, 0.4f, 0.7f, 1.0f, 100.0f},
           {0.23f, 0.5f, 0.75f, 0.94f, 1.3f}}};
}

std::string lower_case(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes beyond ASCII have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<std::pair<std::string, double>> builder_defaults() {
  return builder_default_table();
}

std::vector<NamedImf> named_imfs() {
  return imf_table();
}

ModelBuilder& ModelBuilder::imf(std::string_view name) {
  // Looked up only in build(), without regard to case. An empty name there means Kroupa's;
  // boundaries from an earlier call stay stored but are not used.
  imf_name_ = std::string(name);
  has_imf_ = false;
  return *this;
}

ModelBuilder& ModelBuilder::elements(std::vector<std::string> symbols) {
  // Even an empty list counts as given, so build() then marks the elements section as present.
  elements_ = std::move(symbols);
  return *this;
}

ModelBuilder& ModelBuilder::snia(float per_mass, float t_min, std::string_view shape,
                                 float parameter) {
  // The shape's name is looked up in build(). Points left from an earlier snia_table() matter only
  // if this shape takes points.
  snia_ = std::tuple{per_mass, t_min, std::string(shape), parameter};
  return *this;
}

ModelBuilder& ModelBuilder::snia_table(float per_mass, float t_min, std::vector<float> t,
                                       std::vector<float> dtd) {
  // The 0 only fills the place of a parameter; the distribution comes from the points.
  snia_ = std::tuple{per_mass, t_min, std::string(galaxy::snia_tabulated.name), 0.0f};
  snia_t_ = std::move(t);
  snia_dtd_ = std::move(dtd);
  return *this;
}

ModelBuilder& ModelBuilder::episode(float t_an_beg, float t_an_end, float f_an, float tau_an) {
  // The order is fixed: build() copies the four by index into the ANALY values, and text() writes
  // them in that order.
  episode_[0] = t_an_beg;
  episode_[1] = t_an_end;
  episode_[2] = f_an;
  episode_[3] = tau_an;
  has_episode_ = true;
  return *this;
}

// ---- histories --------------------------------------------------------------------------------

Series Series::table(std::vector<double> t, std::vector<double> values) {
  auto definition = std::make_shared<Definition>();
  // The size is read before t is moved away below. The two lists are not compared here; they are
  // handed to engine::history_table when the series is given to a model.
  definition->shown = "<table of " + std::to_string(t.size()) + " times>";
  definition->t = std::move(t);
  definition->v = std::move(values);
  return Series(std::move(definition));
}

Series Series::function(std::function<double(double)> f) {
  auto definition = std::make_shared<Definition>();
  definition->shown = "<function>";
  // A function of one time is wrapped to look like a sampler, so the engine has just one form to
  // call.
  definition->sample = sinks::PointByPoint{std::move(f)};
  return Series(std::move(definition));
}

Series Series::sampler(std::function<void(std::span<const double> t, std::span<double> values)> f) {
  auto definition = std::make_shared<Definition>();
  definition->shown = "<function>";
  // Gets the whole list of times in one call and has to fill a value for each of them.
  definition->sample = std::move(f);
  return Series(std::move(definition));
}

Model Model::with_history(std::string_view key, const Series& history) const {
  return with({}, {{std::string(key), history}});
}

std::pair<std::vector<double>, std::vector<double>> Model::history_table(
    std::string_view key, const StellarData* data) const {
  return with_cause([&] {
    const engine::ModelDefinition& d = Access::definition(*this);
    const int k = engine::history_index(key);
    // A word that is no history key and a key that was not given one end in the same message.
    if (k < 0 || !d.histories[static_cast<std::size_t>(k)]) {
      numeric::fail(text::printable(key) + ": not given as a history");
    }
    const engine::GivenHistory& given = *d.histories[static_cast<std::size_t>(k)];
    // A table needs no grid: its own points are returned, and data may be null.
    if (given.table) return std::pair{given.table->t, given.table->v};
    if (data == nullptr) {
      numeric::fail(given.origin +
                    ": a function is sampled on the grid of a run: give the "
                    "stellar data of the run");
    }
    // The times depend on the stellar lifetimes as well as on the model, which is why a function
    // cannot be shown without the data of the run.
    std::vector<double> t = engine::history_sample_times(d, Access::tables(*data).lifetimes);
    std::vector<double> v(t.size());
    given.sample(t, v);
    // The list is opened at time 0 with the first sampled value, without calling the function
    // there: times 0.1, 0.2 with values 3, 4 come back as 0, 0.1, 0.2 with 3, 3, 4.
    t.insert(t.begin(), 0.0);
    v.insert(v.begin(), v.front());
    return std::pair{std::move(t), std::move(v)};
  });
}

std::vector<std::string> Model::histories() const {
  std::vector<std::string> keys;
  const engine::ModelDefinition& d = Access::definition(*this);
  // The order is that of the key table, not the order in which the histories were given.
  for (std::size_t k = 0; k < galaxy::main_key_count; ++k) {
    if (d.histories[k]) keys.emplace_back(galaxy::main_key_table[k].name);
  }
  return keys;
}

ModelBuilder& ModelBuilder::history(std::string_view key, Series history) {
  // A history wins over a value set for the same key, and over an earlier history of it, when
  // make_model puts it into the source.
  histories_.emplace_back(std::string(key), std::move(history));
  return *this;
}

ModelBuilder& ModelBuilder::yields(std::string set) {
  yields_ = std::move(set);
  return *this;
}

ModelBuilder& ModelBuilder::snia_yields(std::string set) {
  snia_yields_ = std::move(set);
  return *this;
}

ModelBuilder& ModelBuilder::name(std::string file_name) {
  // Opens the messages of build(), and gives text() its stem when the caller names none.
  name_ = std::move(file_name);
  return *this;
}

// Fills a ModelSource as reading a file would and sends it through make_model, so a model built in
// code is defined by the same steps as one from text. The builder is not changed, and can be
// altered and built again.
Model ModelBuilder::build(std::ostream* echo) const {
  return with_cause([&] {
    engine::ModelSource source;
    source.file_name = name_;
    for (const auto& [key, value] : keys_) {
      // A value given as text is one number and nothing else, as on the command line.
      const std::string shown = text::printable(key) + "=" + text::printable(value);
      const int k = engine::main_key_index(key);
      if (k < 0) engine::unknown_key(name_, key, "in " + name_, shown);
      const float v = engine::key_value(galaxy::main_key_table[static_cast<std::size_t>(k)], value,
                                        name_ + ": " + shown);
      source.values[static_cast<std::size_t>(k)] = v;
      source.found[static_cast<std::size_t>(k)] = true;
    }
    const auto index = [](std::string_view key) {
      // For names known to be keys only: a negative index would turn into a huge one in the cast.
      return static_cast<std::size_t>(engine::main_key_index(key));
    };
    // An infall given, as a history or a constant rate, replaces the exponential law: its keys
    // are not set beside it.
    const auto has_history = [this](std::string_view key) {
      return std::any_of(histories_.begin(), histories_.end(),
                         [&key](const auto& h) { return h.first == key; });
    };
    const bool infall_history = has_history("infall");
    const bool infall_rate = source.found[index("infall")];
    // This test has to come before the defaults are filled in. They mark tau_inf and m_inf as
    // found even when an infall is given, and would set it off for a caller who never set them.
    for (const std::string_view key : {"tau_inf", "m_inf", "t_inf"}) {
      if ((infall_history || infall_rate) && source.found[index(key)]) {
        const std::string how = infall_history
                                    ? "as a history"
                                    : "as a constant rate (infall = " +
                                          text::short_real(source.values[index("infall")]) + ")";
        numeric::fail(name_ + ": " + std::string(key) + ": the infall is given " + how +
                      ", which replaces the exponential law of tau_inf, m_inf, t_inf: leave " +
                      std::string(key) + " out");
      }
    }
    // The required keys not set, and not given as histories, take their defaults; where the
    // mode gives the gas, the infall is what the gas needs, and its law takes none.
    const auto given = [&](std::string_view key) {
      return source.found[index(key)] || has_history(key);
    };
    // A mode that was not set counts as the infall mode; found is tested first because the value
    // alone cannot tell.
    const bool gas_given = source.found[index("mode")] &&
                           source.values[index("mode")] != static_cast<float>(galaxy::mode_infall);
    for (const auto& [key, value] : builder_default_table()) {
      if (gas_given && of_infall_law(key)) continue;
      // A key given as a history is left unmarked here; give_history marks it in make_model.
      if (!given(key)) {
        source.values[index(key)] = static_cast<float>(value);
        source.found[index(key)] = true;
      }
    }
    // Read after the loop, so that it holds the default 13.7 when the caller set no t_fin.
    const float t_fin = source.values[index("t_fin")];
    if (!given("t_inf") && !gas_given) {
      source.values[index("t_inf")] = t_fin;
      source.found[index("t_inf")] = true;
    }
    if (!given("t_win")) {  // no wind: 20 Gyr, or after a longer run
      // A wind start beyond the end of the run never comes: t_fin = 13.7 gives 20, t_fin = 20
      // gives 21, and t_fin = 25.5 gives 26 + 1 = 27.
      source.values[index("t_win")] = t_fin < 20.0f ? 20.0f : std::ceil(t_fin) + 1.0f;
      source.found[index("t_win")] = true;
    }
    if (elements_) {
      engine::ElementsSection& el = source.elements;
      el.found = true;
      el.symbols = *elements_;
      if (snia_) {
        const auto& [per_mass, t_min, shape, parameter] = *snia_;
        const auto k = galaxy::snia_shape_index(shape);
        if (!k) {
          std::string names;
          for (const auto& s : galaxy::snia_shape_table) {
            names += (names.empty() ? "" : ", ") + std::string(s.name);
          }
          numeric::fail(name_ + ": snia: no delay-time distribution named " +
                        text::printable(shape) + " (there are " + names + ")");
        }
        // Both lists empty means that a shape made of points was named through snia(), which has
        // no way to give them.
        if (galaxy::snia_shape_table[*k].points && snia_t_.empty() && snia_dtd_.empty()) {
          numeric::fail(name_ + ": snia: the " + std::string(galaxy::snia_shape_table[*k].title) +
                        " delay-time distribution takes its points from a table, not a "
                        "parameter: give them to the model with Model::with_snia_table");
        }
        el.has_snia = true;
        el.snia_per_mass = per_mass;
        el.snia_t_min = t_min;
        el.snia_shape = *k;
        el.snia_params[0] = parameter;
        if (galaxy::snia_shape_table[*k].points) {
          el.snia_table_t = snia_t_;
          el.snia_table_dtd = snia_dtd_;
          // Without an "@" this names no file, so Model::files() lists none for the table.
          el.snia_file = "table";
        }
      }
    } else if (snia_) {
      // Refused and not dropped, so that the caller does not get a model without the supernovae
      // asked for.
      numeric::fail(name_ +
                    ": snia: type Ia supernovae are of the elements followed: give "
                    "elements() too");
    }
    // The yield sets as a YIELDS section would name them, checked as its lines are.
    const std::pair<const std::optional<std::string>*, std::string*> sets[] = {
        {&yields_, &source.yields.yields}, {&snia_yields_, &source.yields.snia_yields}};
    for (const auto& [given, set] : sets) {
      // A set not chosen leaves the source's name empty, and text() writes no line for it.
      if (!*given) continue;
      const std::string key = given == &yields_ ? "yields" : "snia_yields";
      engine::check_yield_set(**given, name_ + ": " + key + "=" + text::printable(**given));
      *set = **given;
    }
    source.analy.found = has_episode_;
    // Copied whether or not there is an episode; found alone says if the values count.
    for (int k = 0; k < 4; ++k) source.analy.values[static_cast<std::size_t>(k)] = episode_[k];
    stars::ImfSection& imf = source.imf;
    imf.file_name = name_;
    // Copies, as build() is const and a named IMF puts its own values in their place.
    std::vector<float> boundaries = boundaries_, slopes = slopes_;
    std::string title = title_;
    if (!has_imf_) {  // by name, Kroupa's without one
      const std::string wanted = imf_name_.empty() ? "kroupa" : lower_case(imf_name_);
      std::string names;
      bool found = false;
      for (const NamedImf& named : imf_table()) {
        // The loop goes through the whole table even after a match, gathering the names for the
        // message below.
        names += (names.empty() ? "" : ", ") + named.name;
        if (named.name != wanted) continue;
        boundaries = named.boundaries;
        slopes = named.slopes;
        title = named.title;
        found = true;
      }
      if (!found) {
        numeric::fail(name_ + ": IMF: no IMF named " + text::printable(imf_name_) + " (there are " +
                      names + ")");
      }
    }
    imf.found = true;
    // Segments lie between neighbouring boundaries: 2 slopes need 3 boundaries.
    if (boundaries.size() != slopes.size() + 1) {
      numeric::fail(name_ + ": IMF: " + std::to_string(slopes.size()) + " slopes need " +
                    std::to_string(slopes.size() + 1) + " boundaries, not " +
                    std::to_string(boundaries.size()));
    }
    imf.read = stars::ImfSection::Part::slopes;
    imf.title = title;
    // Counted before the slopes are moved away two lines down.
    imf.n_imf = static_cast<std::int32_t>(slopes.size());
    imf.mb_arr = std::move(boundaries);
    imf.x_arr = std::move(slopes);
    // No overrides: the values set are in the source already. The histories go in last and replace
    // what stands there for their keys.
    return make_model(std::move(source), {}, histories_, echo);
  });
}

std::string ModelBuilder::text(std::string_view stem) const {
  // Building first means that whatever build() refuses is refused here too, and that the text
  // shows the defaults that were filled in.
  const Model model = build();
  return with_cause([&] {
    const engine::ModelDefinition& d = Access::definition(model);
    const engine::ModelSource& source = d.source;
    std::string base(stem);
    if (base.empty()) {
      // "models/a.tvl" gives "a". The stem only names the files of histories and of the delay-time
      // table; writing them is left to the caller.
      base = std::filesystem::path(name_).stem().string();
    }
    std::string out = "tavolin model built in code\nMAIN\n";
    for (std::size_t k = 0; k < galaxy::main_key_count; ++k) {
      const galaxy::MainKey& key = galaxy::main_key_table[k];
      std::string value;
      // Tested before found, which is set for a history as well: its value there is only the first
      // point of the table, or 0.
      if (d.histories[k]) {
        value = "@" + base + "_" + std::string(key.name) + ".dat";
      } else if (source.found[k]) {
        value = engine::key_value_text(key, source.values[k]);
        // Refused and not cut, since a shortened number would be a different value.
        if (value.size() > 10) {
          numeric::fail(name_ + ": " + std::string(key.name) + " = " + value +
                        ": its 32-bit text is longer than the 10 columns of a model file's value");
        }
      } else {
        continue;
      }
      // The file must give the keys of the exponential law also where a given infall replaces
      // it.
      const std::size_t infall = galaxy::key_of("infall");
      if (of_infall_law(key.name) && (d.histories[infall] || source.found[infall])) {
        // The padding keeps the value in its 10 columns, so that the remark begins after them and
        // is not taken as part of the value.
        value = engine::padded(value, 10) + "not used: the infall is " +
                (d.histories[infall] ? "a history" : "given");
      }
      out += engine::padded(key.name, 10) + value + "\n";
    }
    const engine::YieldsSection& y = source.yields;
    if (!y.yields.empty() || !y.snia_yields.empty()) {
      out += "\nYIELDS\n";
      for (const auto& [key, set] : {std::pair<const char*, const std::string&>{"yields", y.yields},
                                     {"snia_yields", y.snia_yields}}) {
        if (set.empty()) continue;
        // The quotes keep a name with a space together as one value.
        const bool quoted = set.find(' ') != std::string::npos;
        out += engine::padded(key, 12) + (quoted ? "\"" + set + "\"" : set) + "\n";
      }
    }
    const engine::ElementsSection& el = source.elements;
    if (el.found) {
      out += "\nELEMENTS\nelements followed\n";
      for (std::size_t k = 0; k < el.symbols.size(); ++k) {
        out += (k == 0 ? "" : " ") + el.symbols[k];
      }
      out += "\n";
      if (el.has_snia) {
        const galaxy::SniaShape& shape = galaxy::snia_shape_table[el.snia_shape];
        out += text::short_real(el.snia_per_mass) + " " + text::short_real(el.snia_t_min);
        // The shape at index 0 is written without its name, its parameters following t_min
        // directly.
        if (el.snia_shape > 0) out += " " + std::string(shape.name);
        for (std::size_t k = 0; k < shape.params.size(); ++k) {
          out += " " + text::short_real(el.snia_params[k]);
        }
        // The same form of file name as text_naming_table gives, but with the stem chosen here.
        if (shape.points) out += " @" + base + "_dtd.dat";
        out += "\n";
      }
    }
    const stars::ImfSection& imf = source.imf;
    // The section goes title, number of slopes, boundaries, slopes. It is written from the source,
    // which holds the slopes alone, and not from the finished IMF with its extra first element.
    out += "\nIMF\n" + imf.title + "\n" + std::to_string(imf.n_imf) + "\n";
    for (std::size_t k = 0; k < imf.mb_arr.size(); ++k) {
      out += (k == 0 ? "" : " ") + text::short_real(imf.mb_arr[k]);
    }
    out += "\n";
    for (std::size_t k = 0; k < imf.x_arr.size(); ++k) {
      out += (k == 0 ? "" : " ") + text::short_real(imf.x_arr[k]);
    }
    out += "\n";
    if (source.analy.found) {
      out += "\nANALY\nepisode\n";
      for (std::size_t k = 0; k < 4; ++k) {
        out += (k == 0 ? "" : " ") + text::short_real(source.analy.values[k]);
      }
      out += "\n";
    }
    return out;
  });
}

std::vector<SniaShapeInfo> snia_shapes() {
  std::vector<SniaShapeInfo> shapes;
  for (const galaxy::SniaShape& shape : galaxy::snia_shape_table) {
    SniaShapeInfo info{std::string(shape.name), {}};
    // Only the names of the parameters, in the order in which their values stand on the type Ia
    // line.
    for (const galaxy::SniaParam& p : shape.params) info.parameters.emplace_back(p.name);
    shapes.push_back(std::move(info));
  }
  return shapes;
}

ElementsHeader read_elements_header(std::string_view line) {
  return with_cause([&] {
    engine::ElementsHeader read = engine::read_elements_header_1(line);
    ElementsHeader h;
    h.symbols = std::move(read.symbols);
    // A tabulated distribution is named directly; read.shape is used as an index only for the
    // others.
    h.snia_shape =
        read.tabulated ? galaxy::snia_tabulated.name : galaxy::snia_shape_table[read.shape].name;
    h.snia_per_mass = read.per_mass;
    h.snia_t_min = read.t_min;
    h.snia_t_hubble = read.t_hubble;
    h.snia_params = std::move(read.params);
    h.yields = std::move(read.yields);
    h.snia_yields = std::move(read.snia_yields);
    h.solar = std::move(read.solar);
    return h;
  });
}

std::string_view version() {
  // The view is of a string literal, so it stays valid for the whole run of the program.
  return TAVOLIN_VERSION;
}

}  // namespace tavolin
