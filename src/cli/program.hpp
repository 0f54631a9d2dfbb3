// The program tavolin: takes the model name and the parameter overrides from the command line,
// finds the stellar data (beside the program as invoked first), runs the model with the
// console on standard output and the results in <model_name>.sf, and reports the elapsed
// wall-clock time. Every error of the library ends here, as its lines and an exit status.
#pragma once

#include <string>
#include <vector>

namespace tavolin::cli {

// The command line of a run.
struct CommandLine {
  std::string model_name;              // argument 1, trailing blanks removed
  std::vector<std::string> overrides;  // arguments 2 onward, "name=value", in order
  std::string prog_dir;                // argument 0 up to and including its last "/" or "\"
};

// The directory part of a program path: up to and including the last "/" or "\", or "" when
// the path has neither.
std::string directory_part(const std::string& path);

// Threads for a run: TAVOLIN_THREADS, else OMP_NUM_THREADS (its first entry), else the CPUs of
// the process's affinity mask. A value that is not a whole number from 1 to 4096 is an Error.
int configured_threads();

// The whole program. Returns the exit status: 0 normal end, 1 any failure, 2 the usage text.
int main_program(int argc, const char* const* argv);

}  // namespace tavolin::cli
