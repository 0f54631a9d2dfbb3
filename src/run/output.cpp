/*
 * Picks the grid times of a run that get a record, and formats and writes those records.
 * check_output compares the current grid time with the last recorded one and calls write_record,
 * which works out the total mass and the analytic rate, then passes them to write_pending or,
 * while a queue is set, to that queue. The shared state carries the last recorded index and the
 * gas masses around the stop of star formation from one call to the next, so check_output relies
 * on grid times coming in ascending order.
 */
#include "run/output.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "galaxy/laws.hpp"
#include "galaxy/model_state.hpp"
#include "numeric/stops.hpp"
#include "run/text_forms.hpp"

namespace tavolin::run {

namespace {

OutputState out;

// The change is measured against a, the newer value; both callers deal with a = 0 before they
// divide here.
float relative_change(float a, float b) {
  return std::fabs((a - b) / a);
}

}  // namespace

OutputState& output_state() {
  return out;
}

// Also forgets the results file and the queue without closing or emptying them, so both pointers
// have to be set again after a reset.
void reset_output() {
  out = OutputState{};
}

// ---- results file -----------------------------------------------------------------------

ResultsFile::ResultsFile(std::string name) : name_(std::move(name)) {
  file_ = std::fopen(name_.c_str(), "w");
  if (file_ == nullptr) fail("cannot open the results file " + name_ + ": " + std::strerror(errno));
}

ResultsFile::~ResultsFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void ResultsFile::write_line(std::string_view line) {
  if (file_ == nullptr) return;
  // The line and its end go out in one piece and are flushed at once: a run killed between
  // two records leaves every earlier record whole and no part of the next one.
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  // Cleared so that an old error is not reported; a short write that sets no errno is reported as
  // EIO.
  errno = 0;
  const bool ok =
      std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
  if (!ok) {
    // Saved before fclose, which may change errno. Setting file_ to null then keeps the destructor
    // from closing the stream a second time.
    const int error = errno != 0 ? errno : EIO;
    std::fclose(file_);
    file_ = nullptr;
    fail("cannot write the results file " + name_ + ": " + std::strerror(error));
  }
}

void ResultsFile::close() {
  if (file_ == nullptr) return;
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0)
    fail("cannot write the results file " + name_ + ": " + std::strerror(errno));
}

// ---- lines ------------------------------------------------------------------------------

std::string header_line_1(float m_up) {
  return "#1:i_out, 2:t, 3:sfr, 4:zeta, 5:mgas, 6:mstar, 7:mtot, 8:snr (m_up=" +
         fixed_form(m_up, 6, 2) + " SNI/SNII=" + fixed_form(0.25f, 7, 3) + ")";
}

std::string header_line_2(float imf_norm) {
  std::string line = "#";
  line += general_form(imf_norm, 15, 5);
  return line;
}

std::string header_line_3() {
  // Each column number stands above the 7th of the 13 columns of its field.
  std::string line = "#  1     " + integer_form(2, 2);
  for (int k = 3; k <= 8; ++k) line += "           " + integer_form(k, 2);
  return line;
}

void write_header(ResultsFile& file, float imf_norm) {
  file.write_line(header_line_1(galaxy::state().par.m_up));
  file.write_line(header_line_2(imf_norm));
  file.write_line(header_line_3());
}

std::string file_record(std::int32_t i, float mtot, float sfr_an) {
  const galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(i);
  const float per_year = galaxy::yr_per_gyr;
  const float values[8] = {s.t_arr[k] * per_year,   s.sfr_arr[k] / per_year, s.zeta_arr[k],
                           s.mgas_arr[0][k],        s.mstar_arr[k],          mtot,
                           s.snr_arr[k] / per_year, sfr_an / per_year};
  std::string line = integer_form(i, 4);
  for (float v : values) line += general_form(v, 13, 6);
  return line;
}

