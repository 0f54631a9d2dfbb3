#include "engine/model_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <new>

#include "numeric/stops.hpp"
#include "text/error_line.hpp"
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

// The key table as set_par fills it: the value of every key as read, whether it was given and
// the line it was read from.
struct KeyTable {
  std::array<float, main_key_count> values{};
  std::array<bool, main_key_count> found{};
  std::array<int, main_key_count> lines{};
  std::array<std::string, main_key_count> files;
};

// set_par: the value goes to the first key of the table equal to `key`; a key that is none of
// them is the error stop "Unknown key in file <file name padded to 84>: <key padded to 10>".
// Returns the key's index.
std::size_t set_par(KeyTable& keys, const std::string& file_name, std::string_view key, float value,
                    std::string_view found_in, std::string_view shown) {
  const int k = main_key_index(key);
  if (k < 0) unknown_key(file_name, key, found_in, shown);
  keys.values[static_cast<std::size_t>(k)] = value;
  keys.found[static_cast<std::size_t>(k)] = true;
  return static_cast<std::size_t>(k);
}

bool starts_a_number(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The end of the free-format item that starts at `pos`.
std::size_t item_end(std::string_view s, std::size_t pos) {
  while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t' && s[pos] != ',' && s[pos] != '/') {
    ++pos;
  }
  return pos;
}

// Where a value stands that is not in columns 11-20: a refusal naming the column.
[[noreturn]] void misplaced(const std::string& where, std::string_view name,
                            const std::string& how) {
  fail(where + ": " + (name.empty() ? std::string() : text::printable(name) + ": ") +
       "the value must stand in columns 11-20; " + how);
}

// A history file: two numbers a line, the time in Gyr and the value, times strictly ascending;
// lines starting with %, # or ! and blank lines are comments. Every value read as a 32-bit real
// in free format; a value that is not finite, a negative value, a line of another number of
// fields or times that do not increase are refused with the file and line. `origin` begins the
// message of a file that cannot be read or holds no line.
std::shared_ptr<const galaxy::TimeSeries> read_history_file(const std::string& path,
                                                            const std::string& origin) {
  std::optional<text::TextFile> opened;
  try {
    opened.emplace(path, text::TextFile::RegularOnly{});
  } catch (const Error& e) {
    fail(origin + ": " + std::string(e.what()));
  }
  text::TextFile& file = *opened;
  auto series = std::make_shared<galaxy::TimeSeries>();
  std::string line;
  while (file.next_line(line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '%' || line[first] == '#' ||
        line[first] == '!') {
      continue;
    }
    const std::string where = path + " line " + std::to_string(file.line_number());
    std::vector<std::string> fields;
    for (std::size_t pos = first; pos < line.size();) {
      pos = line.find_first_not_of(" \t,", pos);
      if (pos == std::string::npos) break;
      const std::size_t end = line.find_first_of(" \t,", pos);
      fields.push_back(line.substr(pos, end == std::string::npos ? end : end - pos));
      pos = end;
    }
    if (fields.size() != 2) {
      fail(where + ": a history line holds two numbers, the time [Gyr] and the value, not " +
           std::to_string(fields.size()) + " fields");
    }
    const float t = text::single_real(fields[0], where + ": the time");
    const float v = text::single_real(fields[1], where + ": the value");
    if (!std::isfinite(t) || !std::isfinite(v)) fail(where + ": not a finite number");
    if (v < 0) fail(where + ": the value " + short_real(v) + " is negative; it must be 0 or more");
    if (!series->t.empty() && !(t > series->t.back())) {
      fail(where + ": the time " + short_real(t) + " Gyr does not come after " +
           short_real(static_cast<float>(series->t.back())) +
           " Gyr: the times of a history must increase");
    }
    series->t.push_back(t);
    series->v.push_back(v);
    // A file that ends right after its last number, with no blank or line end, may have been
    // cut inside it ("13 0." of "13 0.5").
    const char last = line.back();
    if (!file.ends_with_line_end() && file.at_end() && last != ' ' && last != '\t' && last != ',') {
      fail(where + ": the file ends inside its last number, " + text::quoted(fields[1]) +
           ", with no line end after it: it may have been cut short there (end the last line)");
    }
  }
  if (series->t.empty()) fail(origin + ": the history file " + path + " holds no line of values");
  series->complete();
  return series;
}

// The file named by the value "@name" of a history given in the model file `model_file`: relative
// to the model file's directory unless it is absolute.
std::string history_path(const std::string& model_file, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  const auto slash = model_file.find_last_of('/');
  return slash == std::string::npos ? std::string(name)
                                    : model_file.substr(0, slash + 1) + std::string(name);
}

// The value of a MAIN key line (cut to its 80 significant columns), read from columns 11-20
// after the checks that it stands there and means what it looks like. A line whose first word
// is no key is left to the reading and the key search, as it always was.
float key_line_value(std::string_view line, const std::string& where) {
  const std::string_view key_field = line.substr(0, std::min<std::size_t>(line.size(), 10));
  const std::string_view name =
      key_field.substr(0, std::min(key_field.find(' '), key_field.size()));
  const bool known = main_key_index(name) >= 0;

  // A tab looks like a few blanks and is one character: whatever follows it is not where it
  // seems to be.
  const std::size_t tab = line.substr(0, std::min<std::size_t>(line.size(), 20)).find('\t');
  if (tab != std::string_view::npos) {
    const std::string_view word = name.substr(0, std::min(name.find('\t'), name.size()));
    misplaced(where, word,
              "a tab in column " + std::to_string(tab + 1) + " shifts it (write blanks instead)");
  }
  if (known) {
    // The value starts inside the key's columns, after blanks or straight after the key.
    const auto rest = key_field.find_first_not_of(' ', name.size());
    if (rest != std::string_view::npos) {
      misplaced(where, name, "it starts in column " + std::to_string(rest + 1));
    }
  } else {
    for (const galaxy::MainKey& k : galaxy::main_key_table) {
      const std::string_view key = k.name;
      if (name.size() > key.size() && name.starts_with(key) && starts_a_number(name[key.size()])) {
        misplaced(where, key, "it starts in column " + std::to_string(key.size() + 1));
      }
    }
  }
  const std::string_view field = line.size() > 10
                                     ? line.substr(10, std::min<std::size_t>(line.size() - 10, 10))
                                     : std::string_view();
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    // Columns 11-20 are blank: a value after column 20 is one column or more too far right.
    const std::size_t after = line.size() > 20 ? line.find_first_not_of(' ', 20) : line.npos;
    if (known && after != std::string_view::npos) {
      misplaced(where, name, "it starts in column " + std::to_string(after + 1));
    }
  } else if (const auto comma = text::decimal_comma_at(line, 10 + first)) {
    fail(where + ": " + text::printable(name) + ": " + *comma);
  }

  // A number that reaches column 20 and goes on beyond it is cut there; refused when the cut
  // changes the number it is (1000 starting in column 19 would be read as 10).
  if (first != std::string_view::npos && item_end(field, first) == field.size() &&
      item_end(line, 10 + first) > 20) {
    const std::size_t end = item_end(line, 10 + first);
    const std::string_view whole = line.substr(10 + first, end - 10 - first);
    const auto meant = text::parse_real(whole);
    const auto cut = text::parse_real(field.substr(first));
    if (meant && !(cut && (*cut == *meant || (std::isnan(*cut) && std::isnan(*meant))))) {
      misplaced(where, name,
                text::quoted(whole) + " runs on to column " + std::to_string(end) +
                    " and is cut after column 20");
    }
  }
  return FreeRead(field, where).next_real();
}

