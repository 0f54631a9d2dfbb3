// The limits of a run's time grid: the memory its history needs against the memory the process
// may use, and the 32-bit grid times, which must be able to step through to the final time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavolin::engine {

// The 32-bit values a run keeps per grid time: the arrays of its state (galaxy::state_arrays
// and state_index_arrays) and the columns it computes when it ends (computed_columns), each of
// `histories` histories sampled on the grid (a 32-bit time and a 64-bit value), and for each of
// `elements` elements followed its mass, abundance and ejecta, its [X/H] and mass in the history
// a run returns, with the type II and type Ia rates and the two kernels of the type Ia rate
// (64-bit values).
int arrays_per_grid_time(std::size_t elements, std::size_t histories = 0);

// Whether `arrays` history arrays of n_t grid times (32-bit values) fit in the memory the process
// may use (available_memory). A grid far larger would be allocated page by page and the run
// killed part-way by the system; the run refuses it as the allocation failure it is.
bool history_fits(std::int32_t n_t, int arrays);

// The memory, in bytes, that the process may still take: the least of the machine's physical
// memory, the room left under the memory limit of each control group the process is in (up to
// the root of the hierarchy; version 2, else version 1), and the memory the system says is
// available (MemAvailable). nullopt when none of them can be read.
std::optional<double> available_memory();

// The parts of available_memory, from the texts of the files they are read from, so that each
// can be checked on its own.
// /proc/meminfo: MemAvailable, in bytes.
std::optional<double> mem_available(std::string_view meminfo);
// The room left under the control groups' memory limits: `proc_cgroup` is the text of
// /proc/self/cgroup, `mount` the directory where the hierarchy is mounted (/sys/fs/cgroup).
std::optional<double> cgroup_room(std::string_view proc_cgroup, const std::filesystem::path& mount);

// The first grid time, t_arr(1): a tiny positive time at which the galaxy starts.
inline constexpr float first_grid_time = 1.0e-20f;

// Whether the 32-bit grid of final time t_fin and spacing dt = 0.99 t_life_min can be stepped
// through (n_t grid times, -1 when their number is beyond a 32-bit integer): the smallest step of
// the gas integration, 0.01 dt, still moves a 32-bit time just below t_fin, and every grid time
// t_arr(i+1) = min(i dt, t_fin), rounded to 32 bits, is later than the one before and at most
// t_life_min after it (so that every star dying before it was born before the one before, as
// the ejecta integrals need). When it cannot, `why` says where it fails and what t_fin can be,
// as the end of a message about t_fin.
struct GridReach {
  bool steps_through = true;
  std::string why;
};
GridReach grid_reach(float t_fin, float dt, float t_life_min, std::int32_t n_t);

}  // namespace tavolin::engine
