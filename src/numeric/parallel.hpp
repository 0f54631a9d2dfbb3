// A small fork-join pool for the independent quadratures of one grid step. The caller hands over
// a handful of tasks and takes part in running them; it returns when all are done. With one
// thread the tasks simply run in order on the caller's thread.
#pragma once

#include <memory>
#include <span>
#include <type_traits>

namespace tavolin::numeric {

// A non-owning reference to a callable taking no arguments.
class Task {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Task>) Task(F& f)  // NOLINT: implicit by design
      : object_(static_cast<void*>(&f)), call_([](void* o) { (*static_cast<F*>(o))(); }) {}
  void operator()() const { call_(object_); }

 private:
  void* object_;
  void (*call_)(void*);
};

// Threads the process may use for a run: TAVOLIN_THREADS, else OMP_NUM_THREADS (its first
// entry), else the CPUs of the process's affinity mask. A value that is not a positive whole
// number is an error ("tavolin: ..." and status 1).
int configured_threads();

// A set of threads that runs batches of tasks for one caller at a time; the caller takes part.
// A task may hand a batch of its own to another team (never to the team running it).
class Team {
 public:
  Team();
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  // Runs every task, on up to `threads` threads (the caller's included). An exception of a task
  // is rethrown here after all have finished, the first in task order.
  void run(std::span<const Task> tasks, int threads);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs every task, on up to `threads` threads (the caller's included). An exception of a task is
// rethrown here after all have finished, the first in task order. Tasks must not start tasks.
void run_tasks(std::span<const Task> tasks, int threads);

}  // namespace tavolin::numeric