// The distance of two keys, case aside: letters changed, added, dropped or swapped side by side.
std::size_t key_distance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

// The first word of a line as the section search reads it; nullopt for a line without any.
std::optional<std::string> first_word(std::string_view line) {
  return FreeRead(line, std::string()).word();
}

// The section whose header the line is: its first word, cut to 10 characters as the section
// search cuts it, when that is a section's name.
std::optional<std::string_view> header_of(std::string_view line) {
  const auto word = first_word(line);
  if (!word) return std::nullopt;
  const std::string_view w = std::string_view(*word).substr(0, 10);
  for (const std::string_view name : {"MAIN", "IMF", "ANALY", "ELEMENTS", "YIELDS"}) {
    if (w == name) return name;
  }
  return std::nullopt;
}

bool same_letters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// A line that is not read as a header but looks like one of an optional section (whose absence
// nothing else would reveal): its first word is ELEMENTS or YIELDS in another case, or it is a
// key line of the YIELDS section outside it. `section` is the section meant ("" for any other
// line), `why` the end of the refusal.
struct Misplaced {
  std::string_view section;
  std::string why;
};

Misplaced misplaced_header(std::string_view line) {
  FreeRead read(line, std::string());
  const auto word = read.word();
  if (!word) return {};
  // "yields" alone is the header in lower case; with a value it is the key.
  if (*word == "snia_yields" || (*word == "yields" && read.word())) {
    return {"YIELDS",
            "the key " + *word + " belongs in a YIELDS section, which a header line YIELDS opens"};
  }
  for (const std::string_view name : {std::string_view("ELEMENTS"), std::string_view("YIELDS")}) {
    if (*word != name && same_letters(*word, name)) {
      return {name, text::quoted(*word) +
                        " opens no section: section headers are upper case: " + std::string(name)};
    }
  }
  return {};
}

// MAIN: key lines until the next section header or the end of the file; a key that takes a
// history may name its file ("@file") in place of a number.
void read_main(text::TextFile& file, KeyTable& keys,
               std::array<std::optional<GivenHistory>, main_key_count>& histories,
               const KeysGiven& given_apart) {
  const std::string& file_name = file.name();
  if (!find_section(file, "MAIN")) {
    text::console_stop(
        {(FreeLine() << "Key " << padded("MAIN", 10) << "not found in file " << file_name).str()},
        "Key MAIN not found in file " + file_name);
  }
  std::string line, whole;
  while (file.next_line(line)) {
    // A history's file in double quotes may run past column 80.
    whole = line;
    if (line.size() > 80) line.resize(80);
    const char first = line.empty() ? ' ' : line[0];
    if (first == '%' || first == '#' || first == '!' || first == ' ') continue;
    const std::string key = padded(std::string_view(line).substr(0, 10), 10);
    if (key == "MAIN      " || key == "IMF       " || key == "ANALY     " || key == "ELEMENTS  " ||
        key == "YIELDS    ") {
      break;
    }
    const std::string where = file_name + " line " + std::to_string(file.line_number());
    if (const Misplaced m = misplaced_header(line); !m.why.empty()) fail(where + ": " + m.why);
    // A key that takes a history may name a file of it: "@file" from column 11 on, up to a
    // blank or column 80, or @"file" in double quotes, which may hold blanks and run on.
    const std::string_view name = without_trailing_blanks(key);
    const int h = history_index(name);
    const std::size_t at = line.size() > 10 ? line.find_first_not_of(' ', 10) : line.npos;
    if (h >= 0 && at != std::string::npos && line[at] == '@') {
      const std::string key_is = where + ": " + std::string(name) + " = @";
      std::string target, shown;
      if (at + 1 < whole.size() && whole[at + 1] == '"') {
        const std::size_t close = whole.find('"', at + 2);
        if (close == whole.npos) {
          fail(key_is + ": the double quote before " + text::quoted(whole.substr(at + 2)) +
               " is not closed");
        }
        target = whole.substr(at + 2, close - at - 2);
        shown = "\"" + target + "\"";
        if (close + 1 < whole.size() && whole[close + 1] != ' ' && whole[close + 1] != '\t') {
          fail(key_is + shown + ": a blank separates the closing double quote from a remark");
        }
      } else {
        const std::size_t end = line.find_first_of(" \t", at);
        target = line.substr(at + 1, end == line.npos ? end : end - at - 1);
        shown = target;
        if (end == line.npos && whole.size() > line.size() && whole[line.size()] != ' ' &&
            whole[line.size()] != '\t') {
          fail(key_is + target + ": the file's name runs past column 80; give it in double " +
               "quotes, @\"name\", which may run on");
        }
      }
      const std::string origin = key_is + shown;
      if (target.empty()) fail(origin + ": name the history file after the @");
      const std::size_t key = static_cast<std::size_t>(h);
      keys.files[key] = target;
      if (given_apart[key]) {
        // Its history is given apart: the file is not read.
        keys.found[key] = true;
        keys.lines[key] = file.line_number();
        continue;
      }
      GivenHistory given;
      given.table = read_history_file(history_path(file_name, target), origin);
      given.origin = origin;
      const std::size_t k = static_cast<std::size_t>(h);
      keys.values[k] = static_cast<float>(given.table->v[0]);
      histories[k] = std::move(given);
      keys.found[k] = true;
      keys.lines[k] = file.line_number();
      continue;
    }
    const int w = main_key_index(name);
    const bool is_word = w >= 0 && !main_key_table[static_cast<std::size_t>(w)].words.empty();
    const float v =
        is_word ? key_value(main_key_table[static_cast<std::size_t>(w)],
                            line.size() > 10 ? std::string_view(line).substr(10, 10) : "", where)
                : key_line_value(line, where);
    const std::size_t k =
        set_par(keys, file_name, key, v, "in file " + where, without_trailing_blanks(key));
    keys.lines[k] = file.line_number();
    if (h >= 0) histories[static_cast<std::size_t>(h)].reset();
  }
}

// ANALY: a title line, then t_an_beg, t_an_end, f_an and tau_an in free format.
AnalySection read_analy(text::TextFile& file) {
  AnalySection analy;
  analy.file_name = file.name();
  file.rewind();
  analy.found = find_section(file, "ANALY");
  if (!analy.found) return analy;
  try {
    std::string title;
    if (!file.next_line(title)) {
      fail(file.name() + ": the file ends before the title line of the ANALY section");
    }
    FreeRead read(file, "the four ANALY values (t_an_beg, t_an_end, f_an, tau_an)");
    for (std::size_t k = 0; k < analy.values.size(); ++k) {
      analy.values[k] = read.next_real();
      analy.lines[k] = file.line_number();
    }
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
      for (std::int64_t i = 0; i <= n; ++i) {
        imf.mb_arr.push_back(read.next_real());
        imf.mb_lines.push_back(file.line_number());
      }
    }
    imf.read = Part::boundaries;
    {
      FreeRead read(file, "the " + std::to_string(n) + " IMF slopes");
      for (std::int32_t i = 1; i <= n; ++i) {
        imf.x_arr.push_back(read.next_real());
        imf.x_lines.push_back(file.line_number());
      }
    }
    imf.read = Part::slopes;
  } catch (const Error& e) {
    imf.error = e;
  } catch (const std::bad_alloc&) {
    imf.error = Error::stop("allocation error in function IMF");
  }
  return imf;
}

// The fields of a line of the ELEMENTS section: separated by blanks, tabs or commas.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (const char c : line + " ") {
    if (c == ' ' || c == ',' || c == '\t' || c == '\r') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  return fields;
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// A comment line of the ELEMENTS section: %, # or ! its first character after any blanks.
bool is_comment(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos &&
         (line[first] == '%' || line[first] == '#' || line[first] == '!');
}

