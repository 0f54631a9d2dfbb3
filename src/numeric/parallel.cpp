#include "numeric/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "numeric/counters.hpp"
#include "run/text_forms.hpp"

namespace tavolin::numeric {

namespace {

// The most tasks a grid step hands over; more threads than that would only wait.
constexpr int max_workers = 8;

int parse_count(const char* name, const char* text) {
  std::string value(text);
  if (name[0] == 'O') value = value.substr(0, value.find(','));  // a nested list: its first level
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 4096) {
    run::fail(std::string(name) + " = '" + text +
              "': the thread count must be a whole number from 1 to 4096");
  }
  return static_cast<int>(n);
}

// Waiting: a short spin (batches follow each other within microseconds), then giving the CPU
// away, then sleeping, so that a loaded machine is not made slower by threads that wait.
constexpr int spin_rounds = 4000;

inline void pause(int round) {
  if (round < spin_rounds / 2) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

// Until `counter` reaches `target`.
void wait_for(std::atomic<int>& counter, int target) {
  for (int spin = 0; spin < spin_rounds; ++spin) {
    if (counter.load(std::memory_order_acquire) == target) return;
    pause(spin);
  }
  for (int now = counter.load(std::memory_order_acquire); now != target;
       now = counter.load(std::memory_order_acquire)) {
    counter.wait(now, std::memory_order_acquire);
  }
}

}  // namespace

// Workers wait for a new batch by spinning for a while (grid steps follow each other within
// microseconds), then sleep on the batch counter.
class Team::Impl {
 public:
  ~Impl() {
    generation_.fetch_add(stop_bit, std::memory_order_release);
    generation_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void run(std::span<const Task> tasks, int threads) {
    const int helpers = std::min({threads - 1, static_cast<int>(tasks.size()) - 1, max_workers});
    if (helpers <= 0) {
      for (const Task& t : tasks) t();
      return;
    }
    start_workers(helpers);
    errors_.assign(tasks.size(), nullptr);
    tasks_ = tasks;
    next_.store(0, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    // One word tells a waiting helper both that a batch has come and whether it takes part.
    batch_ += 1;
    generation_.store(batch_ << 8 | static_cast<std::uint64_t>(helpers), std::memory_order_release);
    generation_.notify_all();
    work();
    // Every helper of the batch reports back, so none can still be inside it when the next one
    // is set up.
    wait_for(finished_, helpers);
    for (auto& e : errors_) {
      if (e) std::rethrow_exception(e);
    }
  }

 private:
  static constexpr std::uint64_t stop_bit = std::uint64_t{1} << 62;

  void start_workers(int helpers) {
    while (static_cast<int>(threads_.size()) < helpers) {
      const int id = static_cast<int>(threads_.size());
      // The helper starts from the batch word as it is now, before the new batch is posted.
      const std::uint64_t seen = generation_.load(std::memory_order_acquire);
      threads_.emplace_back([this, id, seen] { loop(id, seen); });
    }
  }

  // Takes tasks until none is left.
  void work() {
    for (;;) {
      const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
      if (k >= tasks_.size()) return;
      try {
        tasks_[k]();
      } catch (...) {
        errors_[k] = std::current_exception();
      }
    }
  }

  void loop(int id, std::uint64_t seen) {
    for (;;) {
      std::uint64_t now = seen;
      for (int spin = 0; spin < spin_rounds && now == seen; ++spin) {
        pause(spin);
        now = generation_.load(std::memory_order_acquire);
      }
      while (now == seen) {
        generation_.wait(seen, std::memory_order_acquire);
        now = generation_.load(std::memory_order_acquire);
      }
      seen = now;
      if (now & stop_bit) return;
      if (id >= static_cast<int>(now & 0xff)) continue;
      work();
      finished_.fetch_add(1, std::memory_order_acq_rel);
      finished_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  // Each on a cache line of its own: the helpers poll the first, take tasks with the second and
  // report back with the third.
  alignas(64) std::atomic<std::uint64_t> generation_{0};
  alignas(64) std::atomic<std::size_t> next_{0};
  alignas(64) std::atomic<int> finished_{0};
  alignas(64) std::uint64_t batch_ = 0;
  std::span<const Task> tasks_;
  std::vector<std::exception_ptr> errors_;
};

int configured_threads() {
  for (const char* name : {"TAVOLIN_THREADS", "OMP_NUM_THREADS"}) {
    const char* text = std::getenv(name);
    if (text != nullptr && text[0] != '\0') return parse_count(name, text);
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

Team::Team() : impl_(std::make_unique<Impl>()) {}
Team::~Team() = default;
void Team::run(std::span<const Task> tasks, int threads) {
  impl_->run(tasks, threads);
}

void run_tasks(std::span<const Task> tasks, int threads) {
  static Team team;
  team.run(tasks, threads);
}

}  // namespace tavolin::numeric
