// Ending a run: the plain stop, the error stop `nrerror`, the array-size checks, and the
// arithmetic sequences of the trapezoid stages. No routine of the program returns an error
// to its caller; a condition it cannot handle ends the run through one of these stops.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

namespace tavolin::numeric {

// Exit statuses of the program.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;  // every error stop, input/output failure and bad input
inline constexpr int exit_usage = 2;    // the usage text

// A stop in flight: thrown once the stop's own lines are written, caught only by `main`
// (and by tests and tools that drive the library). Files are closed by their owners while
// the stop unwinds, so what was written before it stays written.
class Stop : public std::exception {
 public:
  explicit Stop(int status) : status_(status) {}
  int status() const { return status_; }
  const char* what() const noexcept override { return "tavolin stop"; }

 private:
  int status_;
};

// Called before anything is written to the console or the error stream, so that output held
// back for a moment (records whose values are still being computed on other threads) goes out
// first and everything appears in its order. None by default.
using OutputGate = void (*)();
void set_output_gate(OutputGate gate);
void pass_output_gate();

// Plain stop: writes nothing; the run ends with `status`.
[[noreturn]] void plain_stop(int status = exit_failure);

// Error stop: " nrerror: <message>" on standard output (complete before anything else is
// written), "program terminated by nrerror" on standard error, then the run ends with status 1.
// The message is written exactly as passed, trailing blanks included.
[[noreturn]] void nrerror(std::string_view message);

// Size checks: return the first size when all are equal; otherwise write
// " nrerror: an assert_eq failed with this tag:<tag>" and "program terminated by assert_eqN"
// and end the run with status 1.
int assert_eq2(int a, int b, std::string_view tag);
int assert_eq3(int a, int b, int c, std::string_view tag);
int assert_eq4(int a, int b, int c, int d, std::string_view tag);

// a(1..n) with a(k) close to first + (k-1)*increment, written into out[0..n-1] (out is resized
// to max(n, 0)). The order of additions is fixed: up to 16 points one after another, beyond
// that the first 8 and then blocks copied forward with a doubling step, each sum rounded to
// 32 bits. The trapezoid abscissae inherit exactly this rounding.
void arith_seq(float first, float increment, int n, std::vector<float>& out);
std::vector<float> arith_seq(float first, float increment, int n);

// The same into a caller's buffer of at least max(n, 0) floats (no allocation).
void arith_seq(float first, float increment, int n, float* out);

}  // namespace tavolin::numeric
