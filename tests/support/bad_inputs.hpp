// The table of bad inputs: model files, stellar tables, overrides and results paths that a
// person gets wrong, each with what the program must answer. Shared by the tests of the program
// (which run it) and of the library (which must raise the same errors with the same text).
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/helpers.hpp"

namespace tavolin::test {

// A file of the case that is not written at all.
extern const std::string absent;

enum class ResultsPath { fresh, directory, under_missing_directory, full_device, the_model_file };

// One case: the files of the run (the fixture's unless the case says otherwise), its arguments,
// and what it must answer.
struct BadInput {
  std::string name;
  std::string model;       // m.tvl
  std::string model_link;  // when not empty, m.tvl is a symbolic link to this path instead
  std::string lifetime_table;
  std::string ejecta_table;
  std::vector<std::pair<std::string, std::string>> more_files;  // (name, text): history files
  std::vector<std::string> arguments = {"m"};
  ResultsPath results_path = ResultsPath::fresh;
  std::string out_lines;               // lines that standard output must hold, in a row ("": none)
  std::vector<std::string> err_lines;  // the lines of standard error, the last "tavolin: ..."
  bool err_prefix = false;  // the last line is only the start: it goes on to name places here

  BadInput& model_file(std::string text) { return model = std::move(text), *this; }
  BadInput& model_is(std::string path) { return model_link = std::move(path), *this; }
  BadInput& lifetimes(std::string text) { return lifetime_table = std::move(text), *this; }
  BadInput& ejecta(std::string text) { return ejecta_table = std::move(text), *this; }
  BadInput& file(std::string name, std::string text) {
    return more_files.emplace_back(std::move(name), std::move(text)), *this;
  }
  BadInput& args(std::vector<std::string> a) { return arguments = std::move(a), *this; }
  BadInput& results(ResultsPath p) { return results_path = p, *this; }
  BadInput& out(std::string lines) { return out_lines = std::move(lines), *this; }
  // The next line of standard error.
  BadInput& err(std::string line) { return err_lines.push_back(std::move(line)), *this; }
  BadInput& err_is_prefix() { return err_prefix = true, *this; }
};

// Test names in failure reports, in place of the bytes of the case.
void PrintTo(const BadInput& c, std::ostream* os);

// Every case.
std::vector<BadInput> bad_input_cases();

// The case's good fixture, for the run that completes.
BadInput good_case();

// Writes the files of the case into dir (model, tables, the results path's obstacle).
void write_case_files(const TempDir& dir, const BadInput& c);

}  // namespace tavolin::test
