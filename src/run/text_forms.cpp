/*
 * Formats numbers into fixed-width fields, writes console and error lines, and reads numbers and
 * words from files and text fields. The number forms end in right_aligned or its asterisks, so a
 * field keeps its width whatever the value. On the reading side, FreeRead pulls lines from a
 * TextFile, next_item cuts them into tokens and separators, and parse_real or parse_integer turns
 * a token into a value. Input that cannot be read goes to fail, which does not return, so the code
 * after such a call can rely on a good value.
 */
#include "run/text_forms.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "numeric/stops.hpp"

namespace tavolin::run {

namespace {

// A text of exactly w characters still fits; "12345" in 4 columns becomes "****". The early return
// also keeps the unsigned subtraction below from wrapping round.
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
  if (w >= 9 || (!negative && w >= 8)) return right_aligned(negative ? "-Infinity" : "Infinity", w);
  return right_aligned(negative ? "-Inf" : "Inf", w);
}

// |v| rounded to d significant digits: the digits (exactly d of them) and the decimal exponent
// of the first one (v = 0.d1d2d3... x 10^(exp10 + 1)).
void significant_digits(double v, int d, std::string& digits, int& exp10) {
  char buf[64];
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
  // Both branches add four characters, so the field width does not depend on the exponent:
  // three-digit exponents give up the letter, as in 0.100000-100. parse_real reads that form back.
  if (magnitude <= 99) {
    std::snprintf(buf, sizeof buf, "E%c%02d", exponent < 0 ? '-' : '+', magnitude);
  } else {
    std::snprintf(buf, sizeof buf, "%c%03d", exponent < 0 ? '-' : '+', magnitude);
  }
  text += buf;
  return right_aligned(text, w);
}

std::string general(double v, int w, int d, bool zero_in_exponent_form) {
  if (!std::isfinite(v)) return non_finite(v, w);
  // Negative zero compares equal to zero and is handled here too, so it loses its sign.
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
  // The test uses the exponent after rounding. With d = 6, 123.456 has exp10 = 2 and k = 3 and
  // stays in fixed point, while 999999.7 rounds up to exp10 = 6 and is written 0.100000E+07.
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
    // The four blanks stand where the exponent form has its exponent, so the digits of both forms
    // end in the same column.
    return right_aligned(text, w - 4) + "    ";
  }
  // One is added because the point stands before the first digit: 1234567 with d = 6 has exp10 = 6
  // and becomes 0.123457E+07.
  return exponent_form(negative, digits, exp10 + 1, w);
}

}  // namespace

std::string fixed_form(double v, int w, int d) {
  if (!std::isfinite(v)) return non_finite(v, w);
  if (v == 0) v = 0;  // a negative zero is written as zero
  // The largest double has 309 digits before the point, which leaves ample room for the sign and
  // the decimals.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  return right_aligned(buf, w);
}

std::string integer_form(long long v, int w) { return right_aligned(std::to_string(v), w); }

std::string general_form(double v, int w, int d) { return general(v, w, d, false); }

std::string general_form_exp_zero(double v, int w, int d) { return general(v, w, d, true); }

FreeLine& FreeLine::operator<<(float v) {
  text_ += general_form_exp_zero(v, 15, 7);
  return *this;
}

FreeLine& FreeLine::operator<<(std::int32_t v) {
  text_ += integer_form(v, 12);
  return *this;
}

void console(std::string_view line) {
  numeric::pass_output_gate();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void fail(std::string_view message) {
  // The gate comes before the message, as in console, and standard output is flushed before
  // standard error is written, so the report follows the lines that led up to it.
  numeric::pass_output_gate();
  std::fflush(stdout);
  std::string line = "tavolin: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  numeric::plain_stop(numeric::exit_failure);
}

std::string short_real(float v) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars does not end its text with a null character, so the string is built from the two
  // pointers.
  return std::string(buf, result.ptr);
}

// ---- text files -------------------------------------------------------------------------

