/*
 * Reads three text tables into memory and refuses one that contradicts itself or, for the stellar
 * yields, r.dat. Each loader first turns its file into a TableText, which keeps data lines and #
 * lines apart, then takes the data lines in file order through one shared position, so the order
 * of the take calls is the file format. The two yield tables get their column names from a comment
 * line before their numbers are read. A failed check leaves through fail, so a caller gets a whole
 * table or none.
 */
#include "stars/element_tables.hpp"

#include <cmath>
#include <optional>

#include "numeric/stops.hpp"
#include "text/free_format.hpp"
#include "text/text_forms.hpp"

namespace tavolin::stars {

namespace {

using numeric::fail;
using text::short_real;

// The element tables agree with r.dat to the digits both were written with: 5e-7 absolute (six
// decimals) plus 5e-5 of the value (the five significant digits of the massive-star masses).
bool agrees(double a, double b) {
  // The relative part scales with b, so the reference value goes second. For b = 0.7 the allowance
  // is 5e-7 + 3.5e-5 = 3.55e-5; for b = 0 only the absolute 5e-7 is left.
  return std::fabs(a - b) <= 5.0e-7 + 5.0e-5 * std::fabs(b);
}

// A table file as its data lines: comment lines (#) and blank lines skipped, each line split
// into words, with its line number for messages.
struct Line {
  int number = 0;
  std::vector<std::string> words;
};

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    std::size_t q = p;
    while (q < text.size() && text[q] != ' ' && text[q] != '\t') ++q;
    // Trailing blanks leave q equal to p at the end of the text, and no empty word is stored.
    if (q > p) words.push_back(text.substr(p, q - p));
    p = q;
  }
  return words;
}

// The constructor reads the whole file, and nothing here changes `lines` afterwards, so the
// references that take hands out stay valid while the TableText lives.
struct TableText {
  std::string name;
  std::vector<Line> lines;     // data lines
  std::vector<Line> comments;  // the # lines, without the #
  std::size_t next = 0;

  explicit TableText(const std::string& path) : name(path) {
    text::TextFile file(path);
    std::string line;
    while (file.next_line(line)) {
      const auto first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      if (line[first] == '#') {
        // The # is cut off before splitting, so "#columns:" and "# columns:" both give the first
        // word "columns:".
        comments.push_back({file.line_number(), words_of(line.substr(first + 1))});
        continue;
      }
      // A remark after a # on a data line is not part of the data.
      const auto hash = line.find('#');
      // Without a # the position is npos and substr keeps the whole line. The first character that
      // is not blank is not a #, so a data line has at least one word.
      lines.push_back({file.line_number(), words_of(line.substr(0, hash))});
    }
  }
  const Line& take(const char* what) {
    if (next >= lines.size()) fail(name + ": the file ends before " + what + " are read");
    return lines[next++];
  }
  [[noreturn]] void refuse(const Line& l, const std::string& why) const {
    fail(name + " line " + std::to_string(l.number) + ": " + why);
  }
  // k counts words from 0, while the message for a missing number counts from 1.
  float number(const Line& l, std::size_t k) const {
    if (k >= l.words.size()) refuse(l, "a number is missing (" + std::to_string(k + 1) + ")");
    const std::optional<float> v = text::parse_real(l.words[k]);
    if (!v) refuse(l, "cannot read a number from \"" + l.words[k] + "\"");
    if (!std::isfinite(*v)) refuse(l, "\"" + l.words[k] + "\" is not a finite number");
    return *v;
  }
  int count(const Line& l, std::size_t k) const {
    if (k >= l.words.size()) refuse(l, "a count is missing");
    const auto v = text::parse_integer(l.words[k]);
    // The upper limit bounds what the loaders allocate from a count in the file, and keeps sums
    // such as cols + 1 far from overflow.
    if (!v || *v < 1 || *v > 1000)
      refuse(l, "\"" + l.words[k] + "\" is not a count from 1 to 1000");
    return *v;
  }
};

// The column names of a table: the words after "columns:" in its comment lines.
std::vector<std::string> column_names(const TableText& t) {
  // The first match wins, wherever it stands in the file, because comments are collected apart
  // from the data lines.
  for (const Line& c : t.comments) {
    if (!c.words.empty() && c.words[0] == "columns:") {
      return std::vector<std::string>(c.words.begin() + 1, c.words.end());
    }
  }
  fail(t.name + ": no line \"# columns: ...\" names the columns");
}

int index_in(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) return static_cast<int>(k);
  }
  return -1;
}

}  // namespace

int ElementYields::index_of(std::string_view symbol) const {
  return index_in(symbols, symbol);
}

int SniaYields::model_index(std::string_view name) const {
  return index_in(models, name);
}

int SniaYields::element_index(std::string_view symbol) const {
  return index_in(symbols, symbol);
}

