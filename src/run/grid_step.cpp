#include "run/grid_step.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "galaxy/model_state.hpp"
#include "galaxy/rates.hpp"
#include "numeric/odeint.hpp"
#include "numeric/parallel.hpp"
#include "numeric/romberg.hpp"
#include "numeric/stops.hpp"
#include "run/model_file.hpp"
#include "run/output.hpp"
#include "run/text_forms.hpp"
#include "stars/imf.hpp"
#include "stars/lifetimes.hpp"

namespace tavolin::run {

namespace {

constexpr float mstar_eps = 1.0e-6f;
constexpr float snr_eps = 1.0e-4f;
constexpr float gas_eps = 0.001f;
constexpr float sn_factor = 1.25f;  // 1 + SNI/SNII

}  // namespace

int thread_count() {
  static const int configured = numeric::configured_threads();
  return configured;
}

namespace {

// t_sn_lo and t_sn_hi of grid time i: birth times of the stars from m_up to the top of the IMF
// that die now.
void supernova_limits(std::int32_t i) {
  galaxy::ModelState& s = galaxy::state();
  const float t_first = s.t_arr[1];
  s.t_sn_hi = std::max(s.t_cur - s.t_life_min, t_first);
  const float l_up = stars::life(s.par.m_up, s.zeta_arr[static_cast<std::size_t>(i)], 0);
  s.t_sn_lo = std::max(s.t_cur - l_up, t_first);
}

}  // namespace

void grid_integrals(std::int32_t i) {
  galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(i);
  bool converged = true;
  s.mstar_arr[k] = galaxy::mstar_quadrature(s.t_arr[1], s.t_cur, mstar_eps, converged);
  if (!converged) numeric::warn_unconverged();
  supernova_limits(i);
  const float snr = galaxy::snr_quadrature(s.t_sn_lo, s.t_sn_hi, snr_eps, converged);
  if (!converged) numeric::warn_unconverged();
  s.snr_arr[k] = static_cast<float>(-static_cast<double>(sn_factor) * snr);
}

void advance_gas(std::int32_t i, float dt) {
  galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(i);
  for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) s.y_arr[c] = s.mgas_arr[c][k];
  const std::span<float> y(s.y_arr.data() + 1, galaxy::n_comp_gas);
  numeric::odeint(y, s.t_arr[k], s.t_arr[k + 1], gas_eps, dt, 0.01f * dt, galaxy::gas_rates,
                  numeric::rkqs);
  if (!s.wind_done && s.t_arr[k + 1] > s.par.t_win) {
    // The wind blows all gas out; what stars return afterwards builds up anew.
    s.wind_done = true;
    for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) s.mgas_arr[c][k + 1] = 0.0f;
  } else {
    for (std::size_t c = 1; c <= galaxy::n_comp_gas; ++c) s.mgas_arr[c][k + 1] = s.y_arr[c];
  }
}

// A model whose arithmetic has broken down (an overflow to infinity, a 0/0) would go on to the
// end writing records of NaN and report success; the run ends at the first grid time whose
// state is not finite, before its record is written.
void check_finite_state(std::int32_t i, bool with_integrals) {
  const galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(i);
  const auto broken = [&](const char* what, float v) {
    fail(model_file_name() + ": the model breaks down at grid time " + std::to_string(i) +
         " (t = " + short_real(s.t_arr[k]) + " Gyr): " + what + " = " +
         (std::isnan(v) ? std::string("nan") : short_real(v)));
  };
  if (!std::isfinite(s.mgas_arr[0][k])) broken("the gas mass", s.mgas_arr[0][k]);
  if (!std::isfinite(s.sfr_arr[k])) broken("the star formation rate", s.sfr_arr[k]);
  if (!std::isfinite(s.zeta_arr[k])) broken("the metallicity", s.zeta_arr[k]);
  if (!with_integrals) return;
  if (!std::isfinite(s.mstar_arr[k])) broken("the mass in stars", s.mstar_arr[k]);
  if (!std::isfinite(s.snr_arr[k])) broken("the supernova rate", s.snr_arr[k]);
}

// ---- the living-stars and supernova integrals in the background ------------------------------

namespace {

// Waiting for another thread: a short spin, then giving the CPU away, then sleeping.
template <class T>
void await_change(const std::atomic<T>& word, T old) {
  for (int round = 0; round < 4000; ++round) {
    if (word.load(std::memory_order_acquire) != old) return;
    if (round >= 2000) std::this_thread::yield();
  }
  while (word.load(std::memory_order_acquire) == old) word.wait(old, std::memory_order_acquire);
}

BackgroundIntegrals* gate_owner = nullptr;
std::thread::id gate_thread;

void flush_before_output() {
  if (gate_owner != nullptr && std::this_thread::get_id() == gate_thread) gate_owner->flush(true);
}

}  // namespace

struct BackgroundIntegrals::Slot {
  std::int32_t i = 0;
  float t = 0;
  float t_first = 0;
  float sn_lo = 0;
  float sn_hi = 0;
  float mstar = 0;
  float snr = 0;
  bool mstar_converged = true;
  bool snr_converged = true;
  std::exception_ptr error;
  std::vector<PendingRecord> records;
  std::atomic<int> done{0};
};

