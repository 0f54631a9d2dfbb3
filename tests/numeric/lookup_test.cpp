// Table search and interpolation: the bracketing search from any starting guess on ascending
// and descending axes, linear and bilinear interpolation with linear extrapolation off the
// table, the caller's search cursors, and the size-check stops.
#include "numeric/lookup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/helpers.hpp"

namespace {

namespace numeric = tavolin::numeric;
using tavolin::test::expect_error;

const float nan_x = std::numeric_limits<float>::quiet_NaN();

// Every starting guess worth trying on an axis of n points: below 1, each index, above n.
std::vector<int> guesses(int n) {
  std::vector<int> g{-7, -1, 0};
  for (int k = 1; k <= n; ++k) g.push_back(k);
  g.push_back(n + 1);
  g.push_back(n + 9);
  return g;
}

// ---- bracketing search: the cases of the table --------------------------------------------

struct BracketCase {
  const char* name;
  std::vector<float> axis;
  int n;  // points searched
  float x;
  int expected;
};

class Bracket : public testing::TestWithParam<BracketCase> {};

TEST_P(Bracket, SameResultFromEveryStartingGuess) {
  const BracketCase& c = GetParam();
  for (int guess : guesses(static_cast<int>(c.axis.size()))) {
    int j = guess;
    numeric::bracket_index_n(c.axis.data(), c.n, c.x, j);
    EXPECT_EQ(j, c.expected) << "guess " << guess;
    if (c.n == static_cast<int>(c.axis.size())) {
      int k = guess;
      numeric::bracket_index(c.axis, c.x, k);
      EXPECT_EQ(k, c.expected) << "whole-axis search, guess " << guess;
    }
  }
}

const std::vector<float> up4{1, 2, 3, 4};
const std::vector<float> down4{4, 3, 2, 1};
const std::vector<float> up6{1, 2, 3, 4, 5, 6};
// Descending over its first three points, ascending over all six.
const std::vector<float> mixed6{3, 2, 1, 5, 6, 7};

INSTANTIATE_TEST_SUITE_P(
    Axes, Bracket,
    testing::Values(
        BracketCase{"UpInside", up4, 4, 2.5f, 2}, BracketCase{"UpBeforeFirst", up4, 4, 0.5f, 0},
        BracketCase{"UpBeyondLast", up4, 4, 5.0f, 4}, BracketCase{"UpAtLast", up4, 4, 4.0f, 3},
        BracketCase{"UpAtFirst", up4, 4, 1.0f, 1}, BracketCase{"UpAtInnerPoint", up4, 4, 3.0f, 3},
        BracketCase{"UpJustBelowLast", up4, 4, 3.9999998f, 3},
        BracketCase{"UpNaN", up4, 4, nan_x, 0}, BracketCase{"DownInside", down4, 4, 3.5f, 1},
        BracketCase{"DownBeyondLast", down4, 4, 0.5f, 4},
        BracketCase{"DownBeforeFirst", down4, 4, 5.0f, 0},
        BracketCase{"DownAtLast", down4, 4, 1.0f, 3}, BracketCase{"DownAtFirst", down4, 4, 4.0f, 1},
        BracketCase{"DownInsideLow", down4, 4, 1.5f, 3},
        // At an inner point of a descending axis the search keeps the point in the
        // upper interval: axis(j) > x >= axis(j+1).
        BracketCase{"DownAtInnerPoint", down4, 4, 3.0f, 1},
        BracketCase{"LeadingPointsOnlyBeyond", up6, 3, 5.0f, 3},
        BracketCase{"LeadingPointsOnlyAtLast", up6, 3, 3.0f, 2},
        BracketCase{"LeadingPointsOnlyInside", up6, 3, 2.5f, 2},
        BracketCase{"LeadingPointsDecideDirection", mixed6, 3, 2.5f, 1},
        BracketCase{"LeadingPointsDescendingBeyond", mixed6, 3, 0.0f, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- bracketing search over a longer, unevenly spaced axis --------------------------------

// The bracket by counting: on an ascending axis the number of points at or below x, on a
// descending one the number of points above x; then x on the last point gives n - 1 and x on
// the first gives 1.
int counted_bracket(const std::vector<float>& axis, float x) {
  const int n = static_cast<int>(axis.size());
  const bool ascending = axis.back() >= axis.front();
  int j = 0;
  for (float p : axis) j += ascending ? (p <= x) : (p > x);
  if (x == axis.back()) j = n - 1;
  if (x == axis.front()) j = 1;
  return j;
}

std::vector<float> probe_points(const std::vector<float>& axis) {
  std::vector<float> xs;
  const float lo = std::min(axis.front(), axis.back());
  const float hi = std::max(axis.front(), axis.back());
  xs.push_back(lo - 100.0f);
  xs.push_back(lo - 0.5f);
  xs.push_back(hi + 0.5f);
  xs.push_back(hi * 10.0f);
  for (std::size_t k = 0; k < axis.size(); ++k) {
    xs.push_back(axis[k]);
    xs.push_back(std::nextafter(axis[k], lo - 1.0f));
    xs.push_back(std::nextafter(axis[k], hi + 1.0f));
    if (k + 1 < axis.size()) xs.push_back(0.5f * (axis[k] + axis[k + 1]));
  }
  return xs;
}

TEST(BracketLongAxis, AscendingFromEveryGuessMatchesTheCount) {
  const std::vector<float> axis{-3, -1.5f, 0, 0.25f, 1, 1.1f, 2, 4, 4.5f, 7, 10, 30, 100};
  const int n = static_cast<int>(axis.size());
  for (float x : probe_points(axis)) {
    const int expected = counted_bracket(axis, x);
    for (int guess : guesses(n)) {
      int j = guess;
      numeric::bracket_index_n(axis.data(), n, x, j);
      ASSERT_EQ(j, expected) << "x " << x << " guess " << guess;
    }
  }
}

TEST(BracketLongAxis, DescendingFromEveryGuessMatchesTheCount) {
  std::vector<float> axis{-3, -1.5f, 0, 0.25f, 1, 1.1f, 2, 4, 4.5f, 7, 10, 30, 100};
  std::reverse(axis.begin(), axis.end());
  const int n = static_cast<int>(axis.size());
  for (float x : probe_points(axis)) {
    const int expected = counted_bracket(axis, x);
    for (int guess : guesses(n)) {
      int j = guess;
      numeric::bracket_index_n(axis.data(), n, x, j);
      ASSERT_EQ(j, expected) << "x " << x << " guess " << guess;
    }
  }
}

TEST(BracketNaN, DescendingAxisStaysAtAGuessInsideTheAxis) {
  // Every comparison with NaN is false. On a descending axis the upward hunt therefore stops at
  // once and keeps the guess; a guess outside 1..n bisects to n.
  for (int guess : guesses(4)) {
    int j = guess;
    numeric::bracket_index_n(down4.data(), 4, nan_x, j);
    const int expected = (guess >= 1 && guess <= 4) ? guess : 4;
    EXPECT_EQ(j, expected) << "guess " << guess;
  }
}

// ---- linear interpolation -------------------------------------------------------------------

struct LiinCase {
  const char* name;
  std::vector<float> xs, ys;
  float x;
  float expected;
};

class Liin : public testing::TestWithParam<LiinCase> {};

TEST_P(Liin, InterpolatesAndExtrapolatesAlongTheEndIntervals) {
  const LiinCase& c = GetParam();
  for (int guess : guesses(static_cast<int>(c.xs.size()))) {
    int j = guess;
    EXPECT_FLOAT_EQ(numeric::liin(c.xs, c.ys, c.x, j), c.expected) << "guess " << guess;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Liin,
    testing::Values(LiinCase{"PairBeyond", {1, 2}, {10, 20}, 3.0f, 30.0f},
                    LiinCase{"PairBefore", {1, 2}, {10, 20}, 0.0f, 0.0f},
                    LiinCase{"PairInside", {1, 2}, {10, 20}, 1.25f, 12.5f},
                    LiinCase{"PairAtFirst", {1, 2}, {10, 20}, 1.0f, 10.0f},
                    LiinCase{"PairAtLast", {1, 2}, {10, 20}, 2.0f, 20.0f},
                    LiinCase{"UnevenInside", {0, 1, 3}, {0, 2, 3}, 2.0f, 2.5f},
                    LiinCase{"UnevenAtInnerPoint", {0, 1, 3}, {0, 2, 3}, 1.0f, 2.0f},
                    LiinCase{"UnevenBeyondUsesLastPair", {0, 1, 3}, {0, 2, 3}, 5.0f, 4.0f},
                    LiinCase{"UnevenBeforeUsesFirstPair", {0, 1, 3}, {0, 2, 3}, -1.0f, -2.0f},
                    LiinCase{"DescendingInside", {3, 1, 0}, {3, 2, 0}, 2.0f, 2.5f},
                    LiinCase{"DescendingBeyond", {3, 1, 0}, {3, 2, 0}, -1.0f, -2.0f},
                    LiinCase{"DescendingBefore", {3, 1, 0}, {3, 2, 0}, 5.0f, 4.0f},
                    LiinCase{"OnePointBelow", {5}, {7}, -100.0f, 7.0f},
                    LiinCase{"OnePointAt", {5}, {7}, 5.0f, 7.0f},
                    LiinCase{"OnePointFar", {5}, {7}, 1.0e30f, 7.0f},
                    LiinCase{"OnePointNaN", {5}, {7}, nan_x, 7.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiinRounding, TheLineIsFormedAtDoublePrecisionAndRoundedOnce) {
  const std::vector<float> xs{0.1f, 0.7f, 1.3f, 2.9f};
  const std::vector<float> ys{1.0f / 3.0f, 0.2f, 7.7f, -0.3f};
  const float points[] = {-0.45f, 0.11f, 0.333f, 0.69f, 1.0f, 2.2f, 2.899f, 4.4f, 1.0e3f};
  for (float x : points) {
    int k = x < 0.7f ? 0 : x < 1.3f ? 1 : 2;  // interval, the end ones standing in outside
    const double x0 = xs[k], x1 = xs[k + 1], y0 = ys[k], y1 = ys[k + 1];
    const float expected = static_cast<float>(y0 + (x - x0) * (y1 - y0) / (x1 - x0));
    int j = 0;
    EXPECT_EQ(numeric::liin(xs, ys, x, j), expected) << "x " << x;
  }
}

TEST(LiinRounding, NaNGivesNaN) {
  const std::vector<float> xs{1, 2, 3};
  const std::vector<float> ys{1, 4, 9};
  int j = 0;
  EXPECT_TRUE(std::isnan(numeric::liin(xs, ys, nan_x, j)));
}

// ---- the caller's cursors ------------------------------------------------------------------

// The result of a search never depends on its starting guess on a monotonic axis, so a cursor
// cannot be seen through monotonic tables. On this deliberately folded axis the bracket of
// x = 0.5 is 1 when the search starts from 0, 1, 2 or beyond the axis (value 5) and 3 when it
// starts from 3 or 4 (value 105): the lookup shows where the search began.
const std::vector<float> folded_xs{0, 1, 0, 1};
const std::vector<float> folded_ys{0, 10, 100, 110};
constexpr float from_low = 5.0f;
constexpr float from_high = 105.0f;

// An ordinary table whose bracket sets a cursor to a chosen value.
const std::vector<float> plain_xs{1, 2, 3, 4, 5};
const std::vector<float> plain_ys{1, 2, 3, 4, 5};

TEST(LiinCursor, TheFoldedTableShowsTheStartingGuess) {
  for (int guess : guesses(4)) {
    int j = guess;
    const float y = numeric::liin(folded_xs, folded_ys, 0.5f, j);
    EXPECT_EQ(y, (guess == 3 || guess == 4) ? from_high : from_low) << "guess " << guess;
  }
}

TEST(LiinCursor, ReceivesTheSearchResultNotTheIntervalUsed) {
  int j = 0;
  EXPECT_EQ(numeric::liin(plain_xs, plain_ys, 4.5f, j), 4.5f);
  EXPECT_EQ(j, 4);
  EXPECT_EQ(numeric::liin(plain_xs, plain_ys, 9.0f, j), 9.0f);
  EXPECT_EQ(j, 5) << "the cursor keeps the search result, not the interval used";
  EXPECT_EQ(numeric::liin(plain_xs, plain_ys, -1.0f, j), -1.0f);
  EXPECT_EQ(j, 0);
  EXPECT_EQ(numeric::liin(plain_xs, plain_ys, 5.0f, j), 5.0f);
  EXPECT_EQ(j, 4);
}

TEST(LiinCursor, ACursorCarriedAcrossTablesStartsTheNextSearchWhereTheLastEnded) {
  int j = 0;
  EXPECT_EQ(numeric::liin(folded_xs, folded_ys, 0.5f, j), from_low);  // from 0: bisection
  EXPECT_EQ(numeric::liin(plain_xs, plain_ys, 3.5f, j), 3.5f);        // leaves 3
  EXPECT_EQ(numeric::liin(folded_xs, folded_ys, 0.5f, j), from_high);
  EXPECT_EQ(numeric::liin(plain_xs, plain_ys, 1.5f, j), 1.5f);  // leaves 1
  EXPECT_EQ(numeric::liin(folded_xs, folded_ys, 0.5f, j), from_low);
  EXPECT_EQ(numeric::liin(plain_xs, plain_ys, 40.0f, j), 40.0f);  // beyond the end: 5
  EXPECT_EQ(numeric::liin(folded_xs, folded_ys, 0.5f, j), from_low)
      << "a cursor of 5 lies beyond the folded axis: bisection";
}

TEST(LiinCursor, CursorsOfDifferentCallersDoNotShareState) {
  int mine = 0;
  int other = 0;
  numeric::liin(plain_xs, plain_ys, 3.5f, mine);  // mine: 3
  EXPECT_EQ(mine, 3);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(numeric::liin(folded_xs, folded_ys, 0.5f, other), from_low)
      << "another caller's cursor leaked into this search";
  EXPECT_EQ(other, 1);
  EXPECT_EQ(numeric::liin(folded_xs, folded_ys, 0.5f, mine), from_high);
  EXPECT_EQ(mine, 3);
}

TEST(LiinCursor, OnePointAndEmptyTablesSearchNothing) {
  const std::vector<float> one_x{2};
  const std::vector<float> one_y{-4};
  int j = 2;
  EXPECT_EQ(numeric::liin(one_x, one_y, 10.0f, j), -4.0f);
  EXPECT_EQ(j, 2);
  const std::vector<float> none;
  j = 3;
  EXPECT_EQ(numeric::liin(none, none, 10.0f, j), 0.0f);
  EXPECT_EQ(j, 3);
}

// biliin probes: the folded axis as first or as second axis of a table, the other axis (0, 1)
// searched at its first point.
struct FoldedGrid {
  std::vector<float> x1s, x2s, values;
  numeric::TableView view() const {
    return {values.data(), static_cast<int>(x1s.size()), static_cast<int>(x2s.size())};
  }
};
FoldedGrid folded_rows() {
  // 4 rows x 2 columns, column by column; column 1 carries the probe values.
  return {folded_xs, {0, 1}, {0, 10, 100, 110, 1000, 1000, 1000, 1000}};
}
FoldedGrid folded_columns() {
  // 2 rows x 4 columns; row 1 carries the probe values.
  return {{0, 1}, folded_xs, {0, 1000, 10, 1000, 100, 1000, 110, 1000}};
}

TEST(BiliinCursors, EachAxisSearchesFromItsOwnCursor) {
  const FoldedGrid rows = folded_rows();
  const FoldedGrid columns = folded_columns();
  for (int guess : guesses(4)) {
    SCOPED_TRACE(testing::Message() << "guess " << guess);
    const float expected = (guess == 3 || guess == 4) ? from_high : from_low;
    // The folded axis first: only j1 decides, whatever j2 holds.
    for (int other : {0, 1, 2, 4}) {
      int j1 = guess;
      int j2 = other;
      EXPECT_EQ(numeric::biliin(rows.x1s, rows.x2s, rows.view(), 0.5f, 0.0f, j1, j2), expected)
          << "j2 " << other;
      EXPECT_EQ(j1, expected == from_high ? 3 : 1);
      EXPECT_EQ(j2, 1) << "x2 on the first point of its axis";
    }
    // The folded axis second: only j2 decides.
    for (int other : {0, 1, 2, 4}) {
      int j1 = other;
      int j2 = guess;
      EXPECT_EQ(numeric::biliin(columns.x1s, columns.x2s, columns.view(), 0.0f, 0.5f, j1, j2),
                expected)
          << "j1 " << other;
      EXPECT_EQ(j2, expected == from_high ? 3 : 1);
      EXPECT_EQ(j1, 1);
    }
  }
}

TEST(BiliinCursors, ReceiveTheBracketsOfThePoint) {
  const std::vector<float> values(25, 1.0f);
  const numeric::TableView table{values.data(), 5, 5};
  int j1 = 0;
  int j2 = 0;
  EXPECT_EQ(numeric::biliin(plain_xs, plain_xs, table, 3.5f, 1.5f, j1, j2), 1.0f);
  EXPECT_EQ(j1, 3);
  EXPECT_EQ(j2, 1);
  numeric::biliin(plain_xs, plain_xs, table, 40.0f, -2.0f, j1, j2);
  EXPECT_EQ(j1, 5);
  EXPECT_EQ(j2, 0);
  // Carried on to the folded tables, they start the searches there.
  const FoldedGrid rows = folded_rows();
  j1 = 3;
  EXPECT_EQ(numeric::biliin(rows.x1s, rows.x2s, rows.view(), 0.5f, 0.0f, j1, j2), from_high);
}

// ---- bilinear interpolation -----------------------------------------------------------------

// Bilinear interpolation reproduces a function a + b x1 + c x2 + d x1 x2 everywhere, and so
// does its extrapolation from the edge cells.
double bilinear(double x1, double x2) {
  return 2.0 + 3.0 * x1 - x2 + 0.5 * x1 * x2;
}

struct Grid {
  std::vector<float> x1s, x2s, values;  // values column by column
  numeric::TableView view() const {
    return {values.data(), static_cast<int>(x1s.size()), static_cast<int>(x2s.size())};
  }
  float at(int r, int c) const { return values[(r - 1) + (c - 1) * x1s.size()]; }
};

Grid bilinear_grid(std::vector<float> x1s, std::vector<float> x2s) {
  Grid g{std::move(x1s), std::move(x2s), {}};
  for (float b : g.x2s) {
    for (float a : g.x1s) g.values.push_back(static_cast<float>(bilinear(a, b)));
  }
  return g;
}

class Biliin : public testing::TestWithParam<bool> {};

float biliin(const Grid& g, float x1, float x2) {
  int j1 = 0;
  int j2 = 0;
  return numeric::biliin(g.x1s, g.x2s, g.view(), x1, x2, j1, j2);
}

TEST_P(Biliin, ReproducesABilinearFunctionInsideAndOutside) {
  std::vector<float> x1s{1, 2, 4, 7};
  std::vector<float> x2s{0, 0.5f, 2};
  if (GetParam()) {
    std::reverse(x1s.begin(), x1s.end());
    std::reverse(x2s.begin(), x2s.end());
  }
  const Grid g = bilinear_grid(x1s, x2s);
  const float p1[] = {-3.0f, 0.5f, 1.0f, 1.3f, 2.0f, 3.0f, 5.5f, 7.0f, 9.0f, 40.0f};
  const float p2[] = {-2.0f, -0.1f, 0.0f, 0.25f, 0.5f, 1.7f, 2.0f, 3.0f, 11.0f};
  for (float a : p1) {
    for (float b : p2) {
      const double truth = bilinear(a, b);
      EXPECT_NEAR(biliin(g, a, b), truth, 1e-6 * std::max(1.0, std::fabs(truth)) * 8)
          << "(" << a << ", " << b << ")";
    }
  }
}

TEST_P(Biliin, CornersGiveTheTableAndCentresTheMeanOfTheFour) {
  std::vector<float> x1s{1, 2, 4, 7};
  std::vector<float> x2s{0, 0.5f, 2};
  if (GetParam()) {
    std::reverse(x1s.begin(), x1s.end());
    std::reverse(x2s.begin(), x2s.end());
  }
  // An irregular table: no bilinear law behind it.
  const Grid g{
      x1s, x2s, {1.1f, -2.3f, 5.7f, 0.3f, 9.9f, 4.4f, -0.7f, 3.3f, 2.2f, 8.1f, -6.5f, 0.9f}};
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(biliin(g, g.x1s[r - 1], g.x2s[c - 1]), g.at(r, c))
          << "corner (" << r << ", " << c << ")";
    }
  }
  for (int r = 1; r < 4; ++r) {
    for (int c = 1; c < 3; ++c) {
      const float a = 0.5f * (g.x1s[r - 1] + g.x1s[r]);
      const float b = 0.5f * (g.x2s[c - 1] + g.x2s[c]);
      const double sum =
          static_cast<double>(g.at(r, c)) + g.at(r + 1, c) + g.at(r, c + 1) + g.at(r + 1, c + 1);
      EXPECT_EQ(biliin(g, a, b), static_cast<float>(0.25 * sum))
          << "centre of cell (" << r << ", " << c << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Axes, Biliin, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Descending" : "Ascending"; });

// ---- size-check stops -----------------------------------------------------------------------

TEST(LookupStops, UnequalLengthsStopWithTheCallersTag) {
  const std::vector<float> three{1, 2, 3};
  const std::vector<float> two{1, 2};
  const std::vector<float> values(6, 0.0f);
  const std::string liin_stop = " nrerror: an assert_eq failed with this tag:liin\n";
  const std::string biliin_stop = " nrerror: an assert_eq failed with this tag:biliin\n";
  const std::string eq2 = "program terminated by assert_eq2\n";

  int j = 1;
  expect_error([&] { numeric::liin(three, two, 1.5f, j); }, liin_stop, eq2);
  expect_error([&] { numeric::liin(two, three, 1.5f, j); }, liin_stop, eq2);
  EXPECT_EQ(j, 1) << "checked before the search";

  // 2 rows x 3 columns against a first axis of 3 points, then a second axis of 2.
  const numeric::TableView table{values.data(), 2, 3};
  int j1 = 1;
  int j2 = 1;
  expect_error([&] { numeric::biliin(three, three, table, 1.5f, 1.5f, j1, j2); }, biliin_stop, eq2);
  expect_error([&] { numeric::biliin(two, two, table, 1.5f, 1.5f, j1, j2); }, biliin_stop, eq2);

  // Transposed sizes are a mismatch as well.
  const numeric::TableView transposed{values.data(), 3, 2};
  expect_error([&] { numeric::biliin(two, three, transposed, 1.5f, 1.5f, j1, j2); }, biliin_stop,
               eq2);
}

}  // namespace
