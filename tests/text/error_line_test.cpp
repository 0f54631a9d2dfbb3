// The cause line that ends standard error for every failure: the words of the console's error
// line on one line, added after whatever standard error the error had, never twice, and the
// console text left as it was.
#include "text/error_line.hpp"

#include <gtest/gtest.h>

#include <string>

#include "numeric/stops.hpp"
#include "support/helpers.hpp"

namespace {

using tavolin::Error;
using tavolin::test::error_of;
using tavolin::text::with_cause_line;

// The added cause is the console message without its " nrerror: " lead. It goes after the line
// that names the stop, so the existing standard error stays in front.
TEST(CauseLine, AnErrorStopKeepsItsLinesAndGainsItsMessage) {
  const auto e =
      error_of([] { tavolin::numeric::nrerror("stepsize smaller than minimum in odeint"); });
  ASSERT_TRUE(e);
  const Error full = with_cause_line(*e);
  EXPECT_EQ(full.console(), " nrerror: stepsize smaller than minimum in odeint\n");
  EXPECT_EQ(full.error_stream(),
            "program terminated by nrerror\n"
            "tavolin: stepsize smaller than minimum in odeint\n");
  // The message of the exception and the exit status pass through unchanged.
  EXPECT_EQ(std::string(full.what()), e->what());
  EXPECT_EQ(full.status(), 1);
  // Once is enough.
  EXPECT_EQ(with_cause_line(full).error_stream(), full.error_stream());
}

// Each console line loses its blanks at both ends, and the lines are then joined by a single
// blank. This stop has no standard error of its own, so the cause line is all there is.
TEST(CauseLine, ConsoleLinesAreTrimmedAndJoined) {
  const auto e = error_of([] {
    tavolin::numeric::plain_stop({" Key ANALY not found in file m.tvl     ", " more  "});
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(with_cause_line(*e).error_stream(),
            "tavolin: Key ANALY not found in file m.tvl more\n");
  // Sizes 1 and 2 differ, which raises the stop; the tag follows the colon without a blank, as on
  // the console.
  const auto size = error_of([] { tavolin::numeric::assert_eq2(1, 2, "liin"); });
  ASSERT_TRUE(size);
  EXPECT_EQ(with_cause_line(*size).error_stream(),
            "program terminated by assert_eq2\n"
            "tavolin: an assert_eq failed with this tag:liin\n");
}

// The failure has already written its own "tavolin: " line, so nothing is added.
TEST(CauseLine, AFailureAlreadyEndsWithIt) {
  const auto e = error_of([] { tavolin::numeric::fail("cannot open m.tvl: No such file"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(with_cause_line(*e).error_stream(), "tavolin: cannot open m.tvl: No such file\n");
}

// The second argument replaces the console text as the cause, which keeps column padding out of
// it. Its tab is written as \t.
TEST(CauseLine, StopsWithACauseOfTheirOwn) {
  tavolin::test::expect_error(
      [] {
        tavolin::text::error_stop("Unknown key in file m.tvl   : t_foo     ", "t_foo\tline 3");
      },
      " nrerror: Unknown key in file m.tvl   : t_foo     \n",
      "program terminated by nrerror\ntavolin: t_foo\\tline 3\n");
  // A console stop has no "program terminated" line, only the cause.
  tavolin::test::expect_error(
      [] { tavolin::text::console_stop({" Key MAIN      not found"}, "Key MAIN not found"); },
      " Key MAIN      not found\n", "tavolin: Key MAIN not found\n");
}

TEST(Printable, ControlCharactersAreEscapedSoThatAMessageStaysOneLine) {
  EXPECT_EQ(tavolin::text::printable("a\nb\rc\td"), "a\\nb\\rc\\td");
  // Control characters without a short escape become \x and two hex digits.
  EXPECT_EQ(tavolin::text::printable(std::string("\x01\x7f", 2)), "\\x01\\x7f");
  // Bytes above 0x7F pass unchanged, so UTF-8 text stays readable.
  EXPECT_EQ(tavolin::text::printable("plain \xC3\xA9"), "plain \xC3\xA9");
  EXPECT_EQ(tavolin::text::quoted("1,5"), "\"1,5\"");
}

}  // namespace
