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
