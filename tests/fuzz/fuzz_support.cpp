/*
 * Runs fuzz callbacks and sorts their outcomes: a normal return or a well-formed tavolin::Error
 * lets the fuzzer go on, while any other exception or a failed check prints to stderr and aborts.
 * Both runners pass a caught Error through the same check of its texts and status. The scratch
 * path lives in one function-local static, so all inputs of a process share the directory and
 * overwrite each other's files.
 */
#include "fuzz_support.hpp"

#include <unistd.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "numeric/error.hpp"

namespace tavolin::fuzz {

namespace {

// The directory, made on first use and removed with its contents when the process exits.
struct Scratch {
  std::string path;
  Scratch() {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "tavolin-fuzz-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable buffer ending in NUL.
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = std::string(buf.data()) + "/";
  }
  ~Scratch() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Empty, or whole lines each ending in its line end.
bool whole_lines(const std::string& text) {
  return text.empty() || text.back() == '\n';
}

// What the program would write for the error: something, in whole lines, with status 1.
void check_error(const Error& e) {
  FUZZ_CHECK(whole_lines(e.console()));
  FUZZ_CHECK(whole_lines(e.error_stream()));
  FUZZ_CHECK(!e.console().empty() || !e.error_stream().empty());
  FUZZ_CHECK(e.status() == 1);
}

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  // abort skips static destructors, so the scratch directory and its last input stay on disk.
  std::abort();
}

}  // namespace

const std::string& scratch_dir() {
  static const Scratch scratch;
  return scratch.path;
}

void write_bytes(const std::string& path, std::string_view bytes) {
  // Truncation keeps a shorter input from ending in the tail of the previous one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::perror(path.c_str());
    std::abort();
  }
}

bool run_input(const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const Error& e) {
    check_error(e);
    return false;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception other than tavolin::Error: %s\n", e.what());
    finding("an exception other than tavolin::Error");
  } catch (...) {
    finding("an exception of no standard type");
  }
}

// Only an Error is caught here; other exceptions pass to the caller, and a normal return of fn is
// a finding.
void expect_stop(const std::function<void()>& fn, std::string_view message) {
  try {
    fn();
  } catch (const Error& e) {
    check_error(e);
    FUZZ_CHECK(e.what() == message);
    FUZZ_CHECK(e.console() == " nrerror: " + std::string(message) + "\n");
    return;
  }
  finding("no error stop where one is due");
}

void DiscardLines::line(std::string_view text) {
  if (!input_has_line_ends_) FUZZ_CHECK(text.find('\n') == std::string_view::npos);
}

bool same_float(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // Comparing bytes tells 0.0f from -0.0f, which == would call equal.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace tavolin::fuzz
