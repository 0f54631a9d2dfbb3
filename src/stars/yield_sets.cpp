/*
 * Reads the two kinds of yield table, stars.dat and snia.dat, into checked in-memory sets, and
 * finds the folders that hold them. One reader serves both kinds: it sends each line to the
 * keyword or the data-row handling, and the grids and species that the keyword lines set up decide
 * how many rows must follow, in what order and how wide. The loaders then move the checked text
 * into their own types and rearrange or total the numbers. The folder search only tests that the
 * files exist, so a set it lists may still fail to load.
 */
#include "stars/yield_sets.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "numeric/stops.hpp"
#include "text/error_line.hpp"
#include "text/free_format.hpp"
#include "text/text_forms.hpp"

namespace tavolin::stars {

namespace {

using numeric::fail;

using text::short_real;

// Decides the last keyword line (mass for stars, z for snia), the leading numbers of a data row (3
// or 1) and which checks a row gets.
enum class Kind { stars, snia };

// The keyword lines in their order; stars.dat alone has mass.
enum Key : int { k_set, k_title, k_source, k_note, k_species, k_z, k_mass };

std::string_view key_name(int k) {
  switch (k) {
    case k_set:
      return "set";
    case k_title:
      return "title";
    case k_source:
      return "source";
    case k_note:
      return "note";
    case k_species:
      return "species";
    case k_z:
      return "z";
    default:
      return "mass";
  }
}

// Repeats must be adjacent: a source after a note goes back in the order and is refused.
bool repeatable(int k) {
  return k == k_source || k == k_note;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Runs of blanks and tabs count as one separator, and no empty word is ever returned, so callers
// may look at the first character of a word unchecked.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && is_blank(text[p])) ++p;
    std::size_t q = p;
    while (q < text.size() && !is_blank(text[q])) ++q;
    if (q > p) words.emplace_back(text.substr(p, q - p));
    p = q;
  }
  return words;
}

// The name of the folder a table lies in: the set's name.
std::string folder_name_of(const std::string& path) {
  namespace fs = std::filesystem;
  // The path is normalised by its text alone, so "yields/a/../b/stars.dat" gives "b". A bare
  // "stars.dat" has no parent and "../stars.dat" has only "..", so for these the name is taken
  // from the absolute path.
  fs::path p = fs::path(path).lexically_normal();
  std::string name = p.parent_path().filename().string();
  if (name.empty() || name == "." || name == "..") {
    std::error_code ec;
    const fs::path whole = fs::absolute(path, ec);
    if (!ec) name = whole.lexically_normal().parent_path().filename().string();
  }
  return name;
}

std::string three_digits(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// What the keyword lines of a set's table say, and its data rows as read.
struct SetText {
  std::string name, title;
  std::vector<std::string> sources, notes, species;
  std::vector<float> z, mass;  // mass: stars.dat only
  std::vector<float> rows;     // row after row, the numbers after the grid values
};

// Single-pass reader of one table. The order_ member is its state: keywords may only move it
// forward, and data rows are accepted only once it has reached last_. As the last keyword cannot
// be repeated, species and grids are fixed before the first row is stored.
class SetReader {
 public:
  SetReader(const std::string& path, Kind kind)
      : path_(path), kind_(kind), last_(kind == Kind::stars ? k_mass : k_z) {}

  // To be called once per reader: the collected text is moved out at the end.
  SetText read() {
    text::TextFile file(path_, text::TextFile::RegularOnly{});
    std::string line;
    while (file.next_line(line)) {
      const auto first = line.find_first_not_of(" \t");
      // A '#' starts a comment only as the first non-blank character; further along it belongs to
      // the value. Past this test the line has at least one word, which words[0] below relies on.
      if (first == std::string::npos || line[first] == '#') continue;
      line_ = file.line_number();
      const std::vector<std::string> words = words_of(line);
      if (is_number_start(words[0])) {
        // A file that ends right after its last number, with no blank or line end, may have
        // been cut inside it: the number read would not be the one written.
        if (file.at_end() && !file.ends_with_line_end() && !is_blank(line.back())) {
          refuse("the file ends inside its last number, " + text::quoted(words.back()) +
                 ", with no line end after it: it may have been cut short there (end the last "
                 "line)");
        }
        data_row(words);
      } else {
        keyword_line(words[0], line.substr(first + words[0].size()));
      }
    }
    // Gaps between keywords are refused as they are met, so this catches a file that stops before
    // its last keyword line, where no later line could show the gap.
    for (int k = k_set; k <= last_; ++k) {
      if (k != k_note && seen_[static_cast<std::size_t>(k)] == 0) {
        fail(path_ + ": no keyword line " + std::string(key_name(k)));
      }
    }
    // Too many rows are refused in data_row; with this check the count is exactly that of the
    // grid, and the loaders index the rows without testing again.
    if (row_ < expected_rows()) {
      fail(path_ + ": the file ends after " + std::to_string(row_) + " data rows; the grid has " +
           grid_rows_text());
    }
    return std::move(t_);
  }

 private:
  [[noreturn]] void refuse(const std::string& why) const {
    fail(path_ + " line " + std::to_string(line_) + ": " + why);
  }

  // A data row begins with a number (a keyword with a letter): "nan" and "inf" are numbers that
  // the checks then refuse.
  static bool is_number_start(const std::string& word) {
    // A sign, digit or point is enough, so a malformed number such as "1.2.x" is reported as a bad
    // number and not as an unknown keyword.
    const char c = word[0];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') return true;
    bool out_of_range = false;
    return text::parse_real(word, &out_of_range).has_value();
  }

  std::string order_text() const {
    std::string s;
    for (int k = k_set; k <= last_; ++k) {
      if (k > k_set) s.push_back(' ');
      s.append(key_name(k));
    }
    return s;
  }

  void keyword_line(const std::string& word, std::string_view rest) {
    int k = -1;
    // The search stops at last_, so "mass" is an unknown keyword in snia.dat.
    for (int j = k_set; j <= last_; ++j) {
      if (word == key_name(j)) k = j;
    }
    if (k < 0) {
      refuse("unknown keyword " + text::quoted(word) +
             " (the keywords, in their order: " + order_text() + ")");
    }
    const std::string key(key_name(k));
    // With order_ at species (4), a source (2) is out of order, and so is a second species line; a
    // second note directly after a note passes.
    if (k < order_ || (k == order_ && !repeatable(k))) {
      refuse("the keyword " + key + " is out of order (the order: " + order_text() + ")");
    }
    // Only note may be skipped: species straight after title is refused for the missing source,
    // while species after source is accepted.
    for (int j = order_ + 1; j < k; ++j) {
      if (j != k_note) {
        refuse("the keyword " + std::string(key_name(j)) + " is missing before " + key);
      }
    }
    const auto b = rest.find_first_not_of(" \t");
    const auto e = rest.find_last_not_of(" \t");
    const std::string value(b == std::string_view::npos ? std::string_view()
                                                        : rest.substr(b, e - b + 1));
    // The word lists made from species, z and mass values are therefore never empty, which
    // names.back() in species() and the division by n_m() in data_row depend on.
    if (value.empty() && k != k_note) refuse("the keyword " + key + " has no value");
    order_ = k;
    ++seen_[static_cast<std::size_t>(k)];
    switch (k) {
      case k_set:
        if (value != folder_name_of(path_)) {
          refuse("set " + text::quoted(value) + " in the folder " +
                 text::quoted(folder_name_of(path_)) + ": a set is named as its folder");
        }
        t_.name = value;
        break;
      case k_title:
        t_.title = value;
        break;
      case k_source:
        t_.sources.push_back(value);
        break;
      case k_note:
        t_.notes.push_back(value);
        break;
      case k_species:
        species(words_of(value));
        break;
      case k_z:
        t_.z = grid(words_of(value), "metallicity", "metallicities");
        break;
      default:
        t_.mass = grid(words_of(value), "mass", "masses");
        break;
    }
  }

  void species(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (names[i] == names[j])
          refuse("the species " + text::quoted(names[i]) + " is named twice");
      }
    }
    // Together with the "other" rule below this gives a stars table at least three species, so a
    // row has its hydrogen and helium yields at the fixed places v[3] and v[4].
    if (kind_ == Kind::stars && (names.size() < 2 || names[0] != "H" || names[1] != "He")) {
      refuse("the species must start with H He (the metals are the species after He)");
    }
    if (names.back() != "other") {
      refuse("the last species must be other, all the metals not listed");
    }
    t_.species = names;
  }

