// Free-format reading: text files read whole when opened (line ends with or without a carriage
// return, line numbers, rewinding, a missing file, a directory), the number rules of reals and
// integers, free-format reads over fields and lines (separators, null items, a slash, words),
// and every report of the input layer with its exact text.
#include "text/free_format.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/helpers.hpp"

namespace {

using tavolin::test::expect_error;
using tavolin::test::TempDir;
using tavolin::test::write_file;
using tavolin::text::FreeRead;
using tavolin::text::Item;
using tavolin::text::parse_integer;
using tavolin::text::parse_real;
using tavolin::text::TextFile;

// A report of the input layer: nothing on the console, one line "tavolin: <message>" on
// standard error, status 1.
void expect_report(const std::function<void()>& fn, const std::string& message) {
  // The expected text is compared whole, so a second line or a missing line feed fails the test as
  // well.
  expect_error(fn, "", "tavolin: " + message + "\n");
}

// Reads from the current position, not from the start, and leaves the file at its end; a caller
// that wants the lines again has to rewind first.
std::vector<std::string> all_lines(TextFile& file) {
  std::vector<std::string> lines;
  std::string line;
  while (file.next_line(line)) lines.push_back(line);
  return lines;
}

// ---- text files ---------------------------------------------------------------------------

struct LinesCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // The bytes of the file exactly as written, line ends included.
  std::string content;
  // The expected lines without their ends; their count is also the line number expected at the
  // end.
  std::vector<std::string> lines;
};

class TextFileLines : public testing::TestWithParam<LinesCase> {};

// The same bytes go through both constructors, one reading from a path and one taking the text
// directly, and both have to give the same lines and numbers.
TEST_P(TextFileLines, LinesComeWithoutTheirEndsAndAreCounted) {
  const LinesCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "lines.txt";
  write_file(path, c.content);
  TextFile on_disk(path);
  TextFile in_memory("lines.txt", c.content);
  for (TextFile* file : {&on_disk, &in_memory}) {
    SCOPED_TRACE(file == &on_disk ? "on disk" : "in memory");
    std::string line;
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      ASSERT_TRUE(file->next_line(line)) << "line " << k + 1;
      EXPECT_EQ(line, c.lines[k]) << "line " << k + 1;
      EXPECT_EQ(file->line_number(), static_cast<int>(k + 1));
    }
    EXPECT_FALSE(file->next_line(line));
    EXPECT_FALSE(file->next_line(line)) << "the end of the file stays the end";
    // The two failed reads above must not advance the count: it stays at the number of lines
    // delivered, which is 0 for the empty file.
    EXPECT_EQ(file->line_number(), static_cast<int>(c.lines.size()));
  }
  // The name is kept as given, because reports begin with it.
  EXPECT_EQ(on_disk.name(), path);
  EXPECT_EQ(in_memory.name(), "lines.txt");
}