// A line as a message quotes it: without the blanks around it, cut when long.
std::string quoted_line(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  const std::size_t last = line.find_last_not_of(" \t");
  return text::quoted(first == std::string_view::npos ? std::string_view()
                                                      : line.substr(first, last - first + 1));
}

std::string where_in(const text::TextFile& file) {
  return file.where();
}

// Finds the section `name` from the start of the file, refusing a second one: true with the file
// positioned after the header of the first.
bool find_the_section(text::TextFile& file, std::string_view name) {
  file.rewind();
  if (!find_section(file, name)) return false;
  const int first = file.line_number();
  if (find_section(file, name)) {
    fail(where_in(file) + ": a second " + std::string(name) +
         " section (the first begins at line " + std::to_string(first) +
         "): a model has at most one");
  }
  file.rewind();
  find_section(file, name);
  return true;
}

// The forms of the type Ia line, one for each shape of the delay-time distribution: "N t_min
// slope (the power law) or N t_min exponential tau_Ia (the exponential)", the first shape's
// without its name.
std::string snia_line_forms() {
  std::string forms;
  const auto& shapes = galaxy::snia_shape_table;
  for (std::size_t k = 0; k < std::size(shapes); ++k) {
    forms += k == 0 ? "" : k + 1 == std::size(shapes) ? " or " : ", ";
    // Appended piece by piece: GCC 12 misjudges the overlap of a literal + string temporary
    // (-Wrestrict) once this is inlined.
    forms += "N t_min";
    if (k > 0) forms.append(" ").append(shapes[k].name);
    for (const galaxy::SniaParam& p : shapes[k].params) forms.append(" ").append(p.on_line);
    if (shapes[k].points) forms.append(" @FILE");
    forms.append(" (the ").append(shapes[k].title).append(")");
  }
  return forms;
}

// The fields of the type Ia line of the shape k: N t_min, the shape's name (but for the first
// shape), its parameters and, for a shape of points, its file.
std::size_t snia_line_fields(std::size_t k) {
  const galaxy::SniaShape& shape = galaxy::snia_shape_table[k];
  return 2 + (k > 0 ? 1 : 0) + shape.params.size() + (shape.points ? 1 : 0);
}

// The type Ia line: N t_min, then a shape's name and its parameters (or its file, "@FILE",
// beside the model file `model_file`), or the first shape's parameters alone.
void read_snia_line(const std::string& line, const std::string& where,
                    const std::string& model_file, bool points_apart, ElementsSection& el) {
  const auto& shapes = galaxy::snia_shape_table;
  const std::string in = where + ": ELEMENTS section: ";
  const std::string forms = "the type Ia line is " + snia_line_forms();
  const std::vector<std::string> fields = fields_of(line);
  const std::size_t n = fields.size();
  // The field counts of the forms, and the named shapes of each count.
  std::vector<std::size_t> counts;
  for (std::size_t k = 0; k < std::size(shapes); ++k) {
    const std::size_t count = snia_line_fields(k);
    if (std::find(counts.begin(), counts.end(), count) == counts.end()) counts.push_back(count);
  }
  std::sort(counts.begin(), counts.end());
  const auto named = n >= 3 ? galaxy::snia_shape_index(fields[2]) : std::nullopt;
  if (named && *named > 0 && n < snia_line_fields(*named)) {
    std::string needs;
    for (const galaxy::SniaParam& p : shapes[*named].params) {
      needs += (needs.empty() ? "" : ", ") + std::string(p.needed);
    }
    if (shapes[*named].points) needs += (needs.empty() ? "" : ", ") + std::string("file, @FILE,");
    fail(in + "the " + std::string(shapes[*named].title) + " delay-time distribution needs its " +
         needs + " after the word " + std::string(shapes[*named].name));
  }
  std::size_t shape = 0;
  if (named && *named > 0 && n == snia_line_fields(*named)) {
    shape = *named;
  } else if (n != snia_line_fields(0)) {
    std::string words;
    for (std::size_t k = 1; k < std::size(shapes); ++k) {
      if (snia_line_fields(k) != n) continue;
      words += (words.empty() ? "" : " or ") + std::string(shapes[k].name);
    }
    if (!words.empty()) {
      fail(in + forms + ": of " + std::to_string(n) + " fields the third must be the word " +
           words + ", not " + text::quoted(fields[2]));
    }
    std::string allowed;
    for (std::size_t k = 0; k < counts.size(); ++k) {
      allowed += (k == 0 ? "" : k + 1 == counts.size() ? " or " : ", ") + std::to_string(counts[k]);
    }
    fail(in + forms + ": " + allowed + " fields, not " + std::to_string(n));
  }
  el.snia_shape = shape;
  el.snia_per_mass = FreeRead(fields[0], where).next_real();
  el.snia_t_min = FreeRead(fields[1], where).next_real();
  const std::size_t first = shape > 0 ? 3 : 2;
  for (std::size_t k = 0; k < shapes[shape].params.size(); ++k) {
    el.snia_params[k] = FreeRead(fields[first + k], where).next_real();
  }
  if (shapes[shape].points) {
    const std::string& name = fields[first + shapes[shape].params.size()];
    el.snia_file = std::string(shapes[shape].name) + " " + name;
    if (name.size() < 2 || name.front() != '@') {
      fail(in + "the " + std::string(shapes[shape].title) +
           " delay-time distribution names its file as @FILE (two columns: the delay [Gyr] and "
           "the value), not " +
           text::quoted(name));
    }
    // Read as a history file is, beside the model file, unless its points are given apart.
    if (points_apart) {
      el.has_snia = true;
      return;
    }
    const auto table =
        read_history_file(history_path(model_file, name.substr(1)), in + el.snia_file);
    el.snia_table_t.assign(table->t.begin(), table->t.end());
    el.snia_table_dtd.assign(table->v.begin(), table->v.end());
  }
  el.has_snia = true;
}

// ELEMENTS: a title line, a line of element symbols (separated by blanks or commas), and
// optionally the type Ia line; comment lines (%, #, !) and blank lines anywhere after the title.
// Every other line up to the next section header is refused.
ElementsSection read_elements(text::TextFile& file, bool points_apart) {
  ElementsSection el;
  try {
    el.found = find_the_section(file, "ELEMENTS");
    if (!el.found) return el;
    std::string line;
    if (!file.next_line(line)) {
      fail(file.name() + ": the file ends before the title line of the ELEMENTS section");
    }
    // The symbols: the first line after the title that is neither blank nor a comment.
    for (;;) {
      if (!file.next_line(line)) {
        fail(file.name() + ": the file ends before the element symbols of the ELEMENTS section");
      }
      if (is_blank(line) || is_comment(line)) continue;
      if (const auto header = header_of(line)) {
        fail(where_in(file) + ": ELEMENTS section: the " + std::string(*header) +
             " header comes before the element symbols");
      }
      if (const Misplaced m = misplaced_header(line); !m.why.empty()) {
        fail(where_in(file) + ": " + m.why);
      }
      break;
    }
    el.symbols_line = file.line_number();
    el.symbols = fields_of(line);
    if (el.symbols.empty()) {
      fail(where_in(file) + ": ELEMENTS section: no element symbols on the line after its title");
    }
    // At most one type Ia line, then nothing but comments up to the next header.
    while (file.next_line(line)) {
      if (is_blank(line) || is_comment(line)) continue;
      if (header_of(line)) break;
      const std::string where = where_in(file);
      if (const Misplaced m = misplaced_header(line); !m.why.empty()) fail(where + ": " + m.why);
      if (el.has_snia) {
        fail(where + ": ELEMENTS section: " + quoted_line(line) +
             ": after the type Ia line (line " + std::to_string(el.snia_line) +
             ") the section holds only comment lines (%, #, !) and blank lines up to the next "
             "section header");
      }
      const std::size_t first = line.find_first_not_of(" \t");
      if (!starts_a_number(line[first])) {
        fail(where + ": ELEMENTS section: " + quoted_line(line) +
             ": after the element symbols (all on line " + std::to_string(el.symbols_line) +
             ") the section holds at most the type Ia line, " + snia_line_forms() +
             ", and comment lines (%, #, !) and blank lines up to the next section header");
      }
      el.snia_line = file.line_number();
      read_snia_line(line, where, file.name(), points_apart, el);
    }
  } catch (const Error& e) {
    el.error = e;
  }
  return el;
}

