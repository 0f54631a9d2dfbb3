// The results file and the elements file of a run, as the program writes them: opened only when
// the run is about to write, locked for the run before anything is emptied, every record written
// whole, and a failed write cut back to the last whole record; and their records at chosen times.
#include "api/result_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/output.hpp"
#include "engine/tracers.hpp"
#include "numeric/stops.hpp"
#include "tavolin/tavolin.hpp"
#include "text/error_line.hpp"
#include "text/text_forms.hpp"

namespace tavolin {

namespace result_files {

// One file of the pair: its path, what it is called in messages, and, once open, its descriptor
// and the size up to its last whole record.
struct File {
  std::string path;
  const char* what;
  int fd = -1;
  off_t whole = 0;

  [[noreturn]] void fail(const std::string& why) const {
    throw text::with_cause_line(Error::failure(why));
  }
  [[noreturn]] void fail_with_errno(const char* doing, int error) const {
    fail(std::string(doing) + " the " + what + " " + path + ": " + std::strerror(error));
  }

  // Opened without emptying it; then locked (lock()): a file that another run is writing is left
  // as it is. A FIFO is opened without waiting for a reader (none would block the run for ever).
  // The lock goes with the descriptor, so it lasts until the file is closed or the process ends.
  void open() {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
      const int error = errno;
      if (error == ENXIO) {
        fail("cannot open the " + std::string(what) + " " + path +
             ": it is a FIFO that no program reads");
      }
      fail_with_errno("cannot open", error);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }

  void lock() {
    // Only a lock held by another run refuses the run; a file system that keeps no locks at all
    // (ENOLCK and the like) is written as it always was.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      close_quietly();
      fail("the " + std::string(what) + " " + path +
           " is being written by another run; this run leaves it alone");
    }
  }

  void empty() {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
      const int error = errno;
      close_quietly();
      fail_with_errno("cannot empty", error);
    }
    whole = 0;
  }

  // One record (or header line) in one piece; what a failed write leaves of it is cut off again.
  void write(std::string_view lines) {
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < lines.size()) {
      const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : EIO;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
          [[maybe_unused]] const int cut = ::ftruncate(fd, whole);
        }
        close_quietly();
        fail_with_errno("cannot write", error);
      }
      done += static_cast<std::size_t>(n);
    }
    whole += static_cast<off_t>(lines.size());
  }

  void close() {
    if (fd < 0) return;
    const int f = fd;
    fd = -1;
    if (::close(f) != 0) fail_with_errno("cannot write", errno);
  }

  void close_quietly() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  bool same_file_as(const struct stat& other) const {
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == other.st_dev &&
           info.st_ino == other.st_ino;
  }
};

}  // namespace result_files

// The sinks of the pair live in a named namespace with inline members, so that their tables of
// virtual functions are shared read-only data and not objects of this library.
namespace result_files {

struct Pair;

class ResultsSink final : public Sink {
 public:
  explicit ResultsSink(Pair* pair) : pair_(pair) {}
  inline void begin() override;
  inline void write(std::string_view lines) override;

 private:
  Pair* pair_;
};

class ElementsSink final : public Sink {
 public:
  explicit ElementsSink(Pair* pair) : pair_(pair) {}
  inline void begin() override;
  inline void write(std::string_view lines) override;

 private:
  Pair* pair_;
};

struct Pair {
  File results;
  File elements;
  bool has_elements = false;
  bool elements_begun = false;
  std::vector<std::string> protected_paths;
  ResultsSink results_sink{this};
  ElementsSink elements_sink{this};

  // A file just opened must not be the model file (or another protected one), nor the other file
  // of the pair.
  void check_not_protected(File& f) {
    for (const std::string& p : protected_paths) {
      struct stat info {};
      if (::stat(p.c_str(), &info) == 0 && f.same_file_as(info)) {
        f.close_quietly();
        f.fail("the " + std::string(f.what) + " " + f.path + " is the model file " + p +
               ": the run would write over it");
      }
    }
  }

