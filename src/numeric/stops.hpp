// Ending a computation that cannot go on: the error stop `nrerror`, the array-size checks, a
// refusal with one line of its own, and the arithmetic sequences of the trapezoid stages. Every
// stop throws tavolin::Error carrying the text the program writes for it; nothing here ends
// the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "numeric/error.hpp"

namespace tavolin::numeric {

// Exit statuses of the program.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;  // every error stop, input/output failure and bad input
inline constexpr int exit_usage = 2;    // the usage text

// Error stop: " nrerror: <message>" for standard output, "program terminated by nrerror" for
// standard error. The message is kept exactly as passed, trailing blanks included.
[[noreturn]] void nrerror(std::string_view message);

// A refused input or a failed file: "tavolin: <message>" for standard error.
[[noreturn]] void fail(std::string_view message);

// A stop whose console lines are its whole report (each line with its leading blank).
[[noreturn]] void plain_stop(const std::vector<std::string>& console_lines);

// Size checks: return the first size when all are equal; otherwise the stop
// " nrerror: an assert_eq failed with this tag:<tag>" with "program terminated by assert_eqN".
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
