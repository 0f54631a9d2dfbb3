#include "stars/data_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "run/program.hpp"
#include "run/text_forms.hpp"

#ifndef TAVOLIN_DATA_DIR
#define TAVOLIN_DATA_DIR "/usr/local/share/tavolin"
#endif
#ifndef TAVOLIN_DATA_DIR_FROM_BIN
#define TAVOLIN_DATA_DIR_FROM_BIN "../share/tavolin"
#endif

namespace tavolin::stars {

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string executable_directory() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  return run::directory_part(std::string(buf.data(), static_cast<std::size_t>(n)));
}

}  // namespace

std::string locate_data_file(std::string_view name) {
  std::vector<std::string> tried;
  const auto try_place = [&](const std::string& dir) {
    std::string path = dir + std::string(name);
    for (const auto& t : tried) {
      if (t == path) return false;
    }
    tried.push_back(path);
    return exists(path);
  };
  if (try_place(run::run_values().prog_dir)) return tried.back();
  const std::string exe_dir = executable_directory();
  if (!exe_dir.empty() && try_place(exe_dir)) return tried.back();
  // The data directory of the installation the executable belongs to, wherever its prefix is.
  if (!exe_dir.empty() && try_place(exe_dir + TAVOLIN_DATA_DIR_FROM_BIN "/")) return tried.back();
  std::string data_dir = TAVOLIN_DATA_DIR;
  if (!data_dir.empty() && data_dir.back() != '/') data_dir.push_back('/');
  if (try_place(data_dir)) return tried.back();
  std::string places;
  for (const auto& t : tried) places += (places.empty() ? "" : ", ") + t;
  run::fail("cannot find the stellar data file " + std::string(name) + "; looked for " + places);
}

}  // namespace tavolin::stars
