/*
 * Turns the text of the model file and the command-line overrides into the parameters in
 * galaxy::state().par. Values go through set_par, which records them in the file-wide key table as
 * read and hands them to store for conversion into the model's types. read_model drives this in a
 * fixed order: MAIN, overrides, infall composition, the check for missing keys, ANALY, then the
 * refusals and the infall normalisation. Parameters are stored before they are checked, so the
 * model state can be relied on only once read_model has returned.
 */
#include "run/model_file.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "galaxy/model_state.hpp"
#include "numeric/stops.hpp"
#include "run/program.hpp"

namespace tavolin::run {

namespace {

struct KeyEntry {
  const char* name;
  bool found;
  float value;  // the value as read, before it is stored in the key's type
};

// The MAIN keys in table order: the order of the search and of the missing-key listing.
constexpr std::array<const char*, 13> key_names = {
    "t_fin", "k_sch",   "t_win",   "i_sfr_m",  "i_sfr_t", "nu_sch", "tau_inf",
    "m_inf", "t_inf",   "m_up",    "int_flag", "f_win",   "Z_inf"};
// Position of Z_inf in key_names; it must move with that entry.
constexpr int z_inf_key = 12;

// The names are null until clear_key_tab has run, so read_model or reset_model_file must come
// before the first set_par.
std::array<KeyEntry, 13> key_tab;

void clear_key_tab() {
  for (std::size_t k = 0; k < key_tab.size(); ++k) key_tab[k] = KeyEntry{key_names[k], false, 0};
}

// Strips blanks only, not tabs. The result points into the caller's text and must not outlive it.
std::string_view without_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Truncation toward zero into a 32-bit integer; values beyond its range saturate.
std::int32_t truncated(float v) {
  // A NaN would pass both range tests below, since comparisons with it are false, and converting
  // it to an integer is undefined.
  if (std::isnan(v)) return 0;
  // In double both 32-bit limits are exact, which float cannot offer for 2147483647. So -2.7 gives
  // -2 and 3e9 gives 2147483647.
  const double t = std::trunc(static_cast<double>(v));
  if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

void store(int k, float v) {
  galaxy::ModelParams& p = galaxy::state().par;
  // The case numbers are positions in key_names: reordering or inserting a key there means
  // renumbering here, or values land in the wrong parameter.
  switch (k) {
    case 0: p.t_fin = v; break;
    case 1: p.k_sch = v; break;
    case 2: p.t_win = v; break;
    case 3: p.i_sfr_m = truncated(v); break;
    case 4: p.i_sfr_t = truncated(v); break;
    case 5: p.nu_sch = v; break;
    case 6: p.tau_inf = v; break;
    case 7: p.m_inf = v; break;
    case 8: p.t_inf = v; break;
    case 9: p.m_up = v; break;
    case 10: p.int_flag = std::round(v) != 0; break;  // nearest integer, halves away from 0
    case 11: p.f_win = v; break;
    case 12: p.Z_inf = v; break;
    default: break;
  }
}

// One real from a text field that must hold a number.
float field_real(std::string_view field, const std::string& where) {
  return FreeRead(field, where).next_real();
}

}  // namespace

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string model_file_name() { return run_values().model_name + ".tvl"; }

void reset_model_file() { clear_key_tab(); }

// A repeated key simply overwrites the earlier value, so the last call wins; read_model relies on
// this when it applies the overrides after the file.
void set_par(std::string_view key, float value) {
  const std::string_view name = without_trailing_blanks(key);
  for (std::size_t k = 0; k < key_tab.size(); ++k) {
    if (name == key_tab[k].name) {
      key_tab[k].found = true;
      key_tab[k].value = value;
      store(static_cast<int>(k), value);
      return;
    }
  }
  numeric::nrerror("Unknown key in file " + padded(model_file_name(), 84) + ": " +
                   padded(key, 10));
}

bool find_section(TextFile& file, std::string_view name) {
  // A new reader on each round takes the first word of the next non-empty line. A name longer than
  // 10 characters could never match, because the word is cut to 10.
  for (;;) {
    FreeRead read(file, "a section header");
    const auto word = read.word();
    if (!word) return false;
    // The word lands in a 10-character variable: longer words are cut before the comparison.
    if (std::string_view(*word).substr(0, 10) == name) return true;
  }
}

void read_model() {
  clear_key_tab();
  galaxy::ModelParams& p = galaxy::state().par;
  const std::string file_name = model_file_name();
  {
    TextFile file(file_name);
    if (!find_section(file, "MAIN")) {
      console(FreeLine() << "Key " << padded("MAIN", 10) << "not found in file " << file_name);
      numeric::plain_stop(numeric::exit_failure);
    }

    // MAIN: key lines until the next section header or the end of the file.
    std::string line;
    while (file.next_line(line)) {
      if (line.size() > 80) line.resize(80);
      const char first = line.empty() ? ' ' : line[0];
      // A key must start in column 1: an indented line is skipped like a comment, and so is an
      // empty one.
      if (first == '%' || first == '#' || first == '!' || first == ' ') continue;
      const std::string key = padded(std::string_view(line).substr(0, 10), 10);
      // The header that ends the loop has already been consumed here, a second MAIN included.
      if (key == "MAIN      " || key == "IMF       " || key == "ANALY     ") break;
      const std::string_view value_text =
          line.size() > 10 ? std::string_view(line).substr(10, 10) : std::string_view();
      const float v =
          field_real(value_text, file_name + " line " + std::to_string(file.line_number()));
      set_par(key, v);
    }

    // Overrides from the command line win over the file, a later one over an earlier one.
    for (const Override& o : run_values().par_list) {
      // The whole override text is read, without the column limits of the file. An override also
      // marks its key as found, so it can supply one that the file lacks.
      const float v = field_real(o.value, "override " + o.name + "=" + o.value);
      console(FreeLine() << "Forcing " << without_trailing_blanks(o.name) << " " << "to " << v);
      set_par(o.name, v);
    }

    // Composition of the infall.
    if (!key_tab[z_inf_key].found) {
      console(FreeLine() << "Z_inf not in .tvl file, use primordial abundances for infall");
      // Marked as found so that the check below does not list Z_inf as missing; it is the one key
      // with a default.
      key_tab[z_inf_key].found = true;
      key_tab[z_inf_key].value = 1.0e-7f;
      p.X_inf = 0.77f;
      p.Y_inf = 0.23f;
      p.Z_inf = 1.0e-7f;
    } else {
      console(FreeLine() << "Z_inf in .tvl file sets abundances for infall");
      // 32-bit arithmetic, in this order.
      p.Y_inf = 0.23f + 2.5f * (p.Z_inf - 1.0e-7f);
      p.X_inf = 1.0f - p.Y_inf - p.Z_inf;
    }

    bool missing = false;
    for (const KeyEntry& k : key_tab) missing = missing || !k.found;
    if (missing) {
      console(FreeLine() << "FATAL ERROR - missing parameter(s) in file " << file_name << ":");
      for (const KeyEntry& k : key_tab) {
        if (!k.found) console(FreeLine() << padded(k.name, 10));
      }
      numeric::plain_stop(numeric::exit_failure);
    }

    if (p.i_sfr_t != 0) {
      // The MAIN loop may have read past the ANALY header, and find_section only moves forward, so
      // the search restarts at the top.
      file.rewind();
      if (!find_section(file, "ANALY")) {
        console(FreeLine() << "Key ANALY not found in file " << padded(file_name, 84));
        numeric::plain_stop(numeric::exit_failure);
      }
      std::string title;
      // The title line is read only to step over it; the four values follow.
      if (!file.next_line(title)) {
        fail(file_name + ": the file ends before the title line of the ANALY section");
      }
      FreeRead read(file, "the four ANALY values (t_an_beg, t_an_end, f_an, tau_an)");
      p.t_an_beg = read.next_real();
      p.t_an_end = read.next_real();
      p.f_an = read.next_real();
      p.tau_an = read.next_real();
    }
  }

  // Values that leave the model's arithmetic undefined are refused before anything is run.
  for (const KeyEntry& k : key_tab) {
    // Tests the value as read, not the stored one: truncation has already turned a NaN in i_sfr_m
    // or i_sfr_t into 0 and an infinity into a 32-bit limit, which would pass unnoticed.
    if (!std::isfinite(k.value)) {
      fail(file_name + ": " + k.name + " = " + short_real(k.value) + " is not a finite number");
    }
  }
  const std::array<std::pair<const char*, float>, 4> analy = {
      {{"t_an_beg", p.t_an_beg}, {"t_an_end", p.t_an_end}, {"f_an", p.f_an}, {"tau_an", p.tau_an}}};
  for (const auto& [name, value] : analy) {
    if (!std::isfinite(value)) {
      fail(file_name + ": " + name + " = " + short_real(value) + " is not a finite number");
    }
  }
  if (p.tau_inf == 0) {
    fail(file_name + ": tau_inf = 0: the e-folding time of the infall must not be zero");
  }

  // The cap comes before the sign test so that a t_win of zero or less is refused too: t_inf = 5
  // with t_win = -1 becomes -1 and stops the run.
  p.t_inf = std::min(p.t_inf, p.t_win);
  if (p.t_inf <= 0) {
    fail(file_name + ": t_inf = " + short_real(p.t_inf) +
         " (after the cap at t_win): the infall must last a positive time");
  }
  if ((p.i_sfr_t == 2 || p.i_sfr_t == -2) && p.tau_an == 0) {
    fail(file_name + ": tau_an = 0: the exponential episode (i_sfr_t = " +
         std::to_string(p.i_sfr_t) + ") needs a decay time that is not zero");
  }
  if ((p.i_sfr_t == 1 || p.i_sfr_t == -1) && p.t_an_end == p.t_an_beg) {
    fail(file_name + ": t_an_end = t_an_beg = " + short_real(p.t_an_beg) +
         ": the constant episode (i_sfr_t = " + std::to_string(p.i_sfr_t) +
         ") needs a length that is not zero");
  }

  // The infall delivers m_inf between 0 and t_inf (32-bit arithmetic).
  p.A_inf = p.m_inf / p.tau_inf / (1.0f - std::exp(-p.t_inf / p.tau_inf));
}

}  // namespace tavolin::run
