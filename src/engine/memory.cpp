#include "engine/memory.hpp"

#include <unistd.h>

namespace tavolin::engine {

bool history_fits(std::int32_t n_t, int arrays) {
  const double bytes =
      static_cast<double>(arrays) * sizeof(float) * (static_cast<double>(n_t) + 1.0);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return true;
  return bytes <= static_cast<double>(pages) * static_cast<double>(page_size);
}

}  // namespace tavolin::engine
