// The first header line of the elements file, written and read back: every shape of the type Ia
// delay-time distribution with its parameters, the yield sets whatever their names hold, and
// the refusals of a line that is not such a header.
#include "engine/tracers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "galaxy/snia_shapes.hpp"
#include "support/helpers.hpp"

namespace {

using tavolin::engine::elements_header_1;
using tavolin::engine::read_elements_header_1;
namespace galaxy = tavolin::galaxy;

// The line with the first `from` replaced by `to`.
std::string replaced(std::string line, const std::string& from, const std::string& to) {
  // A `from` that the line lacks makes find return npos, and replace then throws
  // std::out_of_range, so a case whose text no longer occurs in the header fails loudly instead of
  // testing an unchanged line.
  return line.replace(line.find(from), from.size(), to);
}

TEST(ElementsHeader, TheLineOfTheDefaultDistributionIsExact) {
  EXPECT_EQ(elements_header_1({"O", "Fe"}, galaxy::SniaDelays{}, "K10+LC18R-v0", "N100"),
            "# elements: O Fe; SN Ia: 0.0013 per Msun formed over 13.7 Gyr, delays from 0.04 "
            "Gyr, DTD ~ t^-1.12; yields K10+LC18R-v0; SN Ia yields N100; [X/H] against "
            "Asplund et al. 2009");
}

TEST(ElementsHeader, EveryShapeReadsBackWithItsParameters) {
  // The loop runs over the table itself, so a shape added there is covered without a change here.
  for (std::size_t shape = 0; shape < std::size(galaxy::snia_shape_table); ++shape) {
    galaxy::SniaDelays d;
    d.shape = shape;
    d.per_mass = 2.5e-3f;
    d.t_min = 0.1f;
    // Every slot is filled, also those the shape has no use for; the size check below then shows
    // that only the shape's own parameters come back. Quarters are exact in binary, so 0.75, 1.75
    // and so on compare equal as float and double.
    for (std::size_t k = 0; k < galaxy::max_snia_params; ++k) d.params[k] = 0.75f + k;
    // Both yield names hold the ";" that also separates the clauses, "c; d" even with its space,
    // so cutting the line at every "; " would break them. The line end must not stay on the last
    // field, the solar reference.
    const auto h = read_elements_header_1(elements_header_1({"Mg"}, d, "a;b", "c; d") + "\r\n");
    const std::string name(galaxy::snia_shape_table[shape].name);
    EXPECT_EQ(h.shape, shape) << name;
    EXPECT_EQ(h.symbols, std::vector<std::string>{"Mg"}) << name;
    // Compared with the double 0.0025, not with 2.5e-3f widened, which differs: the value read is
    // that of the decimal text.
    EXPECT_EQ(h.per_mass, 0.0025) << name;
    EXPECT_EQ(h.t_min, 0.1) << name;
    EXPECT_EQ(h.t_hubble, 13.7) << name;
    ASSERT_EQ(h.params.size(), d.form().params.size()) << name;
    for (std::size_t k = 0; k < h.params.size(); ++k) EXPECT_EQ(h.params[k], 0.75 + k) << name;
    EXPECT_EQ(h.yields, "a;b") << name;
    EXPECT_EQ(h.snia_yields, "c; d") << name;
    EXPECT_EQ(h.solar, "Asplund et al. 2009") << name;
  }
}

TEST(ElementsHeader, ATabulatedDistributionReadsBackAsOneWithoutParameters) {
  galaxy::SniaDelays d;
  d.table_t = {0.0f, 1.0f, 2.0f};
  d.table_dtd = {0.0f, 1.0f, 0.5f};
  // Without yield names the line has no yields clauses at all.
  const std::string line = elements_header_1({"Fe"}, d);
  EXPECT_EQ(line,
            "# elements: Fe; SN Ia: 0.0013 per Msun formed over 13.7 Gyr, delays from 0.04 Gyr, "
            "DTD ~ table; [X/H] against Asplund et al. 2009");
  const auto h = read_elements_header_1(line);
  EXPECT_TRUE(h.tabulated);
  EXPECT_TRUE(h.params.empty());
  EXPECT_EQ(h.t_min, 0.04);
}

TEST(ElementsHeader, ALineThatIsNoHeaderIsRefused) {
  const std::string good = elements_header_1({"Fe"}, galaxy::SniaDelays{});
  const std::string no_header =
      "not an elements file: the first line is not the header of the elements and the type Ia "
      "supernovae";
  // The first three lines break the header's form and share one message; the others keep the form
  // but have an empty or unreadable field, which the message names. In "-1.1.2" the leading -1.1
  // must not pass as the slope.
  const struct {
    std::string line, message;
  } cases[] = {
      {"#  t    sfr", no_header},
      {good.substr(0, good.find("; [X/H]")), no_header},
      {replaced(good, "t^-1.12", "t**-1.12"), no_header},
      {replaced(good, "Fe;", ";"), "no elements in the header"},
      {replaced(good, "0.04", "x"), "unreadable t_min of the type Ia supernovae: \"x\""},
      {replaced(good, "-1.12", "-1.1.2"), "unreadable slope of the type Ia supernovae: \"-1.1.2\""},
  };
  for (const auto& c : cases) {
    const auto e = tavolin::test::error_of([&] { read_elements_header_1(c.line); });
    // Fatal, because the next line dereferences the error.
    ASSERT_TRUE(e) << c.line;
    EXPECT_EQ(std::string(e->what()), c.message) << c.line;
  }
}

}  // namespace