BackgroundIntegrals::BackgroundIntegrals(int workers, int ejecta_threads)
    : slots_(ring), ejecta_threads_(ejecta_threads) {
  for (Slot& slot : slots_) slot.records.reserve(4);
  for (int w = 0; w < workers; ++w) workers_.emplace_back([this] { work(); });
  gate_owner = this;
  gate_thread = std::this_thread::get_id();
  numeric::set_output_gate(flush_before_output);
}

BackgroundIntegrals::~BackgroundIntegrals() {
  numeric::set_output_gate(nullptr);
  gate_owner = nullptr;
  output_state().deferred = nullptr;
  // Nothing may still read the model state when the run is over, however it ended.
  for (std::uint64_t k = emitted_; k < posted_.load(); ++k) {
    Slot& slot = slots_[k % ring];
    await_change(slot.done, 0);
  }
  stopping_.store(true, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (auto& w : workers_) w.join();
}

void BackgroundIntegrals::work() {
  std::uint64_t seen = generation_.load(std::memory_order_acquire);
  for (;;) {
    std::uint64_t k = taken_.load(std::memory_order_acquire);
    if (k < posted_.load(std::memory_order_acquire)) {
      if (!taken_.compare_exchange_weak(k, k + 1, std::memory_order_acq_rel)) continue;
      Slot& slot = slots_[k % ring];
      try {
        slot.mstar = galaxy::mstar_quadrature_at(slot.i, slot.t, slot.t_first, slot.t, mstar_eps,
                                                 slot.mstar_converged);
        slot.snr = galaxy::snr_quadrature_at(slot.i, slot.t, slot.sn_lo, slot.sn_hi, snr_eps,
                                             slot.snr_converged);
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.done.store(1, std::memory_order_release);
      slot.done.notify_one();
      continue;
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    await_change(generation_, seen);
    seen = generation_.load(std::memory_order_acquire);
  }
}

void BackgroundIntegrals::grid_time(std::int32_t i) {
  galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(i);
  const float t_first = s.t_arr[1];
  supernova_limits(i);
  const bool safe = s.i_cur == i && s.t_cur == s.t_arr[k] && s.t_sn_hi <= s.t_cur &&
                    s.t_sn_lo <= s.t_cur && stars::lifetime_table().n_z_life != 0 &&
                    stars::imf_table().n_imf != 0;
  if (!safe) {
    // Whatever could fail is done at once, after everything held back.
    flush(true);
    grid_integrals(i);
    check_finite_state(i, true);
    check_output(i);
    return;
  }
  // A free slot: the one emitted `ring` grid times ago.
  const std::uint64_t seq = posted_.load(std::memory_order_relaxed);
  if (seq - emitted_ >= ring) emit(seq - ring + 1);
  Slot& slot = slots_[seq % ring];
  slot.i = i;
  slot.t = s.t_cur;
  slot.t_first = t_first;
  slot.sn_lo = s.t_sn_lo;
  slot.sn_hi = s.t_sn_hi;
  slot.error = nullptr;
  slot.records.clear();
  slot.done.store(0, std::memory_order_relaxed);
  posted_.store(seq + 1, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_one();

  // The ejecta that the gas advance needs first, on the threads of this one meanwhile.
  if (ejecta_threads_ > 1 && galaxy::prepare_ejecta_ahead(i)) {
    auto older = [] { galaxy::ejecta_ahead_older(); };
    auto younger = [] { galaxy::ejecta_ahead_younger(); };
    const numeric::Task both[] = {older, younger};
    numeric::run_tasks(both, ejecta_threads_);
    galaxy::complete_ejecta_ahead();
  }

  // The records due now are chosen now and written once the integrals are in.
  output_state().deferred = &slot.records;
  check_output(i);
  output_state().deferred = nullptr;
  flush(false);
}

void BackgroundIntegrals::flush_one() {
  Slot& slot = slots_[emitted_ % ring];
  await_change(slot.done, 0);
  ++emitted_;
  if (slot.error) std::rethrow_exception(slot.error);
  galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(slot.i);
  if (!slot.mstar_converged) numeric::warn_unconverged();
  if (!slot.snr_converged) numeric::warn_unconverged();
  s.mstar_arr[k] = slot.mstar;
  s.snr_arr[k] = static_cast<float>(-static_cast<double>(sn_factor) * slot.snr);
  check_finite_state(slot.i, true);
  for (const PendingRecord& record : slot.records) write_pending(record);
}

void BackgroundIntegrals::flush(bool all) {
  emit(all ? posted_.load() : 0);
}

void BackgroundIntegrals::emit(std::uint64_t through) {
  // The gate stays shut while this writes: its own lines go straight out.
  numeric::set_output_gate(nullptr);
  struct Reopen {
    ~Reopen() {
      if (gate_owner != nullptr) numeric::set_output_gate(flush_before_output);
    }
  } reopen;
  while (emitted_ < posted_.load(std::memory_order_relaxed)) {
    if (emitted_ >= through && slots_[emitted_ % ring].done.load(std::memory_order_acquire) == 0) {
      break;
    }
    flush_one();
  }
}

}  // namespace tavolin::run
