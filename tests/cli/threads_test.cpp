// The thread count of a run: TAVOLIN_THREADS, else the first entry of OMP_NUM_THREADS, else the
// CPUs the process may use; a count that is not a whole number from 1 to 4096 is refused with
// one line naming the variable and its value, before the run does anything else.
#include "cli/program.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/helpers.hpp"

namespace {

using tavolin::cli::configured_threads;

void set(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

struct ThreadsCase {
  const char* tavolin_threads;  // nullptr: unset
  const char* omp_num_threads;
  int expected;         // 0: refused
  const char* message;  // standard error when refused
};

std::string refused(const std::string& name, const std::string& value) {
  return "tavolin: " + name + " = '" + value +
         "': the thread count must be a whole number from 1 to 4096\n";
}

TEST(ConfiguredThreads, ComesFromTheEnvironmentOrIsRefused) {
  const std::string zero = refused("TAVOLIN_THREADS", "0");
  const std::string letters = refused("TAVOLIN_THREADS", "abc");
  const std::string negative = refused("OMP_NUM_THREADS", "-1");
  const std::string trailing = refused("TAVOLIN_THREADS", "4x");
  const std::string too_many = refused("TAVOLIN_THREADS", "4097");
  const std::string empty_first = refused("OMP_NUM_THREADS", ",2");
  const ThreadsCase cases[] = {
      {"3", nullptr, 3, ""},
      {nullptr, "5", 5, ""},
      {"2", "7", 2, ""},
      {nullptr, "4,2", 4, ""},
      {"4096", nullptr, 4096, ""},
      {"", "6", 6, ""},  // an empty variable counts as unset
      {"0", nullptr, 0, zero.c_str()},
      {"abc", nullptr, 0, letters.c_str()},
      {nullptr, "-1", 0, negative.c_str()},
      {"4x", nullptr, 0, trailing.c_str()},
      {"4097", "2", 0, too_many.c_str()},  // refused, not passed over for the other variable
      {nullptr, ",2", 0, empty_first.c_str()},
  };
  for (const ThreadsCase& c : cases) {
    SCOPED_TRACE(std::string(c.tavolin_threads ? c.tavolin_threads : "(unset)") + " / " +
                 (c.omp_num_threads ? c.omp_num_threads : "(unset)"));
    set("TAVOLIN_THREADS", c.tavolin_threads);
    set("OMP_NUM_THREADS", c.omp_num_threads);
    int threads = 0;
    const auto e = tavolin::test::error_of([&] { threads = configured_threads(); });
    if (c.expected > 0) {
      EXPECT_FALSE(e.has_value()) << e->error_stream();
      EXPECT_EQ(threads, c.expected);
    } else {
      ASSERT_TRUE(e.has_value()) << threads;
      EXPECT_EQ(e->error_stream(), c.message);
      EXPECT_EQ(e->console(), "");
      EXPECT_EQ(e->status(), 1);
    }
  }
  unsetenv("TAVOLIN_THREADS");
  unsetenv("OMP_NUM_THREADS");
}

TEST(ConfiguredThreads, WithoutEitherVariableEveryCpuTheProcessMayUse) {
  unsetenv("TAVOLIN_THREADS");
  unsetenv("OMP_NUM_THREADS");
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(configured_threads(), CPU_COUNT(&set));
}

TEST(ConfiguredThreads, ABadCountStopsTheRunBeforeTheResultsFileIsOpened) {
  tavolin::test::TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
  tavolin::test::write_file(
      dir / "m.tvl",
      tavolin::test::read_file(std::string(TAVOLIN_SOURCE_DIR) + "/examples/solar_disc.tvl"));
  setenv("TAVOLIN_THREADS", "many", 1);
  const auto run = tavolin::test::run_tavolin_in(dir, {"m"});
  unsetenv("TAVOLIN_THREADS");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, refused("TAVOLIN_THREADS", "many"));
  EXPECT_FALSE(std::filesystem::exists(dir / "m.sf"));
}

}  // namespace
