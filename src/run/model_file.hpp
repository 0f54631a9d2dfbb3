// The model file <model_name>.tvl: its MAIN section (13 keyed parameters in fixed columns, key
// in 1-10, value in 11-20), the command-line overrides, the infall composition and
// normalisation, and the ANALY section of the analytic star formation episode. Fills the
// parameters of the model state (galaxy::state().par) once, before any model work.
#pragma once

#include <string>
#include <string_view>

#include "run/text_forms.hpp"

namespace tavolin::run {

// Reads the model: MAIN, the overrides (each echoed by a "Forcing" line), the composition of the
// infall (echoed), the check for missing keys, ANALY when i_sfr_t is not 0, the cap of t_inf at
// t_win and A_inf. Parameters that make the model undefined (a value that is not finite,
// tau_inf = 0, t_inf <= 0 after the cap, a degenerate analytic episode) are refused with one
// line naming key and value, status 1. Every other failure ends the run as its message says.
void read_model();

// Stores value under key (compared without trailing blanks, case-sensitive) in the key's type:
// i_sfr_m and i_sfr_t truncated toward zero, int_flag true when the value rounded half away
// from zero is not 0. An unknown key is the error stop "Unknown key in file <file name padded
// to 84>: <key padded to 10>".
void set_par(std::string_view key, float value);

// Reads the file forward from its current line, one word per line (the first word of each
// non-empty line), until a word equals name; true with the file positioned after that header
// line, false at the end of the file. Never rewinds.
bool find_section(TextFile& file, std::string_view name);

// The model file's name: the model name followed by ".tvl".
std::string model_file_name();

// `text` padded with blanks to at least `width` characters.
std::string padded(std::string_view text, std::size_t width);

// The key table back to its initial state (a fresh program).
void reset_model_file();

}  // namespace tavolin::run
