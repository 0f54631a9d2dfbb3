// The program tavolin: takes the model name and the parameter overrides from the command line,
// finds the stellar data (beside the program as invoked first), runs the model with the
// console on standard output and the results in <model_name>.sf, and reports the elapsed
// wall-clock time. Every error of the library ends here, as its lines and an exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavolin/tavolin.hpp"

namespace tavolin::cli {

// The command line of a run.
struct CommandLine {
  std::string model_name;              // argument 1, trailing blanks removed
  std::vector<std::string> overrides;  // arguments 2 onward, "name=value", in order
  // The value of the last argument times=..., which chooses the times of the records (not an
  // override of the model): a list of times in Gyr separated by commas or blanks, or @FILE.
  std::optional<std::string> times;
  std::string prog_dir;  // argument 0 up to and including its last "/" or "\"
};

// A stop of the command line itself: the lines it writes on standard output, its status (2 for
// the usage text, 1 for a broken override) and its line on standard error (none for the usage).
struct CommandLineStop {
  std::string console;
  int status;
  std::string error_stream;
};

// The command line of argv. An exact first argument "--help" or "-h" writes the help text,
// "--version" the line "tavolin <version>", each to standard output, and gives nullopt. No model
// name: the usage text (status 2); an override without "=" or with an empty name:
// " Invalid argument in command line (missing =)" (status 1, and the argument named on standard
// error); both as a CommandLineStop.
std::optional<CommandLine> take_command_line(int argc, const char* const* argv);

// The times (Gyr) of the argument times=VALUE: a list separated by commas or blanks, or @FILE, a
// file of them (from the working directory) in as many lines as it likes, with comment lines
// starting with %, # or !. An item that is not a number, or no time at all, is an Error naming
// the argument or the file's line. Their range is checked by the run.
std::vector<float> take_times(const std::string& value);

// The directory part of a program path: up to and including the last "/" or "\", or "" when
// the path has neither.
std::string directory_part(const std::string& path);

// Threads for a run: TAVOLIN_THREADS, else OMP_NUM_THREADS (its first entry), else the CPUs of
// the process's affinity mask. A value that is not a whole number from 1 to 4096 is an Error.
int configured_threads();

// The text of `tavolin --help`; its list of the MAIN keys is made from the key table.
std::string help_text();

// The list of the MAIN keys in the manual page tavolin(1), as roff, made from the key table: the
// lines between the page's two marker lines below.
std::string manual_key_list();
inline constexpr const char* manual_keys_begin =
    ".\\\" The MAIN keys, made from the key table (tools/regen-manual):";
inline constexpr const char* manual_keys_end = ".\\\" End of the MAIN keys.";

// The whole program. Returns the exit status: 0 normal end, 1 any failure, 2 the usage text.
int main_program(int argc, const char* const* argv);

}  // namespace tavolin::cli
