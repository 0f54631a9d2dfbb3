// The records of a result's results file and elements file: at the grid times the output rule
// chose, or at times given (RunOptions::times), linear in time between the grid times around a
// time that is none of them. Times in Gyr.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "tavolin/tavolin.hpp"

namespace tavolin::result_files {

// The times of RunOptions::times, ascending and each once; an Error for one that is not a finite
// number from 0 to t_fin (the run's end, Gyr).
std::vector<float> record_times(std::span<const float> times, float t_fin);

// The record lines (without their line ends) of the results file and of the elements file of a
// result (the latter empty for a result that followed no elements).
std::vector<std::string> results_records(const Result& result);
std::vector<std::string> elements_records(const Result& result);

}  // namespace tavolin::result_files
