/*
 * Writes numbers as text, either in a field of fixed width or in the shortest form that reads
 * back. The fixed forms end in right_aligned or in asterisks, so a field keeps its width and the
 * columns after it stay in place whatever the value. The general form rounds first and then picks
 * fixed point or exponent form from the rounded digits, and FreeLine strings such fields together.
 */
#include "text/text_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tavolin::text {

namespace {

std::string right_aligned(std::string_view text, int w) {
  if (static_cast<int>(text.size()) > w) return asterisks(w);
  std::string out(static_cast<std::size_t>(w) - text.size(), ' ');
  out.append(text);
  return out;
}

// Not-a-number and infinities, as the text forms write them.
std::string non_finite(double v, int w) {
  if (std::isnan(v)) return right_aligned("NaN", w);
  const bool negative = v < 0;
  // The long name is used where it fits: in 8 columns plus infinity is "Infinity" but minus
  // infinity is "-Inf".
  if (w >= 9 || (!negative && w >= 8)) return right_aligned(negative ? "-Infinity" : "Infinity", w);
  return right_aligned(negative ? "-Inf" : "Inf", w);
}

// |v| rounded to d significant digits: the digits (exactly d of them) and the decimal exponent
// of the first one (v = 0.d1d2d3... x 10^(exp10 + 1)).
void significant_digits(double v, int d, std::string& digits, int& exp10) {
  char buf[64];
  // The rounding can raise the exponent: 9.99999999 with d = 7 gives digits 1000000 and exp10 = 1.
  // v must be finite and d + 7 characters must fit buf, since the loop below stops only at the
  // 'e'.
  std::snprintf(buf, sizeof buf, "%.*e", d - 1, std::fabs(v));
  digits.clear();
  const char* p = buf;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  exp10 = std::atoi(p + 1);
}

std::string exponent_form(bool negative, const std::string& digits, int exponent, int w) {
  std::string text = negative ? "-0." : "0.";
  text += digits;
  const int magnitude = exponent < 0 ? -exponent : exponent;
  char buf[16];
  if (magnitude <= 99) {
    std::snprintf(buf, sizeof buf, "E%c%02d", exponent < 0 ? '-' : '+', magnitude);
  } else {
    // Three digits take the place of the E, so the exponent part stays four characters wide: E+07,
    // but +101.
    std::snprintf(buf, sizeof buf, "%c%03d", exponent < 0 ? '-' : '+', magnitude);
  }
  text += buf;
  return right_aligned(text, w);
}

std::string general(double v, int w, int d, bool zero_in_exponent_form) {
  if (!std::isfinite(v)) return non_finite(v, w);
  // True for a negative zero too, so its sign is not written.
  if (v == 0) {
    if (zero_in_exponent_form) return exponent_form(false, std::string(d, '0'), 0, w);
    std::string zero = "0.";
    zero.append(static_cast<std::size_t>(d - 1), '0');
    if (static_cast<int>(zero.size()) > w - 4) return asterisks(w);
    return right_aligned(zero, w - 4) + "    ";
  }
  std::string digits;
  int exp10 = 0;
  significant_digits(v, d, digits, exp10);
  const bool negative = v < 0;
  // With d = 6, 123.456 has exp10 = 2 and stays in fixed point, while 999999.6 rounds to
  // 1.00000e+06 and goes to exponent form as 0.100000E+07.
  if (exp10 >= -1 && exp10 < d) {
    // 0.1 <= N < 10^d: fixed point with d significant digits, k of them before the point.
    const int k = exp10 >= 0 ? exp10 + 1 : 0;
    std::string text = negative ? "-" : "";
    if (k == 0) {
      text += "0.";
      text += digits;
    } else {
      text.append(digits, 0, static_cast<std::size_t>(k));
      text.push_back('.');
      text.append(digits, static_cast<std::size_t>(k));
    }
    if (static_cast<int>(text.size()) > w - 4) return asterisks(w);
    return right_aligned(text, w - 4) + "    ";
  }
  // One is added because the digits are written after "0." and not with one digit before the
  // point.
  return exponent_form(negative, digits, exp10 + 1, w);
}

}  // namespace

std::string fixed_form(double v, int w, int d) {
  if (!std::isfinite(v)) return non_finite(v, w);
  if (v == 0) v = 0;  // a negative zero is written as zero
  char buf[512];
  // A small negative value keeps its sign when it rounds to zero: -0.04 with d = 1 gives "-0.0".
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  return right_aligned(buf, w);
}

std::string integer_form(long long v, int w) {
  return right_aligned(std::to_string(v), w);
}

std::string general_form(double v, int w, int d) {
  return general(v, w, d, false);
}

std::string general_form_exp_zero(double v, int w, int d) {
  return general(v, w, d, true);
}

FreeLine& FreeLine::operator<<(float v) {
  // The longest result, such as -0.1234567E+00, has 14 characters, so a blank always parts it from
  // the item before.
  text_ += general_form_exp_zero(v, 15, 7);
  return *this;
}

FreeLine& FreeLine::operator<<(std::int32_t v) {
  text_ += integer_form(v, 12);
  return *this;
}

std::string short_real(float v) {
  char buf[64];
  // to_chars writes no closing NUL, so the length comes from result.ptr.
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, result.ptr);
}

std::string double_text(double v) {
  if (std::isnan(v)) return "nan";
  // The range is tested before the cast, as converting a finite double beyond the float range is
  // undefined; infinities convert as they are.
  if (!std::isfinite(v) || std::fabs(v) <= std::numeric_limits<float>::max()) {
    return short_real(static_cast<float>(v));
  }
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, result.ptr);
}

}  // namespace tavolin::text
