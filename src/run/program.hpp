// The program entry: takes the model name and the parameter overrides from the command line,
// finds the program's own directory (where the stellar data are looked up first), runs the
// evolution and reports the elapsed wall-clock time. Holds the run values read by every Part.
#pragma once

#include <string>
#include <vector>

namespace tavolin::run {

// One command-line override `name=value`: the whole text before the first "=" and the whole
// text after it.
struct Override {
  std::string name;
  std::string value;
};

// Set once at start-up, read-only afterwards.
struct RunValues {
  std::string model_name;          // argument 1, trailing blanks removed; may hold directories
  std::vector<Override> par_list;  // arguments 2 onward, in command-line order
  std::string prog_dir;            // argument 0 up to and including its last "/" or "\"; or ""
};

RunValues& run_values();

// The directory part of a program path: up to and including the last "/" or "\", or "" when
// the path has neither.
std::string directory_part(const std::string& path);

// Parses the arguments into run_values(). An exact first argument "--help" or "-h" writes the
// help text, "--version" the line "tavolin <version>", each to standard output, and ends with
// status 0. Writes the usage text and ends with status 2 when there is no model name; ends
// with status 1 after " Invalid argument in command line (missing =)" for an override without
// "=" or with an empty name.
void take_command_line(int argc, const char* const* argv);

// The whole program: command line, evolution, elapsed-time line. Returns the exit status:
// 0 normal end, 1 any failure, 2 the usage text.
int main_program(int argc, const char* const* argv);

}  // namespace tavolin::run
