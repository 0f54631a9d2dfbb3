// write_bad_inputs DIR: writes every case of the bad-input table into DIR/<case name>/ with its
// files (model, stellar tables, the results path's obstacle), the file "arguments" with the
// case's command-line arguments (each ended by a NUL byte) and, for a case whose standard error
// line goes on to name places of this machine, the empty file "err_is_prefix". The tests of the
// Python module run each case through the program and through the module from these
// directories. Also writes the good fixture as DIR/Good.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/bad_inputs.hpp"
#include "support/helpers.hpp"

namespace {

namespace fs = std::filesystem;

// The files of the case, written into a fresh temporary directory by the table's own writer,
// copied into `target`; a symbolic link that points into the temporary directory points into
// `target` in the copy.
void copy_case(const tavolin::test::TempDir& from, const fs::path& target) {
  fs::create_directories(target);
  for (const fs::directory_entry& e : fs::directory_iterator(from.path())) {
    const fs::path to = target / e.path().filename();
    if (e.is_symlink()) {
      fs::path link = fs::read_symlink(e.path());
      const fs::path inside = link.lexically_relative(from.path());
      if (!inside.empty() && *inside.begin() != "..") link = target / inside;
      fs::create_symlink(link, to);
    } else if (e.is_directory()) {
      fs::copy(e.path(), to, fs::copy_options::recursive);
    } else {
      fs::copy_file(e.path(), to);
    }
  }
}

void write_arguments(const fs::path& dir, const tavolin::test::BadInput& c) {
  std::ofstream out(dir / "arguments", std::ios::binary);
  for (const std::string& a : c.arguments) out << a << '\0';
  if (c.err_prefix) std::ofstream(dir / "err_is_prefix");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_bad_inputs DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  try {
    std::vector<tavolin::test::BadInput> cases = tavolin::test::bad_input_cases();
    cases.push_back(tavolin::test::good_case());
    for (const tavolin::test::BadInput& c : cases) {
      const fs::path target = dir / c.name;
      fs::remove_all(target);
      tavolin::test::TempDir scratch;
      tavolin::test::write_case_files(scratch, c);
      copy_case(scratch, target);
      write_arguments(target, c);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_bad_inputs: %s\n", e.what());
    return 1;
  }
  return 0;
}
