// The limits the program puts on a run's time grid before it touches the results file: the
// 32-bit grid times must step through to t_fin, and the history must fit in the memory the
// process may use (its control groups' limits, the system's available memory). The bad-input
// table shows the refusals through the program; here are the conditions themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/memory.hpp"
#include "engine/run.hpp"
#include "support/helpers.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::engine::grid_reach;
using tavolin::engine::grid_size;
using tavolin::test::TempDir;
using tavolin::test::write_file;

// The spacing of the small fixture tables: 0.99 times a shortest lifetime of 3 Myr.
constexpr float t_life_min = 0.003f;
const float dt = 0.99f * t_life_min;

tavolin::engine::GridReach reach(float t_fin, float spacing = dt, float shortest = t_life_min) {
  return grid_reach(t_fin, spacing, shortest, grid_size(t_fin, spacing));
}

// 0.01 dt = 2.97e-5 Gyr. Below 512 Gyr 32-bit times lie 2^-15 = 3.05e-5 Gyr apart or closer, and
// a step of more than half of that moves the time; from 512 Gyr on they lie 6.1e-5 Gyr apart.
TEST(GridReach, TheSmallestStepOfTheGasMustMoveATimeJustBelowTFin) {
  for (float t_fin : {0.0f, 0.01f, 13.0f, 300.0f, 512.0f}) {
    const auto r = reach(t_fin);
    EXPECT_TRUE(r.steps_through) << t_fin << ": " << r.why;
  }
  const std::string lost =
      "the 32-bit grid times cannot step through to t_fin by dt = 0.00297 Gyr: beyond 512 Gyr "
      "the smallest step of the gas integration, 0.01 dt, is lost in rounding; t_fin can be at "
      "most 512 Gyr";
  for (float t_fin : {512.1f, 1.0e5f, 6.2e6f, 3.0e38f}) {
    const auto r = reach(t_fin);
    EXPECT_FALSE(r.steps_through) << t_fin;
    EXPECT_EQ(r.why, lost) << t_fin;
  }
  // Twice the spacing, twice the reach.
  const auto wide = reach(1500.0f, 2.0f * dt, 2.0f * t_life_min);
  EXPECT_FALSE(wide.steps_through);
  EXPECT_NE(wide.why.find("at most 1024 Gyr"), std::string::npos) << wide.why;
  EXPECT_TRUE(reach(1024.0f, 2.0f * dt, 2.0f * t_life_min).steps_through);
}

// t_arr(i+1) = min(i dt, t_fin) in 32 bits. A t_fin that is 3 dt rounded leaves a remainder of
// t_fin / dt (2e-10 Gyr), so the grid gets a fifth time, min(4 dt, t_fin) = t_fin, equal to the
// fourth.
TEST(GridReach, EveryGridTimeLaterThanTheOneBefore) {
  const float three = 3.0f * dt;
  ASSERT_NE(std::fmod(three, dt), 0.0f);
  ASSERT_EQ(grid_size(three, dt), 5);
  const auto r = reach(three);
  EXPECT_FALSE(r.steps_through);
  EXPECT_EQ(r.why,
            "the 32-bit grid times cannot step through to t_fin by dt = 0.00297 Gyr: grid time 5 "
            "rounds to 0.00891 Gyr, the time of the grid time before it; a t_fin further from a "
            "whole multiple of dt steps through");
  EXPECT_TRUE(reach(std::nextafter(three, 1.0f)).steps_through);
  // A spacing that divides t_fin exactly has no such remainder.
  EXPECT_TRUE(reach(3.0f, 0.5f, 0.5f / 0.99f).steps_through);
}

// No step may be longer than the shortest lifetime (with the spacing 0.99 of it the rounding of
// the times never makes one so; a spacing of twice the lifetime does at once).
TEST(GridReach, NoStepLongerThanTheShortestLifetime) {
  const auto r = reach(0.01f, dt, 0.5f * dt);
  EXPECT_FALSE(r.steps_through);
  EXPECT_EQ(r.why,
            "the 32-bit grid times cannot step through to t_fin by dt = 0.00297 Gyr: grid time 2 "
            "(0.00297 Gyr) comes more than the shortest stellar lifetime, 0.001485 Gyr, after the "
            "one before (1e-20 Gyr); t_fin can be at most 1e-20 Gyr");
}

// ---- the memory the process may use --------------------------------------------------------

TEST(AvailableMemory, MemAvailableOfTheSystemInBytes) {
  EXPECT_EQ(tavolin::engine::mem_available("MemTotal:       16303948 kB\n"
                                           "MemFree:         1234567 kB\n"
                                           "MemAvailable:    8000000 kB\n"),
            8000000.0 * 1024.0);
  EXPECT_EQ(tavolin::engine::mem_available("MemTotal: 1 kB\n"), std::nullopt);
}

// A hierarchy of control groups written as files: the room under each limit on the way up.
TEST(AvailableMemory, TheRoomUnderEveryControlGroupLimitOnTheWayUp) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "user.slice/session/run");
  write_file((root / "user.slice/memory.max").string(), "1000000\n");
  write_file((root / "user.slice/memory.current").string(), "400000\n");
  write_file((root / "user.slice/session/memory.max").string(), "max\n");
  write_file((root / "user.slice/session/run/memory.max").string(), "900000\n");
  write_file((root / "user.slice/session/run/memory.current").string(), "100000\n");
  EXPECT_EQ(tavolin::engine::cgroup_room("0::/user.slice/session/run\n", root), 600000.0);
  // No limit anywhere: nothing to say.
  EXPECT_EQ(tavolin::engine::cgroup_room("0::/user.slice/session\n", root / "user.slice/session"),
            std::nullopt);

  // Version 1: the memory controller's own hierarchy; a limit of "unlimited" is a huge number.
  fs::create_directories(root / "memory/docker/abc");
  write_file((root / "memory/memory.limit_in_bytes").string(), "9223372036854771712\n");
  write_file((root / "memory/docker/abc/memory.limit_in_bytes").string(), "500000000\n");
  write_file((root / "memory/docker/abc/memory.usage_in_bytes").string(), "200000000\n");
  EXPECT_EQ(tavolin::engine::cgroup_room("12:cpu,cpuacct:/docker/abc\n"
                                         "7:memory:/docker/abc\n",
                                         root),
            300000000.0);
  // Seen from inside a container, the group's path is the host's and not in the hierarchy
  // mounted: the mounted root is the container's group.
  write_file((root / "memory.max").string(), "2000000\n");
  write_file((root / "memory.current").string(), "500000\n");
  EXPECT_EQ(tavolin::engine::cgroup_room("0::/system.slice/docker-1234.scope\n", root), 1500000.0);
}

TEST(AvailableMemory, AHistoryBeyondAnyMachineDoesNotFit) {
  EXPECT_TRUE(tavolin::engine::history_fits(1000, 15));
  EXPECT_FALSE(tavolin::engine::history_fits(INT32_MAX, 4000));  // 34 TB
  const auto room = tavolin::engine::available_memory();
  ASSERT_TRUE(room.has_value());
  EXPECT_GT(*room, 0.0);
}

}  // namespace