  // Every number of grids and rows passes through here, so later comparisons and sums never meet a
  // NaN or an infinity.
  float number(const std::string& word) const {
    bool out_of_range = false;
    const std::optional<float> v = text::parse_real(word, &out_of_range);
    if (out_of_range) refuse(text::quoted(word) + " is out of range for a 32-bit real");
    if (!v) refuse("cannot read a number from " + text::quoted(word));
    if (!std::isfinite(*v)) refuse(text::quoted(word) + " is not a finite number");
    return *v;
  }

  std::vector<float> grid(const std::vector<std::string>& words, const char* one,
                          const char* many) const {
    std::vector<float> g;
    for (const std::string& w : words) {
      const float v = number(w);
      // Values above zero keep the logarithms of the metallicities finite.
      if (!(v > 0)) refuse(std::string("the ") + one + " " + short_real(v) + " is not > 0");
      // The comparison is made on the converted values, so two different texts that round to the
      // same 32-bit real are refused as a repeat.
      if (!g.empty() && !(v > g.back())) {
        refuse(std::string("the ") + many + " must ascend strictly: " + short_real(v) +
               " follows " + short_real(g.back()));
      }
      g.push_back(v);
    }
    return g;
  }

  // A supernova table has no mass axis; counting it as one mass lets both kinds share the row
  // arithmetic.
  std::size_t n_m() const { return kind_ == Kind::stars ? t_.mass.size() : 1; }
  std::size_t expected_rows() const { return t_.z.size() * n_m(); }
  std::string grid_rows_text() const {
    std::string s = std::to_string(expected_rows()) + " (" + std::to_string(t_.z.size()) +
                    (t_.z.size() == 1 ? " metallicity" : " metallicities");
    if (kind_ == Kind::stars) {
      s += " x " + std::to_string(t_.mass.size()) + (t_.mass.size() == 1 ? " mass" : " masses");
    }
    return s + ")";
  }

