#include "fuzz_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "numeric/stops.hpp"
#include "run/driver.hpp"
#include "run/program.hpp"

namespace tavolin::fuzz {

namespace {

// The directory, made on first use and removed with its contents when the process exits.
struct Scratch {
  std::string path;
  Scratch() {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "tavolin-fuzz-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = std::string(buf.data()) + "/";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& scratch_dir() {
  static const Scratch scratch;
  return scratch.path;
}

void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::perror(path.c_str());
    std::abort();
  }
}

std::string small_lifetime_table() {
  return "Test lifetimes [yr]\n"
         "2 4\n"
         "0.001 0.02\n"
         "1.0  1.0e10 1.2e10\n"
         "2.0  1.0e9  1.1e9\n"
         "10.0 2.0e7  2.5e7\n"
         "100.0 3.0e6 3.5e6\n";
}

std::string small_ejecta_table() {
  std::string s = "Test ejecta\nm H He Z\n";
  for (int i = 0; i < 25; ++i) {
    char row[128];
    std::snprintf(row, sizeof row, "%6.2f %8.5f %8.5f %8.5f\n", 1.0 + 4.0 * i, 0.3 + 0.001 * i,
                  0.15 + 0.002 * i, 0.01 + 0.001 * i);
    s += row;
  }
  return s;
}

void run_input(const std::string& model_name, const std::function<void()>& fn) {
  run::reset_program_state();
  run::RunValues& rv = run::run_values();
  rv = run::RunValues{};
  rv.model_name = model_name;
  rv.prog_dir = scratch_dir();
  try {
    fn();
  } catch (const numeric::Stop&) {
    // The run ended with its message: the expected answer to bad input.
  }
  run::reset_program_state();
}

}  // namespace tavolin::fuzz
