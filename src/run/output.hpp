// The results file <model_name>.sf: three header lines, then one fixed-width record of 108
// characters per selected grid time (index in 4 columns, eight values in the general form of
// width 13 with 6 digits: time in yr, star formation rate per yr, gas metallicity, gas mass,
// mass in living stars, total mass, supernova rate per yr, analytic star formation rate per yr).
// Each record also goes to the console, shortened to index, time (Gyr) and gas mass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::run {

// The results file, written from its beginning (created when it does not exist). Every line is
// flushed as it is written, so that an interrupted run keeps all its records; a failure to open,
// write or close is one line naming the file, status 1.
class ResultsFile {
 public:
  explicit ResultsFile(std::string name);
  ~ResultsFile();
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;
  void write_line(std::string_view line);
  void close();
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
};

// The three header lines for the current m_up and imf_norm.
std::string header_line_1(float m_up);
std::string header_line_2(float imf_norm);
std::string header_line_3();
void write_header(ResultsFile& file, float imf_norm);

// The file record and the console record of grid time i with the given total mass and analytic
// rate (both already computed).
std::string file_record(std::int32_t i, float mtot, float sfr_an);
std::string console_record(std::int32_t i);

// Writes the records that are due at grid time i: grid times 1 and n_t, grid times at which the
// star formation rate or the metallicity changed by more than 1 % since the last record (with
// the grid time before a sudden jump), and the grid time at which star formation stops.
void check_output(std::int32_t i);

// Writes record i to the results file and the console and sets i_last_out = i.
void write_record(std::int32_t i, std::int32_t& i_last_out);

// The change from b to a is significant: |(a - b)/a| > 0.01 in 32-bit arithmetic; for the
// metallicity a = 0 counts as a change exactly when b is not 0, for the rate a = 0 never does.
bool zeta_changed(float a, float b);
bool sfr_changed(float a, float b);

// A record chosen for writing, with the values that the selection state gives it; the rest is
// read from the model state when it is written.
struct PendingRecord {
  std::int32_t i;
  float mtot;
  float sfr_an;
};

// Writes a chosen record to the results file and the console.
void write_pending(const PendingRecord& record);

// The output selection state: i_last_out, mg_pre_stop, mg_at_stop, sfr_an_out.
struct OutputState {
  std::int32_t i_last_out = 1;
  float mg_pre_stop = 0;
  float mg_at_stop = 0;
  float sfr_an_out = 0;
  ResultsFile* results = nullptr;  // where records go (none: console only)
  // While set, chosen records are queued here instead of written (the mass in living stars and
  // the supernova rate of their grid times may still be being computed).
  std::vector<PendingRecord>* deferred = nullptr;
};
OutputState& output_state();
void reset_output();

}  // namespace tavolin::run