TextFile::TextFile(std::string name) : name_(std::move(name)) {
  // stat comes first because it sets errno dependably, which opening a stream is not bound to do.
  struct stat info {};
  if (::stat(name_.c_str(), &info) != 0) {
    fail("cannot open " + name_ + ": " + std::strerror(errno));
  }
  // On some systems a directory opens without an error and fails only at the first read, so it is
  // refused by name here.
  if (S_ISDIR(info.st_mode)) fail("cannot open " + name_ + ": " + std::strerror(EISDIR));
  // Binary mode leaves line ends untouched; next_line drops the carriage return itself.
  in_.open(name_, std::ios::in | std::ios::binary);
  if (!in_) {
    const int error = errno;
    fail("cannot open " + name_ + ": " + std::strerror(error != 0 ? error : EACCES));
  }
}

bool TextFile::next_line(std::string& line) {
  if (!std::getline(in_, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Counted after a successful read, so the first line is number 1 and the count stays on the last
  // line once the file has ended.
  ++line_number_;
  return true;
}

void TextFile::rewind() {
  // The error state must go first: seekg does nothing while the failure left by reading past the
  // end is still set.
  in_.clear();
  in_.seekg(0);
  line_number_ = 0;
}

// ---- number parsing ---------------------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only a, so b has to be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

}  // namespace

// Checks the token by hand and rewrites its exponent for strtof: "1.5D-3" becomes "1.5e-3" and
// "2-5" becomes "2e-5". The hand scan also keeps out spellings that strtof alone would take, such
// as hexadecimal "0x10".
std::optional<float> parse_real(std::string_view token, bool* out_of_range) {
  if (out_of_range != nullptr) *out_of_range = false;
  std::string_view body = token;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
  }
  // Mantissa: digits with an optional point, at least one digit.
  std::string text(token.substr(0, token.size() - body.size()));
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  // Refuses an empty token, a lone sign and a lone point, while "5." and ".5" pass.
  if (mantissa_digits == 0) return std::nullopt;
  text.append(body.substr(0, i));
  // Exponent: E, D or Q with an optional sign, or a bare sign, then digits.
  if (i < body.size()) {
    const char c = body[i];
    std::size_t j = i;
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q') ++j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) {
      text.push_back('e');
      text.push_back(body[j]);
      ++j;
    } else if (j == i) {
      // Neither an exponent letter nor a sign follows the mantissa, as in "12abc".
      return std::nullopt;
    } else {
      text.push_back('e');
    }
    const std::size_t first_digit = j;
    while (j < body.size() && is_digit(body[j])) text.push_back(body[j++]);
    // An exponent needs at least one digit and must end the token, so "1e", "1e+" and "1e5x" are
    // all refused.
    if (j == first_digit || j != body.size()) return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  // Underflow can set ERANGE as well, but its tiny or zero result is kept: "1e-50" is accepted,
  // whereas "1e39" is out of range.
  if (errno == ERANGE && std::isinf(value)) {
    if (out_of_range != nullptr) *out_of_range = true;
    return std::nullopt;
  }
  return value;
}

