// The one exception type of tavolin: every stop of a run, every refused input and every file or
// allocation failure is thrown as a tavolin::Error and never ends the process by itself. It
// carries the message and the exact text the program writes for it on standard output and
// standard error; the program's main writes that text and ends with the error's status.
// An include guard, not #pragma once: the installed <tavolin/error.hpp> is a copy of this file,
// and both may be seen in one build.
#ifndef TAVOLIN_ERROR_HPP
#define TAVOLIN_ERROR_HPP

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavolin {

class Error : public std::runtime_error {
 public:
  // message: what went wrong, in the program's words (what() returns it; an error that leaves the
  // library has one line there, the cause that also ends its standard error after "tavolin: ");
  // console: the lines the program writes on standard output for it (the console report, which
  // may be padded to fixed widths); error_stream: the lines on standard error. Both texts are
  // whole lines, each with its line end.
  Error(std::string message, std::string console, std::string error_stream, int status = 1)
      : std::runtime_error(std::move(message)),
        console_(std::move(console)),
        error_stream_(std::move(error_stream)),
        status_(status) {}

  // An error stop: " nrerror: <message>" on standard output, "program terminated by nrerror" on
  // standard error.
  static Error stop(std::string_view message) {
    return Error(std::string(message), " nrerror: " + std::string(message) + "\n",
                 "program terminated by nrerror\n");
  }
  // A refused input or a failed file: one line "tavolin: <message>" on standard error.
  static Error failure(std::string_view message) {
    return Error(std::string(message), std::string(), "tavolin: " + std::string(message) + "\n");
  }
  // A stop after console lines of its own (each as written, with its leading blank); the
  // message is those lines without the leading blank, one per line.
  static Error console_lines(const std::vector<std::string>& lines) {
    std::string message;
    std::string console;
    for (const std::string& line : lines) {
      if (!message.empty()) message += '\n';
      message += line.empty() || line[0] != ' ' ? line : line.substr(1);
      console += line + '\n';
    }
    return Error(std::move(message), std::move(console), std::string());
  }

  // The text of standard output and of standard error that the program writes for this error.
  const std::string& console() const noexcept { return console_; }
  const std::string& error_stream() const noexcept { return error_stream_; }
  // The program's exit status: 1.
  int status() const noexcept { return status_; }

 private:
  std::string console_;
  std::string error_stream_;
  int status_;
};

}  // namespace tavolin

#endif  // TAVOLIN_ERROR_HPP
