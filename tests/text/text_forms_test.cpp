// The text forms of every console line and results-file field: fixed-point, integer and
// general number forms, asterisks on overflow, the forms of values that are not finite,
// free-format console lines, and the shortest text of a real quoted in a message.
#include "text/text_forms.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using tavolin::text::asterisks;
using tavolin::text::fixed_form;
using tavolin::text::FreeLine;
using tavolin::text::general_form;
using tavolin::text::general_form_exp_zero;
using tavolin::text::integer_form;
using tavolin::text::short_real;

constexpr float inf = std::numeric_limits<float>::infinity();
// A NaN compares unequal even to itself, so tests that use this value can only check the text made
// from it, never the number.
const float nan_value = std::numeric_limits<float>::quiet_NaN();

// Spells out padding as a count, so that expected texts show their column arithmetic. The count
// must not be negative: the cast would turn it into a huge size and the string constructor would
// throw.
std::string blanks(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}

// ---- number forms -----------------------------------------------------------------------

struct GeneralCase {
  // Becomes the instance name through the lambda given to INSTANTIATE_TEST_SUITE_P. GoogleTest
  // accepts only letters, digits and underscores there, and a name may occur once per
  // instantiation.
  const char* name;
  float value;
  // Width of the whole field, sign and padding included. In the fixed-point variant the last four
  // columns are blank, which leaves w - 4 for the number.
  int w;
  // Significant digits, not decimals: with d = 6, 13.5 has two digits before the point and so gets
  // 6 - 2 = 4 after it, while 0.5 gets all six.
  int d;
  std::string expected;
};

// Empty fixture that ties the parameter type to a suite name. FreeReal takes the same case type
// but needs a class of its own, because its test body calls a different function.
class GeneralForm : public testing::TestWithParam<GeneralCase> {};

TEST_P(GeneralForm, ExactText) {
  const GeneralCase& c = GetParam();
  // The whole text is compared, so blanks count as much as digits. For 13.5 the nine columns "
  // 13.5000" and four closing blanks make up the 13.
  EXPECT_EQ(general_form(c.value, c.w, c.d), c.expected);
}

// Fields of formatted lines: results records (w = 13, d = 6) and the header's imf_norm
// (w = 15, d = 5). Zero is the fixed-point variant there.
INSTANTIATE_TEST_SUITE_P(
    Records, GeneralForm,
    testing::Values(
        // 13.5: two blanks, the number with four decimals, four blanks.
        GeneralCase{"ThirteenAndAHalf", 13.5f, 13, 6, "  13.5000    "},
        // 0.5: one blank, the number with six decimals after its leading 0, four blanks.
        GeneralCase{"OneHalf", 0.5f, 13, 6, " 0.500000    "},
        GeneralCase{"One", 1.0f, 13, 6, "  1.00000    "},
        GeneralCase{"SixDigitsBeforeThePoint", 123456.0f, 13, 6, "  123456.    "},
        GeneralCase{"OneBillion", 1.0e9f, 13, 6, " 0.100000E+10"},
        GeneralCase{"TenToTheMinus20", 1.0e-20f, 13, 6, " 0.100000E-19"},
        GeneralCase{"LargestFloat", std::numeric_limits<float>::max(), 13, 6, " 0.340282E+39"},
        GeneralCase{"NegativeFixed", -13.5f, 13, 6, " -13.5000    "},
        GeneralCase{"NegativeBelowOne", -0.5f, 13, 6, "-0.500000    "},
        GeneralCase{"NegativeExponent", -1.0e9f, 13, 6, "-0.100000E+10"},
        GeneralCase{"Zero", 0.0f, 13, 6, "  0.00000    "},
        GeneralCase{"NegativeZero", -0.0f, 13, 6, "  0.00000    "},
        // Rounding to 6 digits reaches 10^6: exponent form.
        GeneralCase{"RoundsUpToTenToTheSix", 999999.5f, 13, 6, " 0.100000E+07"},
        GeneralCase{"JustAboveTheHalf", 999999.6f, 13, 6, " 0.100000E+07"},
        GeneralCase{"StaysBelowTenToTheSix", 999999.4f, 13, 6, "  999999.    "},
        // Just under 0.1, rounding to 0.1: fixed-point form.
        GeneralCase{"RoundsUpToOneTenth", 0.09999996f, 13, 6, " 0.100000    "},
        GeneralCase{"StaysBelowOneTenth", 0.0999994f, 13, 6, " 0.999994E-01"},
        // Seven characters do not fit the w - 4 = 7 columns of the fixed part with the sign.
        GeneralCase{"NegativeFixedTooWide", -123456.0f, 11, 6, "***********"},
        GeneralCase{"ExponentTooWide", 1.0e9f, 11, 6, "***********"},
        GeneralCase{"ImfNorm", 2.2871f, 15, 5, "     2.2871    "},
        GeneralCase{"FiveDigitsBeforeThePoint", 12345.6f, 15, 5, "     12346.    "},
        GeneralCase{"RoundsUpToTenToTheFive", 99999.5f, 15, 5, "    0.10000E+06"},
        GeneralCase{"SmallWithFiveDigits", 0.05f, 15, 5, "    0.50000E-01"},
        GeneralCase{"ZeroWithFiveDigits", 0.0f, 15, 5, "     0.0000    "}),
    [](const auto& info) { return std::string(info.param.name); });

