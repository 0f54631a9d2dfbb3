// What the fuzz targets share: a scratch directory of their own, files written from the input,
// a console that keeps nothing, the checks of a property, and one input run whose errors are
// caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "numeric/line_sink.hpp"
#include "support/fixture_tables.hpp"

// A property that must hold whatever the input: its failure is a finding.
#define FUZZ_CHECK(cond)                                                     \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

namespace tavolin::fuzz {

// A directory of this process under the system's temporary directory, with a trailing "/";
// removed when the process ends normally.
const std::string& scratch_dir();

void write_bytes(const std::string& path, std::string_view bytes);

// Runs fn. A tavolin::Error is the expected answer to bad input (its texts are checked to be
// whole lines); anything else that escapes (an exception of another kind, a sanitizer report,
// a crash) is a finding. Returns whether fn ran to its end.
bool run_input(const std::function<void()>& fn);

// Runs fn, which must raise the error stop with the message `message`.
void expect_stop(const std::function<void()>& fn, std::string_view message);

// Lines of a computation's console, checked to be single lines and then dropped. Where the
// input itself may carry line ends into a line (an override's name is echoed as given), the
// check is off.
class DiscardLines final : public numeric::LineSink {
 public:
  explicit DiscardLines(bool input_has_line_ends = false)
      : input_has_line_ends_(input_has_line_ends) {}
  void line(std::string_view text) override;

 private:
  bool input_has_line_ends_;
};

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The same 32-bit value, bit for bit (any NaN equals any NaN).
bool same_float(float a, float b);

}  // namespace tavolin::fuzz
