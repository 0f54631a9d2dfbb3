// The way out of the library for an error: every Error that leaves it ends its standard error
// with its cause line, the line the program writes last.
#pragma once

#include "tavolin/error.hpp"
#include "text/error_line.hpp"

namespace tavolin {

// f(), with an Error it throws given its cause line.
template <class F>
auto with_cause(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Error& e) {
    throw text::with_cause_line(e);
  }
}

}  // namespace tavolin
