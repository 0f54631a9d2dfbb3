// Where the stellar data files are found: the first of a list of directories that holds the
// file. The caller decides the list (the program: beside the program as invoked, beside the
// running executable, then the installed data directory).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavolin::stars {

// The path of `name` in the first directory of `dirs` that holds it as a file. A directory is
// a prefix of the path: "" is the current directory by the bare name, a directory without a
// final "/" gets one. When none has it, a failure naming every place tried (status 1).
std::string locate_data_file(std::string_view name, std::span<const std::string> dirs);

}  // namespace tavolin::stars
