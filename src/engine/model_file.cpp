#include "engine/model_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "numeric/stops.hpp"
#include "text/text_forms.hpp"

namespace tavolin::engine {

namespace {

using numeric::fail;
using text::FreeLine;
using text::FreeRead;
using text::short_real;

std::string_view without_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Truncation toward zero into a 32-bit integer; values beyond its range saturate.
std::int32_t truncated(float v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(static_cast<double>(v));
  if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

// Stores the value of key k in the key's type.
void store(galaxy::ModelParams& p, std::size_t k, float v) {
  switch (k) {
    case 0:
      p.t_fin = v;
      break;
    case 1:
      p.k_sch = v;
      break;
    case 2:
      p.t_win = v;
      break;
    case 3:
      p.i_sfr_m = truncated(v);
      break;
    case 4:
      p.i_sfr_t = truncated(v);
      break;
    case 5:
      p.nu_sch = v;
      break;
    case 6:
      p.tau_inf = v;
      break;
    case 7:
      p.m_inf = v;
      break;
    case 8:
      p.t_inf = v;
      break;
    case 9:
      p.m_up = v;
      break;
    case 10:
      p.int_flag = std::round(v) != 0;
      break;  // nearest integer, halves away from 0
    case 11:
      p.f_win = v;
      break;
    case 12:
      p.Z_inf = v;
      break;
    default:
      break;
  }
}

// The key table as set_par fills it: the value of every key as read and whether it was given.
struct KeyTable {
  std::array<float, 13> values{};
  std::array<bool, 13> found{};
};

// set_par: the value goes to the first key of the table equal to `key`; a key that is none of
// them is the error stop "Unknown key in file <file name padded to 84>: <key padded to 10>".
void set_par(KeyTable& keys, const std::string& file_name, std::string_view key, float value) {
  const int k = main_key_index(key);
  if (k < 0) {
    numeric::nrerror("Unknown key in file " + padded(file_name, 84) + ": " + padded(key, 10));
  }
  keys.values[static_cast<std::size_t>(k)] = value;
  keys.found[static_cast<std::size_t>(k)] = true;
}

// One real from a text field that must hold a number.
float field_real(std::string_view field, const std::string& where) {
  return FreeRead(field, where).next_real();
}

// MAIN: key lines until the next section header or the end of the file.
void read_main(text::TextFile& file, KeyTable& keys) {
  const std::string& file_name = file.name();
  if (!find_section(file, "MAIN")) {
    numeric::plain_stop(
        {(FreeLine() << "Key " << padded("MAIN", 10) << "not found in file " << file_name).str()});
  }
  std::string line;
  while (file.next_line(line)) {
    if (line.size() > 80) line.resize(80);
    const char first = line.empty() ? ' ' : line[0];
    if (first == '%' || first == '#' || first == '!' || first == ' ') continue;
    const std::string key = padded(std::string_view(line).substr(0, 10), 10);
    if (key == "MAIN      " || key == "IMF       " || key == "ANALY     ") break;
    const std::string_view value_text =
        line.size() > 10 ? std::string_view(line).substr(10, 10) : std::string_view();
    const float v =
        field_real(value_text, file_name + " line " + std::to_string(file.line_number()));
    set_par(keys, file_name, key, v);
  }
}

// ANALY: a title line, then t_an_beg, t_an_end, f_an and tau_an in free format.
AnalySection read_analy(text::TextFile& file) {
  AnalySection analy;
  file.rewind();
  analy.found = find_section(file, "ANALY");
  if (!analy.found) return analy;
  try {
    std::string title;
    if (!file.next_line(title)) {
      fail(file.name() + ": the file ends before the title line of the ANALY section");
    }
    FreeRead read(file, "the four ANALY values (t_an_beg, t_an_end, f_an, tau_an)");
    for (float& v : analy.values) v = read.next_real();
  } catch (const Error& e) {
    analy.error = e;
  }
  return analy;
}

// IMF: a title line, n_imf, the n_imf + 1 boundaries and the n_imf slopes, each group in free
// format from a new line, as far as they can be read.
stars::ImfSection read_imf(text::TextFile& file) {
  using Part = stars::ImfSection::Part;
  stars::ImfSection imf;
  imf.file_name = file.name();
  file.rewind();
  imf.found = find_section(file, "IMF");
  if (!imf.found) return imf;
  try {
    if (!file.next_line(imf.title)) {
      fail(file.name() + ": the file ends before the title of the IMF section");
    }
    imf.read = Part::title;
    {
      FreeRead read(file, "n_imf");
      imf.n_imf = read.next_integer();
    }
    imf.read = Part::count;
    const std::int32_t n = imf.n_imf;
    if (n < 1) return imf;  // refused by the set-up, after the echo of n_imf
    {
      FreeRead read(file, "the " + std::to_string(n + 1LL) + " IMF boundaries");
      for (std::int64_t i = 0; i <= n; ++i) imf.mb_arr.push_back(read.next_real());
    }
    imf.read = Part::boundaries;
    {
      FreeRead read(file, "the " + std::to_string(n) + " IMF slopes");
      for (std::int32_t i = 1; i <= n; ++i) imf.x_arr.push_back(read.next_real());
    }
    imf.read = Part::slopes;
  } catch (const Error& e) {
    imf.error = e;
  } catch (const std::bad_alloc&) {
    imf.error = Error::stop("allocation error in function IMF");
  }
  return imf;
}

ModelSource read_source(text::TextFile& file) {
  ModelSource source;
  source.file_name = file.name();
  KeyTable keys;
  read_main(file, keys);
  source.values = keys.values;
  source.found = keys.found;
  source.analy = read_analy(file);
  source.imf = read_imf(file);
  return source;
}

}  // namespace

int main_key_index(std::string_view key) {
  const std::string_view name = without_trailing_blanks(key);
  for (std::size_t k = 0; k < main_keys.size(); ++k) {
    if (name == main_keys[k]) return static_cast<int>(k);
  }
  return -1;
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

bool find_section(text::TextFile& file, std::string_view name) {
  for (;;) {
    FreeRead read(file, "a section header");
    const auto word = read.word();
    if (!word) return false;
    // The word lands in a 10-character variable: longer words are cut before the comparison.
    if (std::string_view(*word).substr(0, 10) == name) return true;
  }
}

ModelSource read_model_file(const std::string& file_name) {
  text::TextFile file(file_name);
  return read_source(file);
}

ModelSource read_model_text(const std::string& file_name, std::string_view content) {
  text::TextFile file(file_name, content);
  return read_source(file);
}

ModelDefinition define_model(ModelSource source, std::vector<Override> overrides,
                             numeric::LineSink* echo) {
  const auto say = [echo](const FreeLine& line) {
    if (echo != nullptr) echo->line(line.str());
  };
  const std::string& file_name = source.file_name;
  KeyTable keys{source.values, source.found};

  // Overrides from the command line win over the file, a later one over an earlier one.
  for (const Override& o : overrides) {
    const float v = field_real(o.value, "override " + o.name + "=" + o.value);
    say(FreeLine() << "Forcing " << without_trailing_blanks(o.name) << " "
                   << "to " << v);
    set_par(keys, file_name, o.name, v);
  }

  ModelDefinition m;
  galaxy::ModelParams& p = m.par;
  for (std::size_t k = 0; k < main_keys.size(); ++k) {
    if (keys.found[k]) store(p, k, keys.values[k]);
  }

  // Composition of the infall.
  if (!keys.found[z_inf_key]) {
    say(FreeLine() << "Z_inf not in .tvl file, use primordial abundances for infall");
    keys.found[z_inf_key] = true;
    keys.values[z_inf_key] = 1.0e-7f;
    p.X_inf = 0.77f;
    p.Y_inf = 0.23f;
    p.Z_inf = 1.0e-7f;
  } else {
    say(FreeLine() << "Z_inf in .tvl file sets abundances for infall");
    // 32-bit arithmetic, in this order.
    p.Y_inf = 0.23f + 2.5f * (p.Z_inf - 1.0e-7f);
    p.X_inf = 1.0f - p.Y_inf - p.Z_inf;
  }

  if (std::find(keys.found.begin(), keys.found.end(), false) != keys.found.end()) {
    std::vector<std::string> lines = {
        (FreeLine() << "FATAL ERROR - missing parameter(s) in file " << file_name << ":").str()};
    for (std::size_t k = 0; k < main_keys.size(); ++k) {
      if (!keys.found[k]) lines.push_back((FreeLine() << padded(main_keys[k], 10)).str());
    }
    numeric::plain_stop(lines);
  }

  if (p.i_sfr_t != 0) {
    const AnalySection& analy = source.analy;
    if (!analy.found) {
      numeric::plain_stop(
          {(FreeLine() << "Key ANALY not found in file " << padded(file_name, 84)).str()});
    }
    if (analy.error) throw *analy.error;
    p.t_an_beg = analy.values[0];
    p.t_an_end = analy.values[1];
    p.f_an = analy.values[2];
    p.tau_an = analy.values[3];
  }

  // Values that leave the model's arithmetic undefined are refused before anything is run.
  for (std::size_t k = 0; k < main_keys.size(); ++k) {
    if (!std::isfinite(keys.values[k])) {
      fail(file_name + ": " + std::string(main_keys[k]) + " = " + short_real(keys.values[k]) +
           " is not a finite number");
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

  stars::ImfSetUp imf = stars::set_up_imf(source.imf, echo);
  m.imf = std::move(imf.table);
  m.imf_norm = imf.imf_norm;
  m.source = std::move(source);
  m.overrides = std::move(overrides);
  return m;
}

}  // namespace tavolin::engine
