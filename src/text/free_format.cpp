#include "text/free_format.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "numeric/stops.hpp"

namespace tavolin::text {

using numeric::fail;

// ---- text files -------------------------------------------------------------------------

TextFile::TextFile(std::string name) : name_(std::move(name)) {
  struct stat info {};
  if (::stat(name_.c_str(), &info) != 0) {
    fail("cannot open " + name_ + ": " + std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) fail("cannot open " + name_ + ": " + std::strerror(EISDIR));
  std::FILE* in = std::fopen(name_.c_str(), "rb");
  if (in == nullptr) {
    const int error = errno;
    fail("cannot open " + name_ + ": " + std::strerror(error != 0 ? error : EACCES));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    content.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  const bool failed = std::ferror(in) != 0;
  const int error = errno;
  std::fclose(in);
  if (failed) fail("cannot read " + name_ + ": " + std::strerror(error != 0 ? error : EIO));
  split(content);
}

TextFile::TextFile(std::string name, std::string_view content) : name_(std::move(name)) {
  split(content);
}

void TextFile::split(std::string_view content) {
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = content.size();
    std::string line(content.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
    start = last ? content.size() : end + 1;
  }
}

bool TextFile::next_line(std::string& line) {
  if (static_cast<std::size_t>(line_number_) >= lines_.size()) return false;
  line = lines_[static_cast<std::size_t>(line_number_)];
  ++line_number_;
  return true;
}

void TextFile::rewind() {
  line_number_ = 0;
}

// ---- number parsing ---------------------------------------------------------------------

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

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
      return std::nullopt;
    } else {
      text.push_back('e');
    }
    const std::size_t first_digit = j;
    while (j < body.size() && is_digit(body[j])) text.push_back(body[j++]);
    if (j == first_digit || j != body.size()) return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(value)) {
    if (out_of_range != nullptr) *out_of_range = true;
    return std::nullopt;
  }
  return value;
}

std::optional<std::int32_t> parse_integer(std::string_view token, bool* out_of_range) {
  if (out_of_range != nullptr) *out_of_range = false;
  std::string_view body = token;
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
  if (result.ec != std::errc() || result.ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

// ---- free-format reads ------------------------------------------------------------------

FreeRead::FreeRead(TextFile& file, std::string_view what) : file_(&file), what_(what) {
  if (!file_->next_line(line_)) state_ = State::ended;
}

FreeRead::FreeRead(std::string_view field, std::string where)
    : where_(std::move(where)), line_(field) {}

std::string FreeRead::where() const {
  if (file_ == nullptr) return where_;
  return file_->name() + " line " + std::to_string(file_->line_number());
}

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
  if (kind != Item::value) return std::string();
  return token_;
}

}  // namespace tavolin::text