std::optional<std::int32_t> parse_integer(std::string_view token, bool* out_of_range) {
  if (out_of_range != nullptr) *out_of_range = false;
  std::string_view body = token;
  // from_chars takes a minus sign but no plus, so the plus is removed here; the second test stops
  // "+-5" from passing as -5.
  if (!body.empty() && body[0] == '+') {
    body.remove_prefix(1);
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (out_of_range != nullptr) *out_of_range = true;
    return std::nullopt;
  }
  // The whole token must be used up: "3.5" stops at the point and is refused.
  if (result.ec != std::errc() || result.ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

// ---- free-format reads ------------------------------------------------------------------

FreeRead::FreeRead(TextFile& file, std::string_view what) : file_(&file), what_(what) {
  // Takes a line at once, so two reads never share a line. If the file has already ended, the
  // first request for an item reports it.
  if (!file_->next_line(line_)) state_ = State::ended;
}

FreeRead::FreeRead(std::string_view field, std::string where)
    : where_(std::move(where)), line_(field) {}

std::string FreeRead::where() const {
  if (file_ == nullptr) return where_;
  return file_->name() + " line " + std::to_string(file_->line_number());
}

// Skips blanks and line ends, then classifies what comes next. state_ remembers whether a value or
// a comma came last, also across a line end, because that decides what the next comma means.
bool FreeRead::next_item(Item& kind) {
  if (state_ == State::ended) return false;
  for (;;) {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
    if (pos_ >= line_.size()) {
      // A line end separates like a blank; read on over further lines.
      if (file_ == nullptr || !file_->next_line(line_)) {
        state_ = State::ended;
        return false;
      }
      pos_ = 0;
      continue;
    }
    const char c = line_[pos_];
    // pos_ stays on the slash, so each later call finds it again and the remaining items also
    // leave their variables unchanged.
    if (c == '/') {
      kind = Item::slash;
      return true;
    }
    if (c == ',') {
      ++pos_;
      // A comma right after a value merely separates; any other comma stands for an empty item.
      // "1,,3" gives 1, a null item and 3, and ",5" gives a null item and 5.
      if (state_ == State::after_value) {
        state_ = State::after_comma;
        continue;
      }
      state_ = State::after_comma;
      kind = Item::null;
      return true;
    }
    token_.clear();
    if (c == '\'' || c == '"') {
      // A quoted text; a doubled quote stands for the quote itself.
      ++pos_;
      // Separators inside the quotes belong to the text, and 'it''s' gives it's. Without a closing
      // quote the text ends with the line.
      while (pos_ < line_.size()) {
        if (line_[pos_] == c) {
          if (pos_ + 1 < line_.size() && line_[pos_ + 1] == c) {
            token_.push_back(c);
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        token_.push_back(line_[pos_++]);
      }
    } else {
      while (pos_ < line_.size() && !is_separator(line_[pos_])) token_.push_back(line_[pos_++]);
    }
    state_ = State::after_value;
    kind = Item::value;
    return true;
  }
}

void FreeRead::ended_inside() {
  if (file_ == nullptr) fail(where_ + ": no number in \"" + line_ + "\"");
  fail(file_->name() + ": the file ends before " + what_ + " are read");
}

// Parses the token a second time to tell a value out of range from a text that is no number. kind
// picks the parser as well as the wording, so real has to pass exactly "a number".
void FreeRead::bad_number(std::string_view kind) {
  bool out_of_range = false;
  if (kind == "a number") {
    parse_real(token_, &out_of_range);
  } else {
    parse_integer(token_, &out_of_range);
  }
  if (out_of_range) {
    fail(where() + ": \"" + token_ + "\" is out of range for " +
         (kind == "a number" ? "a 32-bit real" : "a 32-bit integer"));
  }
  fail(where() + ": cannot read " + std::string(kind) + " from \"" + token_ + "\"");
}

Item FreeRead::real(float& v) {
  Item kind;
  if (!next_item(kind)) ended_inside();
  // A null item or a slash returns before v is touched, so the caller's earlier value stands as
  // the default.
  if (kind != Item::value) return kind;
  const auto value = parse_real(token_);
  if (!value) bad_number("a number");
  v = *value;
  return kind;
}

Item FreeRead::integer(std::int32_t& v) {
  Item kind;
  if (!next_item(kind)) ended_inside();
  if (kind != Item::value) return kind;
  const auto value = parse_integer(token_);
  if (!value) bad_number("an integer");
  v = *value;
  return kind;
}

// Reached for a null item or a slash, never for a value. A text field has no line number to
// report, so its message quotes the field instead.
void FreeRead::missing_item(Item kind) {
  const std::string cause = kind == Item::slash ? "a slash ends the read" : "an empty item";
  if (file_ == nullptr) fail(where_ + ": no number in \"" + line_ + "\"");
  fail(where() + ": " + cause + " before " + what_ + " are read");
}

float FreeRead::next_real() {
  float v = 0;
  const Item kind = real(v);
  if (kind != Item::value) missing_item(kind);
  return v;
}

std::int32_t FreeRead::next_integer() {
  std::int32_t v = 0;
  const Item kind = integer(v);
  if (kind != Item::value) missing_item(kind);
  return v;
}

std::optional<std::string> FreeRead::word() {
  Item kind;
  if (!next_item(kind)) return std::nullopt;
  // A null item or a slash gives an empty word, which keeps it apart from the end of the input,
  // reported as nullopt.
  if (kind != Item::value) return std::string();
  return token_;
}

}  // namespace tavolin::run
