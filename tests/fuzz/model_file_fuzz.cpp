// The model file: the input up to its first NUL byte is the text of the model file m.tvl, every
// further NUL-separated piece one command-line argument after the model name (an override). The
// model is read from memory as a run reads it (MAIN, ANALY and IMF sections), then defined with
// the overrides (the composition of the infall, the refusals, the IMF set-up), and the run's
// tables are set up on well-formed stellar tables: the lifetime limits of the IMF, the time
// grid, the history arrays and the first grid time, the results header.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/model_file.hpp"
#include "engine/output.hpp"
#include "engine/run.hpp"
#include "fuzz_support.hpp"
#include "galaxy/laws.hpp"
#include "galaxy/model_state.hpp"
#include "stars/ejecta.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"

namespace {

using namespace tavolin;

constexpr std::size_t max_overrides = 16;
// A run allocates the history of any grid that fits in memory; here a larger one would only make
// every input slow and trip the fuzzer's memory limit.
constexpr std::int32_t max_grid = 100000;

struct Tables {
  stars::LifetimeTable lifetimes;
  stars::EjectaTable ejecta;
};
std::optional<Tables> tables;

// The override pieces as the command line takes them ("name=value", split at the first "="); an
// argument without a name and "=" is refused before the model is read.
std::optional<std::vector<engine::Override>> overrides_of(const std::string& input,
                                                          std::size_t end) {
  std::vector<engine::Override> out;
  while (end != std::string::npos && out.size() < max_overrides) {
    const std::size_t next = input.find('\0', end + 1);
    const std::string arg =
        input.substr(end + 1, next == std::string::npos ? next : next - end - 1);
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    out.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    end = next;
  }
  return out;
}

void set_up_run(const engine::ModelDefinition& model) {
  const galaxy::ModelParams& p = model.par;
  galaxy::ModelState s(p, {&tables->lifetimes, &model.imf, &tables->ejecta});
  fuzz::DiscardLines console;
  s.console = &console;

  const stars::LifetimeLimits limits = stars::lifetime_limits(model.imf, tables->lifetimes);
  s.t_life_min = limits.t_life_min;
  s.t_life_max = limits.t_life_max;

  // The IMF at its boundaries and between them.
  stars::ImfCursor cursor;
  for (std::size_t k = 0; k < model.imf.mb_arr.size() && k < 64; ++k) {
    const float m = model.imf.mb_arr[k];
    stars::IMF(model.imf, m, cursor);
    stars::fra_imf_below(model.imf, m, cursor);
    if (k + 1 < model.imf.mb_arr.size()) {
      const float mid = static_cast<float>(0.5 * (m + model.imf.mb_arr[k + 1]));
      stars::IMF(model.imf, mid, cursor);
      stars::fra_imf_below(model.imf, mid, cursor);
    }
  }

  engine::header_line_1(p.m_up);
  engine::header_line_2(model.imf_norm);
  const float dt = 0.99f * s.t_life_min;
  if (p.t_fin <= -dt) return;
  s.n_t = engine::grid_size(p.t_fin, dt);
  if (s.n_t < 1 || s.n_t > max_grid) return;
  galaxy::glob_init(s);
  s.t_arr[1] = 1.0e-20f;
  galaxy::update_derived(s, 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string lifetimes = fuzz::scratch_dir() + "lifetime.dat";
  const std::string ejecta = fuzz::scratch_dir() + "r.dat";
  fuzz::write_bytes(lifetimes, test::small_lifetime_table());
  fuzz::write_bytes(ejecta, test::small_ejecta_table());
  tables.emplace(Tables{stars::load_lifetime_table(lifetimes), stars::load_ejecta_table(ejecta)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(fuzz::as_text(data, size));
  const std::size_t end = input.find('\0');
  const std::optional<std::vector<engine::Override>> overrides = overrides_of(input, end);
  if (!overrides) return 0;
  const std::string model_text = input.substr(0, end);

  fuzz::run_input([&] {
    fuzz::DiscardLines echo(std::any_of(overrides->begin(), overrides->end(), [](const auto& o) {
      return (o.name + o.value).find('\n') != std::string::npos;
    }));
    const engine::ModelDefinition model =
        engine::define_model(engine::read_model_text("m.tvl", model_text), *overrides, &echo);
    set_up_run(model);
  });
  return 0;
}