// A value of the YIELDS section, an override or the builder: a set's name or a folder, refused
// when empty or holding a control character (a line end would break the echo and messages).
std::string yield_set_refusal(std::string_view value) {
  if (is_blank(value)) return "no yield set named: give the name of a set or a folder";
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "a yield set's name or folder is one line of text, without control characters";
    }
  }
  return {};
}

// One key line of the YIELDS section: a key, blanks, and a value that is one word or a text in
// double quotes.
void read_yields_line(std::string_view line, int line_number, const std::string& where,
                      YieldsSection& y) {
  const std::string in = where + ": YIELDS section: ";
  const std::size_t key_end = std::min(line.find_first_of(" \t"), line.size());
  const std::string_view key = line.substr(0, key_end);
  std::string* value = nullptr;
  int* value_line = nullptr;
  if (key == "yields") {
    value = &y.yields;
    value_line = &y.yields_line;
  } else if (key == "snia_yields") {
    value = &y.snia_yields;
    value_line = &y.snia_yields_line;
  } else if (key.empty()) {
    fail(in + "a key line starts in column 1 with its key, yields or snia_yields");
  } else {
    std::string near;
    for (const std::string_view k : {"yields", "snia_yields"}) {
      if (key.size() <= 16 && key_distance(key, k) < 3) {
        near = " (did you mean " + std::string(k) + "?)";
      }
    }
    fail(in + "unknown key " + text::quoted(key) + near + "; its keys are yields and snia_yields");
  }
  std::string_view rest = line.substr(key_end);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  const std::string named = std::string(key);
  if (rest.empty()) {
    fail(in + named +
         " without a value: give the name of a yield set or a folder (in double quotes when it "
         "holds blanks)");
  }
  std::string_view text, after;
  if (rest.front() == '"') {
    const std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) {
      fail(in + named + ": the double quote before " + text::quoted(rest.substr(1)) +
           " is not closed");
    }
    text = rest.substr(1, close - 1);
    after = rest.substr(close + 1);
  } else {
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    text = rest.substr(0, end);
    after = rest.substr(end);
  }
  if (!is_blank(after)) {
    fail(in + named + " takes one value, a word or a text in double quotes, not " +
         text::quoted(rest));
  }
  if (const std::string why = yield_set_refusal(text); !why.empty()) {
    fail(in + named + ": " + why);
  }
  if (*value_line != 0) {
    fail(in + named + " is given twice (first at line " + std::to_string(*value_line) + ")");
  }
  *value = std::string(text);
  *value_line = line_number;
}

// YIELDS: key lines `yields NAME` and `snia_yields NAME` up to the next section header; comment
// lines as in MAIN. Every other line is refused.
YieldsSection read_yields(text::TextFile& file) {
  YieldsSection y;
  try {
    y.found = find_the_section(file, "YIELDS");
    if (!y.found) return y;
    std::string line;
    while (file.next_line(line)) {
      if (line.empty()) continue;
      if (header_of(line)) break;
      const std::string where = where_in(file);
      const char first = line[0];
      if (first == ' ') {
        // An indented line is a comment, as in MAIN; a key line indented by mistake would be
        // dropped without a word.
        const auto word = first_word(line);
        for (const std::string_view k : {"yields", "snia_yields"}) {
          if (word && *word == k) {
            fail(where + ": YIELDS section: the key " + std::string(k) +
                 " must start in column 1 (a line that starts with a blank is a comment)");
          }
        }
        continue;
      }
      if (first == '%' || first == '#' || first == '!') continue;
      if (const Misplaced m = misplaced_header(line); m.section == "ELEMENTS") {
        fail(where + ": " + m.why);
      }
      read_yields_line(line, file.line_number(), where, y);
    }
  } catch (const Error& e) {
    y.error = e;
  }
  return y;
}

// The lines of the IMF and ANALY sections after their titles, which their readers take only as
// far as their numbers go: one that looks like the header of ELEMENTS or YIELDS, or like a key of
// the YIELDS section, would leave a section the model means unread without a word. Such a line is
// refused as the section's failure (unless the section has one of its own).
void check_stray_headers(text::TextFile& file, ModelSource& source) {
  file.rewind();
  bool after_data_title = false, in_data = false;
  std::string line;
  while (file.next_line(line)) {
    if (const auto header = header_of(line)) {
      in_data = *header == "IMF" || *header == "ANALY";
      after_data_title = in_data;
      continue;
    }
    if (!in_data) continue;
    if (after_data_title) {
      after_data_title = false;
      continue;
    }
    if (is_comment(line)) continue;
    const Misplaced m = misplaced_header(line);
    if (m.why.empty()) continue;
    std::optional<Error>& error =
        m.section == "ELEMENTS" ? source.elements.error : source.yields.error;
    if (!error) error = Error::failure(where_in(file) + ": " + m.why);
    return;
  }
}

ModelSource read_source(text::TextFile& file, const KeysGiven& given_apart,
                        std::span<const SectionApart> apart, bool snia_points_apart) {
  ModelSource source;
  source.file_name = file.name();
  source.text = file.content();
  // A section given apart stands in place of the text's own of its header; its lines are named
  // by its name alone.
  std::optional<text::TextFile> apart_analy, apart_imf;
  for (const SectionApart& section : apart) {
    text::TextFile part(section.name, section.text, text::TextFile::Unnumbered{});
    FreeRead read(part, "a section header");
    const std::optional<std::string> header = read.word();
    std::optional<text::TextFile>* slot = !header              ? nullptr
                                          : *header == "ANALY" ? &apart_analy
                                          : *header == "IMF"   ? &apart_imf
                                                               : nullptr;
    if (slot == nullptr) {
      fail(section.name +
           ": a section given apart from the model's text is an IMF or an ANALY "
           "section, its header on its first line, not " +
           (header ? text::quoted(*header) : std::string("an empty text")));
    }
    if (*slot) {
      fail(section.name + ": a second " + *header + " section given apart from the model's text (" +
           (*slot)->name() + " is the first)");
    }
    slot->emplace(section.name, section.text, text::TextFile::Unnumbered{});
    source.apart.push_back(section);
  }
  KeyTable keys;
  read_main(file, keys, source.histories, given_apart);
  source.values = keys.values;
  source.found = keys.found;
  source.lines = keys.lines;
  source.history_files = keys.files;
  source.analy = read_analy(apart_analy ? *apart_analy : file);
  source.imf = read_imf(apart_imf ? *apart_imf : file);
  source.elements = read_elements(file, snia_points_apart);
  source.yields = read_yields(file);
  check_stray_headers(file, source);
  return source;
}

}  // namespace

