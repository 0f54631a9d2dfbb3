/*
 * Raises the numeric code's stops as thrown Error objects, checks that sizes agree, and fills
 * arithmetic sequences. A stop does not return, so the statements after a call to it are not run.
 * Both vector forms of arith_seq end in the pointer form, which expects room for n values.
 */
#include "numeric/stops.hpp"

#include <string>

namespace tavolin::numeric {

void nrerror(std::string_view message) {
  throw Error::stop(message);
}

void fail(std::string_view message) {
  throw Error::failure(message);
}

void plain_stop(const std::vector<std::string>& console_lines) {
  throw Error::console_lines(console_lines);
}

namespace {

[[noreturn]] void assert_failed(std::string_view tag, int arity) {
  std::string message = "an assert_eq failed with this tag:";
  message.append(tag);
  throw Error(message, " nrerror: " + message + "\n",
              "program terminated by assert_eq" + std::to_string(arity) + "\n");
}

}  // namespace

int assert_eq2(int a, int b, std::string_view tag) {
  if (a != b) assert_failed(tag, 2);
  return a;
}

int assert_eq3(int a, int b, int c, std::string_view tag) {
  if (a != b || a != c) assert_failed(tag, 3);
  return a;
}

int assert_eq4(int a, int b, int c, int d, std::string_view tag) {
  if (a != b || a != c || a != d) assert_failed(tag, 4);
  return a;
}

void arith_seq(float first, float increment, int n, float* a) {
  if (n <= 0) return;
  a[0] = first;
  // Up to 16 terms come from plain repeated addition; the longer path rounds differently, so
  // moving this limit can change the last bits of results.
  if (n <= 16) {
    for (int k = 1; k < n; ++k) a[k] = a[k - 1] + increment;
    return;
  }
  for (int k = 1; k < 8; ++k) a[k] = a[k - 1] + increment;
  // The block step 8*increment, 16*increment, ... is a power-of-two multiple: exact in double.
  double step = 8.0 * static_cast<double>(increment);
  int k = 8;
  while (k < n) {
    const int count = (2 * k < n ? 2 * k : n) - k;
    // For n = 20, a[8..15] is a[0..7] + 8 * increment, then a[16..19] is a[0..3] + 16 * increment.
    // Each doubling adds one rounding, where repeated addition adds one per term.
    for (int j = 0; j < count; ++j) a[k + j] = static_cast<float>(a[j] + step);
    step *= 2.0;
    k *= 2;
  }
}

void arith_seq(float first, float increment, int n, std::vector<float>& out) {
  // A negative n gives an empty vector.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  arith_seq(first, increment, n, out.data());
}

std::vector<float> arith_seq(float first, float increment, int n) {
  std::vector<float> out;
  arith_seq(first, increment, n, out);
  return out;
}

}  // namespace tavolin::numeric