  void begin_elements() {
    elements.open();
    check_not_protected(elements);
    elements.lock();
    elements_begun = true;
    // Without a results file nothing else is to be locked first.
    if (results.path.empty()) elements.empty();
  }

  void begin_results() {
    results.open();
    check_not_protected(results);
    struct stat info {};
    if (elements_begun && ::fstat(elements.fd, &info) == 0 && results.same_file_as(info)) {
      results.close_quietly();
      elements.close_quietly();
      results.fail("the results file " + results.path + " and the elements file " + elements.path +
                   " are the same file");
    }
    results.lock();
    if (elements_begun) elements.empty();
    results.empty();
    // The elements file of an earlier run that followed elements, beside results that now
    // follow none, would be taken for theirs.
    struct stat old {};
    if (has_elements && !elements_begun && ::lstat(elements.path.c_str(), &old) == 0 &&
        S_ISREG(old.st_mode) && !results.same_file_as(old)) {
      ::unlink(elements.path.c_str());
    }
  }
};

void ResultsSink::begin() {
  pair_->begin_results();
}
void ResultsSink::write(std::string_view lines) {
  pair_->results.write(lines);
}
void ElementsSink::begin() {
  pair_->begin_elements();
}
void ElementsSink::write(std::string_view lines) {
  pair_->elements.write(lines);
}

}  // namespace result_files

struct ResultFiles::Files : result_files::Pair {};

ResultFiles::ResultFiles(std::filesystem::path results, std::filesystem::path elements)
    : files_(std::make_unique<Files>()) {
  files_->results.path = results.string();
  files_->results.what = "results file";
  files_->elements.path = elements.string();
  files_->elements.what = "elements file";
  files_->has_elements = !elements.empty();
}

ResultFiles::~ResultFiles() {
  files_->results.close_quietly();
  files_->elements.close_quietly();
}

void ResultFiles::protect(const std::filesystem::path& path) {
  files_->protected_paths.push_back(path.string());
}

Sink* ResultFiles::results() {
  return &files_->results_sink;
}

Sink* ResultFiles::elements() {
  return files_->has_elements ? &files_->elements_sink : nullptr;
}

void ResultFiles::close() {
  files_->results.close();
  files_->elements.close();
}

void write_whole_file(const std::filesystem::path& path, std::string_view text,
                      std::string_view what) {
  result_files::File target;
  const std::string kind(what);
  target.path = path.string();
  target.what = kind.c_str();
  if (target.path.find('\0') != std::string::npos) {
    target.fail("cannot open the " + kind + " " + text::printable(target.path) +
                ": a file name holds no NUL character");
  }
  // The file that the path names, through its symbolic links: the new file goes beside it.
  std::string where = target.path;
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) where = resolved.string();
  }
  struct stat info {};
  const bool exists = ::stat(where.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    // A FIFO or a device takes the text as it comes, in place.
    const bool elements = what == "elements file";
    ResultFiles files(elements ? std::filesystem::path() : path,
                      elements ? path : std::filesystem::path());
    Sink* sink = elements ? files.elements() : files.results();
    // Named in messages as the file it is: a model file or a history file too.
    (elements ? files.files_->elements : files.files_->results).what = kind.c_str();
    sink->begin();
    sink->write(text);
    files.close();
    return;
  }
  // A file that a run is writing is left alone; the lock is held until the new file has taken
  // the old one's place.
  if (exists) {
    target.open();
    target.lock();
  }
  const auto slash = where.find_last_of('/');
  std::string temporary =
      (slash == std::string::npos ? std::string() : where.substr(0, slash + 1)) + "." +
      where.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    target.close_quietly();
    target.fail_with_errno("cannot open", error);
  }
  // The mode a new file of the name would have, or the earlier file's.
  mode_t mode = 0666;
  if (exists) {
    mode = info.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  result_files::File part;
  part.path = temporary;
  part.what = kind.c_str();
  part.fd = fd;
  const auto give_up = [&](int error) {
    part.close_quietly();
    ::unlink(temporary.c_str());
    target.close_quietly();
    target.fail_with_errno("cannot write", error);
  };
  if (::fchmod(fd, mode) != 0) give_up(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) give_up(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) give_up(errno);
  const int f = part.fd;
  part.fd = -1;
  if (::close(f) != 0) give_up(errno);
  if (::rename(temporary.c_str(), where.c_str()) != 0) give_up(errno);
  target.close_quietly();
}

