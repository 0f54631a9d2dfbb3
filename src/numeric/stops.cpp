#include "numeric/stops.hpp"

#include <cstdio>
#include <string>

namespace tavolin::numeric {

void plain_stop(int status) {
  throw Stop(status);
}

namespace {
OutputGate output_gate = nullptr;
}

void set_output_gate(OutputGate gate) {
  output_gate = gate;
}

void pass_output_gate() {
  if (output_gate != nullptr) output_gate();
}

void nrerror(std::string_view message) {
  pass_output_gate();
  std::string line = " nrerror: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::fputs("program terminated by nrerror\n", stderr);
  std::fflush(stderr);
  plain_stop(exit_failure);
}

namespace {

[[noreturn]] void assert_failed(std::string_view tag, int arity) {
  pass_output_gate();
  std::string line = " nrerror: an assert_eq failed with this tag:";
  line.append(tag);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "program terminated by assert_eq%d\n", arity);
  std::fflush(stderr);
  plain_stop(exit_failure);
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
    for (int j = 0; j < count; ++j) a[k + j] = static_cast<float>(a[j] + step);
    step *= 2.0;
    k *= 2;
  }
}

void arith_seq(float first, float increment, int n, std::vector<float>& out) {
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  arith_seq(first, increment, n, out.data());
}

std::vector<float> arith_seq(float first, float increment, int n) {
  std::vector<float> out;
  arith_seq(first, increment, n, out);
  return out;
}

}  // namespace tavolin::numeric
