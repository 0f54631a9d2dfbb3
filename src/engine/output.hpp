// The results file's text and the output rule. Three header lines, then one fixed-width record
// of 108 characters per selected grid time (index in 4 columns, eight values in the general form
// of width 13 with 6 digits: time in yr, star formation rate per yr, gas metallicity, gas mass,
// mass in living stars, total mass, supernova rate per yr, analytic star formation rate per yr).
// Each record also goes to the console, shortened to index, time (Gyr) and gas mass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "galaxy/model_state.hpp"
#include "numeric/line_sink.hpp"

namespace tavolin::engine {

// The three header lines for m_up and imf_norm.
std::string header_line_1(float m_up);
std::string header_line_2(float imf_norm);
std::string header_line_3();

// The file record and the console record of grid time i from its stored values.
std::string file_record(std::int32_t i, float t, float sfr, float zeta, float mgas, float mstar,
                        float mtot, float snr, float sfr_an);
std::string file_record(const galaxy::ModelState& s, std::int32_t i, float mtot, float sfr_an);
std::string console_record(std::int32_t i, float t, float mgas);

// The change from b to a is significant: |(a - b)/a| > 0.01 in 32-bit arithmetic; for the
// metallicity a = 0 counts as a change exactly when b is not 0, for the rate a = 0 never does.
bool zeta_changed(float a, float b);
bool sfr_changed(float a, float b);

// A record chosen for writing, with the values that the output rule gives it; the rest is read
// from the model state when it is written.
struct PendingRecord {
  std::int32_t i;
  float mtot;
  float sfr_an;
};

// Where the records of a run go as they are written: the file record to the results, then the
// console record to the console (either may be absent), and the list of the grid times written.
// With the elements followed, the record of the elements file goes to `elements` as well.
class RecordOutput {
 public:
  RecordOutput(numeric::LineSink* results, numeric::LineSink* console)
      : results_(results), console_(console) {}
  void write(const galaxy::ModelState& s, const PendingRecord& record);
  void follow_elements(const galaxy::ElementRun* run, numeric::LineSink* elements) {
    element_run_ = run;
    elements_ = elements;
  }
  const std::vector<std::int32_t>& written() const { return written_; }

 private:
  numeric::LineSink* results_;
  numeric::LineSink* console_;
  const galaxy::ElementRun* element_run_ = nullptr;
  numeric::LineSink* elements_ = nullptr;
  std::vector<std::int32_t> written_;
};

// The output rule and its state (i_last_out, mg_pre_stop, mg_at_stop, sfr_an_out): which grid
// times are written, and the total mass and analytic rate of each record.
class OutputRule {
 public:
  // The records due at grid time i, in the order they are written: grid times 1 and n_t, grid
  // times at which the star formation rate or the metallicity changed by more than 1 % since the
  // last record (with the grid time before a sudden jump), and the grid time at which star
  // formation stops (with the one before it).
  void check_output(galaxy::ModelState& s, std::int32_t i, std::vector<PendingRecord>& due);

  // The total mass of grid time i with the values of the wind in force: the gas present at t = 0
  // and the mass accreted up to the time (or up to the wind when it is later), less what the
  // outflow removed (as the gas integration removed it), the gas held just before the wind blew
  // it out and the ejecta lost to the wind since then. Star formation that stops for any other
  // reason (an episode's end, an efficiency that falls to 0) keeps the gas in the total.
  float mtot(const galaxy::ModelState& s, std::int32_t i) const;

  std::int32_t i_last_out() const { return i_last_out_; }

 private:
  void write_record(galaxy::ModelState& s, std::int32_t i, std::vector<PendingRecord>& due);
  // At the grid time whose gas the wind blew out: the gas before it and after, for mtot.
  void take_blow_out(const galaxy::ModelState& s, std::int32_t i);

  std::int32_t i_last_out_ = 1;
  float mg_pre_stop_ = 0;
  float mg_at_stop_ = 0;
  float sfr_an_out_ = 0;
};

}  // namespace tavolin::engine