// A final line end closes the last line and does not open another: "first\nsecond\n" is two lines,
// and "\r\n" alone is one empty line. Text after the last line end still counts as a line, so
// "one\ntwo" is two lines as well.
INSTANTIATE_TEST_SUITE_P(
    Contents, TextFileLines,
    testing::Values(LinesCase{"LineFeeds", "first\nsecond\n", {"first", "second"}},
                    LinesCase{"CarriageReturnsDropped", "first\r\nsecond\r\n", {"first", "second"}},
                    LinesCase{"MixedEnds", "a 1\r\nb 2\nc 3\r\n", {"a 1", "b 2", "c 3"}},
                    LinesCase{"EmptyLinesCount", "one\n\n\r\nfour\n", {"one", "", "", "four"}},
                    LinesCase{"LastLineWithoutEnd", "one\ntwo", {"one", "two"}},
                    LinesCase{"LastLineWithoutEndAfterCrLf", "one\r\ntwo", {"one", "two"}},
                    // Only a carriage return just before the line end belongs to the line end.
                    LinesCase{"InnerCarriageReturnKept", "a\rb\r\n\rc\n", {"a\rb", "\rc"}},
                    LinesCase{"BlanksKept", "  x  \r\n", {"  x  "}}, LinesCase{"Empty", "", {}},
                    LinesCase{"OnlyALineEnd", "\r\n", {""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFileRewind, StartsAgainFromTheFirstLineWithItsNumber) {
  TempDir dir;
  const std::string path = dir / "three.txt";
  write_file(path, "1\r\n2\r\n3\r\n");
  TextFile file(path);
  std::string line;
  ASSERT_TRUE(file.next_line(line));
  ASSERT_TRUE(file.next_line(line));
  EXPECT_EQ(line, "2");
  file.rewind();
  EXPECT_EQ(file.line_number(), 0);
  EXPECT_EQ(all_lines(file), (std::vector<std::string>{"1", "2", "3"}));
  // Rewinding at the end goes back as well.
  file.rewind();
  ASSERT_TRUE(file.next_line(line));
  EXPECT_EQ(line, "1");
  EXPECT_EQ(file.line_number(), 1);
}

// The order is the point here: open, overwrite, remove, then read. A reader that fetched its lines
// lazily could deliver "new", and one that opened the path again on a rewind would find no file.
TEST(TextFileRewind, TheFileIsReadWholeWhenOpenedAndNotOpenedAgain) {
  TempDir dir;
  const std::string path = dir / "data.txt";
  write_file(path, "old 1\nold 2\n");
  TextFile file(path);
  // Changed, then removed after opening: the file object still holds what was there.
  write_file(path, "new\n");
  std::filesystem::remove(path);
  EXPECT_EQ(all_lines(file), (std::vector<std::string>{"old 1", "old 2"}));
  file.rewind();
  EXPECT_EQ(all_lines(file), (std::vector<std::string>{"old 1", "old 2"}));
}

// The cause is taken from strerror instead of being spelled out, since its wording belongs to the
// C library of the platform.
TEST(TextFileReports, AMissingFileIsReportedByNameAndCause) {
  TempDir dir;
  const std::string path = dir / "missing.tvl";
  expect_report([&] { TextFile file(path); }, "cannot open " + path + ": " + std::strerror(ENOENT));
}

// On Linux a directory can be opened for reading and fails only at the first read, with EISDIR.
// The report has to come from the constructor in that case too, with the same "cannot open"
// wording as for a missing file.
TEST(TextFileReports, ADirectoryIsNoTextFile) {
  TempDir dir;
  const std::string path = dir / "lifetime.dat";
  std::filesystem::create_directory(path);
  expect_report([&] { TextFile file(path); }, "cannot open " + path + ": " + std::strerror(EISDIR));
}

TEST(TextFileReports, AFileThatCannotBeReadIsReported) {
  // Permission bits do not stop the superuser, so the file would open and no report would come.
  if (::geteuid() == 0) GTEST_SKIP() << "every file is readable for the superuser";
  TempDir dir;
  const std::string path = dir / "locked.dat";
  write_file(path, "1\n");
  // Removing a file needs rights on its directory, not on the file itself, so the directory can
  // still be cleaned up afterwards.
  std::filesystem::permissions(path, std::filesystem::perms::none);
  expect_report([&] { TextFile file(path); }, "cannot open " + path + ": " + std::strerror(EACCES));
}

// The three bytes EF BB BF are the UTF-8 byte order mark, which some editors put at the start of a
// text. Left in place they would make the first word differ from "MAIN".
TEST(TextFileStart, AByteOrderMarkIsNoPartOfTheFirstLine) {
  TempDir dir;
  const std::string path = dir / "bom.tvl";
  const std::string text = "\xEF\xBB\xBFMAIN\r\n1\n";
  write_file(path, text);
  TextFile on_disk(path);
  TextFile in_memory("bom.tvl", text);
  for (TextFile* file : {&on_disk, &in_memory}) {
    EXPECT_EQ(all_lines(*file), (std::vector<std::string>{"MAIN", "1"}));
  }
  // Only at the start of the file.
  TextFile inside("inner.tvl",
                  "MAIN\n\xEF\xBB\xBF"
                  "1\n");
  // On a later line the same three bytes are ordinary content and are kept. The literal is split
  // after \xBF because a hex escape takes in all hex digits that follow, and the 1 would otherwise
  // become part of it.
  EXPECT_EQ(all_lines(inside), (std::vector<std::string>{"MAIN",
                                                         "\xEF\xBB\xBF"
                                                         "1"}));
}

// However large a file or long its line, a reader holds at most the bound in memory: an endless
// file is refused as soon as it passes it.
TEST(TextFileBounds, AFileBeyondTheBoundIsRefusedAtIt) {
  if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
  // /dev/zero has neither an end nor a line end, so a reader without a bound would never return.
  // The time limit catches one that does refuse, but only after reading far more than it needs;
  // the steady clock is not moved by changes of the system time.
  const auto start = std::chrono::steady_clock::now();
  expect_report([] { TextFile file("/dev/zero"); },
                "/dev/zero: the file goes on beyond 16 MiB; no model or table file is that long");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // 16 << 20 is 16777216 bytes. The check ties the constant to the "16 MiB" spelled out in the
  // report, so that neither is changed alone.
  EXPECT_EQ(TextFile::max_file_bytes, std::size_t{16} << 20);
}

TEST(TextFileBounds, UpToTheBoundEveryByteIsRead) {
  TempDir dir;
  const std::string path = dir / "long.dat";
  // One line of the whole bound: no line end at all.
  std::string text(TextFile::max_file_bytes, 'x');
  // This content is exactly at the bound and has to be accepted; the same content with one line
  // feed more has to be refused.
  write_file(path, text);
  TextFile file(path);
  std::string line;
  ASSERT_TRUE(file.next_line(line));
  EXPECT_EQ(line.size(), TextFile::max_file_bytes);
  // The line came from the end of the file and not from a line feed, and the file object can tell
  // the two apart.
  EXPECT_FALSE(file.ends_with_line_end());
  // One byte beyond the bound is enough for the refusal, even though that byte is only a line end.
  // Text passed in memory is held to the same bound, with its own name in the report.
  write_file(path, text + "\n");
  expect_report([&] { TextFile again(path); },
                path + ": the file goes on beyond 16 MiB; no model or table file is that long");
  expect_report([&] { TextFile held("held.tvl", text + "\n"); },
                "held.tvl: the file goes on beyond 16 MiB; no model or table file is that long");
}

// A FIFO is opened once and read as its writer writes it.
TEST(TextFileFifo, IsReadWholeFromItsWriter) {
  TempDir dir;
  const std::string path = dir / "model.tvl";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  // Opening a FIFO blocks until the other end is opened too, so writer and reader cannot share one
  // thread.
  std::thread writer([&] {
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("MAIN\n", out);
    std::fflush(out);
    // The flush and the pause let the first line arrive alone. A reader that took a short read for
    // the end of the file would lose the second line; it has to go on until the writer closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fputs("t_fin     13.0\n", out);
    std::fclose(out);
  });
  TextFile file(path);
  // The thread refers to the local path and has to be joined before that goes out of scope;
  // destroying a thread that is still joinable ends the program.
  writer.join();
  EXPECT_EQ(all_lines(file), (std::vector<std::string>{"MAIN", "t_fin     13.0"}));
}

// ---- number parsing -----------------------------------------------------------------------

struct RealToken {
  // Becomes the last part of the test's name.
  const char* name;
  const char* token;
  // Written as a float literal, so that the compiler's own rounding is the reference.
  float expected;
};

class RealTokens : public testing::TestWithParam<RealToken> {};

TEST_P(RealTokens, ReadAsDecimalWithOptionalExponent) {
  const RealToken& c = GetParam();
  const auto v = parse_real(c.token);
  ASSERT_TRUE(v.has_value()) << c.token;
  // The comparison is exact, without a tolerance: the parser has to arrive at the same float as
  // the literal, also for "1.23456789e-5", which has more digits than a float can hold.
  EXPECT_EQ(*v, c.expected);
}

// The exponent may be introduced by e, d or q, or by its sign alone: "1.5+3" is 1.5 times 10 to
// the 3, so 1500, and "25-1" is 25 times 10 to the -1, so 2.5. Digits may be missing on one side
// of the decimal point.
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
                                         RealToken{"ExponentQ", "2q1", 20.0f},
                                         RealToken{"ExponentBySignAlone", "1.5+3", 1500.0f},
                                         RealToken{"ExponentByMinusAlone", "25-1", 2.5f},
                                         RealToken{"ManyDigits", "1.23456789e-5", 1.23456789e-5f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole token has to be a number, so a valid beginning is not enough: "1e5x" and "1.0.0" fail.
// An exponent needs digits both before it and after it, which rules out "e5", "1e" and "1e+".
// "0x10" is refused although strtod would read it as 16.
TEST(RealTokenRules, NonNumbersAreRejected) {
  for (const char* token :
       {"abc", "", ".", "1.0.0", "e5", "1e", "1e5x", "--1", "1,5", "0x10", "1e+", "+", "1 2"}) {
    EXPECT_FALSE(parse_real(token).has_value()) << '"' << token << '"';
  }
}

// These are values, not failures; a caller that needs finite numbers has to check for itself. NaN
// is tested with isnan because it does not compare equal even to itself.
TEST(RealTokenRules, NotANumberAndInfinitiesAreAcceptedByTheParser) {
  EXPECT_TRUE(std::isnan(*parse_real("nan")));
  EXPECT_TRUE(std::isnan(*parse_real("NaN")));
  EXPECT_EQ(*parse_real("inf"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*parse_real("Infinity"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*parse_real("-inf"), -std::numeric_limits<float>::infinity());
}

// The largest float is about 3.4028e38, so "3.4e38" still fits and "3.5e38" does not. The result
// is empty in both kinds of failure, and the flag is what separates a number that is too large
// from a text that is no number.
TEST(RealTokenRules, BeyondTheFloatRangeIsReportedAsOutOfRange) {
  for (const char* token : {"1e40", "-1e40", "3.5e38"}) {
    bool out_of_range = false;
    EXPECT_FALSE(parse_real(token, &out_of_range).has_value()) << token;
    EXPECT_TRUE(out_of_range) << token;
  }
  // The flag starts as true here to show that the parser clears it, on success as well as for a
  // text that is no number. A caller may therefore reuse the variable without resetting it.
  bool out_of_range = true;
  EXPECT_TRUE(parse_real("3.4e38", &out_of_range).has_value());
  EXPECT_FALSE(out_of_range);
  out_of_range = true;
  EXPECT_FALSE(parse_real("abc", &out_of_range).has_value());
  EXPECT_FALSE(out_of_range) << "a text that is no number is not out of range";
}

TEST(IntegerTokens, DecimalIntegersOnly) {
  EXPECT_EQ(*parse_integer("12"), 12);
  EXPECT_EQ(*parse_integer("-7"), -7);
  EXPECT_EQ(*parse_integer("+3"), 3);
  EXPECT_EQ(*parse_integer("2147483647"), 2147483647);
  // The limit is named because -2147483648 in source is a minus applied to 2147483648, which does
  // not fit a 32-bit int.
  EXPECT_EQ(*parse_integer("-2147483648"), std::numeric_limits<std::int32_t>::min());
  // "1e3" is refused although its value is whole: integers take no exponent and no decimal point.
  // A sign needs digits straight after it.
  for (const char* token : {"1.5", "abc", "", "+", "+-3", "1e3", "12x"}) {
    EXPECT_FALSE(parse_integer(token).has_value()) << '"' << token << '"';
  }
  bool out_of_range = false;
  EXPECT_FALSE(parse_integer("3000000000", &out_of_range).has_value());
  EXPECT_TRUE(out_of_range);
  out_of_range = false;
  // 2147483648 is the first value past the upper limit, one more than the largest accepted above.
  EXPECT_FALSE(parse_integer("2147483648", &out_of_range).has_value());
  EXPECT_TRUE(out_of_range);
}

// ---- free-format reads --------------------------------------------------------------------

TEST(FreeFormatRead, CommaOrBlankSeparateTheValuesOfAField) {
  // Blanks around a comma belong to that one separator, so "13 , 2.5" holds two values with no
  // null item between them. A tab counts as a blank.
  for (const char* field : {"13,2.5", "13 2.5", "  13 , 2.5  ", "13\t2.5"}) {
    FreeRead read(field, "field");
    EXPECT_EQ(read.next_real(), 13.0f) << field;
    EXPECT_EQ(read.next_real(), 2.5f) << field;
  }
}

TEST(FreeFormatRead, ANumberEndsAtABlankCommaOrSlash) {
  // A remark may follow the number after a blank.
  EXPECT_EQ(FreeRead("0.01 Gyr", "field").next_real(), 0.01f);
  // What follows the separator is not looked at until it is asked for, so the x causes no report
  // here.
  EXPECT_EQ(FreeRead("0.01,x", "field").next_real(), 0.01f);
  EXPECT_EQ(FreeRead("0.01/x", "field").next_real(), 0.01f);
}

TEST(FreeFormatRead, ReadsOnOverLinesSkipsEmptyOnesAndDropsTheRestOfTheLastLine) {
  TempDir dir;
  const std::string path = dir / "values.txt";
  write_file(path, "1 2\n\n   \n3\n4 5 6\n7, 8\n");
  TextFile file(path);
  {
    // The block ends this read before the next one starts on the same file. Where a new read
    // begins depends on how far the earlier one got.
    FreeRead read(file, "four values");
    EXPECT_EQ(read.next_real(), 1.0f);
    EXPECT_EQ(read.next_real(), 2.0f);
    EXPECT_EQ(read.next_real(), 3.0f);
    EXPECT_EQ(read.next_real(), 4.0f);
    // Skipped blank lines are counted too, so the number is the one an editor shows for the line
    // holding the 4.
    EXPECT_EQ(file.line_number(), 5);
  }
  // 5 and 6 are skipped: the next read starts on the next line.
  FreeRead read(file, "one value");
  EXPECT_EQ(read.next_real(), 7.0f);
  EXPECT_EQ(file.line_number(), 6);
}

TEST(FreeFormatRead, CarriageReturnsAreNoPartOfTheItems) {
  TempDir dir;
  const std::string path = dir / "values.txt";
  write_file(path, "MAIN\r\n1\r\n2, 3\r\n\r\n-4\r\n");
  TextFile file(path);
  EXPECT_EQ(FreeRead(file, "a section header").word(), "MAIN");
  FreeRead read(file, "four values");
  EXPECT_EQ(read.next_real(), 1.0f);
  EXPECT_EQ(read.next_real(), 2.0f);
  EXPECT_EQ(read.next_real(), 3.0f);
  // Reals and integers may be taken in turn from the same read; the caller's choice of method
  // decides how an item is interpreted.
  EXPECT_EQ(read.next_integer(), -4);
  EXPECT_EQ(file.line_number(), 5);
}

// After the slash each further request answers slash as well, and the read does not go on to the
// next line to fill up its values. The start value -1 shows which variables were left alone: c and
// d.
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

TEST(FreeFormatRead, TwoCommasInARowAreANullItemThatLeavesItsVariableAlone) {
  // Blanks between two commas do not fill the item: the field gives 1, null, 3, null, 5. A caller
  // can put its defaults into the variables before the read, and null items leave them standing.
  FreeRead read("1,,3 , ,5", "field");
  float v[5] = {-1, -1, -1, -1, -1};
  EXPECT_EQ(read.real(v[0]), Item::value);
  EXPECT_EQ(read.real(v[1]), Item::null);
  EXPECT_EQ(read.real(v[2]), Item::value);
  EXPECT_EQ(read.real(v[3]), Item::null);
  EXPECT_EQ(read.real(v[4]), Item::value);
  EXPECT_EQ(std::vector<float>(v, v + 5), (std::vector<float>{1, -1, 3, -1, 5}));

  // A comma first is a null item as well; integers follow the same rule.
  FreeRead ints(",7", "field");
  std::int32_t a = -1;
  std::int32_t b = -1;
  EXPECT_EQ(ints.integer(a), Item::null);
  EXPECT_EQ(ints.integer(b), Item::value);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 7);
}

// Words end at the same separators as numbers. Inside quotes the blank, the comma and the slash
// are ordinary characters, and either kind of quote will do.
TEST(FreeFormatRead, WordsEndAtBlankCommaOrSlashOrAreQuoted) {
  EXPECT_EQ(FreeRead("MAIN remark", "field").word(), "MAIN");
  EXPECT_EQ(FreeRead("  MAIN,remark", "field").word(), "MAIN");
  EXPECT_EQ(FreeRead("MAIN/remark", "field").word(), "MAIN");
  EXPECT_EQ(FreeRead("'two words' next", "field").word(), "two words");
  EXPECT_EQ(FreeRead("\"a, b/c\" next", "field").word(), "a, b/c");
  // A doubled quote inside a quoted word stands for one quote.
  EXPECT_EQ(FreeRead("'it''s' next", "field").word(), "it's");
  FreeRead read("first second", "field");
  EXPECT_EQ(read.word(), "first");
  EXPECT_EQ(read.word(), "second");
  // Running out of words is an empty result, not a report, unlike running out of numbers.
  EXPECT_EQ(read.word(), std::nullopt);
}

// A caller can thus read section headers until none is left, without having to know their number.
// Blank lines before a header are skipped, and an empty file gives nothing on the first request.
TEST(FreeFormatRead, WordsAtTheEndOfAFileGiveNothingInsteadOfAReport) {
  TextFile file("model.tvl", "\n  \nMAIN\n");
  EXPECT_EQ(FreeRead(file, "a section header").word(), "MAIN");
  EXPECT_EQ(FreeRead(file, "a section header").word(), std::nullopt);
  TextFile empty("empty.tvl", "");
  EXPECT_EQ(FreeRead(empty, "a section header").word(), std::nullopt);
}

TEST(FreeFormatRead, IntegersAreReadLikeReals) {
  // The comma and the blank after it form a single separator, as with reals.
  FreeRead read("3, -12", "field");
  EXPECT_EQ(read.next_integer(), 3);
  EXPECT_EQ(read.next_integer(), -12);
}

// The answer is true only when the last character of the item is also the last one of the file. A
// single blank, comma, carriage return or line feed after the 3 makes it false. An item that
// touches the end cannot be told from one that was cut short.
TEST(FreeFormatRead, ALastItemThatEndsTheFileIsTold) {
  const struct {
    const char* text;
    bool ends;
  } cases[] = {{"1 2\n3", true},    {"1 2\n3\n", false}, {"1 2\n3 ", false},
               {"1 2\n3\r", false}, {"1 2\n3,", false},  {"1 2\n3\nmore", false}};
  for (const auto& c : cases) {
    TextFile file("t.dat", c.text);
    FreeRead(file, "two values").next_real();
    FreeRead read(file, "one value");
    EXPECT_EQ(read.next_real(), 3.0f);
    EXPECT_EQ(read.last_item(), "3");
    EXPECT_EQ(read.last_item_ends_the_file(), c.ends) << c.text;
  }
  // A field is no file.
  FreeRead field("3", "field");
  // The item has to be read first, since the question is about the last one taken.
  field.next_real();
  EXPECT_FALSE(field.last_item_ends_the_file());
}

// ---- values on their own ------------------------------------------------------------------

TEST(SingleValue, OneNumberWithBlanksAroundIt) {
  // Unlike a free-format read of a field, this takes the text as a whole: blanks may surround the
  // number, but nothing else may follow it.
  EXPECT_EQ(tavolin::text::single_real("0.5", "v"), 0.5f);
  EXPECT_EQ(tavolin::text::single_real("  -2e3 ", "v"), -2000.0f);
  EXPECT_TRUE(std::isnan(tavolin::text::single_real("nan", "v")));
}

TEST(SingleValue, ADecimalCommaOrASecondItemIsRefused) {
  // The second argument is put in front of the report as it stands, so the caller decides how the
  // place is named. The proposal is the same text with the comma turned into a point, and an
  // exponent stays attached: "13,25e3" becomes 13.25e3.
  expect_report([] { tavolin::text::single_real("0,5", "override nu_sch=0,5"); },
                "override nu_sch=0,5: \"0,5\" looks like a decimal comma; write 0.5");
  expect_report([] { tavolin::text::single_real("13,25e3", "v"); },
                "v: \"13,25e3\" looks like a decimal comma; write 13.25e3");
  expect_report([] { tavolin::text::single_real("5 6", "v"); },
                "v: the value must be one number, not \"5 6\"");
  // Here no digit follows the comma directly, so the text is not taken for a decimal comma and
  // gets the general report instead.
  expect_report([] { tavolin::text::single_real("5,", "v"); },
                "v: the value must be one number, not \"5,\"");
  expect_report([] { tavolin::text::single_real("5, 6", "v"); },
                "v: the value must be one number, not \"5, 6\"");
  // What a free-format read says about the first item stays its report.
  expect_report([] { tavolin::text::single_real("", "v"); }, "v: no number in \"\"");
  // The first item is judged before the rest, so the report is about "abc" and not about there
  // being two items.
  expect_report([] { tavolin::text::single_real("abc 1", "v"); },
                "v: cannot read a number from \"abc\"");
}

TEST(SingleValue, ADecimalCommaIsANumberFollowedStraightByACommaAndADigit) {
  using tavolin::text::decimal_comma_at;
  // The second argument is the position where the item starts: t_fin and its five blanks take up
  // columns 0 to 9, so the value is at 10. The remark after the blank is not quoted.
  EXPECT_EQ(decimal_comma_at("t_fin     13,0 Gyr", 10),
            "\"13,0\" looks like a decimal comma; write 13.0");
  EXPECT_EQ(decimal_comma_at("-0,25", 0), "\"-0,25\" looks like a decimal comma; write -0.25");
  // With a point already present, turning the comma into another one would give 0.5.2, so no
  // corrected number is proposed.
  EXPECT_EQ(decimal_comma_at("0.5,2", 0),
            "\"0.5,2\" looks like a decimal comma; write one number, with a decimal point");
  // Each of these lacks a part of the pattern: "13, 0" has a blank after the comma, "13," and
  // "13,x" have no digit there, ",5" has nothing before it, and "abc,5" and "nan,5" have no digits
  // before it.
  for (const char* text : {"13, 0", "13,", "13,x", "abc,5", "13", ",5", "nan,5"}) {
    EXPECT_EQ(decimal_comma_at(text, 0), std::nullopt) << text;
  }
}

// ---- reports of the input layer -----------------------------------------------------------

TEST(FreeFormatReadReports, ANonNumberNamesFileLineAndText) {
  TempDir dir;
  const std::string path = dir / "model.tvl";
  write_file(path, "1\n2\n  abc 4\n");
  // The three values lie on three lines, and the report names the line on which the bad item was
  // found, not the one where the read began. The blanks before the item are not quoted.
  expect_report(
      [&] {
        TextFile file(path);
        FreeRead read(file, "three values");
        read.next_real();
        read.next_real();
        read.next_real();
      },
      path + " line 3: cannot read a number from \"abc\"");
}

TEST(FreeFormatReadReports, ANumberBeyondThe32BitRangeIsReported) {
  TempDir dir;
  const std::string path = dir / "model.tvl";
  write_file(path, "\n1e40\n3000000000\n");
  TextFile file(path);
  expect_report([&] { FreeRead(file, "one value").next_real(); },
                path + " line 2: \"1e40\" is out of range for a 32-bit real");
  expect_report([&] { FreeRead(file, "one count").next_integer(); },
                path + " line 3: \"3000000000\" is out of range for a 32-bit integer");
}

TEST(FreeFormatReadReports, AnIntegerItemThatIsNoIntegerIsReported) {
  // The 2 is accepted and the read fails at the second item: "1.5" is refused, not cut down to 1.
  // The name given for the text in memory serves as the file name in the report.
  TextFile file("lifetime.dat", "2 1.5\n");
  expect_report(
      [&] {
        FreeRead read(file, "the counts");
        read.next_integer();
        read.next_integer();
      },
      "lifetime.dat line 1: cannot read an integer from \"1.5\"");
}

TEST(FreeFormatReadReports, TheFileEndingInsideAReadIsReported) {
  TempDir dir;
  const std::string path = dir / "short.dat";
  write_file(path, "1 2\n\n");
  // The report has no line number, since there is no item to point at. The description given to
  // the read, "three values", completes the sentence, so it has to fit after "before" and ahead of
  // "are read".
  expect_report(
      [&] {
        TextFile file(path);
        FreeRead read(file, "three values");
        read.next_real();
        read.next_real();
        read.next_real();
      },
      path + ": the file ends before three values are read");
}

// The very first request fails here, before any line has been delivered; the wording is the same
// as for a file that ends halfway through.
TEST(FreeFormatReadReports, AnEmptyFileEndsTheReadAtOnce) {
  TempDir dir;
  const std::string path = dir / "empty.dat";
  write_file(path, "");
  expect_report(
      [&] {
        TextFile file(path);
        FreeRead(file, "the four values").next_real();
      },
      path + ": the file ends before the four values are read");
}

TEST(FreeFormatReadReports, ANullItemOrASlashWhereAValueMustBeIsReported) {
  // real() and integer() hand a null item or a slash back to the caller, whereas next_real() and
  // next_integer() insist on a value and turn both into reports.
  TextFile file("model.tvl", "1,,3\n4 /\n");
  expect_report(
      [&] {
        FreeRead read(file, "three values");
        read.next_real();
        read.next_real();
      },
      "model.tvl line 1: an empty item before three values are read");
  expect_report(
      [&] {
        FreeRead read(file, "two counts");
        read.next_integer();
        read.next_integer();
      },
      "model.tvl line 2: a slash ends the read before two counts are read");
}

TEST(FreeFormatReadReports, TheLineOfAReportAfterARewindIsTheLineRead) {
  TextFile file("model.tvl", "1\nx\n");
  EXPECT_EQ(FreeRead(file, "one value").next_real(), 1.0f);
  expect_report([&] { FreeRead(file, "one value").next_real(); },
                "model.tvl line 2: cannot read a number from \"x\"");
  file.rewind();
  EXPECT_EQ(FreeRead(file, "one value").next_real(), 1.0f);
  expect_report([&] { FreeRead(file, "one value").next_real(); },
                "model.tvl line 2: cannot read a number from \"x\"");
}

TEST(FreeFormatReadReports, ALongOrUnprintableTokenIsQuotedShortAndOnOneLine) {
  // 100 digits and an x make 101 characters. The quotation stops after 40 of them and gives the
  // full length instead, so the x that spoils the number is not visible in it.
  const std::string long_token(100, '7');
  expect_report(
      [&] { FreeRead(long_token + "x", "f").next_real(); },
      "f: cannot read a number from \"" + std::string(40, '7') + "...\" (101 characters)");
  // The length 4 is passed because a string built from the bare literal would stop at the NUL
  // after the 1. NUL is written as \x00 and the carriage return as \r, which keeps the report on
  // one line.
  expect_report([] { FreeRead(std::string("1\0\r2", 4), "f").next_real(); },
                "f: cannot read a number from \"1\\x00\\r2\"");
}

// For a field, nothing at all, a leading comma and a slash give the same report, which quotes the
// whole field. The line number is part of the text passed in by the caller, because a field does
// not know where it came from.
TEST(FreeFormatReadReports, AFieldWithoutANumberOrWithTextIsReported) {
  expect_report([] { FreeRead("          ", "m.tvl line 4").next_real(); },
                "m.tvl line 4: no number in \"          \"");
  expect_report([] { FreeRead("abc", "m.tvl line 5").next_real(); },
                "m.tvl line 5: cannot read a number from \"abc\"");
  expect_report([] { FreeRead("1.5", "m.tvl line 6").next_integer(); },
                "m.tvl line 6: cannot read an integer from \"1.5\"");
  expect_report([] { FreeRead(",2", "m.tvl line 7").next_real(); },
                "m.tvl line 7: no number in \",2\"");
  expect_report([] { FreeRead("/", "m.tvl line 8").next_real(); },
                "m.tvl line 8: no number in \"/\"");
  // The prefix can be any description of the place, here a key with its value, and the range rule
  // is the same as for files.
  expect_report([] { FreeRead("1e40", "m_up=1e40").next_real(); },
                "m_up=1e40: \"1e40\" is out of range for a 32-bit real");
}

}  // namespace