  void data_row(const std::vector<std::string>& words) {
    // Has to come before the row count is tested: without the grids expected_rows() is 0, and the
    // message would blame a surplus row.
    if (order_ != last_) {
      refuse("a data row before the keyword line " + std::string(key_name(last_)));
    }
    if (row_ >= expected_rows()) refuse("a row beyond the grid's " + grid_rows_text());
    const std::size_t lead = kind_ == Kind::stars ? 3 : 1;
    const std::size_t ns = t_.species.size();
    // The fixed indices into v below are valid only after this test.
    if (words.size() != lead + ns) {
      refuse(std::to_string(words.size()) + " numbers, not " + std::to_string(lead + ns) + " (" +
             (kind_ == Kind::stars ? "z, m, the ejected fraction" : "z") + " and " +
             std::to_string(ns) + " species)");
    }
    std::vector<float> v(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) v[i] = number(words[i]);
    // Masses run fastest: with 3 masses, row 4 (counted from 0) is metallicity 1, mass 1.
    const std::size_t iz = row_ / n_m();
    const std::size_t im = row_ % n_m();
    if (kind_ == Kind::stars) {
      // Exact equality is meant: the grid and the row values were both converted by number(), so
      // the same text gives the same value.
      if (v[0] != t_.z[iz] || v[1] != t_.mass[im]) {
        refuse("the row of z = " + short_real(v[0]) + ", m = " + short_real(v[1]) +
               " is out of place: the grid's next row is z = " + short_real(t_.z[iz]) +
               ", m = " + short_real(t_.mass[im]) + " (all masses of a metallicity in turn)");
      }
      if (!(v[2] >= 0 && v[2] <= 1)) {
        refuse("the ejected fraction " + short_real(v[2]) + " is outside [0, 1]");
      }
      // Added in double, so that the rounding of a 32-bit sum does not use up the tolerance.
      double sum = 0;
      for (std::size_t s = 0; s < ns; ++s) sum += v[3 + s];
      if (!(std::fabs(sum) <= net_yield_sum_tolerance)) {
        refuse("the net yields add up to " + three_digits(sum) + ", not to 0 (within " +
               three_digits(net_yield_sum_tolerance) + ")");
      }
      // Runs after the range check on e and the sum check, and before the row is stored.
      gives_back_what_it_holds(v);
    } else {
      if (v[0] != t_.z[iz]) {
        refuse("the row of z = " + short_real(v[0]) +
               " is out of place: the grid's next row is z = " + short_real(t_.z[iz]));
      }
      // A supernova's numbers are masses thrown out, not net changes, so zero is allowed but
      // nothing below it.
      for (std::size_t s = 0; s < ns; ++s) {
        if (v[1 + s] < 0) {
          refuse("a negative mass of " + t_.species[s] + ": " + short_real(v[1 + s]) +
                 " Msun per event");
        }
      }
    }
    // Kept: e and the net yields of a star, the masses of a type Ia supernova.
    const std::ptrdiff_t skip = kind_ == Kind::stars ? 2 : 1;
    // z and m are dropped because the row's position already gives them. The stored width is 1 +
    // species for stars and just the species for snia; both loaders rely on this.
    t_.rows.insert(t_.rows.end(), v.begin() + skip, v.end());
    ++row_;
  }

