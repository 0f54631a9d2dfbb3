/*
 * Holds a whole text in memory under a size bound and takes numbers and words from it one item at
 * a time. TextFile keeps the bytes and a line cursor; FreeRead pulls lines through next_line,
 * next_item cuts an item out of the current line, and parse_real or parse_integer turns its text
 * into a value. The cursor belongs to the file and not to the read, so a second FreeRead made on
 * the same file starts on the line after the last one taken, and two used in turn would take lines
 * from each other. A read of a text field has no file behind it and ends with its one line.
 */
#include "text/free_format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "numeric/stops.hpp"
#include "text/error_line.hpp"

namespace tavolin::text {

using numeric::fail;

// ---- text files -------------------------------------------------------------------------

namespace {

// Characters, not a view: a constant that holds no address needs no relocation.
constexpr char byte_order_mark[] = "\xEF\xBB\xBF";

[[noreturn]] void beyond_limit(const std::string& name) {
  // The shift turns bytes into MiB, so a limit of 16 << 20 is reported as 16.
  fail(name + ": the file goes on beyond " + std::to_string(TextFile::max_file_bytes >> 20) +
       " MiB; no model or table file is that long");
}

// Closes a descriptor when the read ends, by a report or normally.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

// The empty hint adds nothing to the report of a missing file.
TextFile::TextFile(std::string name) : TextFile(std::move(name), IfMissing{}) {}

TextFile::TextFile(std::string name, IfMissing if_missing) : name_(std::move(name)) {
  read_file(if_missing.hint, false);
}

TextFile::TextFile(std::string name, RegularOnly) : name_(std::move(name)) {
  read_file("", true);
}

void TextFile::read_file(std::string_view hint, bool regular_only) {
  // The system would read the name only up to a NUL character, and open another file.
  if (name_.find('\0') != std::string::npos) {
    fail("cannot open " + printable(name_) + ": a file name holds no NUL character");
  }
  // One open of the name, then everything asked of the file that was opened: nothing can be
  // swapped in between, and a FIFO is opened once, as its writer expects. Where only a regular
  // file will do, the open does not wait for a FIFO's writer.
  const int fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) {
    // Kept before the message is built, since the string work may change errno.
    const int error = errno;
    std::string message = "cannot open " + name_ + ": " + std::strerror(error);
    if (error == ENOENT && !hint.empty()) message += " (" + std::string(hint) + ")";
    fail(message);
  }
  const Descriptor descriptor{fd};
  struct stat info {};
  // Opening a directory for reading succeeds, so it is caught here and reported in the same form
  // as a failed open.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    fail("cannot open " + name_ + ": " + std::strerror(EISDIR));
  }
  if (regular_only && !S_ISREG(info.st_mode)) {
    const char* kind = S_ISFIFO(info.st_mode)   ? "a FIFO"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : "a device";
    fail("cannot open " + name_ + ": it is " + std::string(kind) + ", not a regular file");
  }
  std::string content;
  // The size only saves reallocations. The loop below goes by what read returns, so a file that
  // grows, or a FIFO without a size, is still read to its end, and a size beyond the limit
  // reserves nothing.
  if (S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::uintmax_t>(info.st_size) <= max_file_bytes) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal that interrupts the read before it delivers bytes is no failure; the same read is
      // tried again.
      if (errno == EINTR) continue;
      fail("cannot read " + name_ + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    // Tested before the append, so content never passes the limit; a file of exactly
    // max_file_bytes is accepted.
    if (content.size() + static_cast<std::size_t>(n) > max_file_bytes) beyond_limit(name_);
    content.append(buffer, static_cast<std::size_t>(n));
  }
  take(std::move(content));
}

TextFile::TextFile(std::string name, std::string_view content) : name_(std::move(name)) {
  if (content.size() > max_file_bytes) beyond_limit(name_);
  take(std::string(content));
}

TextFile::TextFile(std::string name, std::string_view content, Unnumbered)
    : TextFile(std::move(name), content) {
  // Only the reports change: line_number_ goes on counting, while where() and line_number() leave
  // it out.
  numbered_ = false;
}

