// Where the stellar data files are found: beside the program as it was invoked (its directory
// from argument 0; the current directory when it was started by its bare name), then beside the
// running executable as the operating system reports it, then in the installed data directory.
#pragma once

#include <string>
#include <string_view>

namespace tavolin::stars {

// The path under which `name` exists, in the order above. When no place has it, one line
// naming every place tried, status 1.
std::string locate_data_file(std::string_view name);

}  // namespace tavolin::stars
