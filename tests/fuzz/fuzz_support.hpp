// What the fuzz targets share: a scratch directory of their own, files written from the input,
// well-formed stellar tables, and one input run against a fresh program whose stops are caught.
#pragma once

#include "support/fixture_tables.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavolin::fuzz {

// A directory of this process under the system's temporary directory, with a trailing "/";
// removed when the process ends normally.
const std::string& scratch_dir();

void write_bytes(const std::string& path, std::string_view bytes);

// Runs fn on a fresh program whose program directory is the scratch directory. The stops in
// which every error of the program ends (the error stops, the input/output reports) are
// expected outcomes; anything else (a sanitizer report, a crash, an exception of another
// kind) is a finding.
void run_input(const std::string& model_name, const std::function<void()>& fn);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tavolin::fuzz
