// Where the console lines of a computation go (warnings, echo lines), one line at a time and
// without its line end. The run decides where that is and in what order it appears.
#pragma once

#include <string_view>

namespace tavolin::numeric {

class LineSink {
 public:
  virtual void line(std::string_view text) = 0;

 protected:
  ~LineSink() = default;
};

}  // namespace tavolin::numeric