std::string TextFile::where() const {
  return numbered_ ? name_ + " line " + std::to_string(line_number_) : name_;
}

void TextFile::take(std::string content) {
  content_ = std::move(content);
  // Done before the first line is taken, so positions in content_ count from the first character
  // after the mark.
  if (std::string_view(content_).starts_with(byte_order_mark)) {
    content_.erase(0, std::string_view(byte_order_mark).size());
  }
}

// Cuts at '\n' and drops one '\r' before it: "a\r\n\nb" gives "a", an empty line and "b". A final
// line end opens no further empty line. At the end, line and the count keep their last values.
bool TextFile::next_line(std::string& line) {
  if (pos_ >= content_.size()) return false;
  std::size_t end = content_.find('\n', pos_);
  if (end == std::string::npos) end = content_.size();
  line.assign(content_, pos_, end - pos_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A last line without a line end leaves pos_ at the size of the text, which is what at_end()
  // tests.
  pos_ = end < content_.size() ? end + 1 : end;
  ++line_number_;
  return true;
}

void TextFile::rewind() {
  pos_ = 0;
  line_number_ = 0;
}

bool TextFile::ends_with_line_end() const {
  // A '\r' counts as well: a text cut between '\r' and '\n' still has its last number whole.
  return content_.empty() || content_.back() == '\n' || content_.back() == '\r';
}

// ---- number parsing ---------------------------------------------------------------------

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Only a is lowered, so b must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '/';
}

}  // namespace

// Checks the token by hand and rebuilds it in the one spelling strtof needs: "1.5D+3" becomes
// "1.5e+3" and "1.5-3" becomes "1.5e-3". Forms that strtof alone would take, such as hexadecimal,
// are refused because only decimal digits pass.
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
  // Refuses a token with no digit before its exponent, such as ".", "-" or "e5".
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
      // Neither an exponent letter nor a sign follows the mantissa, as in "12x".
      return std::nullopt;
    } else {
      text.push_back('e');
    }
    const std::size_t first_digit = j;
    while (j < body.size() && is_digit(body[j])) text.push_back(body[j++]);
    // An exponent needs at least one digit and must end the token: "1e" and "1e5x" are refused.
    if (j == first_digit || j != body.size()) return std::nullopt;
  }
  // strtof sets errno on an error but does not clear it on success, so an old ERANGE would be
  // taken for this one.
  errno = 0;
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  // ERANGE can also mean underflow, so the infinity decides: "1e39" is refused and flagged, while
  // "1e-50" is accepted as the tiny or zero value strtof gives.
  if (errno == ERANGE && std::isinf(value)) {
    if (out_of_range != nullptr) *out_of_range = true;
    return std::nullopt;
  }
  return value;
}

