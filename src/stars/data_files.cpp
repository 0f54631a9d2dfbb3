/*
 * Joins each directory with the file name, in list order, and returns the first path that stat
 * finds and that is not a directory. When none fits, the failure lists each distinct path tried.
 */
#include "stars/data_files.hpp"

#include <sys/stat.h>

#include <vector>

#include "numeric/stops.hpp"

namespace tavolin::stars {

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

std::string locate_data_file(std::string_view name, std::span<const std::string> dirs) {
  std::vector<std::string> tried;
  for (const std::string& dir : dirs) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path.push_back('/');
    path.append(name);
    bool seen = false;
    // Paths are compared as text: "data" and "data/" both become "data/" plus the name and are
    // tried once, while "./data" counts as another place.
    for (const auto& t : tried) seen = seen || t == path;
    if (seen) continue;
    tried.push_back(path);
    if (exists(path)) return path;
  }
  std::string places;
  for (const auto& t : tried) places += (places.empty() ? "" : ", ") + t;
  if (places.empty()) places = "no directory (none was given)";
  numeric::fail("cannot find the stellar data file " + std::string(name) + "; looked for " +
                places);
}

}  // namespace tavolin::stars
