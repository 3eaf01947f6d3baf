/*
 * Turns the operands, from the command line or a list file, into the ordered jobs that JobRunner
 * carries out. PlanJobs feeds them one by one to a Planner, which looks up what each path is,
 * walks directories if asked, and derives the output name from the mode and the suffix. A path
 * that is not to be converted usually still becomes a job, marked as left alone with its reason,
 * so that it is reported in its turn. RefusedCombination needs the finished list, because only
 * then is the number of real inputs known.
 */
#include "operands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "file_io.h"

namespace novrek::nvx {

// The result is a view into `path` and lives no longer than it; a path ending in a slash gives an
// empty name.
std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

// "a.txt.nvx" has the suffix; ".nvx" alone is a name, not a suffix.
bool HasSuffix(std::string_view path) {
  // Measured on the last component alone: the whole of "dir/.nvx" would be long enough to pass.
  const std::string_view name = BaseName(path);
  const std::size_t length = sizeof SUFFIX - 1;
  return name.size() > length && name.substr(name.size() - length) == SUFFIX;
}

// Only for a path that passed HasSuffix, since a shorter one would make the length wrap around:
// "a.txt.nvx" keeps 9 - 4 = 5 characters, "a.txt".
std::string WithoutSuffix(const std::string& path) { return path.substr(0, path.size() - (sizeof SUFFIX - 1)); }

// JobRunner::Run reports such a job before it looks at the mode, so the output can stay unset.
Job LeftAlone(const std::string& path, Outcome outcome, std::string reason) {
  Job job;
  job.input = path;
  job.shown = path;
  job.left_alone = outcome;
  job.reason = std::move(reason);
  return job;
}

class Planner {
 public:
  explicit Planner(const Options& options) : options_(options) {}

  void AddStandardInput() {
    Job job;
    // `input` stays empty, which is how the runner knows to read standard input.
    job.shown = "(standard input)";
    job.output = options_.output;
    jobs_.push_back(std::move(job));
  }

  // An operand the user named: followed where it is a link.
  void AddOperand(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      jobs_.push_back(LeftAlone(path, Outcome::Error, std::strerror(errno)));
    } else if (S_ISDIR(info.st_mode)) {
      if (options_.recursive) Walk(path);
      else jobs_.push_back(LeftAlone(path, Outcome::Warning, "is a directory; left as it is"));
    } else if (!S_ISREG(info.st_mode)) {
      jobs_.push_back(LeftAlone(path, Outcome::Warning, "is not a regular file; left as it is"));
    } else {
      AddFile(path, true);
    }
  }

  std::vector<Job> Take() { return std::move(jobs_); }

 private:
  // A regular file: named by the user (`named`) or found in a walk, whose wrong names are passed over with a
  // notice only.
  void AddFile(const std::string& path, bool named) {
    const Outcome passed_over = named ? Outcome::Warning : Outcome::Done;
    Job job;
    job.input = path;
    job.shown = path;
    switch (options_.mode) {
      case Mode::Transform:
        if (HasSuffix(path)) {
          jobs_.push_back(LeftAlone(path, passed_over, std::string("already has the ") + SUFFIX + " suffix; left as it is"));
          return;
        }
        job.output = Output(path + SUFFIX);
        break;
      case Mode::Restore:
        if (HasSuffix(path)) {
          job.output = Output(WithoutSuffix(path));
        } else if (named && (options_.to_stdout || options_.output)) {
          // One of the two options is set here, so Output does not hand back `path`, which would
          // make the input its own output.
          job.output = Output(path);  // -c names no output: whatever the name, the header decides
        } else {
          jobs_.push_back(LeftAlone(path, passed_over, std::string("has no ") + SUFFIX + " suffix; left as it is"));
          return;
        }
        break;
      case Mode::Test:
        if (!named && !HasSuffix(path)) {
          jobs_.push_back(LeftAlone(path, Outcome::Done, std::string("has no ") + SUFFIX + " suffix; left as it is"));
          return;
        }
        break;
    }
    jobs_.push_back(std::move(job));
  }

  // The output for a file whose own output would be `beside`: standard output with -c, the -o file.
  std::optional<std::string> Output(const std::string& beside) const {
    // An empty result means standard output, and -c is asked first, so it wins over -o.
    if (options_.to_stdout) return std::nullopt;
    if (options_.output) return options_.output;
    return beside;
  }