std::shared_ptr<const galaxy::TimeSeries> history_table(std::vector<double> t,
                                                        std::vector<double> v,
                                                        const std::string& origin) {
  if (t.size() != v.size()) {
    fail(origin + ": " + std::to_string(t.size()) + " times but " + std::to_string(v.size()) +
         " values");
  }
  if (t.empty()) fail(origin + ": a history needs one time and value or more");
  const auto number = [](double x) { return text::double_text(x); };
  constexpr double largest = std::numeric_limits<float>::max();
  const std::string range = " is beyond the 32-bit range: it must be at most " +
                            short_real(std::numeric_limits<float>::max());
  for (std::size_t k = 0; k < t.size(); ++k) {
    const std::string at = origin + ": time " + std::to_string(k) + " (" + number(t[k]) + " Gyr)";
    if (!std::isfinite(t[k])) fail(at + ": not a finite number");
    if (std::fabs(t[k]) > largest) fail(at + ": the time" + range + " in size");
    if (!std::isfinite(v[k]) || v[k] < 0) {
      fail(at + ": the value " + number(v[k]) + " must be a finite number of 0 or more");
    }
    if (v[k] > largest) fail(at + ": the value " + number(v[k]) + range);
    if (k > 0 && !(t[k] > t[k - 1])) {
      fail(at + ": does not come after " + number(t[k - 1]) +
           " Gyr: the times of a history must increase");
    }
  }
  auto series = std::make_shared<galaxy::TimeSeries>();
  series->t = std::move(t);
  series->v = std::move(v);
  series->complete();
  return series;
}

int history_index(std::string_view key) {
  const int k = main_key_index(key);
  if (k < 0) return -1;
  const galaxy::MainKey& main = main_key_table[static_cast<std::size_t>(k)];
  return main.takes_history && main.name == key ? k : -1;
}

std::string history_keys_text() {
  std::string text;
  std::size_t left = galaxy::history_key_count();
  for (const galaxy::MainKey& key : main_key_table) {
    if (!key.takes_history) continue;
    --left;
    text += (text.empty() ? "" : left == 0 ? " and " : ", ") + std::string(key.name);
  }
  return text;
}

float key_value(const galaxy::MainKey& key, std::string_view text, const std::string& where) {
  if (key.words.empty()) return text::single_real(text, where);
  const std::size_t first = text.find_first_not_of(' ');
  const std::string_view word =
      first == text.npos ? std::string_view() : text.substr(first, text.find(' ', first) - first);
  for (std::size_t k = 0; k < key.words.size(); ++k) {
    if (key.words[k] == word) return static_cast<float>(k);
  }
  fail(where + ": " + std::string(key.name) + " is " + std::string(key.allowed) + ", not " +
       text::quoted(word));
}

