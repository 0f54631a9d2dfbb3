// Shared test helpers: temporary directories with fixture files, runs of the real binary with
// its console output and exit status, and in-process runs of library routines that may stop.
#pragma once

#include "support/fixture_tables.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavolin::test {

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
std::vector<std::string> lines_of(const std::string& text);

// Result of a run of the binary.
struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with the arguments (argument 0 is `argv0`, by default the program path) in the
// working directory `cwd`.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& argv0 = "");

// The built tavolin.
std::string tavolin_exe();

// Copies the built tavolin into dir, so that it finds the fixture data files there first.
std::string install_program(const std::string& dir);

// Runs tavolin copied into dir (as dir/tavolin) with the arguments, in dir.
RunResult run_tavolin_in(const TempDir& dir, const std::vector<std::string>& args);

// The output of standard output and standard error while fn runs in this process, and the
// exit status of the stop it ended with (-1 when it returned normally).
struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};
Captured capture(const std::function<void()>& fn);

// A fresh program state (all modules), with the model name and program directory given.
void fresh_program(const std::string& model_name = "", const std::string& prog_dir = "");

// Writes the stellar data fixtures into dir.
void write_lifetimes(const std::string& dir, const std::string& content);
void write_ejecta(const std::string& dir, const std::string& content);

// The shipped data file `name` under data/.
// A refused data file: status 1 and one line "tavolin: ..." on stderr naming `file`, matching
// the regular expression `fault` (when not empty).
void expect_refusal(int status, const std::string& err, const std::string& file,
                    const std::string& fault);

std::string shipped(const std::string& name);

}  // namespace tavolin::test