std::optional<std::int32_t> parse_integer(std::string_view token, bool* out_of_range) {
  if (out_of_range != nullptr) *out_of_range = false;
  std::string_view body = token;
  // from_chars takes a '-' but no '+', so the plus is removed here; the second test keeps "+-5"
  // from passing as -5.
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
  // The whole token must be used: "12.5" stops at the point and is refused, not cut to 12.
  if (result.ec != std::errc() || result.ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

// ---- free-format reads ------------------------------------------------------------------

FreeRead::FreeRead(TextFile& file, std::string_view what) : file_(&file), what_(what) {
  // The line is taken at once, so even a read that asks for no item uses up a line.
  if (!file_->next_line(line_)) state_ = State::ended;
}

// file_ stays null, and that is how the other methods tell a field from a file.
FreeRead::FreeRead(std::string_view field, std::string where)
    : where_(std::move(where)), line_(field) {}

std::string FreeRead::where() const {
  if (file_ == nullptr) return where_;
  return file_->where();
}

// state_ tells whether a comma closes a value or stands for an empty item. In "5,,7" the first
// comma closes the 5, the second gives a null item, then 7 follows; in ",5" the first item is
// null. The state is kept over line ends, so a comma that opens the next line still closes the
// value before it.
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
    // pos_ stays on the slash, so further calls find it again and the read remains ended.
    if (c == '/') {
      kind = Item::slash;
      return true;
    }
    if (c == ',') {
      ++pos_;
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
      // A quoted text without its closing quote ends with the line; 'it''s' gives it's.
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
  if (file_ == nullptr) fail(where_ + ": no number in " + quoted(line_));
  fail(file_->name() + ": the file ends before " + what_ + " are read");
}

// The token is parsed a second time only to learn why it failed: "1e39" is out of range, "abc" is
// no number. The text of kind picks the parser, so real() must pass exactly "a number".
void FreeRead::bad_number(std::string_view kind) {
  bool out_of_range = false;
  if (kind == "a number") {
    parse_real(token_, &out_of_range);
  } else {
    parse_integer(token_, &out_of_range);
  }
  if (out_of_range) {
    fail(where() + ": " + quoted(token_) + " is out of range for " +
         (kind == "a number" ? "a 32-bit real" : "a 32-bit integer"));
  }
  fail(where() + ": cannot read " + std::string(kind) + " from " + quoted(token_));
}

Item FreeRead::real(float& v) {
  Item kind;
  if (!next_item(kind)) ended_inside();
  // v is written only for a value, which lets a caller preset a default that a null item or a
  // slash leaves alone.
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

void FreeRead::missing_item(Item kind) {
  const std::string cause = kind == Item::slash ? "a slash ends the read" : "an empty item";
  // A field holds one line, so quoting it whole says more than naming the item that is missing.
  if (file_ == nullptr) fail(where_ + ": no number in " + quoted(line_));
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
  // A null item, a slash and an empty quoted text all give an empty string; only the end of the
  // input gives nullopt.
  if (kind != Item::value) return std::string();
  return token_;
}

bool FreeRead::last_item_ends_the_file() const {
  // For a file ending in "1.5", pos_ is at the end of the line and no line end follows, so the
  // number might be the start of a longer one. A blank after it leaves pos_ short of the line's
  // end and gives false.
  return file_ != nullptr && state_ == State::after_value && pos_ >= line_.size() &&
         file_->at_end() && !file_->ends_with_line_end();
}

// ---- values on their own ------------------------------------------------------------------

namespace {

std::size_t item_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !is_separator(text[pos])) ++pos;
  return pos;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::string_view without_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> decimal_comma_at(std::string_view text, std::size_t pos) {
  const std::size_t comma = item_end(text, pos);
  if (comma >= text.size() || text[comma] != ',') return std::nullopt;
  // The digit must follow the comma directly, so "5, 6" and "5," are not taken for decimal commas.
  if (comma + 1 >= text.size() || !is_digit(text[comma + 1])) return std::nullopt;
  const std::string_view before = text.substr(pos, comma - pos);
  std::string_view digits = before;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // The first character after the sign must be a digit, which leaves out "nan" and "inf" although
  // parse_real accepts them.
  if (!all_digits(digits.substr(0, 1)) || !parse_real(before)) return std::nullopt;
  const std::size_t end = item_end(text, comma + 1);
  const std::string_view after = text.substr(comma + 1, end - comma - 1);
  const std::string seen = std::string(before) + "," + std::string(after);
  const std::string meant = std::string(before) + "." + std::string(after);
  // A correction is offered only when it is itself a number: "13,0" suggests 13.0, whereas "1.5,3"
  // and "1,5x" get the general wording.
  if (all_digits(digits) && parse_real(meant)) {
    return quoted(seen) + " looks like a decimal comma; write " + meant;
  }
  return quoted(seen) + " looks like a decimal comma; write one number, with a decimal point";
}

float single_real(std::string_view text, const std::string& where) {
  const std::string_view value = without_blanks(text);
  // Comes first because the read below would take "0,5" as 0 with more behind it, and the report
  // would then miss the likely cause.
  if (const auto comma = decimal_comma_at(value, 0)) fail(where + ": " + *comma);
  const float v = FreeRead(text, where).next_real();
  // Whatever follows the first item, even a lone separator as in "5,", makes this end fall short
  // of the trimmed text.
  if (item_end(value, 0) < value.size()) {
    fail(where + ": the value must be one number, not " + quoted(value));
  }
  return v;
}

}  // namespace tavolin::text
