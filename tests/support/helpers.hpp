// Shared test helpers: temporary directories with fixture files, runs of the real binary with
// its console output and exit status, and in-process calls of library routines that may raise
// an error.
#pragma once

#include "support/fixture_tables.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numeric/error.hpp"
#include "numeric/line_sink.hpp"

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

// The error that fn raised, or nullopt when it returned normally.
std::optional<tavolin::Error> error_of(const std::function<void()>& fn);

// Expects fn to raise an error whose text for standard output is `console` and for standard
// error is `error_stream`, exactly.
void expect_error(const std::function<void()>& fn, const std::string& console,
                  const std::string& error_stream);

// A console that keeps the lines written to it; text() gives them as the program would write
// them, each with its line end.
class Lines final : public tavolin::numeric::LineSink {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  std::string text() const;
  std::vector<std::string> lines;
};

// Writes the stellar data fixtures into dir.
void write_lifetimes(const std::string& dir, const std::string& content);
void write_ejecta(const std::string& dir, const std::string& content);

// Copies the shipped data files `names` under data/ into dir.
void write_shipped_data(const TempDir& dir,
                        std::initializer_list<const char*> names = {"lifetime.dat", "r.dat"});

// A refused data file: status 1 and one line "tavolin: ..." on stderr naming `file`, matching
// the regular expression `fault` (when not empty).
void expect_refusal(int status, const std::string& err, const std::string& file,
                    const std::string& fault);

// The shipped data file `name` under data/.
std::string shipped(const std::string& name);

}  // namespace tavolin::test
