// The fork-join teams that share out the quadratures of a grid step: every task runs once, the
// first exception in task order comes back to the caller, a team is reused batch after batch,
// and the thread count is taken from the environment or refused with a clear message.
#include "numeric/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/helpers.hpp"

namespace {

namespace numeric = tavolin::numeric;

TEST(Team, RunsEveryTaskOnceForEveryThreadCount) {
  numeric::Team team;
  for (int threads : {1, 2, 3, 8}) {
    for (int batch = 0; batch < 200; ++batch) {
      std::atomic<int> runs[5] = {};
      auto t0 = [&] { ++runs[0]; };
      auto t1 = [&] { ++runs[1]; };
      auto t2 = [&] { ++runs[2]; };
      auto t3 = [&] { ++runs[3]; };
      auto t4 = [&] { ++runs[4]; };
      const numeric::Task tasks[] = {t0, t1, t2, t3, t4};
      const std::size_t count = static_cast<std::size_t>(1 + batch % 5);
      team.run(std::span<const numeric::Task>(tasks, count), threads);
      for (std::size_t k = 0; k < 5; ++k) {
        ASSERT_EQ(runs[k].load(), k < count ? 1 : 0) << threads << " threads, batch " << batch;
      }
    }
  }
}

TEST(Team, OneThreadRunsTheTasksInOrderOnTheCaller) {
  numeric::Team team;
  std::vector<int> order;
  auto a = [&] { order.push_back(1); };
  auto b = [&] { order.push_back(2); };
  auto c = [&] { order.push_back(3); };
  const numeric::Task tasks[] = {a, b, c};
  team.run(tasks, 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Team, TheFirstFailureInTaskOrderIsRethrownAfterAllHaveRun) {
  numeric::Team team;
  for (int threads : {1, 4}) {
    std::atomic<int> finished = 0;
    auto ok = [&] { ++finished; };
    auto first = [&] {
      ++finished;
      throw std::runtime_error("first");
    };
    auto second = [&] {
      ++finished;
      throw std::runtime_error("second");
    };
    const numeric::Task tasks[] = {ok, first, second, ok};
    try {
      team.run(tasks, threads);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "first") << threads << " threads";
    }
    // With one thread the failure ends the batch where it happens.
    if (threads > 1) {
      EXPECT_EQ(finished.load(), 4);
    }
  }
}

TEST(Team, ATaskCanHandABatchToAnotherTeam) {
  numeric::Team outer;
  numeric::Team inner[2];
  std::atomic<int> leaves = 0;
  auto leaf = [&] { ++leaves; };
  auto branch0 = [&] {
    const numeric::Task parts[] = {leaf, leaf, leaf};
    inner[0].run(parts, 3);
  };
  auto branch1 = [&] {
    const numeric::Task parts[] = {leaf, leaf, leaf};
    inner[1].run(parts, 3);
  };
  const numeric::Task tasks[] = {branch0, branch1};
  for (int k = 0; k < 100; ++k) outer.run(tasks, 2);
  EXPECT_EQ(leaves.load(), 600);
}

struct ThreadsCase {
  const char* tavolin_threads;  // nullptr: unset
  const char* omp_num_threads;
  int expected;  // 0: refused
  const char* message;
};

TEST(ConfiguredThreads, ComesFromTheEnvironmentOrIsRefused) {
  const ThreadsCase cases[] = {
      {"3", nullptr, 3, ""},
      {nullptr, "5", 5, ""},
      {"2", "7", 2, ""},
      {nullptr, "4,2", 4, ""},
      {"0", nullptr, 0,
       "tavolin: TAVOLIN_THREADS = '0': the thread count must be a whole number from 1 to 4096\n"},
      {"abc", nullptr, 0,
       "tavolin: TAVOLIN_THREADS = 'abc': the thread count must be a whole number from 1 to "
       "4096\n"},
      {nullptr, "-1", 0,
       "tavolin: OMP_NUM_THREADS = '-1': the thread count must be a whole number from 1 to "
       "4096\n"},
      {"4x", nullptr, 0,
       "tavolin: TAVOLIN_THREADS = '4x': the thread count must be a whole number from 1 to "
       "4096\n"},
  };
  for (const ThreadsCase& c : cases) {
    auto set = [](const char* name, const char* value) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, value, 1);
      }
    };
    set("TAVOLIN_THREADS", c.tavolin_threads);
    set("OMP_NUM_THREADS", c.omp_num_threads);
    int threads = 0;
    const auto r = tavolin::test::capture([&] { threads = numeric::configured_threads(); });
    if (c.expected > 0) {
      EXPECT_EQ(threads, c.expected) << c.tavolin_threads << " / " << c.omp_num_threads;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.message);
    }
  }
  unsetenv("TAVOLIN_THREADS");
  unsetenv("OMP_NUM_THREADS");
  EXPECT_GE(numeric::configured_threads(), 1);
}

TEST(ConfiguredThreads, ABadCountStopsTheRunBeforeTheResultsFileIsOpened) {
  tavolin::test::TempDir dir;
  for (const char* data : {"lifetime.dat", "r.dat"}) {
    tavolin::test::write_file(dir / data, tavolin::test::read_file(tavolin::test::shipped(data)));
  }
  tavolin::test::write_file(
      dir / "m.tvl",
      tavolin::test::read_file(std::string(TAVOLIN_SOURCE_DIR) + "/examples/solar_disc.tvl"));
  setenv("TAVOLIN_THREADS", "many", 1);
  const auto run = tavolin::test::run_tavolin_in(dir, {"m"});
  unsetenv("TAVOLIN_THREADS");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "tavolin: TAVOLIN_THREADS = 'many': the thread count must be a whole number from 1 "
            "to 4096\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "m.sf"));
}

}  // namespace
