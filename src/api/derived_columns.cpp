/*
 * Makes columns that a history lacks out of ones it holds, such as X/Y as X_H minus Y_H.
 * derived_column goes through the rows of derived_columns in order and takes the first whose
 * sources function returns a non-empty list for the name; the column callback then fetches each
 * source and the row's value function is applied entry by entry. An empty list so means that the
 * row does not apply, while an empty string within a list stands for zeros.
 */
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavolin/tavolin.hpp"

namespace tavolin {

namespace {

// Whether the history holds the [X/H] and the gas mass of the element X.
bool followed(std::string_view symbol, std::span<const std::string> names) {
  const auto holds = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Both columns must be there, though only the _H one becomes a source.
  return !symbol.empty() && holds(std::string(symbol) + "_H") && holds("M_" + std::string(symbol));
}

}  // namespace

std::vector<std::string> abundance_ratio_sources(std::string_view name,
                                                 std::span<const std::string> names) {
  const std::size_t slash = name.find('/');
  // Exactly one slash is accepted: "O" and "O/Fe/H" both give the empty list.
  if (slash == std::string_view::npos || name.find('/', slash + 1) != std::string_view::npos) {
    return {};
  }
  const std::string_view x = name.substr(0, slash), y = name.substr(slash + 1);
  if (x == y) return {};
  std::vector<std::string> sources;
  for (const std::string_view symbol : {x, y}) {
    if (symbol == "H") {
      sources.emplace_back();  // [H/H] = 0
    } else if (followed(symbol, names)) {
      sources.push_back(std::string(symbol) + "_H");
    } else {
      return {};
    }
  }
  return sources;
}

float abundance_ratio_value(std::span<const float> sources) {
  // With [O/H] = -0.25 and [Fe/H] = -0.5 the ratio is 0.25.
  return static_cast<float>(static_cast<double>(sources[0]) - static_cast<double>(sources[1]));
}

std::optional<std::vector<float>> derived_column(
    std::string_view name, std::span<const std::string> names,
    const std::function<std::span<const float>(std::string_view)>& column) {
  for (const DerivedColumn& row : derived_columns) {
    const std::vector<std::string> from = row.sources(name, names);
    if (from.empty()) continue;
    std::vector<std::span<const float>> values;
    std::size_t n = 0;
    for (const std::string& source : from) {
      values.push_back(source.empty() ? std::span<const float>() : column(source));
      n = std::max(n, values.back().size());
    }
    for (const std::span<const float> v : values) {
      // An empty span is exempt, because it is read as 0 at every entry below.
      if (!v.empty() && v.size() != n) {
        throw Error::failure(std::string(name) + ": the columns it is made of (" + from[0] +
                             ", ...) are of unequal length");
      }
    }
    std::vector<float> out(n);
    std::vector<float> at(from.size());
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t c = 0; c < values.size(); ++c) {
        at[c] = values[c].empty() ? 0.0f : values[c][k];
      }
      out[k] = row.value(at);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace tavolin
