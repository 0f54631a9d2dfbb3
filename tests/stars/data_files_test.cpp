// Finding the stellar data files: the first of the caller's directories that holds the file,
// and when none has it one line naming every place tried. The program's directories: beside
// the program as it was invoked first, then beside the running executable (a program started
// through a symlink or by its bare name), then in the installed data directory.
#include "stars/data_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "tavolin/tavolin.hpp"

namespace {

using tavolin::stars::locate_data_file;
using tavolin::test::expect_error;
using tavolin::test::install_program;
using tavolin::test::run_program;
using tavolin::test::RunResult;
using tavolin::test::TempDir;
using tavolin::test::write_ejecta;
using tavolin::test::write_file;
using tavolin::test::write_lifetimes;

namespace fs = std::filesystem;

// The data directory of an installation with the default prefix. It must not exist for the
// "found nowhere" cases to be testable.
const fs::path installed_data = "/usr/local/share/tavolin";

const char* const model =
    "MAIN\n"
    "t_fin     0.05\nk_sch     1.0\nt_win     20.0\ni_sfr_m   1\ni_sfr_t   0\n"
    "nu_sch    1.0\ntau_inf   1.0\nm_inf     1.0\nt_inf     1.0\nm_up      8.0\n"
    "int_flag  1\nf_win     0.0\nZ_inf     1.0e-4\n"
    "IMF\nSalpeter\n1\n1.0 100.0\n1.35\n";

// Well-formed headers of tables that are refused further down: the message then tells which
// file was read.
const char* const refused_lifetimes = "Refused lifetimes\n1 2\n0.02\n1.0 1.0e10\n2.0 1.0e9\n";
const char* const refused_ejecta = "Refused ejecta\nm H He Z\n1.0 0.3 0.1 0.01\n";

std::string slash(const fs::path& dir) {
  return dir.string() + "/";
}

void expect_one_line(const std::string& err) {
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "not a single line: " << err;
  EXPECT_EQ(err.rfind("tavolin: ", 0), 0u) << err;
}

// Positions of the places in a message, which must all be there, in this order.
void expect_places_in_order(const std::string& message, const std::vector<std::string>& places) {
  std::size_t from = 0;
  for (const std::string& place : places) {
    const std::size_t at = message.find(place, from);
    ASSERT_NE(at, std::string::npos)
        << "\"" << place << "\" missing or out of order in " << message;
    from = at + place.size();
  }
}

// The program in directory `exe_dir` started through a symlink `link_dir`/tavolin, in
// `link_dir`, as `link_dir`/tavolin m: its program directory is the symlink's.
RunResult run_through_symlink(const fs::path& exe_dir, const fs::path& link_dir) {
  const std::string exe = install_program(exe_dir.string());
  const fs::path link = link_dir / "tavolin";
  fs::create_symlink(exe, link);
  write_file((link_dir / "m.tvl").string(), model);
  return run_program(link.string(), {"m"}, link_dir.string(), link.string());
}

// The first directory that holds the file as a file, whether or not it ends in "/"; a directory
// of the file's name is no file.
TEST(DataFilesInProcess, FirstDirectoryHoldingTheFileWins) {
  TempDir empty, named_dir, first, second;
  fs::create_directory(named_dir.path() / "lifetime.dat");
  write_lifetimes(first.path().string(), tavolin::test::small_lifetime_table());
  write_lifetimes(second.path().string(), tavolin::test::small_lifetime_table());
  const std::vector<std::string> dirs = {slash(empty.path()), named_dir.path().string(),
                                         first.path().string(), slash(second.path())};
  EXPECT_EQ(locate_data_file("lifetime.dat", dirs), first / "lifetime.dat");
  const std::vector<std::string> with_slash = {slash(second.path()), first.path().string()};
  EXPECT_EQ(locate_data_file("lifetime.dat", with_slash), second / "lifetime.dat");
}

// Each place once, in the order given: a directory given twice (with and without its final
// "/") is tried once.
TEST(DataFilesInProcess, MissingEverywhereNamesEachPlaceOnce) {
  TempDir a, b;
  write_lifetimes(a.path().string(), tavolin::test::small_lifetime_table());
  const std::vector<std::string> dirs = {a.path().string(), slash(b.path()), slash(a.path())};
  expect_error([&] { locate_data_file("r.dat", dirs); }, "",
               "tavolin: cannot find the stellar data file r.dat; looked for " + (a / "r.dat") +
                   ", " + (b / "r.dat") + "\n");
}

// Runs in `dir` as the current directory while it lives.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path before_;
};

// "" is the current directory: the file by its bare name.
TEST(DataFilesInProcess, EmptyPrefixIsTheCurrentDirectory) {
  TempDir work, other;
  const InDirectory in(work.path());
  write_lifetimes(".", tavolin::test::small_lifetime_table());
  const std::vector<std::string> dirs = {"", other.path().string()};
  EXPECT_EQ(locate_data_file("lifetime.dat", dirs), "lifetime.dat");
  expect_error([&] { locate_data_file("r.dat", dirs); }, "",
               "tavolin: cannot find the stellar data file r.dat; looked for r.dat, " +
                   (other / "r.dat") + "\n");
}