// ---- records at chosen times -------------------------------------------------------------

namespace result_files {

namespace {

// Where a record's values come from: grid time `after` alone (index its grid index, or 0 for a
// time before the first grid time), or the grid times `before` and `after` with the weight w of
// the later one.
struct Row {
  std::int32_t index = 0;
  float t = 0;
  std::size_t before = 0, after = 0;
  double w = 1;
  bool alone = true;

  // The value of a column: linear in time between the two grid times, carried in double and
  // rounded to 32 bits; where either value is not finite (an [X/H] of an element not yet in the
  // gas), the later one.
  float of(const std::vector<float>& column) const {
    const float b = column[after];
    if (alone) return b;
    const float a = column[before];
    if (!std::isfinite(a) || !std::isfinite(b)) return b;
    const double da = a;
    return static_cast<float>(da + w * (static_cast<double>(b) - da));
  }
};

std::vector<Row> rows_of(const Result& r) {
  std::vector<Row> rows;
  const std::vector<float>& t = r.history.t;
  if (r.record_times.empty()) {
    for (const std::int32_t i : r.records) {
      const std::size_t k = static_cast<std::size_t>(i - 1);
      rows.push_back({i, t[k], k, k, 1, true});
    }
    return rows;
  }
  if (t.empty()) return rows;
  for (const float time : r.record_times) {
    Row row;
    row.t = time;
    // The last grid time at or before the time (two grid times that rounding made equal at
    // t_fin: the later, the run's end).
    const auto up = std::upper_bound(t.begin(), t.end(), time);
    if (up == t.begin()) {  // before the first grid time: its values
      rows.push_back(row);
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(up - t.begin()) - 1;
    if (t[k] == time || k + 1 == t.size()) {
      row.index = t[k] == time ? static_cast<std::int32_t>(k + 1) : 0;
      row.before = row.after = k;
    } else {
      row.before = k;
      row.after = k + 1;
      const double lo = t[k];
      row.w = (static_cast<double>(time) - lo) / (static_cast<double>(t[k + 1]) - lo);
      row.alone = false;
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

std::vector<float> record_times(std::span<const float> times, float t_fin) {
  std::vector<float> out(times.begin(), times.end());
  for (const float v : out) {
    if (!(std::isfinite(v) && v >= 0 && v <= t_fin)) {
      numeric::fail("times: " + text::short_real(v) +
                    " Gyr: a record's time must be a number from 0 to t_fin = " +
                    text::short_real(t_fin) + " Gyr");
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> results_records(const Result& r) {
  const History& h = r.history;
  std::vector<std::string> lines;
  for (const Row& row : rows_of(r)) {
    lines.push_back(engine::file_record(row.index, row.t, row.of(h.sfr), row.of(h.zeta),
                                        row.of(h.mgas), row.of(h.mstar), row.of(h.mtot),
                                        row.of(h.snr), row.of(h.sfr_an)));
  }
  return lines;
}

std::vector<std::string> elements_records(const Result& r) {
  const Elements& el = r.elements;
  std::vector<std::string> lines;
  if (el.empty()) return lines;
  std::vector<float> x_h(el.symbols.size());
  for (const Row& row : rows_of(r)) {
    for (std::size_t e = 0; e < x_h.size(); ++e) x_h[e] = row.of(el.x_h[e]);
    lines.push_back(
        engine::elements_record(row.index, row.t, x_h, row.of(el.snii), row.of(el.snia)));
  }
  return lines;
}

}  // namespace result_files

}  // namespace tavolin
