// Text conventions of every console line, file and free-format read: the fixed-point, integer
// and general number forms (right-aligned in a field, asterisks when the value does not fit),
// free-format console lines, and free-format reading of numbers and words from text files and
// text fields. Reports of the input/output layer end the run with status 1.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavolin::run {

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
inline std::string asterisks(int w) { return std::string(static_cast<std::size_t>(w), '*'); }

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
             std::is_arithmetic_v<T>)
  FreeLine& operator<<(T) = delete;
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// Writes one line (a newline is added) to standard output and flushes it, so that progress
// stays visible and interleaves correctly with standard error.
void console(std::string_view line);
inline void console(const FreeLine& line) { console(line.str()); }

// One line "tavolin: <message>" on standard error, then the run ends with status 1.
[[noreturn]] void fail(std::string_view message);

// Shortest text that reads back to the same float (for messages that quote a value).
std::string short_real(float v);

// ---- free-format reading ----------------------------------------------------------------

// A text file read sequentially, line by line, with its name and line count for messages.
class TextFile {
 public:
  // Opens an existing file for reading; failure to open is an input/output report (status 1).
  explicit TextFile(std::string name);
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // The next line without its line end (a trailing carriage return is dropped as well); false
  // at the end of the file or on a read error.
  bool next_line(std::string& line);
  // Back to the first line.
  void rewind();
  const std::string& name() const { return name_; }
  int line_number() const { return line_number_; }

 private:
  std::string name_;
  std::ifstream in_;
  int line_number_ = 0;
};

// Result of one item of a free-format read: a value, a null item (two commas in a row), or
// the end of the read by a slash. A null item and the items after a slash leave their
// variables unchanged.
enum class Item { value, null, slash };

// One free-format read statement. It starts at the beginning of the next line of the file (or
// on the text field), takes as many items as asked for, reading on over further lines (empty
// lines are skipped), and whatever follows the last item on its last line is skipped, because
// the next read starts on a new line. Items are separated by blanks, a comma or line ends; a
// slash ends the read. `what` names what is read, for the report when the file ends inside it.
class FreeRead {
 public:
  FreeRead(TextFile& file, std::string_view what);
  // A read from a text field (the value columns of a key line, an override's value): the field
  // is the only line; `where` says where the field came from in messages ("model.tvl line 7").
  FreeRead(std::string_view field, std::string where);

  // The next real / integer into v (unchanged on a null item or after a slash). A text that is
  // no number, or one out of the 32-bit range, is an input/output report naming file, line and
  // text; so is the end of the file (or field) before the item.
  Item real(float& v);
  Item integer(std::int32_t& v);
  // The same for an item that must be there: a null item or a slash before it is a report.
  float next_real();
  std::int32_t next_integer();
  // The next word: the characters up to the first blank, comma or slash, or a quoted text.
  // Returns std::nullopt at the end of the file instead of a report (the section search).
  std::optional<std::string> word();

 private:
  enum class State { start, after_value, after_comma, ended };
  // Finds the next item; returns false at the end of the input. Sets token_ for a value.
  bool next_item(Item& kind);
  [[noreturn]] void ended_inside();
  [[noreturn]] void bad_number(std::string_view kind);
  [[noreturn]] void missing_item(Item kind);
  std::string where() const;

  TextFile* file_ = nullptr;
  std::string what_;
  std::string where_;  // for a text field
  std::string line_;
  std::size_t pos_ = 0;
  State state_ = State::start;
  std::string token_;
};

// Parses a whole token as a real / integer in the free-format rules; nullopt if it is not one.
// Reals that overflow a 32-bit float are not numbers here (set *out_of_range).
std::optional<float> parse_real(std::string_view token, bool* out_of_range = nullptr);
std::optional<std::int32_t> parse_integer(std::string_view token, bool* out_of_range = nullptr);

}  // namespace tavolin::run
