// Records at chosen times: the program's times=... and the library's RunOptions::times give the
// same files byte for byte; a record at a grid time is that grid time's own record, one between
// grid times has the index 0; a time that is no time of the run is refused before any file is
// written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/results.hpp"
#include "tavolin/tavolin.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::elements_text;
using tavolin::test::lines_of;
using tavolin::test::read_file;
using tavolin::test::results_text;
using tavolin::test::TempDir;
using tavolin::test::write_file;

// The model of the solar disc with elements and the shipped tables beside the program.
void write_model(const TempDir& dir) {
  tavolin::test::write_shipped_data(dir, {"lifetime.dat", "r.dat", "elements_massive_agb.dat",
                                          "elements_snia.dat", "solar_abundances.dat"});
  write_file(
      dir / "disc.tvl",
      read_file((fs::path(TAVOLIN_SOURCE_DIR) / "examples/solar_disc_elements.tvl").string()));
}

TEST(RecordTimes, TheProgramAndTheLibraryWriteTheSameRecordsAtTheTimesGiven) {
  TempDir dir;
  write_model(dir);
  write_file(dir / "times.dat",
             "% times of the records [Gyr]\n13 2.25\n\n# and two early ones\n0.5, 0\n");
  const auto by_list = tavolin::test::run_tavolin_in(dir, {"disc", "times=0.5,2.25 0,13"});
  ASSERT_EQ(by_list.status, 0) << by_list.err;
  const std::string sf = read_file(dir / "disc.sf");
  const std::string el = read_file(dir / "disc.el");
  const auto by_file = tavolin::test::run_tavolin_in(dir, {"disc", "times=@times.dat"});
  ASSERT_EQ(by_file.status, 0) << by_file.err;
  EXPECT_EQ(read_file(dir / "disc.sf"), sf);
  EXPECT_EQ(read_file(dir / "disc.el"), el);

  const auto data = tavolin::StellarData::load(dir.path());
  const tavolin::Model model = tavolin::Model::read(dir / "disc.tvl");
  tavolin::RunOptions options;
  options.times = {13.0f, 0.5f, 2.25f, 0.0f, 0.5f};
  const tavolin::Result at = tavolin::run(model, *data, options);
  EXPECT_EQ(at.record_times, (std::vector<float>{0.0f, 0.5f, 2.25f, 13.0f}));
  EXPECT_EQ(results_text(at), sf);
  EXPECT_EQ(elements_text(at), el);

  // Off the grid the index is 0 and the time is the one asked for; at the run's end the record
  // is the last grid time's, as the output rule writes it.
  const tavolin::Result rule = tavolin::run(model, *data);
  const auto lines = lines_of(sf);
  const auto rule_lines = lines_of(results_text(rule));
  ASSERT_EQ(lines.size(), 3u + 4u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(lines[k], rule_lines[k]);
  EXPECT_EQ(lines[3].substr(0, 17), "   0  0.00000    ");
  EXPECT_EQ(lines[4].substr(0, 17), "   0 0.500000E+09");
  EXPECT_EQ(lines[5].substr(0, 17), "   0 0.225000E+10");
  EXPECT_EQ(lines[6], rule_lines.back());
  EXPECT_EQ(lines_of(el).back(), lines_of(elements_text(rule)).back());
}

TEST(RecordTimes, ARecordAtAGridTimeIsThatGridTimesOwnRecord) {
  TempDir dir;
  write_model(dir);
  const auto data = tavolin::StellarData::load(dir.path());
  const tavolin::Model model = tavolin::Model::read(dir / "disc.tvl");
  const tavolin::Result rule = tavolin::run(model, *data);
  ASSERT_GT(rule.records.size(), 3u);
  // Three grid times the output rule wrote: their records, line for line.
  const std::vector<std::int32_t> picked = {rule.records[1], rule.records[2], rule.records[3]};
  tavolin::RunOptions options;
  for (const std::int32_t i : picked) {
    options.times.push_back(rule.history.t[static_cast<std::size_t>(i - 1)]);
  }
  const tavolin::Result at = tavolin::run(model, *data, options);
  const auto lines = lines_of(results_text(at));
  const auto rule_lines = lines_of(results_text(rule));
  const auto el = lines_of(elements_text(at));
  const auto rule_el = lines_of(elements_text(rule));
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(lines[3 + k], rule_lines[4 + k]);
    EXPECT_EQ(el[2 + k], rule_el[3 + k]);
  }
}

