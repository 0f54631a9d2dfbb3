// The yield sets of the stellar data: found and loaded with the tables, listed, and resolved from
// the name or folder a run chooses.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "api/access.hpp"
#include "numeric/stops.hpp"
#include "text/error_line.hpp"
#include "text/free_format.hpp"

namespace tavolin {

namespace {

// Fills the tables' lists of yield sets from the folders found, then serves them in two ways:
// resolved to one set for a run, or listed for display. load_yield_sets gathers the classic source
// lines and sends each folder through load_all, which stores either the loaded set or the error
// that stopped it. stellar_yields_for and snia_yields_for both go through resolve, which tries the
// stored names first and then a folder on disk. StellarData::yield_sets lists the same entries,
// broken ones included, so the tables have to be filled before any of these calls.
bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Anything that exists and is not a directory counts, and stat follows symbolic links, so a link
// to a table passes too.
bool is_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Strips blanks and tabs only, at both ends: " \ta b " gives "a b", and a string of nothing else
// gives an empty one.
std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return std::string();
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The classic set's sources: the two title lines of r.dat, and the comment lines of an element
// table but the one that names its columns. A file that cannot be read gives none.
void add_title_lines(std::vector<std::string>& out, const std::string& path, bool comments) {
  // The sources are only shown to the user, so a read error ends the collecting quietly; lines
  // pushed before it stay in `out`.
  try {
    text::TextFile file(path);
    std::string line;
    for (int k = 0; file.next_line(line);) {
      if (!comments) {
        out.push_back(trimmed(line));
        if (++k == 2) return;
        continue;
      }
      const std::string t = trimmed(line);
      if (t.empty() || t[0] != '#') continue;
      const std::string c = trimmed(std::string_view(t).substr(1));
      // rfind from position 0 is a prefix test: "# columns: Z M" is dropped, while "# from the
      // columns: x" is kept as "from the columns: x".
      if (!c.empty() && c.rfind("columns:", 0) != 0) out.push_back(c);
    }
  } catch (const Error&) {
  }
}

// The pointer leads into the vector itself, so it holds only while the vector is unchanged. The
// first of two equal names wins.
template <class Set>
const FoundYieldSet<Set>* found(const std::vector<FoundYieldSet<Set>>& sets,
                                const std::string& name) {
  for (const auto& s : sets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// "the sets are classic, A, B (stars) and C, D (type Ia), or give a folder"
std::string known_sets(const Access::Tables& t) {
  std::string s = "the sets are classic";
  for (const auto& f : t.stellar_sets) {
    // load_all also stores a folder named classic, as a broken entry; the text already begins with
    // that word.
    if (f.name != "classic") s += ", " + f.name;
  }
  s += " (stars)";
  for (std::size_t k = 0; k < t.snia_sets.size(); ++k) {
    s += (k == 0 ? " and " : ", ") + t.snia_sets[k].name;
  }
  if (!t.snia_sets.empty()) s += " (type Ia)";
  return s + ", or give a folder";
}

[[noreturn]] void refuse(const std::string& origin, const std::string& why) {
  numeric::fail(origin + ": " + why);
}

// The set a run chooses, of one kind: `file` is its table's name, `Load` its loader.
template <class Set, class Other, class Load>
std::shared_ptr<const Set> resolve(const Access::Tables& t,
                                   const std::vector<FoundYieldSet<Set>>& sets,
                                   const std::vector<FoundYieldSet<Other>>& others,
                                   const char* file, const char* other_kind,
                                   const std::string& choice, const std::string& dir,
                                   const std::string& origin, Load load) {
  // A null pointer is the answer for the classic tables, not a failure; failures leave through
  // refuse.
  if (choice.empty() || choice == "classic") return nullptr;
  if (const FoundYieldSet<Set>* f = found(sets, choice)) {
    // A set that failed to load stops only the run that chooses it, with the error kept since
    // loading.
    if (f->broken) refuse(origin, f->broken->what());
    return f->set;
  }
  // A relative folder is looked for in `dir` (the model file's directory, or the working
  // directory when empty).
  const std::string at = choice.front() == '/' ? choice : dir + choice;
  // A choice with a slash is always taken as a folder, a bare word only if that directory exists.
  // Stored names were tried before, so "./NAME" reaches a folder that shares a set's name. `dir`
  // is joined without a separator and must end in one: "models/" and "mine" give "models/mine".
  const bool folder = choice.find('/') != std::string::npos || is_directory(at);
  if (!folder) {
    if (found(others, choice) != nullptr) {
      refuse(origin, text::printable(choice) + " is a set of " + other_kind + " only (it has no " +
                         file + "); " + known_sets(t));
    }
    refuse(origin, "no such yield set; " + known_sets(t));
  }
  if (!is_directory(at)) {
    refuse(origin, "no such folder " + text::printable(at) + "; " + known_sets(t));
  }
  std::string path = at;
  if (path.back() != '/') path.push_back('/');
  path += file;
  if (!is_file(path)) {
    refuse(origin, "the folder " + text::printable(at) + " holds no " + file);
  }
  try {
    // A folder given by path is loaded anew at each call and is not added to the tables.
    return std::make_shared<const Set>(load(path));
  } catch (const Error& e) {
    refuse(origin, e.what());
  }
}

template <class Set, class Load>
void load_all(std::vector<FoundYieldSet<Set>>& out, const stars::YieldSetFolder& f,
              const char* file, Load load) {
  FoundYieldSet<Set> s;
  s.name = f.name;
  s.folder = f.folder;
  // Every entry leaves here with either `set` or `broken` filled; resolve and list dereference one
  // when the other is absent.
  try {
    // "classic" chooses the classic tables, never a folder of that name.
    if (f.name == "classic") {
      numeric::fail(f.folder +
                    ": a set cannot be named classic, the name of the classic tables "
                    "(r.dat and the element tables); rename the folder and its set line");
    }
    // No separator is added, so the folder's path has to end with a slash.
    s.set = std::make_shared<const Set>(load(f.folder + file));
  } catch (const Error& e) {
    s.broken = e;
  }
  out.push_back(std::move(s));
}

template <class Set>
void list(std::vector<YieldSetInfo>& out, const std::vector<FoundYieldSet<Set>>& sets,
          const char* kind) {
  for (const auto& s : sets) {
    YieldSetInfo info;
    info.name = s.name;
    info.kind = kind;
    info.folder = s.folder;
    if (s.set) {
      info.title = s.set->title;
      info.sources = s.set->sources;
    } else {
      info.fault = s.broken->what();
    }
    out.push_back(std::move(info));
  }
}

}  // namespace

void load_yield_sets(Access::Tables& tables, std::span<const std::string> dirs,
                     std::span<const std::string> classic_files) {
  add_title_lines(tables.classic_sources, tables.ejecta_file, false);
  for (const std::string& f : classic_files) {
    if (!f.empty()) add_title_lines(tables.classic_sources, f, true);
  }
  for (const stars::YieldSetFolder& f : stars::find_yield_sets(dirs)) {
    // A folder with both tables gives one entry in each list, loaded and possibly broken
    // independently of the other.
    if (f.stars) load_all(tables.stellar_sets, f, "stars.dat", stars::load_stellar_yields);
    if (f.snia) load_all(tables.snia_sets, f, "snia.dat", stars::load_snia_yield_set);
  }
}

std::shared_ptr<const stars::StellarYields> stellar_yields_for(const StellarData& data,
                                                               const std::string& choice,
                                                               const std::string& origin,
                                                               const std::string& dir) {
  const Access::Tables& t = Access::tables(data);
  return resolve(t, t.stellar_sets, t.snia_sets, "stars.dat", "type Ia supernovae", choice, dir,
                 origin, stars::load_stellar_yields);
}

std::shared_ptr<const stars::SniaYieldSet> snia_yields_for(const StellarData& data,
                                                           const std::string& choice,
                                                           const std::string& origin,
                                                           const std::string& dir) {
  const Access::Tables& t = Access::tables(data);
  // The type Ia sets come first here and the stellar ones serve only to explain a name of the
  // wrong kind.
  return resolve(t, t.snia_sets, t.stellar_sets, "snia.dat", "stars", choice, dir, origin,
                 stars::load_snia_yield_set);
}

std::vector<YieldSetInfo> StellarData::yield_sets() const {
  std::vector<YieldSetInfo> out;
  YieldSetInfo classic;
  classic.name = "classic";
  classic.kind = "stars";
  classic.title =
      "the classic tables: r.dat (H, He and metals returned, one metallicity) and the element "
      "tables (elements_massive_agb.dat; type Ia: W7 of elements_snia.dat)";
  classic.sources = tables_->classic_sources;
  out.push_back(std::move(classic));
  list(out, tables_->stellar_sets, "stars");
  list(out, tables_->snia_sets, "snia");
  return out;
}

}  // namespace tavolin
