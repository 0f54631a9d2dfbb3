// The model file <model_name>.tvl and the model it defines. The file is read once, whole: its
// MAIN section (keyed parameters in fixed columns, key in 1-10, value in 11-20), its ANALY
// section (the analytic star formation episode), its IMF section, its ELEMENTS section (the
// elements to follow and the type Ia supernovae) and its YIELDS section (the yield sets), each
// found by its header line from the start of the file. The command-line overrides are then
// applied, the infall composition and normalisation derived, the parameters checked and the IMF
// set up.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "galaxy/elements.hpp"
#include "galaxy/histories.hpp"
#include "galaxy/model_state.hpp"
#include "numeric/error.hpp"
#include "numeric/line_sink.hpp"
#include "stars/imf.hpp"
#include "text/free_format.hpp"

namespace tavolin::engine {

// A quantity of the model given as a function of time, for the keys that take one (those of
// main_key_table with takes_history): a table of times and values, linear in between (from a
// two-column file, or handed in code), or a function of the time in Gyr, sampled on the run's grid
// when the run starts. `origin` says where it came from and is shown as its value, to begin a
// message about it
// ("m.tvl line 12: infall = @infall.dat", "override eta=@eta.dat", "m.tvl: infall = <function>").
struct GivenHistory {
  std::shared_ptr<const galaxy::TimeSeries> table;
  // Fills v[k] with the value at t[k], for every k.
  std::function<void(std::span<const double> t, std::span<double> v)> sample;
  std::string origin;
};

// A history table of times and values, checked as a history file is (times strictly ascending,
// values finite and 0 or more); `origin` begins the message of a refusal.
std::shared_ptr<const galaxy::TimeSeries> history_table(std::vector<double> t,
                                                        std::vector<double> v,
                                                        const std::string& origin);

// The MAIN keys: galaxy::main_key_table. The index of a key in it (without trailing blanks), or
// -1.
using galaxy::key_of;
using galaxy::main_key_count;
using galaxy::main_key_index;
using galaxy::main_key_table;
inline constexpr std::size_t z_inf_key = key_of("Z_inf");
// The index of a key (exactly as named) that takes a history, or -1.
int history_index(std::string_view key);
// The keys that take a history, in table order, for a message: "nu_sch, infall and eta".
std::string history_keys_text();

// The ANALY section as read: its four values (t_an_beg, t_an_end, f_an, tau_an), or the read
// failure that stopped it, raised only when the episode is switched on.
struct AnalySection {
  std::string file_name;  // the file or section given apart it was read from (empty: in code)
  bool found = false;
  std::optional<Error> error;
  std::array<float, 4> values{};
  std::array<int, 4> lines{};  // the line each value was read from (0: not read from a file)
};

// The ELEMENTS section as read: the symbols of the elements to follow and, when a type Ia line
// follows them, the type Ia values as read: the events per solar mass formed, the shortest delay
// in Gyr, the shape of the delay-time distribution (an index in galaxy::snia_shape_table) and its
// parameters; or the read failure that stopped it.
struct ElementsSection {
  bool found = false;
  std::optional<Error> error;
  std::vector<std::string> symbols;
  int symbols_line = 0;
  bool has_snia = false;
  float snia_per_mass = 0, snia_t_min = 0;
  std::size_t snia_shape = 0;
  std::array<float, galaxy::max_snia_params> snia_params{};
  int snia_line = 0;
  // The points of a shape that takes a table (galaxy::SniaShape::points), as read from the file
  // its line names ("N t_min table @FILE", beside the model file), and how the line names it.
  std::vector<float> snia_table_t, snia_table_dtd;
  std::string snia_file;
};

// The YIELDS section as read: the yield set chosen for the stars (`yields`) and for the type Ia
// supernovae (`snia_yields`), each a set's name or a folder as written (empty: not given), with
// the line it was read from (0: given in code); or the read failure that stopped it.
struct YieldsSection {
  bool found = false;
  std::optional<Error> error;
  std::string yields, snia_yields;
  int yields_line = 0, snia_yields_line = 0;
};

// A section of a model given apart from its text, in place of the text's own section of the
// same header (IMF or ANALY): its text, header line first, and the name its messages give it
// (alone, without a line: "imf: IMF section: ...").
struct SectionApart {
  std::string name;
  std::string text;
};

// A model file as read, before the overrides: every MAIN key with its value as read and whether
// it was given, the ANALY, IMF, ELEMENTS and YIELDS sections.
struct ModelSource {
  std::string file_name;  // for messages
  std::string text;       // the text as read, to be read again (empty for a model built in code)
  std::vector<SectionApart> apart;  // the sections given apart from the text, to be read again
  std::array<float, main_key_count> values{};
  std::array<bool, main_key_count> found{};
  // The line each value was read from (0: not read from a file).
  std::array<int, main_key_count> lines{};
  AnalySection analy;
  stars::ImfSection imf;
  ElementsSection elements;
  // The histories the file (or the code that built the model) gives, by the index of their key.
  std::array<std::optional<GivenHistory>, main_key_count> histories;
  // The history file MAIN names for a key (@name, as written: beside the model file unless
  // absolute), whether it was read or its history given apart; empty for the others.
  std::array<std::string, main_key_count> history_files;
  YieldsSection yields;
};

// Reads the model file `file_name`. A missing MAIN section is the stop with the console line
// " Key MAIN      not found in file <name>"; a key line whose value is no number, or whose key
// is not a MAIN key, stops at once ("Unknown key in file ..." is an error stop); so does a
// key line whose value does not stand in columns 11-20 (a tab, a value that starts before
// column 11 or after column 20, a number that runs on past column 20 and means another number
// there) or is written with a decimal comma, and so does a line of MAIN that looks like the
// header of ELEMENTS or YIELDS in another case, or like a key of YIELDS. Failures in the ANALY,
// IMF, ELEMENTS and YIELDS sections are kept for the set-up: among them a second ELEMENTS or
// YIELDS section, a line of either that is neither read nor a comment, and a line after the
// numbers of IMF or ANALY that looks like the header of ELEMENTS or YIELDS in another case or
// like a key of YIELDS (a section the model means would otherwise go unread without a word). A
// name ending in ".tvl.tvl" that does not exist gets the hint to name the model without its
// ".tvl".
// A key marked in `given_apart` has its history given apart from the file: a history file that
// MAIN names for it is not read.
using KeysGiven = std::array<bool, main_key_count>;
ModelSource read_model_file(const std::string& file_name, const KeysGiven& given_apart = {});

// Reads a model from text in memory under the name `file_name` (the same rules), with the
// sections given apart from it (at most one IMF and one ANALY: any other is refused), each in
// place of the text's own. With `snia_points_apart` the points of a type Ia line of a table
// ("N t_min table @FILE") are given apart too: the file is not read, and the caller sets
// elements.snia_table_t and snia_table_dtd before the model is defined.
ModelSource read_model_text(const std::string& file_name, std::string_view content,
                            const KeysGiven& given_apart = {},
                            std::span<const SectionApart> apart = {},
                            bool snia_points_apart = false);

// Reads the file forward from its current line, one word per line (the first word of each
// non-empty line), until a word equals name; true with the file positioned after that header
// line, false at the end of the file. Never rewinds.
bool find_section(text::TextFile& file, std::string_view name);

// The error stop for a key that is not a MAIN key: on the console the stop "Unknown key in file
// <file name padded to 84>: <key padded to 10>"; its cause line says where the key was found
// (`found_in`: "in file m.tvl line 14", "on the command line", ...), shows it as given there
// (`shown`) and names the nearest key when one is close.
[[noreturn]] void unknown_key(const std::string& file_name, std::string_view key,
                              std::string_view found_in, std::string_view shown);

// The MAIN key nearest to `key` (case aside, at most two letters changed, added, dropped or
// swapped), for the hint "did you mean ...?"; nullopt when none is that close.
std::optional<std::string_view> nearest_key(std::string_view key);
// The same among `names`.
std::optional<std::string_view> nearest_name(std::string_view word,
                                             std::span<const std::string_view> names);

// A yield set as a model names it, a set's name or a folder: refused ("<where>: <why>") when it
// is empty or blank, or holds a control character.
void check_yield_set(std::string_view set, const std::string& where);

// One command-line override `name=value`: the whole text before the first "=" and the whole
// text after it.
struct Override {
  std::string name;
  std::string value;
};

// A model as a run needs it: the parameters with the overrides applied and checked, and the IMF
// set up. Immutable once made.
struct ModelDefinition {
  ModelSource source;
  std::vector<Override> overrides;
  galaxy::ModelParams par;
  stars::ImfTable imf;
  float imf_norm = 0;
  // Where each MAIN value came from, with the value, to begin a message about it:
  // "m.tvl line 3: t_fin = 13", "override t_fin=13" or, for a value given in code,
  // "m.tvl: t_fin = 13". The same for the four ANALY values.
  std::array<std::string, main_key_count> origin;
  std::array<std::string, 4> analy_origin;
  // The elements to follow (none: the model follows none) and the type Ia supernovae.
  std::vector<std::string> elements;
  galaxy::SniaDelays snia;
  // The override "dtd=@FILE" that gave the type Ia supernovae a table of points, as given (empty:
  // none did), to begin a message about it.
  std::string snia_table_origin;
  // Whether the table of points was given in code (Model::with_snia_table), after the model was
  // defined: a copy with further overrides keeps it unless one of them is a dtd=@FILE.
  bool snia_table_in_code = false;
  // The yield sets chosen, each a set's name or a folder as given (empty: the classic tables,
  // r.dat and the element tables), and where each choice came from, to begin a message about
  // it ("m.tvl line 40: yields = K10+LC18R-v0", "override yields=N100").
  std::string yields, snia_yields;
  std::string yields_origin, snia_yields_origin;
  // Where a relative folder chosen is looked for: the model file's directory (with its slash)
  // for a choice of its YIELDS section, as for an "@file" history; empty for an override or a
  // choice in code, which are taken from the working directory.
  std::string yields_dir, snia_yields_dir;
  // The histories given, by the index of their key (none: the keys' numbers, and the
  // exponential infall law), each checked when the model is defined (a table) or when a run
  // samples it (a function).
  std::array<std::optional<GivenHistory>, main_key_count> histories;
};

// Applies the overrides (each echoed by a "Forcing" line; an override's value is one number and
// nothing else, but for yields and snia_yields, whose value is the text of a yield set's name or
// folder, refused when empty or holding a control character, and for dtd, whose value @FILE
// names a table of the type Ia delay-time distribution, from the working directory, read as a
// history file is and taking the place of the ELEMENTS line's shape), the composition of the infall
// (echoed), the check for missing keys, the ANALY section when i_sfr_t is not 0, the cap of t_inf
// at t_win and A_inf, then the IMF set-up (echoed). Values the model cannot mean anything with are
// refused with one line "<where the value came from>: <what is allowed>": a value that is not
// finite, k_sch < 0 with the Schmidt law on, a switch other than -2..2, nu_sch < 0, tau_inf = 0,
// m_inf <= 0, no positive infall time, f_win outside [0, 1], Z_inf <= 0 or so large that the
// hydrogen of the infall is negative, an infall normalisation that is not a finite positive number,
// an infall growing with time (tau_inf < 0) beyond 32-bit numbers before the wind or t_fin; with
// the episode on, f_an < 0, tau_an < 0, an episode that ends before it begins or has no length, an
// exponential one without decay time, an episode rate beyond a 32-bit real; after the IMF set-up,
// m_up <= 0 or above the IMF's top mass; then the failure of the ELEMENTS section, a type Ia line
// whose events per mass formed are negative, whose shortest delay does not lie in (0, t_hubble),
// whose slope does not lie in [-10, 10] or whose e-folding time is not finite and positive; then
// the failure of the YIELDS section. Whether a yield set exists is not asked here. Every other
// failure is raised as its message says.
ModelDefinition define_model(ModelSource source, std::vector<Override> overrides,
                             numeric::LineSink* echo);

// The value of a key given as text: a number as the program reads one, or for a key whose value
// is a word (mode) the index of the word, blanks around it aside; another word is refused
// ("<where>: mode is infall, sfr or gas, not \"x\"").
float key_value(const galaxy::MainKey& key, std::string_view text, const std::string& where);
// The value as a message shows it: its word, or the number's short form.
std::string key_value_text(const galaxy::MainKey& key, float value);

// `text` padded with blanks to at least `width` characters.
std::string padded(std::string_view text, std::size_t width);

}  // namespace tavolin::engine