  // A star of the row, born from gas of the row's metallicity z (hydrogen, helium and metals in
  // the fractions X = 1 - Y - z, Y = 0.23 + 2.5 z of a primordial helium enriched with the
  // metals), returns e x + y of its mass as each gas component: never less than nothing, or a
  // run's gas would hold a negative mass of it. Refused beyond the rounding of the digits.
  void gives_back_what_it_holds(const std::vector<float>& v) {
    const double z = v[0], e = v[2];
    // For z = 0.02 this gives helium 0.28 and hydrogen 0.70. With e = 0.8 the star returns 0.56 of
    // its mass as the hydrogen it was born with, so a net hydrogen yield down to -0.56 passes even
    // without the tolerance.
    const double y_he = 0.23 + 2.5 * z;
    double net[3] = {v[3], v[4], 0.0};
    // Species from index 2 on, "other" included, are metals.
    for (std::size_t s = 2; s < t_.species.size(); ++s) net[2] += v[3 + s];
    const double held[3] = {1.0 - y_he - z, y_he, z};
    const char* names[3] = {"hydrogen", "helium", "metals"};
    for (int c = 0; c < 3; ++c) {
      const double back = e * held[c] + net[c];
      if (back < -net_yield_sum_tolerance) {
        refuse("the stars give back " + three_digits(back) + " of their mass as " + names[c] +
               " (e x + y, with x = " + three_digits(held[c]) +
               " in gas of Z = " + short_real(v[0]) + "): the net yields destroy more " + names[c] +
               " than the stars hold, and would take the gas's below zero");
      }
    }
    // Nor can the stars destroy more of one metal than all the metals they hold, e z, whatever
    // share of them it had: the gas would come to hold a negative mass of it.
    for (std::size_t s = 2; s < t_.species.size(); ++s) {
      // The sum over metals can hide this case: with e z = 0.016, yields of -0.03 and +0.02 leave
      // the metals at 0.006, yet the first metal alone comes to -0.014.
      const double back = e * z + v[3 + s];
      if (back < -net_yield_sum_tolerance) {
        refuse("the net yield " + three_digits(v[3 + s]) + " of " + t_.species[s] +
               " destroys more of it than all the metals the stars hold (e Z = " +
               three_digits(e * z) + " in gas of Z = " + short_real(v[0]) +
               "), and would take the gas's " + t_.species[s] + " below zero");
      }
    }
  }

  std::string path_;
  Kind kind_;
  int last_;
  // Key of the last accepted keyword line, -1 before the first; it stays at last_ while data rows
  // are read.
  int order_ = -1;
  // Times each keyword was accepted, indexed by Key.
  std::array<int, 7> seen_{};
  int line_ = 0;
  // Data rows stored so far, which is also the grid position the next row must have.
  std::size_t row_ = 0;
  SetText t_;
};

std::vector<float> log10_of(const std::vector<float>& z) {
  std::vector<float> out;
  for (const float v : z) out.push_back(static_cast<float>(std::log10(static_cast<double>(v))));
  return out;
}

// Names match exactly, case included; -1 means the set does not list the name.
int index_in(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) return static_cast<int>(k);
  }
  return -1;
}

// An error while asking, such as a folder that may not be entered, counts as no file and does not
// throw.
bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The keyword lines of a set read into either kind of table: its name, title, sources, notes,
// species and metallicities (with their logarithms).
template <class Set>
void take_keywords(SetText& t, const std::string& path, Set& y) {
  y.name = std::move(t.name);
  y.title = std::move(t.title);
  y.file = path;
  y.sources = std::move(t.sources);
  y.notes = std::move(t.notes);
  y.species = std::move(t.species);
  y.z = std::move(t.z);
  // Taken from y.z, since t.z has just been moved from. The mass and rows of t are left for the
  // caller.
  y.log_z = log10_of(y.z);
}

}  // namespace

