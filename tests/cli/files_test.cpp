// The files of a run, through the program: the results file is locked while a run writes it, so
// that a second run of the same results file at the same time is refused at once and leaves it
// alone; a model file is read once and whole, whether it is a FIFO fed by a writer or begins with
// a byte-order mark.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/helpers.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::lines_of;
using tavolin::test::read_file;
using tavolin::test::RunResult;
using tavolin::test::TempDir;
using tavolin::test::write_file;
using tavolin::test::write_shipped_data;

const std::string locked =
    "tavolin: the results file m.sf is being written by another run; this run leaves it alone\n";

std::string solar_disc() {
  return read_file((fs::path(TAVOLIN_SOURCE_DIR) / "examples" / "solar_disc.tvl").string());
}

// Starts the program copied into dir, in dir, with its output thrown away; the process id.
pid_t start_program(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string exe = tavolin::test::install_program(dir.path().string());
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    std::vector<std::string> all = {"./tavolin"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The single-threaded run of the solar disc to 50 Gyr: long enough (about a second) for a
// second run to meet it while it writes.
struct LongRun {
  LongRun() { setenv("TAVOLIN_THREADS", "1", 1); }
  ~LongRun() { unsetenv("TAVOLIN_THREADS"); }
  const std::vector<std::string> args = {"m", "t_fin=50"};
};

// ---- the lock on the results file ----------------------------------------------------------

TEST(ResultsLock, ASecondRunOfTheSameResultsFileIsRefusedAtOnceAndTheFirstCompletes) {
  const LongRun long_run;
  TempDir alone;
  write_shipped_data(alone);
  write_file(alone / "m.tvl", solar_disc());
  const RunResult whole = tavolin::test::run_tavolin_in(alone, long_run.args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string expected = read_file(alone / "m.sf");

  TempDir dir;
  write_shipped_data(dir);
  write_file(dir / "m.tvl", solar_disc());
  const pid_t first = start_program(dir, long_run.args);
  ASSERT_GT(first, 0);
  // Once the first run has written its header, it holds the file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (lines_of(read_file(dir / "m.sf")).size() < 4) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first run wrote nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto start = std::chrono::steady_clock::now();
  const RunResult second = tavolin::test::run_tavolin_in(dir, {"m", "t_fin=0.01"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, locked);
  EXPECT_EQ(second.out.find("elapsed time"), std::string::npos) << second.out;
  EXPECT_LT(took, std::chrono::seconds(5)) << "refused at once, without waiting for the lock";

  EXPECT_EQ(exit_status(first), 0);
  // The first run's file is whole and its own, as if it had run alone.
  EXPECT_EQ(read_file(dir / "m.sf"), expected);
  // Its lock went with it: the next run writes the file.
  const RunResult next = tavolin::test::run_tavolin_in(dir, {"m", "t_fin=0.01"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(lines_of(read_file(dir / "m.sf")).back().substr(4, 13), " 0.100000E+08");
}

TEST(ResultsLock, AFileLockedByAnotherProcessIsNotEmptied) {
  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
  write_file(dir / "m.tvl", solar_disc());
  const std::string older = "results of an earlier run\n";
  write_file(dir / "m.sf", older);
  const int fd = open((dir / "m.sf").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const RunResult r = tavolin::test::run_tavolin_in(dir, {"m", "t_fin=0.01"});
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, locked);
  EXPECT_EQ(read_file(dir / "m.sf"), older);
}

// ---- what a run that cannot write its files leaves -----------------------------------------

void write_element_tables(const TempDir& dir) {
  for (const char* name :
       {"elements_massive_agb.dat", "elements_snia.dat", "solar_abundances.dat"}) {
    write_file(dir / name, read_file(tavolin::test::shipped(name)));
  }
}

TEST(ResultFiles, AnElementsFileThatCannotBeOpenedLeavesTheOlderResultsWhole) {
  TempDir dir;
  write_shipped_data(dir);
  write_element_tables(dir);
  write_file(dir / "m.tvl", solar_disc() + "\nELEMENTS\niron\nFe\n");
  const std::string older = "results of an earlier run\n";
  write_file(dir / "m.sf", older);
  // A directory, then a link into a directory that is not there.
  fs::create_directory(dir / "m.el");
  RunResult r = tavolin::test::run_tavolin_in(dir, {"m", "t_fin=0.01"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavolin: cannot open the elements file m.el: Is a directory\n");
  EXPECT_EQ(read_file(dir / "m.sf"), older);
  fs::remove(dir / "m.el");
  fs::create_symlink(dir / "missing/m.el", dir / "m.el");
  r = tavolin::test::run_tavolin_in(dir, {"m", "t_fin=0.01"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavolin: cannot open the elements file m.el: No such file or directory\n");
  EXPECT_EQ(read_file(dir / "m.sf"), older);
}

TEST(ResultFiles, AResultsPathThatIsAFifoWithoutAReaderIsRefusedAtOnce) {
  TempDir dir;
  write_shipped_data(dir);
  write_file(dir / "m.tvl", solar_disc());
  ASSERT_EQ(mkfifo((dir / "m.sf").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = tavolin::test::run_tavolin_in(dir, {"m", "t_fin=0.01"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tavolin: cannot open the results file m.sf: it is a FIFO that no program reads\n");
}

// A FIFO is no history file and no yield table: refused at once, without waiting for a writer
// that will never come.
TEST(InputFiles, AFifoAsAHistoryFileOrAYieldTableIsRefusedAtOnce) {
  TempDir dir;
  write_shipped_data(dir);
  write_file(dir / "m.tvl", solar_disc());
  ASSERT_EQ(mkfifo((dir / "nu.dat").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "ia");
  ASSERT_EQ(mkfifo((dir / "ia/snia.dat").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"m", "nu_sch=@nu.dat"},
       "tavolin: override nu_sch=@nu.dat: cannot open nu.dat: it is a FIFO, not a regular file\n"},
      {{"m", "snia_yields=ia/"},
       "tavolin: override snia_yields=ia/: cannot open ia/snia.dat: it is a FIFO, not a regular "
       "file\n"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = tavolin::test::run_tavolin_in(dir, c.arguments);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// A file system of `kilobytes`, mounted for the life of the object (as root only).
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, int kilobytes) : where_(where) {
    fs::create_directory(where);
    const std::string command = "mount -t tmpfs -o size=" + std::to_string(kilobytes) +
                                "k tmpfs '" + where.string() + "' 2>/dev/null";
    mounted_ = geteuid() == 0 && std::system(command.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) {
      [[maybe_unused]] const int status = std::system(("umount '" + where_.string() + "'").c_str());
    }
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST(ResultFiles, ARunThatFillsTheDiskLeavesOnlyWholeRecordsAndStatusOne) {
  TempDir dir;
  const SmallDisk disk(dir / "disk", 16);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system (needs root)";
  write_shipped_data(dir);
  write_file(dir / "m.tvl", solar_disc());
  const RunResult whole = tavolin::test::run_tavolin_in(dir, {"m"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string complete = read_file(dir / "m.sf");
  ASSERT_GT(complete.size(), 16u * 1024u) << "the run must write more than the disk holds";

  // The model stands on the small disk beside its results.
  write_file(dir / "disk/m.tvl", solar_disc());
  write_shipped_data(dir);
  const RunResult r = tavolin::test::run_tavolin_in(dir, {"disk/m"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavolin: cannot write the results file disk/m.sf: No space left on device\n");
  const std::string left = read_file(dir / "disk/m.sf");
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.back(), '\n');
  EXPECT_LT(left.size(), complete.size());
  EXPECT_EQ(complete.substr(0, left.size()), left) << "only whole records of the run";
}

// ---- the model file, read once -------------------------------------------------------------

TEST(ModelFileRead, AFifoWithAWriterIsReadLikeAFile) {
  TempDir plain;
  tavolin::test::write_lifetimes(plain.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(plain.path().string(), tavolin::test::small_ejecta_table());
  write_file(plain / "m.tvl", solar_disc());
  const RunResult expected = tavolin::test::run_tavolin_in(plain, {"m", "t_fin=0.05"});
  ASSERT_EQ(expected.status, 0) << expected.err;

  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
  const std::string fifo = dir / "m.tvl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer opens the FIFO once and writes the model in two pieces; a reader that opened
  // the name twice would wait for a second writer for ever.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string text = solar_disc();
    const std::size_t half = text.size() / 2;
    EXPECT_EQ(write(fd, text.data(), half), static_cast<ssize_t>(half));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(write(fd, text.data() + half, text.size() - half),
              static_cast<ssize_t>(text.size() - half));
    close(fd);
  });
  const RunResult r = tavolin::test::run_tavolin_in(dir, {"m", "t_fin=0.05"});
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "m.sf"), read_file(plain / "m.sf"));
}

TEST(ModelFileRead, AByteOrderMarkBeforeMainChangesNothing) {
  TempDir dir;
  tavolin::test::write_lifetimes(dir.path().string(), tavolin::test::small_lifetime_table());
  tavolin::test::write_ejecta(dir.path().string(), tavolin::test::small_ejecta_table());
  // The mark straight before the header, as editors write it.
  const std::string text = solar_disc();
  const auto main = text.find("\nMAIN\n");
  ASSERT_NE(main, std::string::npos);
  write_file(dir / "a.tvl", text.substr(main + 1));
  write_file(dir / "b.tvl", "\xEF\xBB\xBF" + text.substr(main + 1));
  const RunResult a = tavolin::test::run_tavolin_in(dir, {"a", "t_fin=0.05"});
  const RunResult b = tavolin::test::run_tavolin_in(dir, {"b", "t_fin=0.05"});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(read_file(dir / "b.sf"), read_file(dir / "a.sf"));
}

}  // namespace
