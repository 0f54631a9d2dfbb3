// The DISC section of a model file and the files of a disc: the rings' edges, their keys as laws
// of radius and area or given ring by ring, the migration; <model>.disc/ring_NNN.sf (and .el),
// profiles and mdf.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "api/completed.hpp"
#include "numeric/stops.hpp"
#include "tavolin/tavolin.hpp"
#include "text/error_line.hpp"
#include "text/text_forms.hpp"

namespace tavolin {

namespace {

// Turns the DISC section of a model's text into a Disc with one model per ring, and writes a
// computed disc out as a directory of text files. Reading goes in two steps: read_section parses
// the lines into a Section without applying them, then read_disc_section, once the edges are
// known, evaluates each Law at each ring and hands the values to the base model as key=value
// overrides. Bad input ends in numeric::fail with the file name. Writing is separate: write_disc
// puts out the rings one by one, then the two tables that span the disc.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The shortest text of a double, as an override's value.
std::string number_text(double v) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code is not looked at. Read back as a double, the text gives the same value.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A number of the section as a double, so that a law's value is the law's own and not a 32-bit
// rounding of its parameters.
double read_double(const std::string& word, const std::string& where) {
  double v = 0;
  const char* end = word.data() + word.size();
  const auto r = std::from_chars(word.data(), end, v);
  // from_chars accepts "inf" and "nan", hence the test for a finite value. The test on the end
  // pointer refuses a word that only begins as a number, such as "1.5x".
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) {
    numeric::fail(where + ": cannot read a finite number from \"" + text::printable(word) + "\"");
  }
  return v;
}

// A key's law of the radius R (kpc) and the area A (kpc^2) of a ring.
struct Law {
  std::string key;
  std::string form;  // constant, linear, exponential, power, sigma_law
  // The parameters in the order of the line. at() indexes them without a check and relies on
  // read_section having compared their count with the form.
  std::vector<double> p;
  bool per_area = false;
  // The form is matched by name and a form that matches none would give 0; read_section lets no
  // such law through. With "linear 2 0.5" and r = 4 the value is 2 + 0.5 * 4 = 4, and with
  // per_area and an area of 10 it becomes 40.
  double at(double r, double area, double k_sch) const {
    double v = 0;
    if (form == "constant") v = p[0];
    if (form == "linear") v = p[0] + p[1] * r;
    if (form == "exponential") v = p[0] * std::exp(-r / p[1]);
    // Normalised at 8 kpc: p[0] is the value there. With p[1] = -1 a ring at 4 kpc gets twice
    // p[0].
    if (form == "power") v = p[0] * std::pow(r / 8.0, p[1]);
    if (form == "sigma_law") v = ring_nu_sch(p[0], k_sch, area);
    return per_area ? v * area : v;
  }
};

// What the section says, before it is applied to the base model. Overrides stay with their ring
// numbers as text, because a ring line may stand before the line that gives the edges. An empty
// flow means that no flow line was given.
struct Section {
  std::vector<double> edges;
  Migration migration;
  Disc::Coupling coupling = Disc::Coupling::post;
  std::optional<RadialFlow> flow;
  std::vector<Law> laws;
  std::vector<std::pair<std::size_t, std::vector<std::string>>> rings;  // ring, overrides
};

// A leading blank or tab makes a line a comment, so a keyword must start in the first column. The
// test for an empty line comes first because the others read line[0].
bool is_comment(std::string_view line) {
  return line.empty() || line[0] == '%' || line[0] == '#' || line[0] == '!' || line[0] == ' ' ||
         line[0] == '\t' || line[0] == '\r';
}

// first_line is the number of the DISC header itself; the loop counts up before it uses the
// number, so messages show the line's place in the whole file. A repeated edges, rings, migration,
// coupling or flow line replaces the earlier one, while laws and ring lines add up in the order of
// the text.
Section read_section(const Model& base, std::string_view text, std::size_t first_line) {
  Section s;
  const std::vector<ModelKey> keys = model_keys();
  std::istringstream in{std::string(text)};
  std::string line;
  std::size_t number = first_line;
  bool have_edges = false;
  while (std::getline(in, line)) {
    ++number;
    // Keeps the carriage return of a CRLF file out of the line shown in messages.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (is_comment(line)) continue;
    const std::vector<std::string> w = words_of(line);
    const std::string where = base.file_name() + " line " + std::to_string(number) + ": DISC: ";
    const std::string shown = text::printable(line);
    // Reads the words from index `from` to the end of the line. A count of 0 switches the length
    // check off, for lines of free length or those whose length was checked before.
    const auto numbers = [&](std::size_t from, std::size_t count, const char* what) {
      if (count != 0 && w.size() != from + count) {
        numeric::fail(where + shown + ": " + what);
      }
      std::vector<double> v;
      for (std::size_t k = from; k < w.size(); ++k) {
        v.push_back(read_double(w[k], where + shown));
      }
      return v;
    };
    const std::string& head = w[0];
    // Another section's header ends DISC; the first word decides, whatever follows it.
    if (head == "MAIN" || head == "IMF" || head == "ANALY" || head == "ELEMENTS" ||
        head == "YIELDS") {
      break;
    }
    if (head == "edges") {
      s.edges = numbers(1, 0, "");
      have_edges = true;
    } else if (head == "rings") {
      const std::vector<double> v =
          numbers(1, 3, "give the inner and outer radius (kpc) and the number of rings");
      const double n = v[2];
      // Checked before n is cast to int and used as the loop's bound.
      if (!(n >= 1 && n <= 100000 && n == std::floor(n))) {
        numeric::fail(where + shown + ": the number of rings must be a whole number, 1 to 100000");
      }
      s.edges.clear();
      // n rings have n + 1 edges, so k runs up to n itself. "rings 0 20 10" gives 0 + 20 * 3 / 10
      // = 6 at k = 3. Working from k, not by adding steps, keeps rounding errors from piling up.
      for (int k = 0; k <= static_cast<int>(n); ++k) {
        s.edges.push_back(v[0] + (v[1] - v[0]) * k / n);
      }
      have_edges = true;
    } else if (head == "migration") {
      // A line without a form leaves this empty, which matches no name below and ends in the
      // message that lists the forms.
      const std::string form = w.size() > 1 ? w[1] : "";
      const struct {
        const char* name;
        std::size_t count;
        const char* what;
      } forms[] = {{"identity", 0, ""},
                   {"gaussian", 3, "sigma8 alpha beta"},
                   {"diffusion", 2, "sigma8 beta"},
                   {"linear", 2, "sigma8 beta"},
                   {"sudden", 3, "sigma8 beta t_mix"}};
      bool known = false;
      for (const auto& f : forms) {
        if (form != f.name) continue;
        known = true;
        if (w.size() != 2 + f.count) {
          numeric::fail(
              where + shown + ": migration " + f.name +
              (f.count == 0 ? std::string(" takes no values") : std::string(" takes ") + f.what));
        }
        // The length was checked just above. For identity the count 0 means no check, and with no
        // words left the list comes back empty.
        const std::vector<double> v = numbers(2, f.count, "");
        if (form == "identity") s.migration = Migration::identity();
        if (form == "gaussian") s.migration = Migration::gaussian(v[0], v[1], v[2]);
        if (form == "diffusion") s.migration = Migration::diffusion(v[0], v[1]);
        if (form == "linear") s.migration = Migration::linear(v[0], v[1]);
        if (form == "sudden") s.migration = Migration::sudden(v[0], v[1], v[2]);
      }
      if (!known) {
        numeric::fail(where + shown +
                      ": the migration is identity, gaussian, diffusion, linear or sudden");
      }
    } else if (head == "coupling") {
      if (w.size() != 2 || (w[1] != "post" && w[1] != "full")) {
        numeric::fail(where + shown + ": the coupling is post or full");
      }
      s.coupling = w[1] == "full" ? Disc::Coupling::full : Disc::Coupling::post;
    } else if (head == "flow") {
      if (w.size() != 2 && w.size() != 3) {
        numeric::fail(where + shown +
                      ": flow takes the speed at the ring edges (kpc/Gyr, positive outwards) and "
                      "the surface density of the gas beyond the outer edge (optional)");
      }
      const std::vector<double> v = numbers(1, 0, "");
      // The speeds and densities reach the rings' 32-bit state: beyond its range they are
      // refused as the keys' values are, not carried as infinities.
      const double most = std::numeric_limits<float>::max();
      if (!(std::abs(v[0]) <= most) || (v.size() > 1 && !(v[1] >= 0 && v[1] <= most))) {
        numeric::fail(where + shown +
                      ": the speed must be a number within +-3.4028235e+38, the surface density "
                      "0 to 3.4028235e+38");
      }
      // Without a second number the surface density beyond the outer edge is 0.
      s.flow = RadialFlow::constant(v[0], v.size() > 1 ? v[1] : 0.0);
    } else if (head == "ring") {
      if (w.size() < 3) numeric::fail(where + shown + ": give the ring's number and key=value");
      const double k = read_double(w[1], where + shown);
      // A disc has at most 100000 rings (those of "rings"); a larger number is refused before
      // it is made an index.
      if (!(k >= 0 && k == std::floor(k) && k < 100000)) {
        numeric::fail(where + shown + ": the ring's number must be a whole number from 0 to 99999");
      }
      // Whether the disc has this ring is checked in read_disc_section, when the edges are known.
      s.rings.emplace_back(static_cast<std::size_t>(k),
                           std::vector<std::string>(w.begin() + 2, w.end()));
    } else {
      bool is_key = false;
      for (const ModelKey& k : keys) is_key = is_key || k.name == head;
      if (!is_key) {
        numeric::fail(where + shown +
                      ": a line of DISC is edges, rings, migration, coupling, flow, ring or a MAIN "
                      "key with its law");
      }
      Law law;
      law.key = head;
      law.form = w.size() > 1 ? w[1] : "";
      // The minimum keeps the start within the words when a line holds the key alone: one word
      // gives begin + 1, which is the end, and rest is empty.
      std::vector<std::string> rest(w.begin() + std::min<std::ptrdiff_t>(2, w.size()), w.end());
      // Taken off before the count is compared: "constant 0.5 area" leaves one value, as constant
      // needs.
      if (!rest.empty() && rest.back() == "area") {
        law.per_area = true;
        rest.pop_back();
      }
      // The number of parameters of the form; 0 marks an unknown or absent form and is refused
      // next.
      const std::size_t need =
          law.form == "constant" || law.form == "sigma_law"                          ? 1
          : law.form == "linear" || law.form == "exponential" || law.form == "power" ? 2
                                                                                     : 0;
      if (need == 0) {
        numeric::fail(where + shown +
                      ": the law is constant c, linear a b, exponential s h, power a p or "
                      "sigma_law nu (then area to multiply by the ring's area)");
      }
      if (law.form == "sigma_law" && head != "nu_sch") {
        numeric::fail(where + shown + ": sigma_law is a law of nu_sch");
      }
      if (rest.size() != need) {
        numeric::fail(where + shown + ": " + law.form + " takes " + std::to_string(need) +
                      (need == 1 ? " value" : " values"));
      }
      for (std::size_t k = 0; k < rest.size(); ++k) {
        law.p.push_back(read_double(rest[k], where + shown));
      }
      s.laws.push_back(std::move(law));
    }
  }
  // Asked after the loop, since the edges may stand on any line of the section.
  if (!have_edges) {
    numeric::fail(base.file_name() +
                  ": DISC: the section gives no edges (edges r0 r1 ... or "
                  "rings r_in r_out n)");
  }
  return s;
}

// `text` right-aligned in `width` columns, a blank before it at least.
std::string right(const std::string& text, std::size_t width) {
  // "sfr" in 16 columns gets 13 blanks. A text of 15 characters or more gets one blank and may run
  // past the width, so that neighbouring columns never join.
  return std::string(text.size() + 1 < width ? width - text.size() : 1, ' ') + text;
}

// The text of a file, written whole; a failure names the file.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test, so that a failure to flush the last buffered bytes is caught too.
  out.close();
  if (!out) numeric::fail("cannot write the file " + path.string());
}

}  // namespace

