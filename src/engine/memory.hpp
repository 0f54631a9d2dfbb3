// Whether a run's history fits in the memory the process may use.
#pragma once

#include <cstdint>

namespace tavolin::engine {

// Whether `arrays` history arrays of n_t grid times (32-bit values) fit in the memory the process
// may use. A grid far larger (a t_fin of millions of Gyr) would be allocated page by page and
// the run killed part-way by the system; the run refuses it as the allocation failure it is.
bool history_fits(std::int32_t n_t, int arrays);

}  // namespace tavolin::engine