int StellarYields::species_index(std::string_view symbol) const {
  return index_in(species, symbol);
}

int SniaYieldSet::species_index(std::string_view symbol) const {
  return index_in(species, symbol);
}

StellarYields load_stellar_yields(const std::string& path) {
  SetText t = SetReader(path, Kind::stars).read();
  StellarYields y;
  take_keywords(t, path, y);
  y.mass = std::move(t.mass);
  // Each row of t.rows is e, then the net yields; the rows run over the masses of each
  // metallicity in turn.
  const std::size_t n_z = y.z.size(), n_m = y.mass.size(), n_s = y.species.size();
  const std::size_t width = 1 + n_s;
  // Mass index fastest, then metallicity: the same order as the rows.
  y.ejected.resize(n_z * n_m);
  y.net.resize(n_s * n_z * n_m);
  for (std::size_t iz = 0; iz < n_z; ++iz) {
    for (std::size_t im = 0; im < n_m; ++im) {
      const float* row = &t.rows[(iz * n_m + im) * width];
      y.ejected[iz * n_m + im] = row[0];
      // Turns the table from species fastest to species slowest, so that each species has one
      // contiguous metallicity by mass block. With 2 metallicities and 3 masses, species 1 at iz =
      // 1, im = 2 goes to (1*2 + 1)*3 + 2 = 11.
      for (std::size_t s = 0; s < n_s; ++s) y.net[(s * n_z + iz) * n_m + im] = row[1 + s];
    }
  }
  return y;
}

SniaYieldSet load_snia_yield_set(const std::string& path) {
  SetText t = SetReader(path, Kind::snia).read();
  SniaYieldSet y;
  take_keywords(t, path, y);
  // The rows already hold just the species masses, so they are taken over unchanged: species
  // fastest, one row per metallicity.
  y.mass = std::move(t.rows);
  const std::size_t n_s = y.species.size();
  for (std::size_t iz = 0; iz < y.z.size(); ++iz) {
    double sum = 0;
    for (std::size_t s = 0; s < n_s; ++s) sum += y.mass[iz * n_s + s];
    y.total.push_back(static_cast<float>(sum));
  }
  return y;
}

// Earlier directories win: a set name found in one hides the same name in later ones as a whole,
// even if the later folder holds a file that the earlier one lacks.
std::vector<YieldSetFolder> find_yield_sets(std::span<const std::string> dirs) {
  namespace fs = std::filesystem;
  std::vector<YieldSetFolder> sets;
  for (const std::string& dir : dirs) {
    std::string base = dir;
    // An empty entry stays without a slash, so it means "yields/" in the working directory and not
    // at the root.
    if (!base.empty() && base.back() != '/') base.push_back('/');
    base += "yields/";
    std::error_code ec;
    fs::directory_iterator it(fs::path(base), ec);
    // A directory without a readable yields folder is passed over and is not an error.
    if (ec) continue;
    std::vector<YieldSetFolder> here;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Separate from ec, so that one entry that cannot be examined is skipped without ending the
      // walk.
      std::error_code dir_ec;
      if (!it->is_directory(dir_ec)) continue;
      YieldSetFolder f;
      f.name = it->path().filename().string();
      f.folder = base + f.name + "/";
      f.stars = is_file(f.folder + "stars.dat");
      f.snia = is_file(f.folder + "snia.dat");
      // Tested before the name comparison, so a folder with neither table never hides a usable set
      // of the same name further on.
      if (!f.stars && !f.snia) continue;
      const bool known = std::any_of(sets.begin(), sets.end(),
                                     [&](const YieldSetFolder& s) { return s.name == f.name; });
      if (!known) here.push_back(std::move(f));
    }
    // Added only after the walk: names within one directory cannot repeat, so comparing with the
    // earlier directories is enough. What was found before a failed step is kept.
    sets.insert(sets.end(), here.begin(), here.end());
  }
  // Directory iteration has no defined order; sorting by the unique names makes the result
  // repeatable.
  std::sort(sets.begin(), sets.end(),
            [](const YieldSetFolder& a, const YieldSetFolder& b) { return a.name < b.name; });
  return sets;
}

}  // namespace tavolin::stars