// Returns nullopt when the model has no DISC header. Otherwise each ring's model is the base with
// the laws' values and then the ring's own overrides.
std::optional<Disc> read_disc_section(const Model& base) {
  return with_cause([&]() -> std::optional<Disc> {
    const std::string& text = base.text();
    // The section's header: a line that is DISC and nothing else but blanks.
    std::size_t at = 0, line = 0;
    for (;;) {
      if (at >= text.size()) return std::nullopt;
      // A last line without a newline ends at the end of the text. `at` may then be one past the
      // size, which is why the loop tests with >= and the substring below is clamped.
      const std::size_t end = std::min(text.find('\n', at), text.size());
      ++line;
      const std::string_view here = std::string_view(text).substr(at, end - at);
      at = end + 1;
      const std::vector<std::string> w = words_of(here);
      if (w.size() == 1 && w[0] == "DISC" && here.starts_with("DISC")) break;
    }
    const Section s =
        read_section(base, std::string_view(text).substr(std::min(at, text.size())), line);
    const std::vector<double>& e = s.edges;
    // One slot per ring, one fewer than the edges; the test keeps the unsigned subtraction from
    // wrapping when there are no edges.
    std::vector<std::vector<std::string>> per_ring(e.size() > 1 ? e.size() - 1 : 0);
    for (const auto& [k, overrides] : s.rings) {
      if (k >= per_ring.size()) {
        numeric::fail(base.file_name() + ": DISC: ring " + std::to_string(k) +
                      " is given, but the disc has " + std::to_string(per_ring.size()) +
                      " rings (0 to " + std::to_string(per_ring.size() - 1) + ")");
      }
      for (const std::string& o : overrides) per_ring[k].push_back(o);
    }
    Disc disc;
    disc.edges = e;
    disc.migration = s.migration;
    disc.coupling = s.coupling;
    disc.flow = s.flow;
    for (std::size_t k = 0; k < per_ring.size(); ++k) {
      // Laws are evaluated at the middle radius of the ring, not averaged over it: edges 4 and 6
      // give r = 5.
      const double r = 0.5 * (e[k] + e[k + 1]), area = ring_area(e[k], e[k + 1]);
      std::vector<std::string> overrides;
      for (const Law& law : s.laws) {
        // sigma_law takes k_sch from the base model, even if a law or a ring line sets k_sch too.
        overrides.push_back(law.key + "=" + number_text(law.at(r, area, base.value("k_sch"))));
      }
      for (const std::string& o : per_ring[k]) overrides.push_back(o);
      disc.rings.push_back(base.with(overrides));
    }
    return disc;
  });
}

