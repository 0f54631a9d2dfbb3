// The model file <model_name>.tvl and the model it defines. The file is read once, whole: its
// MAIN section (13 keyed parameters in fixed columns, key in 1-10, value in 11-20), its ANALY
// section (the analytic star formation episode) and its IMF section, each found by its header
// line from the start of the file. The command-line overrides are then applied, the infall
// composition and normalisation derived, the parameters checked and the IMF set up.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "galaxy/model_state.hpp"
#include "numeric/error.hpp"
#include "numeric/line_sink.hpp"
#include "stars/imf.hpp"
#include "text/free_format.hpp"

namespace tavolin::engine {

// The MAIN keys in table order: the order of the search and of the missing-key listing.
inline constexpr std::array<std::string_view, 13> main_keys = {
    "t_fin", "k_sch", "t_win", "i_sfr_m",  "i_sfr_t", "nu_sch", "tau_inf",
    "m_inf", "t_inf", "m_up",  "int_flag", "f_win",   "Z_inf"};
inline constexpr std::size_t z_inf_key = 12;

// The index of a MAIN key (compared without trailing blanks, case-sensitive), or -1.
int main_key_index(std::string_view key);

// The ANALY section as read: its four values (t_an_beg, t_an_end, f_an, tau_an), or the read
// failure that stopped it, raised only when the episode is switched on.
struct AnalySection {
  bool found = false;
  std::optional<Error> error;
  std::array<float, 4> values{};
};

// A model file as read, before the overrides: every MAIN key with its value as read and whether
// it was given, the ANALY section and the IMF section.
struct ModelSource {
  std::string file_name;  // for messages
  std::array<float, 13> values{};
  std::array<bool, 13> found{};
  AnalySection analy;
  stars::ImfSection imf;
};

// Reads the model file `file_name`. A missing MAIN section is the stop with the console line
// " Key MAIN      not found in file <name>"; a key line whose value is no number, or whose key
// is not one of the 13, stops at once ("Unknown key in file ..." is an error stop); failures in
// the ANALY and IMF sections are kept for the set-up.
ModelSource read_model_file(const std::string& file_name);

// Reads a model from text in memory under the name `file_name` (the same rules).
ModelSource read_model_text(const std::string& file_name, std::string_view content);

// Reads the file forward from its current line, one word per line (the first word of each
// non-empty line), until a word equals name; true with the file positioned after that header
// line, false at the end of the file. Never rewinds.
bool find_section(text::TextFile& file, std::string_view name);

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
};

// Applies the overrides (each echoed by a "Forcing" line), the composition of the infall
// (echoed), the check for missing keys, the ANALY section when i_sfr_t is not 0, the cap of t_inf
// at t_win and A_inf, then the IMF set-up (echoed). Parameters that make the model undefined (a
// value that is not finite, tau_inf = 0, t_inf <= 0 after the cap, a degenerate analytic episode)
// are refused with one line naming key and value. Every other failure is raised as its message
// says.
ModelDefinition define_model(ModelSource source, std::vector<Override> overrides,
                             numeric::LineSink* echo);

// `text` padded with blanks to at least `width` characters.
std::string padded(std::string_view text, std::size_t width);

}  // namespace tavolin::engine
