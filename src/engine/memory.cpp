#include "engine/memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "engine/run.hpp"
#include "galaxy/model_state.hpp"
#include "text/text_forms.hpp"

namespace tavolin::engine {

namespace {

namespace fs = std::filesystem;

// A limit this large means "no limit" (version 1 writes the largest page count it can hold).
constexpr double unlimited = 0x1p60;

std::optional<std::string> small_file(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The number a control file holds; nullopt for "max" or anything else that is no number.
std::optional<double> number_in(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const char* start = text->c_str();
  char* end = nullptr;
  const double v = std::strtod(start, &end);
  if (end == start || !(v >= 0)) return std::nullopt;
  return v;
}

void keep_least(std::optional<double>& least, std::optional<double> v) {
  if (v && (!least || *v < *least)) least = v;
}

// The room under the limits of a control group and of every group above it, up to the root of
// the hierarchy as mounted: limit minus usage at each level that has a limit.
std::optional<double> room_up_to(const fs::path& root, const std::string& group,
                                 const char* limit_file, const char* usage_file) {
  fs::path relative = fs::path(group).relative_path().lexically_normal();
  std::error_code ec;
  // Seen from inside a container the group's path may be one of the host's, and the hierarchy
  // mounted is the container's own group: its root holds the limits then.
  if (relative == "." || !fs::is_directory(root / relative, ec)) relative.clear();
  std::optional<double> least;
  for (;;) {
    const fs::path dir = relative.empty() ? root : root / relative;
    const std::optional<double> limit = number_in(small_file(dir / limit_file));
    if (limit && *limit < unlimited) {
      const double usage = number_in(small_file(dir / usage_file)).value_or(0.0);
      keep_least(least, std::max(0.0, *limit - usage));
    }
    if (relative.empty()) break;
    relative = relative.parent_path();
  }
  return least;
}

}  // namespace

std::optional<double> mem_available(std::string_view meminfo) {
  const std::string_view key = "MemAvailable:";
  const auto p = meminfo.find(key);
  if (p == std::string_view::npos) return std::nullopt;
  const std::string rest(meminfo.substr(p + key.size(), 64));
  char* end = nullptr;
  const double kib = std::strtod(rest.c_str(), &end);
  if (end == rest.c_str() || !(kib >= 0)) return std::nullopt;
  return kib * 1024.0;
}

std::optional<double> cgroup_room(std::string_view proc_cgroup, const fs::path& mount) {
  std::optional<double> least;
  std::istringstream lines{std::string(proc_cgroup)};
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy-ID:controllers:path
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      keep_least(least, room_up_to(mount, group, "memory.max", "memory.current"));
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ',')) {
      if (name == "memory") {
        keep_least(least, room_up_to(mount / "memory", group, "memory.limit_in_bytes",
                                     "memory.usage_in_bytes"));
      }
    }
  }
  return least;
}

std::optional<double> available_memory() {
  std::optional<double> least;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    least = static_cast<double>(pages) * static_cast<double>(page_size);
  }
  if (const auto cgroup = small_file("/proc/self/cgroup")) {
    keep_least(least, cgroup_room(*cgroup, "/sys/fs/cgroup"));
  }
  if (const auto meminfo = small_file("/proc/meminfo")) keep_least(least, mem_available(*meminfo));
  return least;
}

int arrays_per_grid_time(std::size_t elements, std::size_t histories) {
  // A 64-bit value counts as two 32-bit ones.
  const int gas =
      static_cast<int>(std::size(galaxy::state_arrays) + std::size(galaxy::state_index_arrays) +
                       std::size(computed_columns)) +
      3 * static_cast<int>(histories);
  if (elements == 0) return gas;
  return gas + 5 * static_cast<int>(elements) + 2 + 2 * 2;
}

bool history_fits(std::int32_t n_t, int arrays) {
  const double bytes =
      static_cast<double>(arrays) * sizeof(float) * (static_cast<double>(n_t) + 1.0);
  const std::optional<double> room = available_memory();
  return !room || bytes <= *room;
}

GridReach grid_reach(float t_fin, float dt, float t_life_min, std::int32_t n_t) {
  GridReach reach;
  if (n_t >= 0 && n_t <= 1) return reach;  // no step is taken
  const auto gyr = [](float t) { return text::short_real(t) + " Gyr"; };
  const std::string cannot =
      "the 32-bit grid times cannot step through to t_fin by dt = " + gyr(dt) + ": ";
  // The gas integration may go down to steps of 0.01 dt; such a step must still move the time.
  // Both neighbours below a time are tried, so that a step of exactly half a unit in the last
  // place, which rounds to the even one of them, counts as lost.
  const float hmin = 0.01f * dt;
  const auto moves = [hmin](float x) {
    const float below = std::nextafter(x, 0.0f);
    const float next = below + hmin;
    const float below2 = std::nextafter(below, 0.0f);
    const float next2 = below2 + hmin;
    return next > below && next2 > below2;
  };
  if (!moves(t_fin)) {
    // The largest power of two up to which every step moves the time.
    float limit = 0;
    for (int e = -125; e < 127; ++e) {
      const float top = std::ldexp(1.0f, e);
      if (!moves(top)) break;
      limit = top;
    }
    reach.steps_through = false;
    reach.why = cannot + "beyond " + gyr(limit) +
                " the smallest step of the gas integration, 0.01 dt, is lost in rounding; t_fin "
                "can be at most " +
                gyr(limit);
    return reach;
  }
  // The grid times as the walk makes them. At 2^24 + 1 steps the step count itself is no longer
  // a 32-bit float of its own, so the walk ends by then whatever n_t is; with the steps of the
  // gas integration moving it ends far sooner (t_fin / dt stays below 2^24 / 50).
  float before = first_grid_time;
  const std::int64_t steps = n_t < 0 ? INT32_MAX : static_cast<std::int64_t>(n_t) - 1;
  for (std::int64_t i = 1; i <= steps; ++i) {
    const float t = std::fmin(static_cast<float>(i) * dt, t_fin);
    const std::string grid_time = "grid time " + std::to_string(i + 1);
    if (!(t > before)) {
      // t_fin a rounding away from a whole multiple of dt: the last step has no length.
      reach.steps_through = false;
      reach.why = cannot + grid_time + " rounds to " + gyr(t) +
                  ", the time of the grid time before it; a t_fin further from a whole "
                  "multiple of dt steps through";
      return reach;
    }
    if (!(t - t_life_min <= before)) {
      reach.steps_through = false;
      reach.why = cannot + grid_time + " (" + gyr(t) +
                  ") comes more than the shortest stellar lifetime, " + gyr(t_life_min) +
                  ", after the one before (" + gyr(before) + "); t_fin can be at most " +
                  gyr(before);
      return reach;
    }
    before = t;
  }
  return reach;
}

}  // namespace tavolin::engine