// Needs at least one ring, and a first ring whose history is not empty: the final time and the
// element columns are taken from it. Files are written one after another, so a failure part way
// leaves the earlier ones in place.
void write_disc(const DiscResult& d, const std::filesystem::path& dir) {
  with_cause([&] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) numeric::fail("cannot make the directory " + dir.string() + ": " + ec.message());
    const std::size_t n = d.rings.size();
    for (std::size_t k = 0; k < n; ++k) {
      char name[32];
      // Padded to three digits and longer where needed: ring_007, ring_1234.
      std::snprintf(name, sizeof name, "ring_%03zu", k);
      std::ostringstream sf;
      write_results(d.rings[k], sf);
      write_text(dir / (std::string(name) + ".sf"), sf.str());
      if (!d.rings[k].elements.empty()) {
        std::ostringstream el;
        write_elements(d.rings[k], el);
        write_text(dir / (std::string(name) + ".el"), el.str());
      }
    }
    // The profiles at the end: one line per ring.
    const std::vector<std::string>& symbols = d.rings.front().elements.symbols;
    const float t_end = d.rings.front().history.t.back();
    std::vector<std::string> columns = {"sfr",  "zeta",   "mgas",       "mstar",
                                        "mtot", "living", "living_born"};
    for (const std::string& x : symbols) columns.push_back(x + "_H");
    std::vector<std::vector<double>> values;
    // Held by column and then by ring, while the table is written ring by ring; hence v[k] below.
    for (const std::string& c : columns) values.push_back(d.profile(c, t_end));
    std::string out = "      R [kpc]     area [kpc2]";
    for (const std::string& c : columns) out += right(c, 16);
    out += "\n";
    for (std::size_t k = 0; k < n; ++k) {
      out += text::general_form(d.stars.radius(k), 15, 7);
      out += ' ';
      out += text::general_form(d.stars.area(k), 15, 7);
      for (const auto& v : values) {
        out += ' ';
        out += text::general_form(v[k], 15, 7);
      }
      out += "\n";
    }
    write_text(dir / "profiles", out);
    // The metallicity distribution of the stars alive at the end found in each ring, in [Fe/H]
    // when the rings followed iron, else in log10(Z / 0.0134).
    const bool iron = std::find(symbols.begin(), symbols.end(), "Fe") != symbols.end();
    std::vector<double> bins;
    // 41 edges make 40 bins of 0.1 dex, from -3.0 to 1.0.
    for (int b = 0; b <= 40; ++b) bins.push_back(-3.0 + 0.1 * b);
    out = iron ? "  [Fe/H] from       to" : "  log Z/Zsun from       to";
    for (std::size_t k = 0; k < n; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "ring_%03zu", k);
      out += right(name, 16);
    }
    out += "\n";
    std::vector<std::vector<double>> f(n);
    for (std::size_t k = 0; k < n; ++k) {
      try {
        f[k] = d.mdf(d.stars.edges()[k], d.stars.edges()[k + 1], bins, iron ? "Fe" : "");
      } catch (const Error&) {
        // One zero per bin keeps this ring's column as long as the others, as the table below
        // reads f[k][b] for every ring.
        f[k].assign(bins.size() - 1, 0.0);  // no living stars in the ring
      }
    }
    for (std::size_t b = 0; b + 1 < bins.size(); ++b) {
      out += text::fixed_form(bins[b], 8, 2) + text::fixed_form(bins[b + 1], 8, 2);
      for (std::size_t k = 0; k < n; ++k) {
        out += ' ';
        out += text::general_form(f[k][b], 15, 7);
      }
      out += "\n";
    }
    write_text(dir / "mdf", out);
    return 0;
  });
}

}  // namespace tavolin