// The installed program's directories after a directory of the caller's: the running
// executable's (here the test program's), then the installed data directory.
TEST(DataFilesInProcess, InstalledDirectoriesFollowTheCallersOwn) {
  if (fs::exists(installed_data)) GTEST_SKIP() << installed_data << " exists on this machine";
  TempDir dir;
  std::vector<std::string> dirs = {dir.path().string()};
  for (const auto& d : tavolin::StellarData::installed_directories()) dirs.push_back(d.string());
  const auto e = tavolin::test::error_of([&] { locate_data_file("r.dat", dirs); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->status(), 1);
  EXPECT_EQ(e->console(), "");
  expect_one_line(e->error_stream());
  const fs::path exe_dir = fs::canonical("/proc/self/exe").parent_path();
  expect_places_in_order(e->error_stream(), {dir / "r.dat", slash(exe_dir) + "r.dat",
                                             (installed_data / "r.dat").string()});
}

// Through a symlink whose directory has no data, the data beside the executable are used.
TEST(DataFilesProgram, SymlinkFindsTheDataBesideTheExecutable) {
  TempDir exe_dir, link_dir;
  write_lifetimes(exe_dir.path().string(), tavolin::test::small_lifetime_table());
  write_ejecta(exe_dir.path().string(), tavolin::test::small_ejecta_table());
  const auto run = run_through_symlink(exe_dir.path(), link_dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(fs::exists(link_dir.path() / "m.sf"));
  EXPECT_NE(run.out.find("elapsed"), std::string::npos) << run.out;
}

// Which file was read shows in the refusal of a bad one: the executable's directory here ...
TEST(DataFilesProgram, SymlinkReadsTheExecutablesFile) {
  TempDir exe_dir, link_dir;
  write_lifetimes(exe_dir.path().string(), refused_lifetimes);
  const auto run = run_through_symlink(exe_dir.path(), link_dir.path());
  EXPECT_EQ(run.status, 1);
  expect_one_line(run.err);
  EXPECT_NE(run.err.find(slash(fs::canonical(exe_dir.path())) + "lifetime.dat"), std::string::npos)
      << run.err;
}

// ... and the program directory's, when both have one.
TEST(DataFilesProgram, ProgramDirectoryWinsOverTheExecutablesDirectory) {
  TempDir exe_dir, link_dir;
  write_lifetimes(exe_dir.path().string(), tavolin::test::small_lifetime_table());
  write_lifetimes(link_dir.path().string(), refused_lifetimes);
  const auto run = run_through_symlink(exe_dir.path(), link_dir.path());
  EXPECT_EQ(run.status, 1);
  expect_one_line(run.err);
  EXPECT_NE(run.err.find(link_dir / "lifetime.dat"), std::string::npos) << run.err;
}

// Each file is looked for on its own: the lifetimes from the program directory, the returned
// fractions from the executable's.
TEST(DataFilesProgram, EachFileIsSearchedSeparately) {
  TempDir exe_dir, link_dir;
  write_lifetimes(link_dir.path().string(), tavolin::test::small_lifetime_table());
  write_ejecta(exe_dir.path().string(), refused_ejecta);
  const auto run = run_through_symlink(exe_dir.path(), link_dir.path());
  EXPECT_EQ(run.status, 1);
  expect_one_line(run.err);
  EXPECT_NE(run.err.find(slash(fs::canonical(exe_dir.path())) + "r.dat"), std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find(" mb_arr: "), std::string::npos) << "the set-up was not reached";
}

// Started by its bare name (as through PATH) from a directory without data: the program
// directory is empty, the current directory is looked in, then the executable's.
TEST(DataFilesProgram, BareNameFindsTheDataBesideTheExecutable) {
  TempDir exe_dir, work_dir;
  const std::string exe = install_program(exe_dir.path().string());
  write_lifetimes(exe_dir.path().string(), tavolin::test::small_lifetime_table());
  write_ejecta(exe_dir.path().string(), tavolin::test::small_ejecta_table());
  write_file(work_dir / "m.tvl", model);
  const auto run = run_program(exe, {"m"}, work_dir.path().string(), "tavolin");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(fs::exists(work_dir.path() / "m.sf"));
}

TEST(DataFilesProgram, BareNameReadsTheCurrentDirectoryFirst) {
  TempDir exe_dir, work_dir;
  const std::string exe = install_program(exe_dir.path().string());
  write_lifetimes(exe_dir.path().string(), tavolin::test::small_lifetime_table());
  write_lifetimes(work_dir.path().string(), refused_lifetimes);
  write_file(work_dir / "m.tvl", model);
  const auto run = run_program(exe, {"m"}, work_dir.path().string(), "tavolin");
  EXPECT_EQ(run.status, 1);
  expect_one_line(run.err);
  EXPECT_NE(run.err.find("lifetime.dat"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(exe_dir.path().string()), std::string::npos) << run.err;
}

// No data anywhere: the one line names the symlink's directory, the executable's directory
// and the installed data directory, in the order they were tried.
TEST(DataFilesProgram, MissingEverywhereNamesEveryPlaceTried) {
  if (fs::exists(installed_data)) GTEST_SKIP() << installed_data << " exists on this machine";
  TempDir exe_dir, link_dir;
  const auto run = run_through_symlink(exe_dir.path(), link_dir.path());
  EXPECT_EQ(run.status, 1);
  expect_one_line(run.err);
  expect_places_in_order(
      run.err, {link_dir / "lifetime.dat", slash(fs::canonical(exe_dir.path())) + "lifetime.dat",
                (installed_data / "lifetime.dat").string()});
  EXPECT_EQ(run.out.find("elapsed"), std::string::npos) << run.out;
}

}  // namespace
