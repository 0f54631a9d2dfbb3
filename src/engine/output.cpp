/*
 * Turns the state of a run into text lines and decides which grid times deserve one.
 * OutputRule::check_output appends the due records to a list, each with its total mass and
 * analytic rate fixed at that moment; RecordOutput::write later formats them, taking the other
 * values from the model state. The rule carries the last recorded grid time and the gas just
 * before and after the blow-out from call to call, so grid times have to be checked in ascending
 * order, starting at 1.
 */
#include "engine/output.hpp"

#include <algorithm>
#include <cmath>

#include "engine/tracers.hpp"
#include "galaxy/flows.hpp"
#include "galaxy/laws.hpp"
#include "text/text_forms.hpp"

namespace tavolin::engine {

using galaxy::yr_per_gyr;
using text::fixed_form;
using text::general_form;
using text::integer_form;

namespace {

// The change is measured against a, the newer value, so a rise from 1 to 2 counts as 0.5, not 1.
// It divides by a, so both callers deal with a = 0 first.
float relative_change(float a, float b) {
  return std::fabs((a - b) / a);
}

}  // namespace

std::string header_line_1(float m_up) {
  return "#1:i_out, 2:t, 3:sfr, 4:zeta, 5:mgas, 6:mstar, 7:mtot, 8:snr (m_up=" +
         fixed_form(m_up, 6, 2) + " SNI/SNII=" + fixed_form(0.25f, 7, 3) + ")";
}

std::string header_line_2(float imf_norm) {
  std::string line = "#";
  line += general_form(imf_norm, 15, 5);
  return line;
}

// The first piece is 9 characters and the number 2, so that ends in column 11, the 7th of the
// field in columns 5-17; each later piece is 13 wide and lands in column 24, 37 and so on.
std::string header_line_3() {
  // Each column number stands above the 7th of the 13 columns of its field.
  std::string line = "#  1     " + integer_form(2, 2);
  for (int k = 3; k <= 8; ++k) line += "           " + integer_form(k, 2);
  return line;
}

std::string file_record(std::int32_t i, float t, float sfr, float zeta, float mgas, float mstar,
                        float mtot, float snr, float sfr_an) {
  // The state counts time in Gyr and rates per Gyr, hence times are multiplied and rates divided.
  const float per_year = yr_per_gyr;
  const float values[8] = {t * per_year, sfr / per_year, zeta,           mgas,
                           mstar,        mtot,           snr / per_year, sfr_an / per_year};
  std::string line = integer_form(i, 4);
  for (float v : values) line += general_form(v, 13, 6);
  return line;
}

std::string file_record(const galaxy::ModelState& s, std::int32_t i, float mtot, float sfr_an) {
  const std::size_t k = static_cast<std::size_t>(i);
  return file_record(i, s.t_arr[k], s.sfr_arr[k], s.zeta_arr[k], s.mgas_arr[0][k], s.mstar_arr[k],
                     mtot, s.snr_arr[k], sfr_an);
}

std::string console_record(std::int32_t i, float t, float mgas) {
  return integer_form(i, 4) + general_form(t, 13, 6) + general_form(mgas, 13, 6);
}

void RecordOutput::write(const galaxy::ModelState& s, const PendingRecord& record) {
  const std::size_t k = static_cast<std::size_t>(record.i);
  // Only the total mass and analytic rate travel in the record; the arrays at record.i must still
  // hold that grid time's values here.
  if (results_ != nullptr) results_->line(file_record(s, record.i, record.mtot, record.sfr_an));
  if (console_ != nullptr) console_->line(console_record(record.i, s.t_arr[k], s.mgas_arr[0][k]));
  if (element_run_ != nullptr && elements_ != nullptr) {
    elements_->line(elements_record(s, *element_run_, record.i));
  }
  written_.push_back(record.i);
}

bool zeta_changed(float a, float b) {
  if (a == 0.0f) return b != 0.0f;
  return relative_change(a, b) > 0.01f;
}

bool sfr_changed(float a, float b) {
  return a != 0.0f && relative_change(a, b) > 0.01f;
}

float OutputRule::mtot(const galaxy::ModelState& s, std::int32_t i) const {
  const galaxy::ModelParams& p = s.par;
  const std::size_t k = static_cast<std::size_t>(i);
  // Ejecta lost to the wind since it blew.
  float w = 0.0f;
  // The gas gained since the blow-out is taken as the share f_win of the ejecta, so the lost part
  // is (1 - f_win)/f_win of the gain: with f_win = 0.25, a gain of 1 means 3 lost. With f_win = 0
  // the division is impossible and the term stays 0.
  if (p.f_win != 0.0f && s.t_arr[k] > p.t_win) {
    w = static_cast<float>((1.0f - static_cast<double>(p.f_win)) *
                           (static_cast<double>(s.mgas_arr[0][k]) - mg_at_stop_) / p.f_win);
  }
  // The gas there at t = 0 and what the infall brought up to the time (or up to the wind when it
  // is later), less what the outflow removed.
  const double accreted = galaxy::inflow_mass(s, i);
  const double held = accreted + galaxy::gas_at_start(s) - s.mout_arr[k];
  return static_cast<float>(held - mg_pre_stop_ - w);
}

void OutputRule::write_record(galaxy::ModelState& s, std::int32_t i,
                              std::vector<PendingRecord>& due) {
  i_last_out_ = i;
  const float total = mtot(s, i);
  if (s.par.i_sfr_t != 0) {
    sfr_an_out_ = galaxy::sfr_time_law(s, s.t_arr[static_cast<std::size_t>(i)]);
  }
  due.push_back({i, total, sfr_an_out_});
}

void OutputRule::take_blow_out(const galaxy::ModelState& s, std::int32_t i) {
  if (i != s.i_blown) return;
  const std::size_t k = static_cast<std::size_t>(i);
  mg_pre_stop_ = s.mgas_arr[0][k - 1];
  mg_at_stop_ = s.mgas_arr[0][k];
}

void OutputRule::check_output(galaxy::ModelState& s, std::int32_t i,
                              std::vector<PendingRecord>& due) {
  const std::size_t k = static_cast<std::size_t>(i);
  if (i == 1 || i == s.n_t) {
    take_blow_out(s, i);
    write_record(s, i, due);
    return;
  }
  const auto& sfr = s.sfr_arr;
  const auto& zeta = s.zeta_arr;
  if (sfr[k] == 0.0f && sfr[k - 1] != 0.0f) {
    // Star formation has just stopped (the record before shows the gas the wind may have taken).
    if (i_last_out_ != i - 1) write_record(s, i - 1, due);
    // Taken only after record i - 1 is made, so that its total still includes the gas blown out,
    // and before record i, whose total must leave it out.
    take_blow_out(s, i);
    write_record(s, i, due);
    return;
  }
  take_blow_out(s, i);
  const std::size_t j = static_cast<std::size_t>(i_last_out_);
  // Comparing with the last record rather than the previous grid time lets slow drifts add up: a
  // rate going 1, 0.996, 0.992, 0.988 gives changes of 0.004, 0.0081 and 0.0121, so the third step
  // is written.
  if (!zeta_changed(zeta[k], zeta[j]) && !sfr_changed(sfr[k], sfr[j])) return;
  // A sudden jump is shown with the value just before it.
  if (i_last_out_ != i - 1 &&
      (zeta_changed(zeta[k], zeta[k - 1]) || sfr_changed(sfr[k], sfr[k - 1]))) {
    write_record(s, i - 1, due);
  }
  write_record(s, i, due);
}

}  // namespace tavolin::engine
