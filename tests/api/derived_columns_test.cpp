// The history columns derived from others: [X/Y] of two elements followed (or one and H) from
// their [X/H] columns, with the infinities and NaN of a gas that holds one of them or neither,
// and the names that no row makes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavolin/tavolin.hpp"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// A history of three grid times following O and Fe (and Mg's [X/H] without its mass, which
// makes it no element followed).
const std::map<std::string, std::vector<float>>& columns() {
  static const std::map<std::string, std::vector<float>> c = {
      {"t", {0.0f, 1.0f, 2.0f}},         {"O_H", {-inf, -1.25f, 0.1f}},
      {"M_O", {0.0f, 1.0e-3f, 2.0e-3f}}, {"Fe_H", {-inf, -inf, -0.2f}},
      {"M_Fe", {0.0f, 0.0f, 1.0e-4f}},   {"Mg_H", {-inf, -1.0f, 0.0f}},
  };
  return c;
}

std::optional<std::vector<float>> derived(const std::string& name) {
  std::vector<std::string> names;
  for (const auto& [n, values] : columns()) names.push_back(n);
  return tavolin::derived_column(name, names, [](std::string_view n) {
    return std::span<const float>(columns().at(std::string(n)));
  });
}

// The bits, so that NaN compares equal to NaN.
void expect_values(const std::vector<float>& got, const std::vector<float>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (std::isnan(expected[k])) {
      EXPECT_TRUE(std::isnan(got[k])) << k;
    } else {
      EXPECT_EQ(got[k], expected[k]) << k;
    }
  }
}

TEST(DerivedColumns, ARatioIsTheDifferenceOfTheAbundancesRoundedOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // -inf - -inf: neither element in the gas; O without Fe: +inf; 0.1 - (-0.2) in double,
  // rounded to 32 bits once (not the 32-bit difference).
  const float last = static_cast<float>(static_cast<double>(0.1f) - static_cast<double>(-0.2f));
  const auto o_fe = derived("O/Fe");
  ASSERT_TRUE(o_fe);
  expect_values(*o_fe, {nan, inf, last});
  const auto fe_o = derived("Fe/O");
  ASSERT_TRUE(fe_o);
  expect_values(*fe_o, {nan, -inf, -last});
  // With H, [X/H] itself or its negative.
  expect_values(derived("O/H").value(), columns().at("O_H"));
  expect_values(derived("H/Fe").value(), {inf, inf, 0.2f});
}

TEST(DerivedColumns, NoRowMakesANameThatIsNoRatioOfTwoElementsFollowed) {
  for (const char* name : {"O/O", "H/H", "O/Xx", "Mg/Fe", "O/Fe/H", "OFe", "/Fe", "O/", "sfr"}) {
    EXPECT_FALSE(derived(name)) << name;
  }
}

TEST(DerivedColumns, SourcesOfUnequalLengthAreRefused) {
  const std::vector<std::string> names = {"O_H", "M_O", "Fe_H", "M_Fe"};
  const std::vector<float> two = {1.0f, 2.0f}, three = {1.0f, 2.0f, 3.0f};
  try {
    tavolin::derived_column("O/Fe", names, [&](std::string_view n) {
      return std::span<const float>(n == "O_H" ? two : three);
    });
    FAIL() << "no error";
  } catch (const tavolin::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "O/Fe: the columns it is made of (O_H, ...) are of unequal length");
  }
}

}  // namespace
