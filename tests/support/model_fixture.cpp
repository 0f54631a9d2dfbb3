/*
 * Builds a small model inside the test process. It writes the two stellar tables and a model file
 * into the caller's directory, loads them with the ordinary readers, and then fills the grid and
 * the history by hand. The state is given pointers to the tables and the IMF held in the same
 * SmallModelRun, which is why that object lives on the heap and has to outlive any use of the
 * state.
 */
#include "support/model_fixture.hpp"

#include "stars/imf.hpp"
#include "support/results.hpp"

namespace tavolin::test {

std::unique_ptr<SmallModelRun> set_up_small_model(const TempDir& dir, const SmallModel& model) {
  write_lifetimes(dir.path().string(), small_lifetime_table());
  write_ejecta(dir.path().string(), small_ejecta_table());
  write_file(dir / "m.tvl", model_text({{"t_fin", "1.0"},
                                        {"k_sch", "1.0"},
                                        {"t_win", std::to_string(model.t_win)},
                                        {"i_sfr_m", "1"},
                                        {"i_sfr_t", "0"},
                                        {"nu_sch", "2.0"},
                                        {"tau_inf", "0.5"},
                                        {"m_inf", "1.0"},
                                        {"t_inf", "1.0"},
                                        {"m_up", "8.0"},
                                        {"int_flag", model.int_flag},
                                        {"f_win", std::to_string(model.f_win)},
                                        {"Z_inf", "0.01"}},
                                       "Salpeter\n1\n1.0 100.0\n1.35\n"));
  auto run = std::make_unique<SmallModelRun>();
  const auto e = error_of([&] {
    run->lifetimes = stars::load_lifetime_table(dir / "lifetime.dat");
    run->ejecta = stars::load_ejecta_table(dir / "r.dat");
    run->model = engine::define_model(engine::read_model_file(dir / "m.tvl"), {}, nullptr);
  });
  // The message is evaluated only when the check fails, so the empty optional is not dereferenced
  // after a good load.
  EXPECT_FALSE(e.has_value()) << e->console() << e->error_stream();
  run->state = std::make_unique<galaxy::ModelState>(
      run->model.par, galaxy::StellarTables{&run->lifetimes, &run->model.imf, &run->ejecta});
  galaxy::ModelState& s = *run->state;
  const stars::LifetimeLimits limits = stars::lifetime_limits(run->model.imf, run->lifetimes);
  s.t_life_min = limits.t_life_min;
  s.t_life_max = limits.t_life_max;
  // One grid step stays just below the shortest stellar lifetime.
  const float dt = 0.99f * s.t_life_min;
  s.n_t = model.n_t;
  galaxy::glob_init(s);
  s.t_arr[1] = 1.0e-20f;
  // Point 1 is a tiny positive time instead of zero; point 2 lies at dt and point 40 at 39 dt.
  for (int i = 2; i <= s.n_t; ++i) {
    s.t_arr[static_cast<std::size_t>(i)] = static_cast<float>(i - 1) * dt;
  }
  for (int i = 1; i <= s.n_t; ++i) {
    s.sfr_arr[static_cast<std::size_t>(i)] = model.sfr;
    s.zeta_arr[static_cast<std::size_t>(i)] = model.zeta;
  }
  run->dt = dt;
  return run;
}

}  // namespace tavolin::test
