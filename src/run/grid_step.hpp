// The physics work of one grid time: the mass in living stars and the supernova rate integrated
// over the star formation history so far, and the gas advanced to the next grid time by the rate
// equations, with the blow-out of the galactic wind.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tavolin::run {

// mstar_arr(i), t_sn_lo, t_sn_hi and snr_arr(i) at grid time i (needs i_cur = i and
// t_cur = t_arr(i)). The supernova rate counts the stars from m_up to the top of the IMF that
// die per Gyr, times 1.25 for the type I supernovae (SNI/SNII = 0.25).
void grid_integrals(std::int32_t i);

// Threads for a run (1: all on the calling thread, in order), as the environment sets them.
int thread_count();

// mgas_arr(i+1, 1:3) from mgas_arr(i, 1:3) by integrating the rate equations from t_arr(i) to
// t_arr(i+1) (tolerance 0.001, first trial step dt, smallest step 0.01 dt); at the first step
// that ends after t_win the wind blows all gas out instead (once).
void advance_gas(std::int32_t i, float dt);

// Ends the run with one line when grid time i is not finite (the gas, the star formation rate or
// the metallicity; with_integrals: also the mass in stars and the supernova rate): a model whose
// arithmetic has broken down would otherwise go on writing records of NaN and report success.
void check_finite_state(std::int32_t i, bool with_integrals);

// The living-stars and supernova integrals of each grid time computed on threads of their own
// while the driver goes on with the gas (they feed nothing but the records). The records due at
// a grid time are chosen at once and written when its integrals are in, in order; before any
// other line goes to the console or the error stream, everything held back is written first, so
// that the output is exactly that of a run on one thread. Meanwhile the two halves of the
// ejecta that each gas advance needs first are computed at the same time on `ejecta_threads`.
class BackgroundIntegrals {
 public:
  BackgroundIntegrals(int workers, int ejecta_threads);
  ~BackgroundIntegrals();
  BackgroundIntegrals(const BackgroundIntegrals&) = delete;
  BackgroundIntegrals& operator=(const BackgroundIntegrals&) = delete;

  // In place of grid_integrals(i), check_finite_state(i, true) and check_output(i), with i_cur = i,
  // t_cur = t_arr(i) and t_arr(i+1) set. What could fail is done at once instead.
  void grid_time(std::int32_t i);
  // Writes what is ready (all: waits for everything).
  void flush(bool all);

 private:
  struct Slot;
  static constexpr std::uint64_t ring = 64;  // grid times in flight at most
  void work();
  // Writes the grid times held back, waiting for those before `through` (a count of grid times
  // posted), then those that are ready; the output gate is shut meanwhile.
  void emit(std::uint64_t through);
  void flush_one();

  std::vector<Slot> slots_;
  int ejecta_threads_;
  std::vector<std::thread> workers_;
  alignas(64) std::atomic<std::uint64_t> posted_{0};
  alignas(64) std::atomic<std::uint64_t> taken_{0};
  alignas(64) std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
  std::uint64_t emitted_ = 0;
};

}  // namespace tavolin::run
