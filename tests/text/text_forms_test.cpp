// The text forms of every console line and results-file field (fixed-point, integer and general
// number forms, asterisks on overflow, free-format console lines) and free-format reading of
// numbers and words from files and text fields, with the reports of the input/output layer.
#include "run/text_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "run/output.hpp"
#include "support/helpers.hpp"

namespace {

using tavolin::run::fixed_form;
using tavolin::run::FreeLine;
using tavolin::run::FreeRead;
using tavolin::run::general_form;
using tavolin::run::general_form_exp_zero;
using tavolin::run::integer_form;
using tavolin::run::Item;
using tavolin::run::parse_integer;
using tavolin::run::parse_real;
using tavolin::run::TextFile;
using tavolin::test::capture;
using tavolin::test::Captured;
using tavolin::test::lines_of;
using tavolin::test::TempDir;
using tavolin::test::write_file;

std::string blanks(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}

// ---- number forms -----------------------------------------------------------------------

struct GeneralCase {
  const char* name;
  float value;
  int w;
  int d;
  std::string expected;
};

class GeneralForm : public testing::TestWithParam<GeneralCase> {};

TEST_P(GeneralForm, ExactText) {
  const GeneralCase& c = GetParam();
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
  int d;
  std::string expected;
};

class FixedForm : public testing::TestWithParam<FixedCase> {};

TEST_P(FixedForm, ExactText) {
  const FixedCase& c = GetParam();
  EXPECT_EQ(fixed_form(c.value, c.w, c.d), c.expected);
}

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

// ---- results-file header lines ------------------------------------------------------------

const std::string header_label =
    "#1:i_out, 2:t, 3:sfr, 4:zeta, 5:mgas, 6:mstar, 7:mtot, 8:snr (m_up=";

TEST(HeaderLines, FirstLineShowsMupAndTheSupernovaRatio) {
  EXPECT_EQ(tavolin::run::header_line_1(8.0f), header_label + "  8.00 SNI/SNII=  0.250)");
  EXPECT_EQ(tavolin::run::header_line_1(1000.0f), header_label + "****** SNI/SNII=  0.250)");
}

TEST(HeaderLines, SecondLineShowsImfNormWithFiveDigits) {
  EXPECT_EQ(tavolin::run::header_line_2(2.2871f), "#     2.2871    ");
}

TEST(HeaderLines, ThirdLineNumbersStandAboveTheirColumns) {
  // The 1 ends the 4 index columns; the number of column k >= 2 ends in the 7th of the 13
  // columns of its field.
  std::string expected = "#  1";
  for (int k = 2; k <= 8; ++k) {
    const std::size_t last = static_cast<std::size_t>(4 + 13 * (k - 2) + 7);
    expected.resize(last - 1, ' ');
    expected += std::to_string(k);
  }
  ASSERT_EQ(expected.size(), 89u);
  EXPECT_EQ(tavolin::run::header_line_3(), expected);
  EXPECT_EQ(tavolin::run::header_line_3().substr(0, 25), "#  1      2            3 ");
}

// ---- free-format console lines ------------------------------------------------------------

TEST(FreeFormatLine, ItemsFollowALeadingBlankWithoutSeparators) {
  EXPECT_EQ((FreeLine() << "n_imf: " << std::int32_t{3}).str(), " n_imf: " + blanks(11) + "3");
  EXPECT_EQ((FreeLine() << "t_fin = " << 13.0f).str(),
            " t_fin = " + blanks(3) + "13.00000" + blanks(4));
  EXPECT_EQ((FreeLine() << "x" << 0.0f << std::int32_t{-7}).str(),
            " x  0.0000000E+00" + blanks(10) + "-7");
  // A text keeps its trailing blanks.
  EXPECT_EQ((FreeLine() << "t_win     ").str(), " t_win     ");
  EXPECT_EQ(FreeLine().str(), " ");
}

TEST(FreeFormatLine, AVeryLongLineIsNotBroken) {
  const std::string text(500, 'x');
  const Captured c = capture([&] { tavolin::run::console(FreeLine() << text << 1.5f << text); });
  EXPECT_EQ(c.out, " " + text + "   1.500000    " + text + "\n");
}

// ---- number parsing -----------------------------------------------------------------------

struct RealToken {
  const char* name;
  const char* token;
  float expected;
};

class RealTokens : public testing::TestWithParam<RealToken> {};

TEST_P(RealTokens, ReadAsDecimalWithOptionalExponent) {
  const RealToken& c = GetParam();
  const auto v = parse_real(c.token);
  ASSERT_TRUE(v.has_value()) << c.token;
  EXPECT_EQ(*v, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Reals, RealTokens,
                         testing::Values(RealToken{"Integer", "13", 13.0f},
                                         RealToken{"Decimal", "2.5", 2.5f},
                                         RealToken{"Negative", "-0.5", -0.5f},
                                         RealToken{"PlusNoLeadingDigit", "+.5", 0.5f},
                                         RealToken{"TrailingPoint", "5.", 5.0f},
                                         RealToken{"ExponentE", "1.0e9", 1.0e9f},
                                         RealToken{"ExponentUpperE", "1.0E-20", 1.0e-20f},
                                         RealToken{"ExponentSignedPlus", "2e+2", 200.0f},
                                         RealToken{"ExponentD", "1.5D3", 1500.0f},
                                         RealToken{"ExponentLowerD", "1.5d-3", 1.5e-3f},
                                         RealToken{"ManyDigits", "1.23456789e-5", 1.23456789e-5f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealTokenRules, NonNumbersAreRejected) {
  for (const char* token : {"abc", "", ".", "1.0.0", "e5", "1e", "1e5x", "--1", "1,5", "0x10"}) {
    EXPECT_FALSE(parse_real(token).has_value()) << '"' << token << '"';
  }
}

TEST(RealTokenRules, NotANumberAndInfinitiesAreAcceptedByTheParser) {
  EXPECT_TRUE(std::isnan(*parse_real("nan")));
  EXPECT_TRUE(std::isnan(*parse_real("NaN")));
  EXPECT_EQ(*parse_real("inf"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*parse_real("Infinity"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*parse_real("-inf"), -std::numeric_limits<float>::infinity());
}

TEST(RealTokenRules, BeyondTheFloatRangeIsReportedAsOutOfRange) {
  for (const char* token : {"1e40", "-1e40", "3.5e38"}) {
    bool out_of_range = false;
    EXPECT_FALSE(parse_real(token, &out_of_range).has_value()) << token;
    EXPECT_TRUE(out_of_range) << token;
  }
  bool out_of_range = true;
  EXPECT_TRUE(parse_real("3.4e38", &out_of_range).has_value());
  EXPECT_FALSE(out_of_range);
}

TEST(IntegerTokens, DecimalIntegersOnly) {
  EXPECT_EQ(*parse_integer("12"), 12);
  EXPECT_EQ(*parse_integer("-7"), -7);
  EXPECT_EQ(*parse_integer("+3"), 3);
  EXPECT_FALSE(parse_integer("1.5").has_value());
  EXPECT_FALSE(parse_integer("abc").has_value());
  bool out_of_range = false;
  EXPECT_FALSE(parse_integer("3000000000", &out_of_range).has_value());
  EXPECT_TRUE(out_of_range);
}

// ---- free-format reads --------------------------------------------------------------------

TEST(FreeFormatRead, CommaOrBlankSeparateTheValuesOfAField) {
  for (const char* field : {"13,2.5", "13 2.5", "  13 , 2.5  ", "13\t2.5"}) {
    FreeRead read(field, "field");
    EXPECT_EQ(read.next_real(), 13.0f) << field;
    EXPECT_EQ(read.next_real(), 2.5f) << field;
  }
}

TEST(FreeFormatRead, ANumberEndsAtABlankCommaOrSlash) {
  // A remark may follow the number after a blank.
  EXPECT_EQ(FreeRead("0.01 Gyr", "field").next_real(), 0.01f);
  EXPECT_EQ(FreeRead("0.01,x", "field").next_real(), 0.01f);
  EXPECT_EQ(FreeRead("0.01/x", "field").next_real(), 0.01f);
}

TEST(FreeFormatRead, ReadsOnOverLinesSkipsEmptyOnesAndDropsTheRestOfTheLastLine) {
  TempDir dir;
  const std::string path = dir / "values.txt";
  write_file(path, "1 2\n\n   \n3\n4 5 6\n7, 8\n");
  TextFile file(path);
  {
    FreeRead read(file, "four values");
    EXPECT_EQ(read.next_real(), 1.0f);
    EXPECT_EQ(read.next_real(), 2.0f);
    EXPECT_EQ(read.next_real(), 3.0f);
    EXPECT_EQ(read.next_real(), 4.0f);
    EXPECT_EQ(file.line_number(), 5);
  }
  // 5 and 6 are skipped: the next read starts on the next line.
  FreeRead read(file, "one value");
  EXPECT_EQ(read.next_real(), 7.0f);
  EXPECT_EQ(file.line_number(), 6);
}

TEST(FreeFormatRead, ASlashEndsTheReadAndLeavesTheRestUnchanged) {
  TempDir dir;
  const std::string path = dir / "values.txt";
  write_file(path, "1 2 / 3\n4\n");
  TextFile file(path);
  {
    FreeRead read(file, "four values");
    float a = -1, b = -1, c = -1, d = -1;
    EXPECT_EQ(read.real(a), Item::value);
    EXPECT_EQ(read.real(b), Item::value);
    EXPECT_EQ(read.real(c), Item::slash);
    EXPECT_EQ(read.real(d), Item::slash);
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 2.0f);
    EXPECT_EQ(c, -1.0f);
    EXPECT_EQ(d, -1.0f);
  }
  EXPECT_EQ(FreeRead(file, "one value").next_real(), 4.0f);
}

TEST(FreeFormatRead, WordsEndAtBlankCommaOrSlashOrAreQuoted) {
  EXPECT_EQ(FreeRead("MAIN remark", "field").word(), "MAIN");
  EXPECT_EQ(FreeRead("  MAIN,remark", "field").word(), "MAIN");
  EXPECT_EQ(FreeRead("MAIN/remark", "field").word(), "MAIN");
  EXPECT_EQ(FreeRead("'two words' next", "field").word(), "two words");
  EXPECT_EQ(FreeRead("\"a, b/c\" next", "field").word(), "a, b/c");
  FreeRead read("first second", "field");
  EXPECT_EQ(read.word(), "first");
  EXPECT_EQ(read.word(), "second");
  EXPECT_EQ(read.word(), std::nullopt);
}

TEST(FreeFormatRead, IntegersAreReadLikeReals) {
  FreeRead read("3, -12", "field");
  EXPECT_EQ(read.next_integer(), 3);
  EXPECT_EQ(read.next_integer(), -12);
}

// Reports of the input/output layer: one line on standard error, status 1.
void expect_one_report(const Captured& c, const std::string& start) {
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");
  ASSERT_EQ(lines_of(c.err).size(), 1u) << c.err;
  EXPECT_EQ(c.err.back(), '\n');
  EXPECT_EQ(c.err.substr(0, start.size()), start) << c.err;
}

TEST(FreeFormatReadReports, ANonNumberNamesFileLineAndText) {
  TempDir dir;
  const std::string path = dir / "model.tvl";
  write_file(path, "1\n2\n  abc 4\n");
  const Captured c = capture([&] {
    TextFile file(path);
    FreeRead read(file, "three values");
    read.next_real();
    read.next_real();
    read.next_real();
  });
  expect_one_report(c, "tavolin: ");
  EXPECT_EQ(c.err, "tavolin: " + path + " line 3: cannot read a number from \"abc\"\n");
}

TEST(FreeFormatReadReports, ANumberBeyondTheFloatRangeIsReported) {
  TempDir dir;
  const std::string path = dir / "model.tvl";
  write_file(path, "\n1e40\n");
  const Captured c = capture([&] {
    TextFile file(path);
    FreeRead(file, "one value").next_real();
  });
  expect_one_report(c, "tavolin: " + path + " line 2: ");
  EXPECT_NE(c.err.find("1e40"), std::string::npos) << c.err;
}

TEST(FreeFormatReadReports, TheFileEndingInsideAReadIsReported) {
  TempDir dir;
  const std::string path = dir / "short.dat";
  write_file(path, "1 2\n\n");
  const Captured c = capture([&] {
    TextFile file(path);
    FreeRead read(file, "three values");
    read.next_real();
    read.next_real();
    read.next_real();
  });
  expect_one_report(c, "tavolin: " + path);
}

TEST(FreeFormatReadReports, AnEmptyFileEndsTheReadAtOnce) {
  TempDir dir;
  const std::string path = dir / "empty.dat";
  write_file(path, "");
  const Captured c = capture([&] {
    TextFile file(path);
    FreeRead(file, "one value").next_real();
  });
  expect_one_report(c, "tavolin: " + path);
}

TEST(FreeFormatReadReports, AFieldWithoutANumberOrWithTextIsReported) {
  const Captured empty = capture([] { FreeRead("          ", "m.tvl line 4").next_real(); });
  expect_one_report(empty, "tavolin: m.tvl line 4");
  const Captured text = capture([] { FreeRead("abc", "m.tvl line 5").next_real(); });
  expect_one_report(text, "tavolin: m.tvl line 5");
  EXPECT_EQ(text.err, "tavolin: m.tvl line 5: cannot read a number from \"abc\"\n");
  const Captured integer = capture([] { FreeRead("1.5", "m.tvl line 6").next_integer(); });
  expect_one_report(integer, "tavolin: m.tvl line 6");
  EXPECT_NE(integer.err.find("\"1.5\""), std::string::npos) << integer.err;
}

TEST(FreeFormatReadReports, AMissingFileIsReportedByName) {
  TempDir dir;
  const std::string path = dir / "missing.tvl";
  const Captured c = capture([&] { TextFile file(path); });
  expect_one_report(c, "tavolin: ");
  EXPECT_NE(c.err.find(path), std::string::npos) << c.err;
}

}  // namespace
