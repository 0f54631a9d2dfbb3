/*
 * Gives tests scratch directories, file reading and writing, runs of a program in a child process,
 * and checks on the errors it reports. A typical run fills a TempDir with fixture files, copies
 * the built binary in, and forks a child there whose two output streams go to temporary files.
 * These are read back into a RunResult once the child has ended. Library code is instead called in
 * this process, with its tavolin::Error caught and compared.
 */
#include "support/helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace tavolin::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("tavolin-test-" + std::to_string(rd()));
    std::error_code ec;
    // True only when this call made the directory; a name already taken gives false, and another
    // number is drawn, so two tests never share one.
    if (fs::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  // The error_code overloads keep failures here from throwing out of a destructor.
  std::error_code ec;
  // Directories a test made unwritable must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only on the next increment, so the permissions are added
    // before its contents are read.
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // A fatal assertion returns from this function only; the calling test carries on unless it
  // checks for the failure.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A final line end adds no empty entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& argv0) {
  RunResult result;
  // Files rather than pipes, so a child with much output cannot block while the parent waits for
  // it to end.
  char out_name[] = "/tmp/tavolin-out-XXXXXX";
  char err_name[] = "/tmp/tavolin-err-XXXXXX";
  const int out_fd = mkstemp(out_name);
  const int err_fd = mkstemp(err_name);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // Done before execv, so a relative program path is resolved against cwd. _exit leaves the test
    // process's exit handlers and copied stdio buffers alone.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<std::string> all;
    all.push_back(argv0.empty() ? program : argv0);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of all, which must not grow from here on.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child ended by SIGABRT (6) gives 134.
    result.status = 128 + WTERMSIG(status);
  }
  close(out_fd);
  close(err_fd);
  result.out = read_file(out_name);
  result.err = read_file(err_name);
  unlink(out_name);
  unlink(err_name);
  return result;
}

std::string tavolin_exe() {
  return TAVOLIN_EXE;
}

std::string install_program(const std::string& dir) {
  const std::string target = (fs::path(dir) / "tavolin").string();
  // Copied beside and renamed over: a program that has just ended may keep its file busy for
  // writing for a moment after it has been waited for (its threads' files are released late).
  const std::string fresh = target + ".new";
  fs::copy_file(tavolin_exe(), fresh, fs::copy_options::overwrite_existing);
  fs::rename(fresh, target);
  return target;
}

RunResult run_tavolin_in(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string exe = install_program(dir.path().string());
  return run_program(exe, args, dir.path().string(), "./tavolin");
}

// Exceptions of other types pass through to the caller.
std::optional<tavolin::Error> error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const tavolin::Error& e) {
    return e;
  }
  return std::nullopt;
}

void expect_error(const std::function<void()>& fn, const std::string& console,
                  const std::string& error_stream) {
  const auto e = error_of(fn);
  ASSERT_TRUE(e.has_value()) << "no error raised; expected " << console << error_stream;
  EXPECT_EQ(e->console(), console);
  EXPECT_EQ(e->error_stream(), error_stream);
  EXPECT_EQ(e->status(), 1);
}

std::string Lines::text() const {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void write_lifetimes(const std::string& dir, const std::string& content) {
  write_file((fs::path(dir) / "lifetime.dat").string(), content);
}

void write_ejecta(const std::string& dir, const std::string& content) {
  write_file((fs::path(dir) / "r.dat").string(), content);
}

void expect_refusal(int status, const std::string& err, const std::string& file,
                    const std::string& fault) {
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(err.empty());
  // The first line end must also be the last character, which rules out both a second line and a
  // missing line end.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "not a single line: " << err;
  // Searching backwards from position 0 can match only at the start.
  EXPECT_EQ(err.rfind("tavolin: ", 0), 0u) << err;
  EXPECT_NE(err.find(file), std::string::npos) << "does not name " << file << ": " << err;
  if (!fault.empty()) {
    EXPECT_THAT(err, testing::ContainsRegex(fault));
  }
}

std::string shipped(const std::string& name) {
  return (fs::path(TAVOLIN_SOURCE_DIR) / "data" / name).string();
}

void write_shipped_data(const TempDir& dir, std::initializer_list<const char*> names) {
  for (const char* name : names) write_file(dir / name, read_file(shipped(name)));
}

}  // namespace tavolin::test
