#include "run/driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "galaxy/laws.hpp"
#include "galaxy/model_state.hpp"
#include "galaxy/rates.hpp"
#include "numeric/counters.hpp"
#include "numeric/lookup.hpp"
#include "numeric/stops.hpp"
#include "run/grid_step.hpp"
#include "run/model_file.hpp"
#include "run/output.hpp"
#include "run/program.hpp"
#include "run/text_forms.hpp"
#include "stars/ejecta.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::run {

namespace {

// Whether the history arrays of n_t grid times fit in the machine's memory. A grid far larger
// (a t_fin of millions of Gyr) would be allocated page by page and the run killed part-way by
// the system; it is refused as the allocation failure it is.
bool history_fits(std::int32_t n_t) {
  const galaxy::ModelState& s = galaxy::state();
  const double arrays = 5.0 + static_cast<double>(s.mgas_arr.size() + s.ej_arr.size());
  const double bytes = arrays * sizeof(float) * (static_cast<double>(n_t) + 1.0);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return true;
  return bytes <= static_cast<double>(pages) * static_cast<double>(page_size);
}

}  // namespace

std::int32_t grid_size(float t_fin, float dt) {
  const double count = std::trunc(static_cast<double>(t_fin) / dt + 1.0f);
  if (!(count >= -2147483647.0 && count <= 2147483646.0)) return -1;
  std::int32_t n_t = static_cast<std::int32_t>(count);
  if (std::fmod(t_fin, dt) != 0.0f) n_t += 1;
  return n_t;
}

void reset_program_state() {
  galaxy::reset_model_state();
  numeric::reset_lookup_memory();
  stars::reset_lifetimes();
  stars::reset_imf();
  stars::reset_ejecta();
  reset_model_file();
  reset_output();
  numeric::reset_counters();
  galaxy::forget_ejecta_ahead();
}

void evolve() {
  galaxy::ModelState& s = galaxy::state();
  const galaxy::ModelParams& p = s.par;

  // 1-2. Model parameters, then the initial mass function (which loads the lifetime table and
  // sets the shortest and longest lifetimes of its mass range).
  read_model();
  thread_count();  // a bad thread count in the environment is refused before any work
  float imf_norm = 0.0f;
  stars::IMF(3.0f, model_file_name(), &imf_norm);

  // 3-4. Time grid: spacing just below the shortest lifetime, so that every star that dies
  // before t_arr(i+1) was born before t_arr(i).
  const float dt = 0.99f * s.t_life_min;
  if (p.t_fin <= -dt) {
    fail(model_file_name() + ": t_fin = " + short_real(p.t_fin) +
         ": the final time must be later than -dt = " + short_real(-dt));
  }
  s.n_t = grid_size(p.t_fin, dt);
  if (s.n_t < 0 || !history_fits(s.n_t)) {
    numeric::nrerror("allocation error in subroutine glob_init");
  }

  // 5-6. Model state; the galaxy starts without gas at a tiny positive time.
  galaxy::glob_init();
  s.t_arr[1] = 1.0e-20f;
  for (int k = 1; k <= galaxy::n_comp_gas; ++k) s.mgas_arr[static_cast<std::size_t>(k)][1] = 0.0f;
  s.i_cur = 1;

  // 7-8. Results file and its header; grid time 1 completed.
  ResultsFile results(run_values().model_name + ".sf");
  struct Attach {
    explicit Attach(ResultsFile* f) { output_state().results = f; }
    ~Attach() { output_state().results = nullptr; }
  } attach(&results);
  write_header(results, imf_norm);
  galaxy::update_derived(1);
  check_finite_state(1, false);

  // 9. Walk the grid: integrals at grid time i, the records due, the gas to grid time i+1.
  // With more than one thread the living-stars and supernova integrals, which feed nothing but
  // the records, are computed in the background while the gas goes on.
  const int threads = thread_count();
  std::optional<BackgroundIntegrals> background;
  if (threads >= 2) {
    background.emplace(threads >= 4 ? std::min(threads - 2, 4) : 1, threads >= 3 ? 2 : 1);
  }
  for (std::int32_t i = 1; i <= s.n_t - 1; ++i) {
    s.i_cur = i;
    s.t_cur = s.t_arr[static_cast<std::size_t>(i)];
    s.t_arr[static_cast<std::size_t>(i) + 1] = std::fmin(static_cast<float>(i) * dt, p.t_fin);
    if (background) {
      background->grid_time(i);
    } else {
      grid_integrals(i);
      check_finite_state(i, true);
      check_output(i);
    }
    advance_gas(i, dt);
    galaxy::update_derived(i + 1);
    check_finite_state(i + 1, false);
  }

  // 10. The last grid time: integrals and records only.
  if (background) background->flush(true);
  if (s.n_t >= 1) {
    s.i_cur = s.n_t;
    s.t_cur = s.t_arr[static_cast<std::size_t>(s.n_t)];
    grid_integrals(s.n_t);
    check_finite_state(s.n_t, true);
    check_output(s.n_t);
  }

  // 11. Shutdown.
  results.close();
  galaxy::glob_release();
}

}  // namespace tavolin::run