// Reals on free-format lines: width 15, 7 digits, zero in exponent form.
class FreeReal : public testing::TestWithParam<GeneralCase> {};

TEST_P(FreeReal, ExactText) {
  const GeneralCase& c = GetParam();
  EXPECT_EQ(general_form_exp_zero(c.value, c.w, c.d), c.expected);
  // The same text is what a free-format line holds for the real.
  EXPECT_EQ((FreeLine() << c.value).str(), " " + c.expected);
}

// Every row must keep w = 15 and d = 7, because the FreeLine check in the test body passes no
// width or digits. The seventh digit moves the switch between the forms: 0.09999996 stays below
// one tenth here and keeps its exponent, while with six digits it rounds up to 0.100000. Likewise
// 9999999 is still fixed-point and 1.0e7 is not.
INSTANTIATE_TEST_SUITE_P(
    FreeLines, FreeReal,
    testing::Values(GeneralCase{"Thirteen", 13.0f, 15, 7, "   13.00000    "},
                    GeneralCase{"OneTenth", 0.1f, 15, 7, "  0.1000000    "},
                    GeneralCase{"SevenDigitsBeforeThePoint", 9999999.0f, 15, 7, "   9999999.    "},
                    GeneralCase{"TenToTheSeven", 1.0e7f, 15, 7, "  0.1000000E+08"},
                    GeneralCase{"AboveTenToTheSeven", 12345678.0f, 15, 7, "  0.1234568E+08"},
                    GeneralCase{"BelowOneTenth", 0.05f, 15, 7, "  0.5000000E-01"},
                    GeneralCase{"JustBelowOneTenth", 0.09999996f, 15, 7, "  0.9999996E-01"},
                    GeneralCase{"Negative", -2.5f, 15, 7, "  -2.500000    "},
                    GeneralCase{"NegativeSmall", -1.0e-3f, 15, 7, " -0.1000000E-02"},
                    GeneralCase{"Zero", 0.0f, 15, 7, "  0.0000000E+00"},
                    GeneralCase{"NegativeZero", -0.0f, 15, 7, "  0.0000000E+00"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FixedCase {
  const char* name;
  double value;
  int w;
  // Digits after the point, unlike the d of GeneralCase, which counts significant digits.
  int d;
  std::string expected;
};

class FixedForm : public testing::TestWithParam<FixedCase> {};

TEST_P(FixedForm, ExactText) {
  const FixedCase& c = GetParam();
  EXPECT_EQ(fixed_form(c.value, c.w, c.d), c.expected);
}

// Whether a value fits is decided after rounding: 999.996 becomes 1000.00, seven characters for
// six columns, so the field is filled with asterisks, while 999.99 takes exactly six. A negative
// zero loses its sign.
INSTANTIATE_TEST_SUITE_P(Header, FixedForm,
                         testing::Values(FixedCase{"MupEight", 8.0, 6, 2, "  8.00"},
                                         FixedCase{"Quarter", 0.25, 7, 3, "  0.250"},
                                         FixedCase{"NegativeQuarter", -0.25, 7, 3, " -0.250"},
                                         FixedCase{"FillsTheField", 999.99, 6, 2, "999.99"},
                                         FixedCase{"MupThousandDoesNotFit", 1000.0, 6, 2, "******"},
                                         FixedCase{"RoundsOutOfTheField", 999.996, 6, 2, "******"},
                                         FixedCase{"NegativeZero", -0.0, 6, 2, "  0.00"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct IntegerCase {
  const char* name;
  long long value;
  // The sign takes up a column too: -1000 needs five, so it overflows a width of 4 that still
  // holds 9999.
  int w;
  std::string expected;
};

class IntegerForm : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerForm, ExactText) {
  const IntegerCase& c = GetParam();
  EXPECT_EQ(integer_form(c.value, c.w), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, IntegerForm,
                         testing::Values(IntegerCase{"FreeLine", 3, 12, blanks(11) + "3"},
                                         IntegerCase{"Negative", -42, 5, "  -42"},
                                         IntegerCase{"Zero", 0, 4, "   0"},
                                         IntegerCase{"FillsTheIndexColumns", 9999, 4, "9999"},
                                         IntegerCase{"GridIndexTenThousand", 10000, 4, "****"},
                                         IntegerCase{"NegativeTooWide", -1000, 4, "****"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- free-format console lines ------------------------------------------------------------

TEST(FreeFormatLine, ItemsFollowALeadingBlankWithoutSeparators) {
  // An integer item is 12 columns wide whatever its value, here 11 blanks and one digit. The
  // blanks after the colon therefore come from the text's own last blank plus this padding.
  EXPECT_EQ((FreeLine() << "n_imf: " << std::int32_t{3}).str(), " n_imf: " + blanks(11) + "3");
  // A real takes 15 columns: three blanks, the eight characters of 13.00000 and four closing
  // blanks, which stay even at the end of the line.
  EXPECT_EQ((FreeLine() << "t_fin = " << 13.0f).str(),
            " t_fin = " + blanks(3) + "13.00000" + blanks(4));
  // Zero comes out in exponent form, 13 characters after two blanks, and -7 follows directly, with
  // ten blanks filling its 12 columns.
  EXPECT_EQ((FreeLine() << "x" << 0.0f << std::int32_t{-7}).str(),
            " x  0.0000000E+00" + blanks(10) + "-7");
  // A text keeps its trailing blanks.
  EXPECT_EQ((FreeLine() << "t_win     ").str(), " t_win     ");
  // The leading blank belongs to the line and not to its first item, so a line without items still
  // holds it.
  EXPECT_EQ(FreeLine().str(), " ");
}

TEST(FreeFormatLine, AVeryLongLineIsNotBroken) {
  const std::string text(500, 'x');
  // The result is 1 + 500 + 15 + 500 = 1016 characters in one piece, so neither the length nor a
  // number between two texts brings in a line break.
  EXPECT_EQ((FreeLine() << text << 1.5f << text).str(), " " + text + "   1.500000    " + text);
}

// ---- values that are not finite ---------------------------------------------------------

struct NonFiniteCase {
  const char* name;
  // Already formatted when the case is built, which lets one suite cover fixed_form, general_form,
  // general_form_exp_zero and FreeLine. The test body only compares two strings.
  std::string text;
  std::string expected;
};

class NonFinite : public testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFinite, AreWrittenAsWordsRightAlignedInTheField) {
  // Unlike finite numbers in fixed-point general form, the words run to the last column with no
  // four blanks after them. The sign counts for the fit: -Infinity needs nine columns, so a width
  // of 8 falls back to -Inf, and a width of 3 cannot hold even that.
  EXPECT_EQ(GetParam().text, GetParam().expected);
}

// The word is Infinity where it fits (with its sign), Inf where it does not, asterisks where
// not even that fits.
INSTANTIATE_TEST_SUITE_P(
    Forms, NonFinite,
    testing::Values(
        NonFiniteCase{"RecordNaN", general_form(nan_value, 13, 6), blanks(10) + "NaN"},
        NonFiniteCase{"RecordInfinity", general_form(inf, 13, 6), blanks(5) + "Infinity"},
        NonFiniteCase{"RecordMinusInfinity", general_form(-inf, 13, 6), blanks(4) + "-Infinity"},
        NonFiniteCase{"FreeLineNaN", (FreeLine() << nan_value).str(), blanks(13) + "NaN"},
        NonFiniteCase{"FreeLineInfinity", general_form_exp_zero(inf, 15, 7),
                      blanks(7) + "Infinity"},
        NonFiniteCase{"FixedInfinityFillsEight", fixed_form(inf, 8, 2), "Infinity"},
        NonFiniteCase{"FixedMinusInfinityInEight", fixed_form(-inf, 8, 2), "    -Inf"},
        NonFiniteCase{"FixedMinusInfinityInNine", fixed_form(-inf, 9, 2), "-Infinity"},
        NonFiniteCase{"FixedInfinityInSeven", fixed_form(inf, 7, 2), "    Inf"},
        NonFiniteCase{"FixedNaN", fixed_form(nan_value, 6, 2), "   NaN"},
        NonFiniteCase{"NaNTooWide", fixed_form(nan_value, 2, 1), "**"},
        NonFiniteCase{"MinusInfTooWide", fixed_form(-inf, 3, 1), asterisks(3)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reals quoted in messages ---------------------------------------------------------

struct ShortCase {
  const char* name;
  float value;
  std::string expected;
};

class ShortReal : public testing::TestWithParam<ShortCase> {};

TEST_P(ShortReal, IsTheShortestTextThatReadsBackToTheSameFloat) {
  const ShortCase& c = GetParam();
  const std::string text = short_real(c.value);
  EXPECT_EQ(text, c.expected);
  // NaN has to skip the read-back, since the equality check below would fail for it even after a
  // correct parse. The infinities skip it too and are checked by text alone.
  if (std::isfinite(c.value)) {
    // Must be a float, because the text is only short enough to identify the nearest float: 0.1
    // read as a double is a different number from 0.1f.
    float back = 0.0f;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    // A default errc means success. On failure from_chars leaves the target untouched, so the test
    // stops here instead of comparing the initial 0, which would even match in the Zero case.
    ASSERT_EQ(result.ec, std::errc()) << text;
    // Exact equality on purpose, as a tolerance would let a text pass that belongs to a
    // neighbouring float.
    EXPECT_EQ(back, c.value) << text;
  }
}

// The sum 0.3f + 0.6f lands on the float just above 0.9f, so "0.9" would read back as a different
// value and eight digits are needed. Whole values carry no point, as in "13".
INSTANTIATE_TEST_SUITE_P(
    Values, ShortReal,
    testing::Values(ShortCase{"Whole", 13.0f, "13"}, ShortCase{"OneTenth", 0.1f, "0.1"},
                    ShortCase{"Negative", -2.5f, "-2.5"}, ShortCase{"Zero", 0.0f, "0"},
                    ShortCase{"Tiny", 1.0e-20f, "1e-20"},
                    ShortCase{"NotShortInDecimal", 0.3f + 0.6f, "0.90000004"},
                    ShortCase{"LargestFloat", std::numeric_limits<float>::max(), "3.4028235e+38"},
                    ShortCase{"Infinity", inf, "inf"}, ShortCase{"NaN", nan_value, "nan"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