struct BadTimes {
  const char* name;
  std::string argument;
  std::string err;    // the line on standard error
  std::string again;  // a second argument, when not empty
};

class RefusedTimes : public testing::TestWithParam<BadTimes> {};

TEST_P(RefusedTimes, EndTheRunBeforeAnyFileWithOneLineAndStatusOne) {
  TempDir dir;
  write_model(dir);
  write_file(dir / "words.dat", "% times\n1 2\nthree\n");
  write_file(dir / "none.dat", "% no times at all\n\n");
  write_file(dir / "cut.dat", "1\n2.");
  mkfifo((dir / "fifo").c_str(), 0600);
  std::vector<std::string> arguments = {"disc", GetParam().argument};
  if (!GetParam().again.empty()) arguments.push_back(GetParam().again);
  const auto r = tavolin::test::run_tavolin_in(dir, arguments);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_FALSE(fs::exists(dir / "disc.sf"));
}

INSTANTIATE_TEST_SUITE_P(
    Program, RefusedTimes,
    testing::Values(
        BadTimes{"NotANumber", "times=1,two",
                 "tavolin: times=1,two: \"two\" is not a time in Gyr (give times=T1,T2,... or "
                 "times=@FILE)\n",
                 ""},
        BadTimes{"Empty", "times=",
                 "tavolin: times=: give one or more times in Gyr, separated by "
                 "commas or blanks, or @FILE\n",
                 ""},
        BadTimes{"AfterTheEnd", "times=1,13.5",
                 "tavolin: times: 13.5 Gyr: a record's time must be a number from 0 to t_fin = "
                 "13 Gyr\n",
                 ""},
        BadTimes{"Negative", "times=-1",
                 "tavolin: times: -1 Gyr: a record's time must be a number from 0 to t_fin = 13 "
                 "Gyr\n",
                 ""},
        BadTimes{"AWordInTheFile", "times=@words.dat",
                 "tavolin: words.dat line 3: \"three\" is not a time in Gyr (give times=T1,T2,... "
                 "or times=@FILE)\n",
                 ""},
        BadTimes{"NoTimesInTheFile", "times=@none.dat",
                 "tavolin: times=@none.dat: give one or more times in Gyr, separated by commas or "
                 "blanks, or @FILE\n",
                 ""},
        BadTimes{"NotFinite", "times=1,nan",
                 "tavolin: times: nan Gyr: a record's time must be a number from 0 to t_fin = 13 "
                 "Gyr\n",
                 ""},
        BadTimes{"BeyondThe32BitRange", "times=1e39",
                 "tavolin: times=1e39: \"1e39\" is not a time in Gyr (give times=T1,T2,... or "
                 "times=@FILE)\n",
                 ""},
        // A file cut inside its last number, as a history file would be refused.
        BadTimes{"AFileCutInsideItsLastNumber", "times=@cut.dat",
                 "tavolin: cut.dat line 2: the file ends inside its last number, with no line end "
                 "after it: it may have been cut short there (end the last line)\n",
                 ""},
        BadTimes{"AFifo", "times=@fifo",
                 "tavolin: cannot open fifo: it is a FIFO, not a regular file\n", ""},
        BadTimes{"GivenTwice", "times=1",
                 "tavolin: times=2: times are given twice (first "
                 "times=1); give them in one list\n",
                 "times=2"}),
    [](const testing::TestParamInfo<BadTimes>& info) { return std::string(info.param.name); });

}  // namespace