// H and He are answered before the list is searched, so they work without being listed. The -1
// cannot be mistaken for a loaded fraction, since the loader accepts only values between 0 and 1.
float SolarComposition::of(std::string_view symbol) const {
  if (symbol == "H") return X;
  if (symbol == "He") return Y;
  const int k = index_in(symbols, symbol);
  return k < 0 ? -1.0f : mass_fraction[static_cast<std::size_t>(k)];
}

ElementYields load_element_yields(const std::string& path, const EjectaTable& ejecta) {
  TableText t(path);
  const std::vector<std::string> names = column_names(t);
  // m, the elements, "other" and "Z".
  if (names.size() < 4 || names.front() != "m" || names[names.size() - 2] != "other" ||
      names.back() != "Z") {
    fail(path + ": the columns must be m, the elements, other and Z");
  }
  ElementYields y;
  const Line& zline = t.take("the metallicity");
  if (zline.words.size() < 2 || zline.words[0] != "Z")
    t.refuse(zline, "expected \"Z <metallicity>\"");
  y.z = t.number(zline, 1);
  const Line& counts = t.take("the counts of rows and columns");
  const int rows = t.count(counts, 0);
  const int cols = t.count(counts, 1);
  if (rows != ejecta.rows()) {
    t.refuse(counts, std::to_string(rows) + " rows: the table has one per mass of r.dat (" +
                         std::to_string(ejecta.rows()) + ")");
  }
  // The count in the file leaves out the mass column: the header "m C O other Z" has five names
  // and goes with a count of 4.
  if (cols + 1 != static_cast<int>(names.size())) {
    t.refuse(counts, std::to_string(cols) + " columns, but the header names " +
                         std::to_string(names.size() - 1));
  }
  y.symbols.assign(names.begin() + 1, names.end() - 2);
  const std::size_t n_el = y.symbols.size();
  const std::size_t n_rows = static_cast<std::size_t>(rows);
  y.mass.assign(n_rows, 0.0f);
  y.metals.assign(n_rows, 0.0f);
  y.fraction.assign(n_el, std::vector<float>(n_rows, 0.0f));
  y.not_given.assign(n_el, std::vector<std::uint8_t>(n_rows, 0));
  // Either index is -1 when the element is not listed. No e equals -1, so the tests in the loop
  // still hold, and the comparison with r.dat is skipped for that element.
  const int h = y.index_of("H");
  const int he = y.index_of("He");
  for (std::size_t i = 0; i < n_rows; ++i) {
    const Line& l = t.take("all rows");
    if (l.words.size() != names.size()) {
      t.refuse(l, std::to_string(l.words.size()) + " numbers, not " + std::to_string(names.size()));
    }
    const float m = t.number(l, 0);
    // Compared exactly, without the tolerance of agrees: row i has to stand for the same star in
    // both tables.
    if (m != ejecta.column[0][i]) {
      t.refuse(l,
               "the mass " + short_real(m) + " is not r.dat's " + short_real(ejecta.column[0][i]));
    }
    y.mass[i] = m;
    double metal_sum = 0;
    for (std::size_t e = 0; e < n_el; ++e) {
      const float f = t.number(l, e + 1);
      if (!(f >= 0 && f <= 1)) {
        t.refuse(l,
                 "the fraction of " + y.symbols[e] + " = " + short_real(f) + " is outside [0, 1]");
      }
      y.fraction[e][i] = f;
      // A zero marks a metal as not given, but for hydrogen and helium it is taken as a value. The
      // stored fraction stays 0, so the marked metal adds nothing to metal_sum.
      y.not_given[e][i] = f == 0 && static_cast<int>(e) != h && static_cast<int>(e) != he;
      if (static_cast<int>(e) != h && static_cast<int>(e) != he) metal_sum += f;
    }
    const float other = t.number(l, n_el + 1);
    const float metals = t.number(l, n_el + 2);
    if (!(other >= 0 && other <= 1) || !(metals >= 0 && metals <= 1)) {
      t.refuse(l, "the fractions of other metals and of all metals must lie in [0, 1]");
    }
    y.metals[i] = metals;
    const auto at = " at " + short_real(m) + " solar masses";
    const auto number = [](double v) { return short_real(static_cast<float>(v)); };
    // With metals summing to 0.014, other 0.001 and Z 0.015, the allowance is 5e-7 + 7.5e-7 =
    // 1.25e-6, so a Z written as 0.015002 would be refused.
    if (!agrees(metal_sum + other, metals)) {
      t.refuse(l, "the elements and other metals add up to " + number(metal_sum + other) + at +
                      ", not to Z = " + number(metals));
    }
    const auto check = [&](const std::string& what, double value, double table) {
      if (!agrees(value, table)) {
        t.refuse(l, what + " = " + number(value) + at + ", but r.dat gives " + number(table));
      }
    };
    // Z has just been matched to the sum of the elements and other, so this also ties that sum to
    // r.dat's third fraction.
    check("Z", metals, ejecta.column[3][i]);
    if (h >= 0) check("H", y.fraction[static_cast<std::size_t>(h)][i], ejecta.column[1][i]);
    if (he >= 0) check("He", y.fraction[static_cast<std::size_t>(he)][i], ejecta.column[2][i]);
  }
  return y;
}

