/*
 * Builds the closing cause line of an error and the quoted input that messages show. An error
 * passing through with_cause_line is first searched for an existing cause line; without one, its
 * what() is flattened to one line and appended to standard error. The two stop functions compose
 * both streams themselves and throw. Each newly built cause goes through printable, so input with
 * a line end cannot split it, and the shared prefix is what lets a later pass recognise the line.
 */
#include "text/error_line.hpp"

#include <cstdio>

namespace tavolin::text {

namespace {

// Characters, not a view: a constant that holds no address needs no relocation.
constexpr char cause_prefix[] = "tavolin: ";
constexpr std::size_t quote_limit = 40;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The last line of a text of whole lines, without its line end.
std::string_view last_line(std::string_view text) {
  if (text.empty()) return text;
  // Drops the final character without looking at it, so the text must end in a line end: "a\nb\n"
  // gives "b".
  text.remove_suffix(1);
  const auto p = text.rfind('\n');
  return p == std::string_view::npos ? text : text.substr(p + 1);
}

}  // namespace

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // as unsigned they are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string quoted(std::string_view token) {
  std::string out(1, '"');
  if (token.size() <= quote_limit) {
    out.append(printable(token));
    out.push_back('"');
    return out;
  }
  // Cut before escaping, so the limit counts input characters and the escaped text may be longer.
  out.append(printable(token.substr(0, quote_limit)));
  out.append("...\" (");
  out.append(std::to_string(token.size()));
  out.append(" characters)");
  return out;
}

std::string cause_of(const Error& e) {
  std::string cause;
  std::string_view rest = e.what();
  for (;;) {
    const auto end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end));
    if (!line.empty()) {
      if (!cause.empty()) cause.push_back(' ');
      cause += printable(line);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return cause;
}

Error with_cause_line(const Error& e) {
  const std::string_view last = last_line(e.error_stream());
  if (last.starts_with(cause_prefix)) {
    // sizeof counts the terminating NUL, hence the 1 taken off.
    const std::string_view cause = last.substr(sizeof cause_prefix - 1);
    // With what() already equal to the cause, a repeated pass changes nothing.
    if (cause == e.what()) return e;
    return Error(std::string(cause), e.console(), e.error_stream(), e.status());
  }
  std::string cause = cause_of(e);
  std::string error_stream = e.error_stream() + std::string(cause_prefix) + cause + "\n";
  return Error(std::move(cause), e.console(), std::move(error_stream), e.status());
}

void error_stop(std::string_view message, std::string_view cause) {
  const Error stop = Error::stop(message);
  std::string line = printable(cause);
  std::string error_stream = stop.error_stream() + std::string(cause_prefix) + line + "\n";
  throw Error(std::move(line), stop.console(), std::move(error_stream));
}

void console_stop(const std::vector<std::string>& console_lines, std::string_view cause) {
  const Error stop = Error::console_lines(console_lines);
  std::string line = printable(cause);
  std::string error_stream = std::string(cause_prefix) + line + "\n";
  throw Error(std::move(line), stop.console(), std::move(error_stream));
}

}  // namespace tavolin::text