std::string console_record(std::int32_t i) {
  const galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(i);
  return integer_form(i, 4) + general_form(s.t_arr[k], 13, 6) +
         general_form(s.mgas_arr[0][k], 13, 6);
}

// ---- selection --------------------------------------------------------------------------

bool zeta_changed(float a, float b) {
  if (a == 0.0f) return b != 0.0f;
  return relative_change(a, b) > 0.01f;
}

bool sfr_changed(float a, float b) {
  return a != 0.0f && relative_change(a, b) > 0.01f;
}

void write_record(std::int32_t i, std::int32_t& i_last_out) {
  const galaxy::ModelState& s = galaxy::state();
  const galaxy::ModelParams& p = s.par;
  const std::size_t k = static_cast<std::size_t>(i);
  i_last_out = i;
  // Ejecta lost to the wind since it blew.
  float w = 0.0f;
  if (p.f_win != 0.0f && s.t_arr[k] > p.t_win) {
    // f_win is the kept fraction, so the gas gained since the stop is scaled up to what was lost:
    // with f_win = 0.25 and a gain of 1, the loss is 0.75 * 1 / 0.25 = 3.
    w = static_cast<float>((1.0f - static_cast<double>(p.f_win)) *
                           (static_cast<double>(s.mgas_arr[0][k]) - out.mg_at_stop) / p.f_win);
  }
  // Accreted by infall up to the time, or up to the wind when it is later.
  const double accreted = galaxy::accreted_mass(std::min(p.t_win, s.t_arr[k]));
  const float mtot = static_cast<float>(accreted - out.mg_pre_stop - w);
  if (p.i_sfr_t != 0) out.sfr_an_out = galaxy::sfr_time_law(s.t_arr[k]);
  const PendingRecord record{i, mtot, out.sfr_an_out};
  // The selection state has already moved on, so queued and direct records are chosen alike. The
  // queue freezes the total mass and analytic rate; the other columns are read from the model
  // state when the record is written.
  if (out.deferred != nullptr) {
    out.deferred->push_back(record);
  } else {
    write_pending(record);
  }
}

void write_pending(const PendingRecord& record) {
  numeric::pass_output_gate();  // records held back go first
  if (out.results != nullptr) {
    out.results->write_line(file_record(record.i, record.mtot, record.sfr_an));
  }
  console(console_record(record.i));
}

void check_output(std::int32_t i) {
  const galaxy::ModelState& s = galaxy::state();
  const std::size_t k = static_cast<std::size_t>(i);
  // Returning here for i = 1 also keeps the k - 1 comparisons below from reaching index 0.
  if (i == 1 || i == s.n_t) {
    write_record(i, out.i_last_out);
    return;
  }
  const auto& sfr = s.sfr_arr;
  const auto& zeta = s.zeta_arr;
  if (sfr[k] == 0.0f && sfr[k - 1] != 0.0f) {
    // Star formation has just stopped.
    if (out.i_last_out != i - 1) write_record(i - 1, out.i_last_out);
    // Set between the two records: write_record subtracts mg_pre_stop from the total mass, which
    // must not yet happen for grid time i - 1 but must for i.
    out.mg_pre_stop = s.mgas_arr[0][k - 1];
    out.mg_at_stop = s.mgas_arr[0][k];
    write_record(i, out.i_last_out);
    return;
  }
  // Comparing with the last record lets slow drift add up: from 1.000, the values 1.004 and 1.008
  // give no record, 1.012 does.
  const std::size_t j = static_cast<std::size_t>(out.i_last_out);
  if (!zeta_changed(zeta[k], zeta[j]) && !sfr_changed(sfr[k], sfr[j])) return;
  // A sudden jump is shown with the value just before it.
  if (out.i_last_out != i - 1 &&
      (zeta_changed(zeta[k], zeta[k - 1]) || sfr_changed(sfr[k], sfr[k - 1]))) {
    write_record(i - 1, out.i_last_out);
  }
  write_record(i, out.i_last_out);
}

}  // namespace tavolin::run