  // The files below `directory` in the order of their names; links are not followed, so no walk loops.
  void Walk(const std::string& directory) {
    std::vector<std::string> names;
    if (!ListDirectory(directory, names)) return;
    // "docs" becomes "docs/", while "/" stays as it is and gains no second slash.
    const std::string prefix = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    for (const std::string& name : names) {
      const std::string path = prefix + name;
      struct stat info;
      // An entry can vanish between the listing and this call; it becomes an error job and the
      // walk goes on.
      if (lstat(path.c_str(), &info) != 0) {
        jobs_.push_back(LeftAlone(path, Outcome::Error, std::strerror(errno)));
      } else if (S_ISDIR(info.st_mode)) {
        Walk(path);
      } else if (S_ISREG(info.st_mode)) {
        // A temporary output of another run, or of one that was killed, is no input.
        if (!IsTemporaryOutputName(name)) AddFile(path, false);
      } else {
        jobs_.push_back(LeftAlone(path, Outcome::Done,
                                  S_ISLNK(info.st_mode) ? "is a symbolic link; left as it is"
                                                        : "is not a regular file; left as it is"));
      }
    }
  }

  bool ListDirectory(const std::string& directory, std::vector<std::string>& names) {
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(opendir(directory.c_str()), closedir);
    if (!stream) {
      jobs_.push_back(LeftAlone(directory, Outcome::Error, std::string("cannot read the directory: ") + std::strerror(errno)));
      return false;
    }
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (const dirent* entry = readdir(stream.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    if (errno != 0) {
      jobs_.push_back(LeftAlone(directory, Outcome::Error, std::string("cannot read the directory: ") + std::strerror(errno)));
      // Names read before the failure are dropped, since Walk stops at false.
      return false;
    }
    // readdir promises no order; sorting makes the order of the jobs repeatable.
    std::sort(names.begin(), names.end());
    return true;
  }

  const Options& options_;
  std::vector<Job> jobs_;
};

}  // namespace

bool ReadOperandList(const std::string& list, bool null_separated, std::vector<std::string>& operands,
                     std::string& error) {
  const bool from_stdin = list == "-";
  const int fd = from_stdin ? STDIN_FILENO : ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
  // A valid descriptor 0 proves nothing by itself, since main opens closed standard descriptors
  // before this runs.
  if (fd < 0 || (from_stdin && WasClosedAtStart(STDIN_FILENO))) {
    error = fd < 0 ? std::string("cannot open: ") + std::strerror(errno) : "cannot read: standard input is closed";
    return false;
  }
  const char separator = null_separated ? '\0' : '\n';
  // Kept outside the read loop, so a name cut by the end of one buffer continues in the next.
  std::string name;
  uint8_t buffer[65536];
  int read_error = 0;
  std::ptrdiff_t got;
  while ((got = ReadFull(fd, buffer, sizeof buffer, read_error)) > 0) {
    for (std::ptrdiff_t i = 0; i < got; ++i) {
      const char c = static_cast<char>(buffer[i]);
      if (c != separator) {
        name += c;
      } else if (!name.empty()) {
        operands.push_back(std::move(name));
        // A moved-from string has no specified content, so it is emptied before the next name.
        // Empty names are skipped: "a", a blank line and "b" give two operands.
        name.clear();
      }
    }
    // A short count means the end was reached; a list that fills the buffer exactly ends on the
    // next read, which returns 0.
    if (got < static_cast<std::ptrdiff_t>(sizeof buffer)) break;
  }
  if (!from_stdin) ::close(fd);
  if (got < 0) {
    error = std::string("cannot read: ") + std::strerror(read_error);
    return false;
  }
  // The last name need not be followed by a separator.
  if (!name.empty()) operands.push_back(std::move(name));
  return true;
}

std::vector<Job> PlanJobs(const Options& options, const std::vector<std::string>& operands) {
  Planner planner(options);
  if (operands.empty()) planner.AddStandardInput();
  for (const std::string& operand : operands) {
    if (operand == "-") planner.AddStandardInput();
    else planner.AddOperand(operand);
  }
  return planner.Take();
}

std::string RefusedCombination(const Options& options, const std::vector<Job>& jobs) {
  std::size_t inputs = 0;
  // Paths left alone do not count, so -o is accepted for one file beside a skipped directory.
  for (const Job& job : jobs) inputs += job.left_alone ? 0 : 1;
  if (options.output && inputs > 1) return "-o takes the output of a single file";
  if (options.mode == Mode::Transform && options.to_stdout && inputs > 1)
    return "-c cannot put several transformed files on standard output: nothing would tell where one ends";
  return {};
}

}  // namespace novrek::nvx