SniaYields load_snia_yields(const std::string& path) {
  TableText t(path);
  const std::vector<std::string> names = column_names(t);
  // Three names are enough here, so a table without single elements passes, with empty symbols.
  if (names.size() < 3 || names.front() != "model" || names[names.size() - 2] != "other" ||
      names.back() != "total") {
    fail(path + ": the columns must be model, the elements, other and total");
  }
  SniaYields y;
  y.symbols.assign(names.begin() + 1, names.end() - 2);
  const Line& counts = t.take("the counts of models and columns");
  const int models = t.count(counts, 0);
  const int cols = t.count(counts, 1);
  if (cols + 1 != static_cast<int>(names.size())) {
    t.refuse(counts, std::to_string(cols) + " columns, but the header names " +
                         std::to_string(names.size() - 1));
  }
  for (int k = 0; k < models; ++k) {
    const Line& l = t.take("all models");
    if (l.words.size() != names.size()) {
      t.refuse(l, std::to_string(l.words.size()) + " words, not " + std::to_string(names.size()));
    }
    y.models.push_back(l.words[0]);
    std::vector<float> mass;
    double sum = 0;
    // One step past the symbols takes in "other", which counts in the sum but is not stored. With
    // 3 elements the loop reads words 1 to 4, and the total is word 5.
    for (std::size_t e = 0; e < y.symbols.size() + 1; ++e) {
      const float v = t.number(l, e + 1);
      if (v < 0) t.refuse(l, "a negative mass: " + short_real(v));
      if (e < y.symbols.size()) mass.push_back(v);
      sum += v;
    }
    const float total = t.number(l, y.symbols.size() + 2);
    // The allowance is relative: a total of 1.4 lets the sum differ by 1.4e-4. Testing total > 0
    // as well refuses a model of no mass, whose sum would match.
    if (!(total > 0) || std::fabs(sum - total) > 1.0e-4 * total) {
      t.refuse(l, "the elements and other add up to " + short_real(static_cast<float>(sum)) +
                      " solar masses, not the total " + short_real(total));
    }
    y.mass.push_back(std::move(mass));
    y.total.push_back(total);
  }
  return y;
}

SolarComposition load_solar_composition(const std::string& path) {
  TableText t(path);
  // Data lines before the one that starts with "present" are passed over. The loop ends by
  // returning from that block, or by the failure in take when the lines run out.
  for (;;) {
    const Line& head = t.take("the present-day block");
    if (head.words.empty() || head.words[0] != "present") continue;
    SolarComposition s;
    s.X = t.number(head, 1);
    s.Y = t.number(head, 2);
    s.Z = t.number(head, 3);
    const int n = t.count(head, 4);
    // The sum may miss 1 by 1e-3, which leaves room for rounded values: 0.74 + 0.25 + 0.0095 =
    // 0.9995 passes, 0.998 does not.
    if (!(s.X > 0 && s.Y > 0 && s.Z > 0) || std::fabs(double(s.X) + s.Y + s.Z - 1.0) > 1.0e-3) {
      t.refuse(head, "X, Y and Z must be positive and add up to 1");
    }
    double metals = 0;
    for (int k = 0; k < n; ++k) {
      const Line& l = t.take("the elements of the present-day block");
      // The second word, log eps, must be present but is not parsed; only the mass fraction is
      // used.
      if (l.words.size() < 3) t.refuse(l, "expected a symbol, log eps and a mass fraction");
      const float f = t.number(l, 2);
      if (!(f > 0 && f < 1))
        t.refuse(l, "the mass fraction " + short_real(f) + " is outside (0, 1)");
      // Helium is left out because `of` answers it from Y, and its fraction would swamp the sum of
      // metals compared with Z below.
      if (l.words[0] != "He") {
        s.symbols.push_back(l.words[0]);
        s.mass_fraction.push_back(f);
        metals += f;
      }
    }
    // Only an excess is refused, with 1% to spare: Z = 0.014 allows up to 0.01414. A smaller sum
    // is accepted, as the list need not hold every metal.
    if (metals > s.Z * 1.01) {
      fail(path +
           ": the metals of the present-day block add up to more than Z = " + short_real(s.Z));
    }
    return s;
  }
}

}  // namespace tavolin::stars
