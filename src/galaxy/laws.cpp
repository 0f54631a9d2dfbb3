/*
 * Computes the star formation rate from gas mass and time, completes the derived columns of a grid
 * time and looks up the stored history. update_derived sums the gas, hands the total to sfr_law,
 * which joins schmidt_rate and sfr_time_law, and scales the outflow by the resulting rate; sfr and
 * zet later interpolate those columns. The ModelState carries what calls share: the episode's
 * cached normalisation and the search positions of the lookups. Grid times must be completed in
 * ascending order, since each continues from the row before.
 */
#include "galaxy/laws.hpp"

#include <cmath>
#include <span>

#include "galaxy/model_state.hpp"
#include "numeric/lookup.hpp"
#include "numeric/stops.hpp"

namespace tavolin::galaxy {

float schmidt_rate(const ModelState& s, float M, float t) {
  const ModelParams& p = s.par;
  if (p.i_sfr_m == 0) return 0.0f;
  if (p.i_sfr_m < -2 || p.i_sfr_m > 2) numeric::nrerror("invalid i_sfr_m");
  const bool accretion_scaled = p.i_sfr_m == 2 || p.i_sfr_m == -2;
  const double k = p.k_sch;
  // A negative gas mass has no real power for a fractional exponent: no stars form from it.
  if (M < 0 && k != std::trunc(k)) return 0.0f;
  // The accretion-scaled form is nu M^k A^(1-k), with A the mass accreted so far: k = 1.5, M = 4
  // and A = 16 give 8 * 0.25 = 2 times nu. At k = 1 the factor is 1 and is skipped. Up to the
  // first grid time the plain law stands in, as A = 0 would make the power infinite for k > 1.
  if (accretion_scaled && p.k_sch != 1.0f && t > s.t_arr[1]) {
    return static_cast<float>(nu_sch_at(s, t) * std::pow(static_cast<double>(M), k) *
                              std::pow(accreted_mass(s, t), 1.0 - k));
  }
  return static_cast<float>(nu_sch_at(s, t) * std::pow(static_cast<double>(M), k));
}

namespace {

float history(const ModelState& s, std::int32_t i, std::span<const float> values, float t,
              std::int32_t& j, const char* message) {
  if (t > s.t_arr[static_cast<std::size_t>(i)]) numeric::nrerror(message);
  // Grid times count from 1, so element 0 is left out of both spans; cutting them alike keeps each
  // time beside its own value.
  const std::span<const float> times(s.t_arr.data() + 1, static_cast<std::size_t>(i));
  return numeric::liin(times, values.subspan(1, static_cast<std::size_t>(i)), t, j);
}

}  // namespace

double accreted_mass(const ModelState& s, float t) {
  if (const TimeSeries* given = s.given[key_of("infall")]) return given->integral_to(t);
  const ModelParams& p = s.par;
  return static_cast<double>(p.A_inf) * p.tau_inf *
         (1.0 - std::exp(-static_cast<double>(t) / p.tau_inf));
}

float sfr_law(ModelState& s, float M, float t) {
  const ModelParams& p = s.par;
  // With i_sfr_m = 1 and i_sfr_t = -2 only the episode is left after the wind. Two negative
  // switches pass through this block to the full sum below.
  if (t > p.t_win) {
    if (p.i_sfr_m >= 0 && p.i_sfr_t >= 0) return 0.0f;
    if (p.i_sfr_m >= 0) {
      if (p.i_sfr_m > 2) numeric::nrerror("invalid i_sfr_m");
      return sfr_time_law(s, t);
    }
    if (p.i_sfr_t >= 0) {
      if (p.i_sfr_m < -2) numeric::nrerror("invalid i_sfr_m");
      return schmidt_rate(s, M, t);
    }
  }
  float result = schmidt_rate(s, M, t);
  if (p.i_sfr_t != 0) result = result + sfr_time_law(s, t);
  return result;
}

float sfr_time_law(ModelState& s, float t) {
  const ModelParams& p = s.par;
  if (t < p.t_an_beg || t > p.t_an_end) return 0.0f;
  if (p.i_sfr_t != 1 && p.i_sfr_t != -1 && p.i_sfr_t != 2 && p.i_sfr_t != -2) {
    numeric::nrerror("invalid i_sfr_t");
  }
  const int kind = p.i_sfr_t < 0 ? -p.i_sfr_t : p.i_sfr_t;
  // 0 means not computed yet, so later changes to the episode's parameters have no effect once a
  // value is cached. For the constant form, f_an = 0.2 and m_inf = 10 over 2 Gyr give a rate of 1.
  if (s.sfr_an_norm == 0.0f) {
    if (kind == 1) {
      s.sfr_an_norm = static_cast<float>(static_cast<double>(p.f_an) * p.m_inf /
                                         (static_cast<double>(p.t_an_end) - p.t_an_beg));
    } else {
      s.sfr_an_norm = static_cast<float>(
          (static_cast<double>(p.f_an) * p.m_inf / p.tau_an) /
          (1.0 - std::exp(-(static_cast<double>(p.t_an_end) - p.t_an_beg) / p.tau_an)));
    }
  }
  if (kind == 1) return s.sfr_an_norm;
  return static_cast<float>(s.sfr_an_norm *
                            std::exp(-(static_cast<double>(t) - p.t_an_beg) / p.tau_an));
}

EpisodeRate episode_rate(ModelState& s) {
  const ModelParams& p = s.par;
  EpisodeRate e;
  e.beg = p.t_an_beg;
  e.end = p.t_an_end;
  // At t_an_beg the decay factor is 1, so this call returns the normalisation itself and fills the
  // cache. With i_sfr_t = 0 it would be an error stop.
  e.norm = sfr_time_law(s, p.t_an_beg);
  e.tau = p.tau_an;
  e.exponential = p.i_sfr_t == 2 || p.i_sfr_t == -2;
  e.cut_at_wind = p.i_sfr_t > 0;
  e.t_win = p.t_win;
  return e;
}

void update_derived(ModelState& s, std::int32_t i) {
  const std::size_t k = static_cast<std::size_t>(i);
  double total = 0;
  for (int c = 1; c <= s.n_comp; ++c) total += s.mgas_arr[static_cast<std::size_t>(c)][k];
  s.mgas_arr[0][k] = static_cast<float>(total);
  s.sfr_arr[k] = sfr_law(s, s.mgas_arr[0][k], s.t_arr[k]);
  // The smooth column is the rate less the episode, so that interpolating between rows does not
  // smear the episode's edges.
  if (!s.sfr_smooth_arr.empty()) {
    s.sfr_smooth_arr[k] =
        static_cast<float>(static_cast<double>(s.sfr_arr[k]) - s.episode.at(s.t_arr[k]));
  }
  // The outflow's rate (the mass it removed is carried by the gas integration).
  s.out_arr[k] = static_cast<float>(eta_at(s, s.t_arr[k]) * s.sfr_arr[k]);
  if (s.mgas_arr[0][k] == 0.0f) {
    s.zeta_arr[k] = 0.0f;
    s.xh_arr[k] = 0.0f;
    s.yhe_arr[k] = 0.0f;
  } else {
    s.xh_arr[k] = static_cast<float>(static_cast<double>(s.mgas_arr[1][k]) / s.mgas_arr[0][k]);
    s.yhe_arr[k] = static_cast<float>(static_cast<double>(s.mgas_arr[2][k]) / s.mgas_arr[0][k]);
    double metals = 0;
    for (int c = 3; c <= s.n_comp; ++c) metals += s.mgas_arr[static_cast<std::size_t>(c)][k];
    s.zeta_arr[k] = static_cast<float>(metals / s.mgas_arr[0][k]);
  }
  // Where the metallicity moves to another pair of lifetime columns (the turn-off mass of the
  // exact weighting of the deaths bends there).
  if (k >= s.pair_count.size()) return;
  // pair_count[k] is the running number of changes up to grid time k. Starting from the count of k
  // - 1 lets a repeated completion of k overwrite its own slot instead of adding another.
  std::int32_t count = k >= 1 ? s.pair_count[k - 1] : 0;
  if (s.stars.split_at_kinks() && k >= 2) {
    const stars::LifetimeTable& lt = *s.stars.lifetimes;
    const auto pair = [&](float z) {
      const float zc = stars::clamp_between(z, lt.z_min, lt.z_max);
      int j = 0;
      return numeric::interval_from(lt.z_life.data(), lt.n_z_life, zc, j);
    };
    if (pair(s.zeta_arr[k - 1]) != pair(s.zeta_arr[k])) {
      // Rows count from 0 at grid time 1, so a change between grid times 4 and 5 (k = 5) is stored
      // as row 3.
      s.pair_changes[static_cast<std::size_t>(count)] = static_cast<std::int32_t>(k - 2);
      ++count;
    }
  }
  s.pair_count[k] = count;
}

float sfr(ModelState& s, std::int32_t i, float t) {
  return history(s, i, s.sfr_arr, t, s.sfr_j, "invalid time argument in function sfr");
}

float zet(ModelState& s, std::int32_t i, float t) {
  return history(s, i, s.zeta_arr, t, s.zet_j, "invalid time argument in function zet");
}

}  // namespace tavolin::galaxy