std::string key_value_text(const galaxy::MainKey& key, float value) {
  if (key.words.empty() || !(value >= 0) || !(value < static_cast<float>(key.words.size()))) {
    return short_real(value);
  }
  return std::string(key.words[static_cast<std::size_t>(value)]);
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

std::optional<std::string_view> nearest_name(std::string_view word,
                                             std::span<const std::string_view> names) {
  const std::string_view name = without_trailing_blanks(word);
  // Beyond twice the longest key no key is near; the table stays small.
  if (name.empty() || name.size() > 16) return std::nullopt;
  std::optional<std::string_view> best;
  std::size_t best_distance = 3;
  for (const std::string_view k : names) {
    const std::size_t distance = key_distance(name, k);
    if (distance < best_distance && distance < k.size()) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<std::string_view> nearest_key(std::string_view key) {
  std::array<std::string_view, main_key_count> names;
  for (std::size_t k = 0; k < main_key_count; ++k) names[k] = main_key_table[k].name;
  return nearest_name(key, names);
}

void unknown_key(const std::string& file_name, std::string_view key, std::string_view found_in,
                 std::string_view shown) {
  std::string cause = "Unknown key " + std::string(found_in) + ": " + text::printable(shown);
  if (const auto near = nearest_key(key)) cause += " (did you mean " + std::string(*near) + "?)";
  text::error_stop("Unknown key in file " + padded(file_name, 84) + ": " + padded(key, 10), cause);
}

void check_yield_set(std::string_view set, const std::string& where) {
  if (const std::string why = yield_set_refusal(set); !why.empty()) fail(where + ": " + why);
}

ModelSource read_model_file(const std::string& file_name, const KeysGiven& given_apart) {
  // "tavolin m.tvl" looks for m.tvl.tvl, and a caller of the library may name m.tvl as m: say
  // what was meant when the name given does not exist.
  const std::string_view name = file_name;
  std::string hint;
  if (name.ends_with(".tvl.tvl")) {
    hint = "name the model without its .tvl";
  } else if (!name.ends_with(".tvl") && std::filesystem::is_regular_file(file_name + ".tvl")) {
    hint = "did you mean " + file_name + ".tvl?";
  }
  text::TextFile file(file_name, text::TextFile::IfMissing{hint});
  return read_source(file, given_apart, {}, false);
}

ModelSource read_model_text(const std::string& file_name, std::string_view content,
                            const KeysGiven& given_apart, std::span<const SectionApart> apart,
                            bool snia_points_apart) {
  text::TextFile file(file_name, content);
  return read_source(file, given_apart, apart, snia_points_apart);
}

namespace {

// Where a value came from, with the value: the override that gave it, the line of the model
// file, or the model given in code.
std::string origin_of(const std::string& file_name, std::string_view key, float value, int line) {
  const int k = main_key_index(key);
  const std::string shown =
      std::string(key) + " = " +
      (k >= 0 ? key_value_text(main_key_table[static_cast<std::size_t>(k)], value)
              : short_real(value));
  if (line > 0) return file_name + " line " + std::to_string(line) + ": " + shown;
  return file_name + ": " + shown;
}

// The same for a yield set named in the YIELDS section or in code.
std::string choice_origin(const std::string& file_name, std::string_view key,
                          std::string_view value, int line) {
  const std::string shown = std::string(key) + " = " + text::printable(value);
  if (line > 0) return file_name + " line " + std::to_string(line) + ": " + shown;
  return file_name + ": " + shown;
}

}  // namespace

namespace {

// Applies the overrides in order to the keys, the yield sets and the histories, each echoed by
// a "Forcing" line, and notes where each overridden key's value came from.
void apply_overrides(const std::vector<Override>& overrides, const std::string& file_name,
                     numeric::LineSink* echo, KeyTable& keys, ModelDefinition& m,
                     std::array<std::optional<GivenHistory>, main_key_count>& histories,
                     std::array<std::string, main_key_count>& overridden) {
  const auto say = [echo](const FreeLine& line) {
    if (echo != nullptr) echo->line(line.str());
  };
  for (const Override& o : overrides) {
    const std::string shown = text::printable(o.name) + "=" + text::printable(o.value);
    const std::string_view name = without_trailing_blanks(o.name);
    if (name == "yields" || name == "snia_yields") {
      check_yield_set(o.value, "override " + shown);
      say(FreeLine() << "Forcing " << name << " to " << o.value);
      (name == "yields" ? m.yields : m.snia_yields) = o.value;
      (name == "yields" ? m.yields_origin : m.snia_yields_origin) = "override " + shown;
      (name == "yields" ? m.yields_dir : m.snia_yields_dir).clear();
      continue;
    }
    if (name == "dtd") {
      // A table of the delay-time distribution, from the working directory; checked against
      // the type Ia values once the ELEMENTS section is read.
      const std::string origin = "override " + shown;
      if (o.value.size() < 2 || o.value.front() != '@') {
        fail(origin + ": give the delay-time distribution as a table file, dtd=@FILE (two " +
             "columns: the delay [Gyr] and the value)");
      }
      std::error_code no_directory;
      const std::filesystem::path found =
          std::filesystem::absolute(o.value.substr(1), no_directory).lexically_normal();
      say(FreeLine() << "Forcing dtd to the table "
                     << (no_directory ? o.value.substr(1) : found.string()));
      const auto table = read_history_file(o.value.substr(1), origin);
      m.snia.table_t.assign(table->t.begin(), table->t.end());
      m.snia.table_dtd.assign(table->v.begin(), table->v.end());
      m.snia_table_origin = origin;
      continue;
    }
    // A key that takes a history may name a file of it, relative to the working directory.
    const int h = history_index(o.name);
    if (h >= 0 && !o.value.empty() && o.value.front() == '@') {
      const std::string origin = "override " + shown;
      if (o.value.size() == 1) fail(origin + ": name the history file after the @");
      // Named as it was found, from the working directory, so that a file of the same name
      // beside the model file is not taken for it.
      std::error_code no_directory;
      const std::filesystem::path found =
          std::filesystem::absolute(o.value.substr(1), no_directory).lexically_normal();
      say(FreeLine() << "Forcing " << o.name << " to the history "
                     << (no_directory ? o.value.substr(1) : found.string()));
      GivenHistory given;
      given.table = read_history_file(o.value.substr(1), origin);
      given.origin = origin;
      const std::size_t k = static_cast<std::size_t>(h);
      keys.values[k] = static_cast<float>(given.table->v[0]);
      keys.found[k] = true;
      overridden[k] = origin;
      histories[k] = std::move(given);
      continue;
    }
    if (h >= 0) histories[static_cast<std::size_t>(h)].reset();
    const int w = main_key_index(o.name);
    if (w >= 0 && !main_key_table[static_cast<std::size_t>(w)].words.empty()) {
      const galaxy::MainKey& key = main_key_table[static_cast<std::size_t>(w)];
      const float v = key_value(key, o.value, "override " + shown);
      say(FreeLine() << "Forcing " << key.name << " to " << key_value_text(key, v));
      const std::size_t k = set_par(keys, file_name, o.name, v, "on the command line", shown);
      overridden[k] = "override " + shown;
      continue;
    }
    const float v = text::single_real(o.value, "override " + shown);
    say(FreeLine() << "Forcing " << without_trailing_blanks(o.name) << " "
                   << "to " << v);
    const std::size_t k = set_par(keys, file_name, o.name, v, "on the command line", shown);
    overridden[k] = "override " + shown;
  }
}

// The analytic episode's values, refused where the episode cannot mean anything: not finite, a
// negative fraction or decay time, an end before its start or no length, an exponential one
// without decay time, a rate beyond a 32-bit real.
void check_episode(const ModelDefinition& m) {
  const galaxy::ModelParams& p = m.par;
  const std::array<float, 4> values = {p.t_an_beg, p.t_an_end, p.f_an, p.tau_an};
  const auto refuse_analy = [&m](std::size_t k, const std::string& why) {
    fail(m.analy_origin[k] + ": " + why);
  };
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!std::isfinite(values[k])) refuse_analy(k, "not a finite number");
  }
  const std::int32_t kind = p.i_sfr_t < 0 ? -p.i_sfr_t : p.i_sfr_t;
  const std::string episode = std::string(kind == 1 ? "the constant" : "the exponential") +
                              " episode (i_sfr_t = " + std::to_string(p.i_sfr_t) + ")";
  if (p.f_an < 0) refuse_analy(2, "the fraction of m_inf formed in the episode must be 0 or more");
  if (p.tau_an < 0) refuse_analy(3, "the decay time of the episode must not be negative");
  if (p.t_an_end < p.t_an_beg) {
    refuse_analy(
        1, "the episode must not end before it begins (t_an_beg = " + short_real(p.t_an_beg) + ")");
  }
  if (p.t_an_end == p.t_an_beg) {
    refuse_analy(1, episode + " needs a length that is not zero, but it ends where it begins");
  }
  if (kind == 2 && p.tau_an == 0) {
    refuse_analy(3, episode + " needs a decay time that is not zero");
  }
  // The rate of the episode as the star formation law will compute it.
  const double length = static_cast<double>(p.t_an_end) - p.t_an_beg;
  const float rate = kind == 1
                         ? static_cast<float>(static_cast<double>(p.f_an) * p.m_inf / length)
                         : static_cast<float>((static_cast<double>(p.f_an) * p.m_inf / p.tau_an) /
                                              (1.0 - std::exp(-length / p.tau_an)));
  if (!std::isfinite(rate)) {
    refuse_analy(2,
                 "the rate of " + episode + ", " + short_real(rate) + ", is beyond a 32-bit real");
  }
}

// The infall's time capped at the wind and its normalisation A_inf, refused where the infall
// lasts no time, its normalisation is no finite positive number or, growing with time, it leaves
// the 32-bit range before the wind or the end of the run.
void derive_infall(ModelDefinition& m, const KeyTable& keys) {
  galaxy::ModelParams& p = m.par;
  const auto refuse = [&m](std::size_t k, const std::string& why) {
    fail(m.origin[k] + ": " + why);
  };
  p.t_inf = std::min(p.t_inf, p.t_win);
  if (p.t_inf <= 0) {
    if (p.t_win < keys.values[key_of("t_inf")]) {
      refuse(key_of("t_win"), "the infall, cut off at the wind (t_inf = " +
                                  short_real(keys.values[key_of("t_inf")]) +
                                  " is capped at t_win), must last a positive time");
    }
    refuse(key_of("t_inf"), "the infall must last a positive time");
  }

  // The infall delivers m_inf between 0 and t_inf (32-bit arithmetic).
  p.A_inf = p.m_inf / p.tau_inf / (1.0f - std::exp(-p.t_inf / p.tau_inf));
  if (!(std::isfinite(p.A_inf) && p.A_inf > 0)) {
    // Blamed on an override of the three when there is one: the file's values ran before it.
    std::size_t blamed = key_of("tau_inf");
    for (const std::size_t k : {key_of("t_inf"), key_of("tau_inf"), key_of("m_inf")}) {
      if (m.origin[k].starts_with("override ")) {
        blamed = k;
        break;
      }
    }
    refuse(blamed, "the infall rate A_inf = m_inf / tau_inf / (1 - exp(-t_inf / tau_inf)) = " +
                       short_real(p.A_inf) + " is not a finite positive 32-bit number");
  }
  // An infall that grows with time grows until the wind or the end of the run: its rate and the
  // mass it has brought must stay 32-bit numbers until then.
  const float t_end = std::min(p.t_win, p.t_fin);
  if (p.tau_inf < 0 && t_end > 0) {
    const double growth = std::exp(-static_cast<double>(t_end) / p.tau_inf);
    const float rate = static_cast<float>(p.A_inf * growth);
    const float brought =
        static_cast<float>(static_cast<double>(p.A_inf) * p.tau_inf * (1.0 - growth));
    if (!std::isfinite(rate) || !std::isfinite(brought)) {
      refuse(key_of("tau_inf"),
             "an infall that grows with time (tau_inf < 0) passes the range of 32-bit "
             "numbers before t = " +
                 short_real(t_end) + " Gyr, the wind or the end of the run");
    }
  }
}

// The type Ia line's values, checked: the events per mass formed, the shortest delay and the
// parameters of the delay-time distribution's shape.
void define_snia(ModelDefinition& m, const ElementsSection& el, const std::string& file_name) {
  // Values given in code (ModelBuilder::snia) were read from no line.
  const std::string where =
      file_name + (el.snia_line > 0 ? " line " + std::to_string(el.snia_line) : std::string()) +
      ": ELEMENTS section: ";
  const float per_mass = el.snia_per_mass, t_min = el.snia_t_min;
  if (!(per_mass >= 0) || !std::isfinite(per_mass)) {
    fail(where + "the type Ia events per solar mass formed, " + short_real(per_mass) +
         ", must be a number of 0 or more");
  }
  if (!(t_min > 0) || !(t_min < m.snia.t_hubble)) {
    fail(where + "the shortest delay of a type Ia supernova, " + short_real(t_min) +
         " Gyr, must lie above 0 and below the Hubble time, " + short_real(m.snia.t_hubble) +
         " Gyr");
  }
  m.snia.shape = el.snia_shape;
  m.snia.per_mass = per_mass;
  m.snia.t_min = t_min;
  m.snia.params = el.snia_params;
  if (galaxy::snia_shape_table[el.snia_shape].points && m.snia_table_origin.empty()) {
    try {
      galaxy::check_snia_table(el.snia_table_t, el.snia_table_dtd, t_min, m.snia.t_hubble);
    } catch (const Error& e) {
      fail(where + el.snia_file + ": " + e.what());
    }
    m.snia.table_t = el.snia_table_t;
    m.snia.table_dtd = el.snia_table_dtd;
  }
  const auto& params = m.snia.form().params;
  for (std::size_t k = 0; k < params.size(); ++k) {
    if (params[k].allowed(el.snia_params[k])) continue;
    std::string why(params[k].refusal);
    why.replace(why.find("{}"), 2, short_real(el.snia_params[k]));
    fail(where + why);
  }
}

// Whether the key must be given in the mode: the required keys but those of the infall law
// where the gas is given, and the history a mode takes its gas from.
bool required_in_mode(std::size_t k, std::int32_t mode) {
  if (mode != galaxy::mode_infall &&
      (k == key_of("tau_inf") || k == key_of("m_inf") || k == key_of("t_inf"))) {
    return false;
  }
  if (k == key_of("sfr")) return mode == galaxy::mode_sfr;
  if (k == key_of("m_gas")) return mode == galaxy::mode_gas;
  return galaxy::main_key_table[k].required;
}

// What a mode that gives the gas refuses: the keys of the infall it replaces (named with what
// replaces them), the history of the other mode, and the laws it cannot follow: a wind that blows
// the gas given out, the accretion-scaled law (whose accreted mass would follow from the gas
// itself), an analytic episode (a fraction of m_inf, which the mode has not) and, with sfr, a
// Schmidt law that cannot be inverted.
void check_mode(const ModelDefinition& m, const std::array<bool, main_key_count>& given,
                const std::array<std::optional<GivenHistory>, main_key_count>& histories) {
  const galaxy::ModelParams& p = m.par;
  // A key given as a history is named by it ("infall = @in.dat", "m.tvl: infall = <function>").
  const auto refuse = [&](std::size_t k, const std::string& why) {
    fail((histories[k] ? histories[k]->origin : m.origin[k]) + ": " + why);
  };
  const std::string mode = "mode " + std::string(galaxy::mode_words[p.mode]);
  const std::size_t sfr = key_of("sfr"), gas = key_of("m_gas");
  if (p.mode != galaxy::mode_sfr && given[sfr]) {
    refuse(sfr, "the star formation rate is given in mode sfr only; in " + mode +
                    " the star formation law gives it (set mode sfr to give it)");
  }
  if (p.mode != galaxy::mode_gas && given[gas]) {
    refuse(gas, "the gas mass is given in mode gas only; in " + mode +
                    " it follows from the gas equation (set mode gas to give it)");
  }
  if (p.mode == galaxy::mode_infall) return;
  const std::string what =
      p.mode == galaxy::mode_sfr ? "the star formation rate sfr given" : "the gas mass m_gas given";
  for (const std::size_t k :
       {key_of("tau_inf"), key_of("m_inf"), key_of("t_inf"), key_of("infall")}) {
    if (!given[k]) continue;
    refuse(k, "in " + mode + " the infall is what the gas equation needs for " + what +
                  ", which replaces the infall law and history: leave " +
                  std::string(galaxy::main_key_table[k].name) + " out");
  }
  if (given[key_of("m_gas0")]) {
    refuse(key_of("m_gas0"),
           "in " + mode + " the gas at t = 0 follows from " + what + " at t = 0: leave m_gas0 out");
  }
  if (p.t_win < p.t_fin) {
    refuse(key_of("t_win"), "in " + mode + " " + what +
                                " holds for the whole run, and a galactic wind that blows the "
                                "gas out would break it: set t_win to t_fin or later (no wind)");
  }
  if (p.i_sfr_m == 2 || p.i_sfr_m == -2) {
    refuse(key_of("i_sfr_m"), "in " + mode +
                                  " the accreted mass that scales the law would follow from the "
                                  "gas itself: take i_sfr_m 1 (or 0 with mode gas)");
  }
  if (p.i_sfr_t != 0) {
    refuse(key_of("i_sfr_t"), "in " + mode +
                                  " an analytic episode, a fraction f_an of m_inf, has no mass "
                                  "unit to form: take i_sfr_t 0");
  }
  if (p.mode != galaxy::mode_sfr) return;
  if (p.i_sfr_m == 0) {
    refuse(key_of("i_sfr_m"),
           "in mode sfr the gas mass follows from inverting the Schmidt law, which i_sfr_m 0 "
           "switches off: take i_sfr_m 1");
  }
  if (!(p.k_sch > 0)) {
    refuse(key_of("k_sch"),
           "in mode sfr the gas mass (sfr / nu_sch)^(1/k_sch) needs an exponent above 0");
  }
  if (!histories[key_of("nu_sch")] && !(p.nu_sch > 0)) {
    refuse(key_of("nu_sch"),
           "in mode sfr the gas mass (sfr / nu_sch)^(1/k_sch) needs an efficiency above 0");
  }
}

// The stop for the MAIN keys that neither the model nor an override gives, listed in table order.
void stop_for_missing_keys(const KeyTable& keys, const std::string& file_name) {
  if (std::find(keys.found.begin(), keys.found.end(), false) == keys.found.end()) return;
  std::vector<std::string> lines = {
      (FreeLine() << "FATAL ERROR - missing parameter(s) in file " << file_name << ":").str()};
  std::string missing;
  for (std::size_t k = 0; k < main_key_count; ++k) {
    if (!keys.found[k]) {
      const std::string_view name = galaxy::main_key_table[k].name;
      lines.push_back((FreeLine() << padded(name, 10)).str());
      missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
  }
  text::console_stop(lines,
                     "FATAL ERROR - missing parameter(s) in file " + file_name + ": " + missing);
}

// The values of the ANALY section, for a model whose analytic episode is on: a missing section
// is the stop "Key ANALY not found", a failed reading its own failure.
void take_episode(ModelDefinition& m, const AnalySection& analy, const std::string& file_name) {
  galaxy::ModelParams& p = m.par;
  constexpr std::array<const char*, 4> analy_names = {"t_an_beg", "t_an_end", "f_an", "tau_an"};
  if (!analy.found) {
    text::console_stop(
        {(FreeLine() << "Key ANALY not found in file " << padded(file_name, 84)).str()},
        "Key ANALY not found in file " + file_name);
  }
  if (analy.error) throw *analy.error;
  p.t_an_beg = analy.values[0];
  p.t_an_end = analy.values[1];
  p.f_an = analy.values[2];
  p.tau_an = analy.values[3];
  for (std::size_t k = 0; k < analy_names.size(); ++k) {
    m.analy_origin[k] = origin_of(analy.file_name.empty() ? file_name : analy.file_name,
                                  analy_names[k], analy.values[k], analy.lines[k]);
  }
}

// Values the model cannot mean anything with are refused before anything is run, each with
// where it came from and what is allowed: first any value that is not finite, then the checks
// of the keys given, in table order; a key given as a history has its history checked instead,
// which must cover the whole run. A constant infall rate becomes the history of one value.
void check_values(const ModelDefinition& m, const KeyTable& keys,
                  const std::array<bool, main_key_count>& given,
                  std::array<std::optional<GivenHistory>, main_key_count>& histories) {
  const galaxy::ModelParams& p = m.par;
  const auto refuse = [&m](std::size_t k, const std::string& why) {
    fail(m.origin[k] + ": " + why);
  };
  // A key given as a history has its history checked instead.
  std::array<bool, main_key_count> as_history{};
  for (std::size_t k = 0; k < main_key_count; ++k) as_history[k] = histories[k].has_value();
  for (std::size_t k = 0; k < main_key_count; ++k) {
    if (given[k] && !as_history[k] && !std::isfinite(keys.values[k])) {
      refuse(k, "not a finite number");
    }
  }
  for (std::size_t k = 0; k < main_key_count; ++k) {
    const galaxy::MainKey& key = galaxy::main_key_table[k];
    if (!given[k] || as_history[k] || key.check == nullptr) continue;
    const std::string_view why = key.check(p, keys.values[k]);
    if (!why.empty()) refuse(k, std::string(why));
  }
  // A constant infall rate, star formation rate or gas mass given is the history of one value.
  for (const std::size_t k : {key_of("infall"), key_of("sfr"), key_of("m_gas")}) {
    if (!given[k] || as_history[k]) continue;
    auto constant = std::make_shared<galaxy::TimeSeries>();
    constant->t = {0.0};
    constant->v = {static_cast<double>(galaxy::stored_value(p, galaxy::main_key_table[k]))};
    constant->complete();
    histories[k] = GivenHistory{std::move(constant), {}, m.origin[k]};
  }
  // A history table must cover the whole run, from 0 to t_fin.
  for (std::size_t h = 0; h < main_key_count; ++h) {
    if (!histories[h] || !histories[h]->table) continue;
    const galaxy::TimeSeries& series = *histories[h]->table;
    if (series.t.size() == 1) continue;
    if (series.t.front() > 0 || series.t.back() < p.t_fin) {
      fail(histories[h]->origin + ": the history covers " +
           short_real(static_cast<float>(series.t.front())) + " to " +
           short_real(static_cast<float>(series.t.back())) +
           " Gyr; it must cover the whole run, from 0 to t_fin = " + short_real(p.t_fin) + " Gyr");
    }
  }
}

}  // namespace

ModelDefinition define_model(ModelSource source, std::vector<Override> overrides,
                             numeric::LineSink* echo) {
  const auto say = [echo](const FreeLine& line) {
    if (echo != nullptr) echo->line(line.str());
  };
  const std::string& file_name = source.file_name;
  KeyTable keys{source.values, source.found, source.lines, source.history_files};
  ModelDefinition m;

  // The yield sets: the YIELDS section's, unless an override names others.
  const YieldsSection& sets = source.yields;
  if (!sets.yields.empty()) {
    m.yields = sets.yields;
    m.yields_origin = choice_origin(file_name, "yields", sets.yields, sets.yields_line);
    if (sets.yields_line > 0) m.yields_dir = history_path(file_name, "");
  }
  if (!sets.snia_yields.empty()) {
    m.snia_yields = sets.snia_yields;
    m.snia_yields_origin =
        choice_origin(file_name, "snia_yields", sets.snia_yields, sets.snia_yields_line);
    if (sets.snia_yields_line > 0) m.snia_yields_dir = history_path(file_name, "");
  }
  // Overrides from the command line win over the file, a later one over an earlier one. Each
  // value is one number and nothing else, but a yield set's, which is text.
  std::array<std::string, main_key_count> overridden;
  auto histories = source.histories;
  apply_overrides(overrides, file_name, echo, keys, m, histories, overridden);
  galaxy::ModelParams& p = m.par;
  const std::array<bool, main_key_count> given = keys.found;
  const std::size_t mode_key = key_of("mode");
  const std::int32_t mode =
      given[mode_key] ? static_cast<std::int32_t>(keys.values[mode_key]) : galaxy::mode_infall;
  for (std::size_t k = 0; k < main_key_count; ++k) {
    const galaxy::MainKey& key = galaxy::main_key_table[k];
    if (!keys.found[k] && !required_in_mode(k, mode)) {
      keys.found[k] = true;
      keys.values[k] = key.fallback;
    }
    if (keys.found[k]) galaxy::store(p, key, keys.values[k]);
  }
  // A yield set is for new science, and its stars must return the mass they hold: with one the
  // deaths are weighted exactly unless the model asks for the classic weighting itself.
  if (!m.yields.empty() && !given[key_of("i_death")]) p.i_death = 1;

  // Composition of the infall.
  if (!given[z_inf_key]) {
    say(FreeLine() << "Z_inf not in .tvl file, use primordial abundances for infall");
    p.X_inf = 0.77f;
    p.Y_inf = 0.23f;
  } else {
    say(FreeLine() << "Z_inf in .tvl file sets abundances for infall");
    // 32-bit arithmetic, in this order.
    p.Y_inf = 0.23f + 2.5f * (p.Z_inf - 1.0e-7f);
    p.X_inf = 1.0f - p.Y_inf - p.Z_inf;
  }

  stop_for_missing_keys(keys, file_name);

  for (std::size_t k = 0; k < main_key_count; ++k) {
    m.origin[k] = !overridden[k].empty() ? overridden[k]
                                         : origin_of(file_name, galaxy::main_key_table[k].name,
                                                     keys.values[k], keys.lines[k]);
  }
  check_mode(m, given, histories);
  if (p.i_sfr_t != 0) take_episode(m, source.analy, file_name);

  check_values(m, keys, given, histories);
  m.histories = std::move(histories);

  if (p.i_sfr_t != 0) check_episode(m);

  if (p.mode == galaxy::mode_infall) derive_infall(m, keys);

  stars::ImfSetUp imf = stars::set_up_imf(source.imf, echo);
  m.imf = std::move(imf.table);
  m.imf_norm = imf.imf_norm;
  if (!(p.m_up > 0 && p.m_up <= m.imf.m_imf_max)) {
    fail(m.origin[key_of("m_up")] + ": " +
         "the lowest mass of supernova progenitors must lie above 0 and at most at the "
         "top of the IMF, " +
         short_real(m.imf.m_imf_max) + " Msun");
  }
  // The elements to follow, after everything the gas model needs.
  const ElementsSection& el = source.elements;
  if (el.error) throw *el.error;
  if (el.found) {
    m.elements = el.symbols;
    if (el.has_snia) define_snia(m, el, file_name);
  }
  if (!m.snia_table_origin.empty()) {
    if (m.elements.empty()) {
      fail(m.snia_table_origin +
           ": a delay-time distribution is of the type Ia supernovae of the elements followed, "
           "and the model follows none (no ELEMENTS section)");
    }
    try {
      galaxy::check_snia_table(m.snia.table_t, m.snia.table_dtd, m.snia.t_min, m.snia.t_hubble);
    } catch (const Error& e) {
      fail(m.snia_table_origin + ": " + e.what());
    }
  }
  if (source.yields.error) throw *source.yields.error;
  m.source = std::move(source);
  m.overrides = std::move(overrides);
  return m;
}

}  // namespace tavolin::engine
