// How numbers and console lines are written: the fixed-point, integer and general number forms
// (right-aligned in a field, asterisks when the value does not fit) and free-format console
// lines. Every line of the console and of the results file is built from these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavolin::text {

// ---- number forms -----------------------------------------------------------------------

// Fixed-point form: v rounded to d decimals, "-" for a negative value, a 0 before the point
// below 1, right-aligned in w columns. A negative zero is written as zero.
std::string fixed_form(double v, int w, int d);

// Integer form: decimal digits, "-" for a negative value, right-aligned in w columns.
std::string integer_form(long long v, int w);

// General form of width w with d significant digits, as in the records of the results file:
// with N = |v| rounded to d digits, 0.1 <= N < 10^d is written in fixed-point form with d
// significant digits in w-4 columns followed by four blanks, anything else in exponent form
// 0.dddE+xx in w columns. Zero is the fixed-point variant (0.00000 and four blanks for d = 6).
std::string general_form(double v, int w, int d);

// The same, but zero in exponent form (0.0000000E+00): the real numbers of free-format lines.
std::string general_form_exp_zero(double v, int w, int d);

// A value that does not fit: w asterisks.
inline std::string asterisks(int w) {
  return std::string(static_cast<std::size_t>(w), '*');
}

// ---- console lines ----------------------------------------------------------------------

// A free-format console line: one blank, then the items with no separator. Texts are written
// unchanged, 32-bit reals in the general form of width 15 with 7 digits (zero in exponent
// form), 32-bit integers in 12 columns. The line width is unlimited.
class FreeLine {
 public:
  FreeLine() : text_(" ") {}
  FreeLine& operator<<(std::string_view s) {
    text_.append(s);
    return *this;
  }
  FreeLine& operator<<(const char* s) { return *this << std::string_view(s); }
  FreeLine& operator<<(const std::string& s) { return *this << std::string_view(s); }
  FreeLine& operator<<(float v);
  FreeLine& operator<<(std::int32_t v);
  // Anything else (a double, a long) is a mistake: say which form is meant.
  template <class T>
  requires(!std::is_same_v<T, float> && !std::is_same_v<T, std::int32_t> &&
           std::is_arithmetic_v<T>) FreeLine&
  operator<<(T) = delete;
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// Shortest text that reads back to the same float (for messages that quote a value).
std::string short_real(float v);
// The same for a value held in double before it is stored: the text of its 32-bit value, but for
// a number beyond the 32-bit range, which is shown as the double's shortest text ("1e+39"), and
// "nan" for any NaN.
std::string double_text(double v);

}  // namespace tavolin::text
