// The one line that ends standard error for every failure: "tavolin: <cause>", in the words of
// the console's error line, so that a log of standard error alone tells what went wrong. Errors
// whose standard error already ends with such a line keep it; an error stop keeps its
// "program terminated by nrerror" before it, and the console text is never changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "numeric/error.hpp"

namespace tavolin::text {

// Text fit to stand inside one line of a message: every control character (a line end, a tab,
// a NUL byte) is written as an escape, \n, \r, \t or \xNN, so a message stays one line whatever
// the input it quotes.
std::string printable(std::string_view s);

// A token quoted in a message: printable, and cut to its first 40 characters (with the full
// length said) when longer, so that a message never grows with the size of a file.
std::string quoted(std::string_view token);

// The cause of an error as one line without its "tavolin: ": the message's lines, each without
// its leading and trailing blanks, joined by one blank.
std::string cause_of(const Error& e);

// The error as it leaves the library: "tavolin: <cause>" the last line of its standard error
// (added after whatever standard error it had, unless that last line is there already), and
// what() that cause, one line; the console text is left as it is.
Error with_cause_line(const Error& e);

// An error stop (" nrerror: <message>" on the console, "program terminated by nrerror" on
// standard error) whose cause line, and what(), say more than the message: where and what.
[[noreturn]] void error_stop(std::string_view message, std::string_view cause);

// A stop whose console lines are its report, with its cause line on standard error.
[[noreturn]] void console_stop(const std::vector<std::string>& console_lines,
                               std::string_view cause);

}  // namespace tavolin::text
