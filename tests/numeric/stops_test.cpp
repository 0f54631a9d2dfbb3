// Ending a computation from inside the library: the stop with console lines of its own, the
// error stop with its two lines, the refusal with one line on standard error, the size checks
// with their tags, and the fixed order of additions of the arithmetic sequences that the
// trapezoid abscissae inherit.
#include "numeric/stops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/helpers.hpp"

namespace {

namespace numeric = tavolin::numeric;
using tavolin::test::error_of;
using tavolin::test::expect_error;

// ---- plain stop, error stop and refusal -------------------------------------------------

TEST(PlainStop, CarriesItsConsoleLinesWholeAndNothingForStandardError) {
  const auto e = error_of([] { numeric::plain_stop({" first line", " second  ", "unindented"}); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->console(), " first line\n second  \nunindented\n");
  EXPECT_EQ(e->error_stream(), "");
  EXPECT_EQ(e->status(), 1);
  // The message is the lines without their leading blank, trailing blanks kept.
  EXPECT_STREQ(e->what(), "first line\nsecond  \nunindented");

  // An empty list must give an empty console text, not a lone line end, and still count as a stop
  // with status 1.
  const auto silent = error_of([] { numeric::plain_stop({}); });
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(silent->console(), "");
  EXPECT_EQ(silent->error_stream(), "");
  EXPECT_EQ(silent->status(), 1);
}

// One message and the exact console text expected for it. The name becomes the suffix of the
// test's name, so it has to be unique and free of blanks and punctuation. The expected text is
// spelled out in full instead of being built from the message, so a lost or added blank shows.
struct MessageCase {
  const char* name;
  std::string message;
  std::string out;
};

class ErrorStop : public testing::TestWithParam<MessageCase> {};

TEST_P(ErrorStop, CarriesTheMessageWholeThenTheTerminationLineWithStatus1) {
  const MessageCase& c = GetParam();
  expect_error([&] { numeric::nrerror(c.message); }, c.out, "program terminated by nrerror\n");
  // The stop is raised a second time because expect_error compares the two streams, while what()
  // has to be read from the error itself. There the message stands bare, without the " nrerror: "
  // prefix and the line end.
  const auto e = error_of([&] { numeric::nrerror(c.message); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->what(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorStop,
    testing::Values(
        MessageCase{"OdeintSteps", "too many steps in odeint",
                    " nrerror: too many steps in odeint\n"},
        MessageCase{"TrailingBlanksKept", "invalid flag in function life   ",
                    " nrerror: invalid flag in function life   \n"},
        MessageCase{"LeadingBlanksKept", "  two blanks first", " nrerror:   two blanks first\n"},
        MessageCase{"Empty", "", " nrerror: \n"},
        MessageCase{"Punctuation", "allocation error in subroutine glob_init: n=0, m=-1",
                    " nrerror: allocation error in subroutine glob_init: n=0, m=-1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorStop, TheOdeintLineIs34Characters) {
  // The prefix " nrerror: " has 10 characters and the message 24, which makes 34; the line end is
  // the 35th.
  const auto e = error_of([] { numeric::nrerror("too many steps in odeint"); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->console().size(), 35u);  // 34 characters and the line end
}

TEST(ErrorStop, IsATavolinErrorCarryingStatus1) {
  // Catching the standard base class first and casting afterwards checks both relations: the stop
  // can be handled as a std::runtime_error and is still a tavolin::Error underneath.
  try {
    numeric::nrerror("x");
  } catch (const std::runtime_error& stop) {
    const auto* error = dynamic_cast<const tavolin::Error*>(&stop);
    ASSERT_NE(error, nullptr) << "not a tavolin::Error";
    EXPECT_EQ(error->status(), numeric::exit_failure);
    EXPECT_EQ(error->status(), 1);
    // Leaves the test here, since the failure after the handler is meant for the case where
    // nrerror comes back without throwing.
    return;
  }
  ADD_FAILURE() << "nrerror returned";
}

TEST(Refusal, OneLineOnStandardErrorAndNothingOnTheConsole) {
  expect_error([] { numeric::fail("model.tvl line 3: cannot read a number from \"x\""); }, "",
               "tavolin: model.tvl line 3: cannot read a number from \"x\"\n");
  // The prefix "tavolin: " and the line end belong to the standard error text alone; what() gives
  // the message as passed, its trailing blanks included.
  const auto e = error_of([] { numeric::fail("kept as passed  "); });
  ASSERT_TRUE(e.has_value());
  EXPECT_STREQ(e->what(), "kept as passed  ");
  EXPECT_EQ(e->error_stream(), "tavolin: kept as passed  \n");
}

// ---- size checks --------------------------------------------------------------------------

struct CheckCase {
  const char* name;
  // Selects the function to call and also supplies the digit in the expected termination line, so
  // 3 leads to "program terminated by assert_eq3".
  int arity;  // 2, 3 or 4
  // Sizes beyond the arity are filled with 0 in the cases and are not passed on by run_check.
  int a, b, c, d;
  std::string tag;
  bool stops;
};

int run_check(const CheckCase& k) {
  switch (k.arity) {
    case 2:
      return numeric::assert_eq2(k.a, k.b, k.tag);
    case 3:
      return numeric::assert_eq3(k.a, k.b, k.c, k.tag);
    default:
      return numeric::assert_eq4(k.a, k.b, k.c, k.d, k.tag);
  }
}

class SizeCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(SizeCheck, ReturnsTheSizeOrStopsWithTheTag) {
  const CheckCase& k = GetParam();
  // A marker that equals none of the sizes in the cases. When the check throws, the assignment in
  // the lambda is not carried out, so finding the marker afterwards shows that no size was
  // returned.
  int result = -12345;
  const auto e = error_of([&] { result = run_check(k); });
  if (k.stops) {
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->status(), 1);
    EXPECT_EQ(e->console(), " nrerror: an assert_eq failed with this tag:" + k.tag + "\n");
    EXPECT_EQ(e->error_stream(),
              "program terminated by assert_eq" + std::to_string(k.arity) + "\n");
    EXPECT_EQ(e->what(), "an assert_eq failed with this tag:" + k.tag);
    EXPECT_EQ(result, -12345);
  } else {
    EXPECT_FALSE(e.has_value()) << e->console();
    // On success the sizes compared are all equal, so the first stands for the common value.
    EXPECT_EQ(result, k.a);
  }
}

// For three and four sizes the odd one out is moved through each position in turn, so a check that
// left one argument out of the comparison would fail a case. Zero and negative sizes pass when
// they agree: equality alone is tested, not whether the size makes sense.
INSTANTIATE_TEST_SUITE_P(
    Checks, SizeCheck,
    testing::Values(CheckCase{"Eq2Equal", 2, 7, 7, 0, 0, "liin", false},
                    CheckCase{"Eq2EqualZero", 2, 0, 0, 0, 0, "liin", false},
                    CheckCase{"Eq2EqualNegative", 2, -3, -3, 0, 0, "liin", false},
                    CheckCase{"Eq2SecondLarger", 2, 3, 4, 0, 0, "liin", true},
                    CheckCase{"Eq2SecondSmaller", 2, 4, 3, 0, 0, "biliin", true},
                    CheckCase{"Eq3Equal", 3, 5, 5, 5, 0, "rkqs", false},
                    CheckCase{"Eq3ThirdDiffers", 3, 5, 5, 4, 0, "rkqs", true},
                    CheckCase{"Eq3SecondDiffers", 3, 5, 4, 5, 0, "rkqs", true},
                    CheckCase{"Eq3FirstDiffers", 3, 4, 5, 5, 0, "rkqs", true},
                    CheckCase{"Eq3AllDiffer", 3, 1, 2, 3, 0, "rkqs", true},
                    CheckCase{"Eq4Equal", 4, 9, 9, 9, 9, "rkck", false},
                    CheckCase{"Eq4FirstDiffers", 4, 8, 9, 9, 9, "rkck", true},
                    CheckCase{"Eq4SecondDiffers", 4, 9, 8, 9, 9, "rkck", true},
                    CheckCase{"Eq4ThirdDiffers", 4, 9, 9, 8, 9, "rkck", true},
                    CheckCase{"Eq4FourthDiffers", 4, 9, 9, 9, 8, "rkck", true},
                    CheckCase{"TagWithTrailingBlanks", 2, 1, 2, 0, 0, "tag  ", true},
                    CheckCase{"EmptyTag", 3, 1, 1, 2, 0, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- arithmetic sequences -----------------------------------------------------------------

// The order of additions, written from its rule: up to 16 points each one is the previous plus
// the increment, rounded to 32 bits. Beyond 16 points only a(1..8) are built that way; every
// later a(k) is a(k - p) + p*increment, rounded once, where p is the largest power of two below
// k (p >= 8): the blocks a(9..16), a(17..32), a(33..64), ... copy the start forward.
std::vector<float> block_rule(float first, float increment, int n) {
  std::vector<float> a;
  // Has to come before the resize, where a negative n converted to std::size_t would become an
  // enormous length.
  if (n <= 0) return a;
  // Element 0 is a filler that lets the indices match the rule's a(1..n); it is dropped on return.
  a.resize(static_cast<std::size_t>(n) + 1);  // a[1..n]
  a[1] = first;
  // With n = 16 all points are successive sums and the second loop does nothing; with n = 17 the
  // serial part shrinks to 8, so a(9..16) change as well, not just the added point.
  const int serial = n <= 16 ? n : 8;
  for (int k = 2; k <= serial; ++k) a[k] = a[k - 1] + increment;
  for (int k = serial + 1; k <= n; ++k) {
    // The comparison below must be strict: k = 16 keeps p = 8 and reads a(8), k = 17 moves to p =
    // 16 and reads a(1). Allowing equality would give k = 16 the value p = 16 and read the filler
    // a[0]. As k - p lies between 1 and p, the source is already filled.
    int p = 8;
    while (2 * p < k) p *= 2;
    // In double the product with a power of two is exact, so the increment's multiple brings no
    // rounding of its own before the result is cut to float.
    a[k] = static_cast<float>(static_cast<double>(a[k - p]) + p * static_cast<double>(increment));
  }
  return {a.begin() + 1, a.end()};
}

// Plain accumulation: n - 1 successive additions.
std::vector<float> successive(float first, float increment, int n) {
  std::vector<float> a;
  if (n <= 0) return a;
  a.push_back(first);
  for (int k = 2; k <= n; ++k) a.push_back(a.back() + increment);
  return a;
}

struct SeqStart {
  float first;
  float increment;
};
// Starts whose block and successive sums part already within a(9..16), so that a sequence of 16
// built in blocks, or one of 17 built by successive additions, shows.
const SeqStart starts[] = {{1.0f, 0.1f}, {0.1f, 0.3f}, {1000.0f, -0.7f}, {-2.5f, 1.0f / 3.0f}};

class ArithSeq : public testing::TestWithParam<int> {};

TEST_P(ArithSeq, FollowsTheFixedOrderOfAdditions) {
  const int n = GetParam();
  for (const SeqStart& s : starts) {
    SCOPED_TRACE(testing::Message() << "first " << s.first << " increment " << s.increment);
    const std::vector<float> expected = block_rule(s.first, s.increment, n);
    const std::vector<float> got = numeric::arith_seq(s.first, s.increment, n);
    // Stops here on a wrong length, because the loop below indexes both vectors by the size of the
    // first.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      // Compared for exact equality: the two orders of addition differ only by small roundings,
      // which a tolerance would hide.
      EXPECT_EQ(got[k], expected[k]) << "a(" << k + 1 << ")";
    }
    // The other two forms fill the same values.
    std::vector<float> into(7, -1.0f);
    // The vector starts with 7 old values, so the lengths tested make it shrink, grow or become
    // empty; comparing it whole catches leftovers.
    numeric::arith_seq(s.first, s.increment, n, into);
    EXPECT_EQ(into, expected);
    // One element more than the sequence needs serves as a guard behind a(n). It also gives the
    // pointer form a real buffer when n is 0 or negative.
    std::vector<float> buffer(expected.size() + 1, -1.0f);
    numeric::arith_seq(s.first, s.increment, n, buffer.data());
    EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.end() - 1), expected);
    EXPECT_EQ(buffer.back(), -1.0f) << "written beyond a(n)";
  }
}

// The lengths lie on both sides of the places where the rule changes: 8 and 9, 16 and 17, 32 and
// 33, 64 and 65.
INSTANTIATE_TEST_SUITE_P(Lengths, ArithSeq,
                         testing::Values(-3, 0, 1, 2, 8, 9, 16, 17, 31, 32, 33, 64, 65, 100, 1000),
                         [](const auto& info) {
                           // A test name cannot hold a minus sign, so -3 becomes "Minus3" and 17
                           // becomes "N17".
                           std::string name(info.param < 0 ? "Minus" : "N");
                           name.append(std::to_string(std::abs(info.param)));
                           return name;
                         });

TEST(ArithSeqRule, StartsAreMeaningful) {
  // Each fixture start must tell the two orders apart inside a(9..16).
  for (const SeqStart& s : starts) {
    // At least 17 points are needed, since up to 16 both functions add in the same order and could
    // not differ.
    const auto blocks = block_rule(s.first, s.increment, 17);
    const auto serial = successive(s.first, s.increment, 17);
    bool differ = false;
    for (int k = 8; k < 16; ++k) differ = differ || blocks[k] != serial[k];
    EXPECT_TRUE(differ) << s.first << " " << s.increment;
  }
}

TEST(ArithSeqRule, EmptyAndSingle) {
  EXPECT_TRUE(numeric::arith_seq(2.0f, 1.0f, 0).empty());
  EXPECT_TRUE(numeric::arith_seq(2.0f, 1.0f, -1).empty());
  EXPECT_EQ(numeric::arith_seq(0.3f, 7.0f, 1), std::vector<float>{0.3f});
  std::vector<float> stale{1.0f, 2.0f, 3.0f};
  // Asking for no points must empty the caller's vector, not leave its old contents in place.
  numeric::arith_seq(0.3f, 7.0f, 0, stale);
  EXPECT_TRUE(stale.empty());
}

TEST(ArithSeqRule, SixteenPointsAreFifteenSuccessiveAdditions) {
  const float first = 0.1f;
  const float inc = 0.3f;
  const auto a = numeric::arith_seq(first, inc, 16);
  ASSERT_EQ(a.size(), 16u);
  // The sum is kept in a float, so each addition is rounded to 32 bits just as in the rule; a
  // double here would drift from the expected values.
  float v = first;
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(a[k], v) << "a(" << k + 1 << ")";
    v = v + inc;
  }
}

TEST(ArithSeqRule, SeventeenPointsCopyTheFirstEightForward) {
  const float first = 0.1f;
  const float inc = 0.3f;
  const auto a = numeric::arith_seq(first, inc, 17);
  ASSERT_EQ(a.size(), 17u);
  float v = first;
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(a[k], v) << "a(" << k + 1 << ")";
    v = v + inc;
  }
  for (int k = 8; k < 16; ++k) {
    EXPECT_EQ(a[k], static_cast<float>(static_cast<double>(a[k - 8]) + 8.0 * inc))
        << "a(" << k + 1 << ")";
  }
  // The 17th point is taken from a(1) with 16 increments, not from a(9) with 8, which could round
  // differently.
  EXPECT_EQ(a[16], static_cast<float>(static_cast<double>(a[0]) + 16.0 * inc));
}

TEST(ArithSeqRule, HundredPointsDifferFromNinetyNineSuccessiveAdditions) {
  const float first = 1.0f;
  const float inc = 0.1f;
  const auto got = numeric::arith_seq(first, inc, 100);
  const auto blocks = block_rule(first, inc, 100);
  const auto serial = successive(first, inc, 100);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got, blocks);
  int differing = 0;
  double worst_got = 0.0;
  double worst_serial = 0.0;
  for (int k = 0; k < 100; ++k) {
    if (got[k] != serial[k]) ++differing;
    // Worked out in double from the float increment, not from the decimal 0.1, so the errors
    // measured come from the additions and not from storing the increment. Here k counts from 0
    // and is the number of increments.
    const double exact = static_cast<double>(first) + k * static_cast<double>(inc);
    worst_got = std::max(worst_got, std::abs(got[k] - exact));
    worst_serial = std::max(worst_serial, std::abs(serial[k] - exact));
  }
  EXPECT_GT(differing, 0) << "the block order gave the same values as plain accumulation";
  // The last point shows the gap best: a(100) is a(36) + 64 increments, a(36) is a(4) + 32
  // increments, and a(4) takes three additions, so five roundings stand against 99.
  EXPECT_NE(got[99], serial[99]);
  // Fewer roundings along the way: the blocks stay closer to first + (k-1)*increment.
  EXPECT_LT(worst_got, worst_serial);
}

}  // namespace
