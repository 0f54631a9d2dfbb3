#include "numeric/counters.hpp"

namespace tavolin::numeric {

namespace {
Counters the_counters;
}

Counters& counters() { return the_counters; }
void reset_counters() { the_counters = Counters{}; }

}  // namespace tavolin::numeric
