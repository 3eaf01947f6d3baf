// Real file-system failures injected into runs of the three programs: each ends only its own file, is named on the console, and leaves no partial output;
// and what an output keeps of its input, what the programs refuse, and when they flush.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "program_runner.h"
#include "sanitizers.h"
#include "small_file_system.h"

namespace novrek::testing {
namespace {

// ---------------------------------------------------------------------------------------------------------
// Inputs, programs and what a clean run gives.

constexpr std::size_t SMALL_TEXT = 8000;          // converts under every limit below
constexpr std::size_t BIG_TEXT = 1 << 20;         // its output, either way, is far above them
constexpr std::size_t LARGE_TEXT = 32 << 20;      // takes long enough to be stopped while it is written
constexpr std::size_t ENGINE_TEXT = 6 << 20;      // converted on every core
constexpr rlim_t FILE_SIZE_LIMIT = 256 << 10;
constexpr std::size_t TMPFS_SPARE = 128 << 10;    // room left on the small file system after the inputs
constexpr std::size_t DISPLAY_WIDTH = 8;          // "%3d" and "%\b\b\b\b"
constexpr char OLD_CONTENTS[] = "an older file of this name\n";

// English-like text from a seed: common words, capitals after full stops, lines of about seventy columns.
std::string EnglishText(std::size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the",   "of",    "and",    "to",   "in",    "is",     "that",  "for",    "it",     "as",
      "was",   "with",  "be",     "by",   "on",    "not",    "he",    "this",   "are",    "or",
      "his",   "from",  "at",     "which", "but",  "have",   "an",    "had",    "they",   "you",
      "were",  "their", "one",    "all",  "we",    "can",    "her",   "has",    "there",  "been",
      "if",    "more",  "when",   "will", "would", "who",    "so",    "no",     "people", "water",
      "house", "light", "through", "world", "under", "letter", "number", "between", "thought", "mountain",
  };
  constexpr std::size_t WORD_COUNT = sizeof words / sizeof words[0];
  std::string text;
  text.reserve(size + 16);
  uint32_t state = seed;
  bool capital = true;
  std::size_t column = 0;
  while (text.size() < size) {
    state = state * 1664525u + 1013904223u;
    std::string word = words[(state >> 8) % WORD_COUNT];
    if (capital) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    text += word;
    column += word.size();
    capital = (state >> 20) % 11 == 0;
    if (capital) text += '.';
    else if ((state >> 24) % 13 == 0) text += ',';
    if (column > 68) {
      text += '\n';
      column = 0;
    } else {
      text += ' ';
      ++column;
    }
  }
  text.resize(size);
  return text;
}

struct Tool {
  const char* name;
  const std::string& (*path)();
  bool restores;  // unnovrek: transformed files in, texts out
};

const Tool TOOLS[] = {
    {"novrek", NovrekPath, false},
    {"novrekf", NovrekfPath, false},
    {"unnovrek", UnnovrekPath, true},
};

void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.name; }

std::string InputExtension(const Tool& tool) { return tool.restores ? ".nvx" : ".txt"; }
std::string OutputExtension(const Tool& tool) { return tool.restores ? ".txt" : ".nvx"; }

std::vector<std::string> Arguments(const Tool& tool, const std::string& mask) {
  if (tool.restores) return {mask};
  return {"1", mask};
}

std::string OutputNameOf(const Tool& tool, const std::string& input_name) {
  return input_name.substr(0, input_name.rfind('.')) + OutputExtension(tool);
}

// What the tool reads for a text: the text itself, or for unnovrek the text as novrek transforms it.
std::string InputFor(const Tool& tool, const std::string& text) {
  if (!tool.restores) return text;
  ScratchDirectory scratch;
  scratch.Write("t.txt", text);
  ProgramRun run = RunProgram(NovrekPath(), {"1", "t.txt"}, scratch.path());
  if (run.exit_status != 0 || !scratch.Exists("t.nvx")) throw std::runtime_error("novrek did not transform a test text");
  return scratch.Read("t.nvx");
}

// The console lines after the banner, without their line ends; an unterminated last line is a failure.
std::vector<std::string> FileLines(const Tool& tool, const std::string& console) {
  const std::string banner = tool.restores ? "UNpacker for NOVREK Var.B\n" : "NOVREK Var.B\n";
  std::vector<std::string> lines;
  if (console.compare(0, banner.size(), banner) != 0) {
    ADD_FAILURE() << "no banner in " << ::testing::PrintToString(console);
    return lines;
  }
  std::size_t start = banner.size();
  for (std::size_t end; (end = console.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(console.substr(start, end - start));
  if (start != console.size()) {
    ADD_FAILURE() << "unterminated last line " << ::testing::PrintToString(console.substr(start));
    lines.push_back(console.substr(start));
  }
  return lines;
}

struct CleanRun {
  std::string line;      // name, space, progress displays
  std::string progress;  // the progress displays alone
  std::string output;
};

// What the tool prints and writes for `input` alone, with nothing in its way.
CleanRun RunClean(const Tool& tool, const std::string& name, const std::string& input) {
  ScratchDirectory scratch;
  scratch.Write(name, input);
  ProgramRun run = RunProgram(tool.path(), Arguments(tool, name), scratch.path());
  std::vector<std::string> lines = FileLines(tool, run.output);
  const std::string output_name = OutputNameOf(tool, name);
  if (run.exit_status != 0 || lines.size() != 1 || !scratch.Exists(output_name))
    throw std::runtime_error(std::string(tool.name) + " did not convert " + name + " in a clean run");
  return {lines[0], lines[0].substr(name.size() + 1), scratch.Read(output_name)};
}

// The big and large inputs for each tool, made once.
const std::string& CachedInput(const Tool& tool, std::size_t text_size, uint32_t seed) {
  static std::map<std::tuple<bool, std::size_t, uint32_t>, std::string> cache;
  auto key = std::make_tuple(tool.restores, text_size, seed);
  auto found = cache.find(key);
  if (found == cache.end()) found = cache.emplace(key, InputFor(tool, EnglishText(text_size, seed))).first;
  return found->second;
}

// ---------------------------------------------------------------------------------------------------------
// Directory snapshots: a failure may add nothing and change nothing.

std::string Describe(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "missing";
  std::string kind = S_ISLNK(info.st_mode) ? "link" : S_ISDIR(info.st_mode) ? "directory" : S_ISFIFO(info.st_mode) ? "fifo" : S_ISREG(info.st_mode) ? "file" : "other";
  std::string text = kind + " mode " + std::to_string(info.st_mode & 07777) + " size " + std::to_string(info.st_size);
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    text += " -> " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
  } else if (S_ISDIR(info.st_mode)) {
    for (const auto& entry : std::filesystem::directory_iterator(path)) text += " " + entry.path().filename().string();
  } else if (S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0) {
    text += " hash " + std::to_string(std::hash<std::string>()(ReadFileBytes(path)));
  }
  return text;
}

// Every entry of the directory (hidden ones included, so a leftover ".novrek-XXXXXX" shows) and its state.
std::map<std::string, std::string> Snapshot(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    entries[entry.path().filename().string()] = Describe(entry.path().string());
  return entries;
}

// Whether process `pid` writes a temporary output in `directory`, named or unnamed, one with bytes in it if
// `with_bytes`.
bool HasTemporaryFile(const std::string& directory, int pid, bool with_bytes) {
  for (const std::string& path : TemporaryOutputs(directory, pid)) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && (!with_bytes || info.st_size > 0)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------------
// Injections in the child, between fork and exec.

constexpr uid_t UNPRIVILEGED_ID = 65534;

void BecomeUnprivileged() {
  if (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 || setuid(UNPRIVILEGED_ID) != 0) _exit(126);
}

// Permissions stop root from nothing, so as root the tests that need them run the program as an
// unprivileged user.
bool RunsAsRoot() { return geteuid() == 0; }

// True when a child can switch to the unprivileged user and still run the programs.
bool CanBecomeUnprivileged() {
  static const bool can = [] {
    pid_t child = fork();
    if (child == 0) {
      BecomeUnprivileged();
      _exit(access(NovrekPath().c_str(), X_OK) == 0 ? 0 : 125);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return can;
}

// Options under which file permissions hold: the unprivileged user when root, unchanged otherwise.
RunOptions PermissionsApply() {
  RunOptions options;
  if (RunsAsRoot()) options.before_exec = BecomeUnprivileged;
  return options;
}

RunOptions FileSizeLimit(rlim_t bytes) {
  RunOptions options;
  options.before_exec = [bytes] {
    // SIGXFSZ keeps its default action here: the program itself must turn the limit into a write failure.
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = {bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  };
  return options;
}


std::size_t Pages(std::size_t bytes) { return (bytes + 4095) / 4096 * 4096; }

// ---------------------------------------------------------------------------------------------------------
// The shared check: the first match fails, the second converts.

class FailureTest : public ::testing::TestWithParam<Tool> {
 protected:
  const Tool& tool() const { return GetParam(); }
  std::string In(const std::string& stem) const { return stem + InputExtension(tool()); }
  std::string Out(const std::string& stem) const { return stem + OutputExtension(tool()); }
  const std::string& BigInput() const { return CachedInput(tool(), BIG_TEXT, 1); }
  std::string SmallInput() const { return InputFor(tool(), EnglishText(SMALL_TEXT, 2)); }

  // Runs the tool on `first` (already arranged to fail) and b.<in> (a small input written here) in
  // `directory`, with an older a.<out> written here unless that name is taken, and checks what every failure
  // must leave: exit status 1; the first line is the name, a space, the progress displays shown before the
  // failure (a leading part of `first_progress`, which is empty when the body never starts) and `message`;
  // the second file's line and output are those of a clean run; nothing else in the directory changed or
  // appeared, so no partial output and no temporary file.
  void ExpectFirstFailsSecondConverts(const std::string& directory, const std::string& first, const std::string& message,
                                      const std::string& first_progress, const RunOptions& options,
                                      const std::string& mask = "") {
    const std::string second = In("b");
    const std::string small = SmallInput();
    const CleanRun second_clean = RunClean(tool(), second, small);
    WriteFileBytes(directory + "/" + second, small);
    const std::string old_path = directory + "/" + Out("a");
    struct stat info;
    if (lstat(old_path.c_str(), &info) != 0) WriteFileBytes(old_path, OLD_CONTENTS);
    const std::map<std::string, std::string> before = Snapshot(directory);

    ProgramRun run = RunProgram(tool().path(), Arguments(tool(), mask.empty() ? "*" + InputExtension(tool()) : mask),
                                directory, options);

    EXPECT_EQ(run.exit_status, 1);
    std::vector<std::string> lines = FileLines(tool(), run.output);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(run.output);
    ExpectFailureLine(lines[0], first, message, first_progress);
    EXPECT_EQ(lines[1], second_clean.line);
    const std::string second_output = directory + "/" + Out("b");
    ASSERT_EQ(Describe(second_output).rfind("file", 0), 0u) << Describe(second_output);
    EXPECT_TRUE(ReadFileBytes(second_output) == second_clean.output) << "the second file's output differs";
    std::map<std::string, std::string> after = Snapshot(directory);
    after.erase(Out("b"));
    EXPECT_EQ(after, before);
  }

  static void ExpectFailureLine(const std::string& line, const std::string& name, const std::string& message,
                                const std::string& clean_progress) {
    const std::string head = name + " ";
    ASSERT_GE(line.size(), head.size() + message.size()) << ::testing::PrintToString(line);
    EXPECT_EQ(line.substr(0, head.size()), head);
    EXPECT_EQ(line.substr(line.size() - message.size()), message) << ::testing::PrintToString(line);
    const std::string shown = line.substr(head.size(), line.size() - head.size() - message.size());
    if (clean_progress.empty()) {
      EXPECT_EQ(shown, "") << "progress before a failure that comes before the body";
      return;
    }
    EXPECT_FALSE(shown.empty()) << "no progress before a failure in the body";
    EXPECT_EQ(shown.size() % DISPLAY_WIDTH, 0u) << ::testing::PrintToString(shown);
    // After a failed write the input is read no further: the displays begin like a clean run's, and the
    // empty reads that end the data repeat the last one shown.
    std::string advancing = shown;
    const std::string last = shown.substr(shown.size() - DISPLAY_WIDTH);
    while (advancing.size() >= 2 * DISPLAY_WIDTH &&
           advancing.compare(advancing.size() - 2 * DISPLAY_WIDTH, DISPLAY_WIDTH, last) == 0)
      advancing.resize(advancing.size() - DISPLAY_WIDTH);
    EXPECT_EQ(clean_progress.compare(0, advancing.size(), advancing), 0)
        << "progress " << ::testing::PrintToString(shown) << " is not how a clean run's begins";
  }
};

// Proves: a write refused for the file-size limit (EFBIG) ends only that file, with "cannot write: File too
// large" after its progress, keeps the older file of its name, and the next match is converted as in a clean
// run; also when the limit lies one byte short of the output, so that only the last write comes up short.
TEST_P(FailureTest, WriteBeyondFileSizeLimit) {
  const CleanRun clean = RunClean(tool(), In("a"), BigInput());
  for (rlim_t limit : {FILE_SIZE_LIMIT, static_cast<rlim_t>(clean.output.size() - 1)}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    ScratchDirectory scratch;
    scratch.Write(In("a"), BigInput());
    ExpectFirstFailsSecondConverts(scratch.path(), In("a"), "cannot write: File too large", clean.progress,
                                   FileSizeLimit(limit));
  }
}

// Proves: the same on every core, where the output is written in writes of several tasks at once: limits in
// the first write, within a later one and one byte short of the output.
TEST_P(FailureTest, WriteBeyondFileSizeLimitOnThreads) {
  const std::string& input = CachedInput(tool(), ENGINE_TEXT, 6);
  const CleanRun clean = RunClean(tool(), In("a"), input);
  for (rlim_t limit : {FILE_SIZE_LIMIT, static_cast<rlim_t>(clean.output.size() / 2 + 12345),
                       static_cast<rlim_t>(clean.output.size() - 1)}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    ScratchDirectory scratch;
    scratch.Write(In("a"), input);
    RunOptions options = FileSizeLimit(limit);
    options.before_exec = [limit_first = options.before_exec] {
      setenv("NOVREK_THREADS", "8", 1);
      limit_first();
    };
    ExpectFirstFailsSecondConverts(scratch.path(), In("a"), "cannot write: File too large", clean.progress, options);
  }
}

// Proves: once a write has failed, the rest of a large input is not read: the run reports the failure
// without the progress of a whole pass.
TEST_P(FailureTest, WriteFailureStopsReading) {
  const CleanRun clean = RunClean(tool(), In("a"), BigInput());
  ScratchDirectory scratch;
  scratch.Write(In("a"), BigInput());
  ProgramRun run = RunProgram(tool().path(), Arguments(tool(), In("a")), scratch.path(), FileSizeLimit(FILE_SIZE_LIMIT));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output.find("100%"), std::string::npos) << ::testing::PrintToString(run.output);
  EXPECT_NE(clean.progress.find("100%"), std::string::npos);
}

// Proves: when the output's name is its own input's (novrek 1 "*.nvx" on texts, unnovrek on transformed files
// named .txt), a failed write leaves that input byte for byte as it was.
TEST_P(FailureTest, FailedOutputOverItsOwnInputKeepsTheInput) {
  ScratchDirectory scratch;
  scratch.Write(Out("a"), BigInput());
  ExpectFirstFailsSecondConverts(scratch.path(), Out("a"), "cannot write: File too large",
                                 RunClean(tool(), In("a"), BigInput()).progress, FileSizeLimit(FILE_SIZE_LIMIT), "*");
}

// Proves: a full file system (ENOSPC) ends only the file being written, frees its room again, and the next
// match is converted in what is left.
TEST_P(FailureTest, FullFileSystem) {
  if (!RunsAsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  ScratchDirectory scratch;
  const std::size_t size = Pages(BigInput().size()) + Pages(SmallInput().size()) + Pages(sizeof OLD_CONTENTS) + TMPFS_SPARE;
  SmallFileSystem full(scratch.PathOf("full"), size);
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(full.error());
  WriteFileBytes(scratch.PathOf("full/" + In("a")), BigInput());
  ExpectFirstFailsSecondConverts(scratch.PathOf("full"), In("a"), "cannot write: No space left on device",
                                 RunClean(tool(), In("a"), BigInput()).progress, {});
}

// Proves: a directory in the output's place makes the final rename fail ("cannot rename: Is a directory")
// after the whole body was written, and the temporary file does not stay behind.
TEST_P(FailureTest, OutputNameTakenByDirectory) {
  ScratchDirectory scratch;
  scratch.Write(In("a"), BigInput());
  ASSERT_EQ(mkdir(scratch.PathOf(Out("a")).c_str(), 0777), 0);
  ExpectFirstFailsSecondConverts(scratch.path(), In("a"), "cannot rename: Is a directory",
                                 RunClean(tool(), In("a"), BigInput()).progress, {});
}

// Proves: a match that cannot be opened or read is reported with the system's reason before any output is
// created (for unnovrek: not as "is not NOVREK-file"), and the run goes on with the next match.
TEST_P(FailureTest, InputCannotBeOpenedOrRead) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> arrange;
    const char* message;
    bool needs_permissions;
  };
  const std::string input = BigInput();
  const Case cases[] = {
      {"an input without read permission",
       [&](const std::string& path) {
         WriteFileBytes(path, input);
         chmod(path.c_str(), 0);
       },
       "cannot open: Permission denied", true},
      // The search keeps entries whose type it cannot learn, so a dangling link is a match that has vanished.
      {"a dangling symbolic link", [](const std::string& path) { symlink("a-gone", path.c_str()); },
       "cannot open: No such file or directory", false},
      // A regular file that opens and fails its first read: nothing is mapped at address 0.
      {"a link to /proc/self/mem", [](const std::string& path) { symlink("/proc/self/mem", path.c_str()); },
       "cannot read: Input/output error", false},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_permissions && RunsAsRoot() && !CanBecomeUnprivileged()) {
      skipped += std::string(c.what) + " (root, and no switch to user " + std::to_string(UNPRIVILEGED_ID) + "); ";
      continue;
    }
    ScratchDirectory scratch;
    c.arrange(scratch.PathOf(In("a")));
    ExpectFirstFailsSecondConverts(scratch.path(), In("a"), c.message, "", c.needs_permissions ? PermissionsApply() : RunOptions{});
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run: " << skipped;
}

// Proves: an output directory that cannot be written fails every match at the creation of its output, each
// on its own line, and leaves the directory as it was.
TEST_P(FailureTest, OutputDirectoryNotWritable) {
  if (RunsAsRoot() && !CanBecomeUnprivileged()) GTEST_SKIP() << "cannot switch to user " << UNPRIVILEGED_ID;
  ScratchDirectory scratch;
  const std::string directory = scratch.PathOf("locked");
  ASSERT_EQ(mkdir(directory.c_str(), 0777), 0);
  WriteFileBytes(directory + "/" + In("a"), SmallInput());
  WriteFileBytes(directory + "/" + In("b"), InputFor(tool(), EnglishText(SMALL_TEXT, 3)));
  WriteFileBytes(directory + "/" + Out("a"), OLD_CONTENTS);
  ASSERT_EQ(chmod(directory.c_str(), 0555), 0);
  const std::map<std::string, std::string> before = Snapshot(directory);

  ProgramRun run = RunProgram(tool().path(), Arguments(tool(), "*" + InputExtension(tool())), directory, PermissionsApply());

  EXPECT_EQ(run.exit_status, 1);
  std::vector<std::string> lines = FileLines(tool(), run.output);
  EXPECT_EQ(lines, (std::vector<std::string>{In("a") + " cannot create: Permission denied",
                                             In("b") + " cannot create: Permission denied"}));
  EXPECT_EQ(Snapshot(directory), before);
}

// ---------------------------------------------------------------------------------------------------------
// Runs stopped in the middle of a file.

// A program started in the background with its console on a pipe, so that a test can stop it while it
// writes an output, change things, and let it go on or end it.
class BackgroundRun {
 public:
  // `threads`, when not null, is the program's NOVREK_THREADS.
  BackgroundRun(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
                const char* threads = nullptr) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(ends[1], STDOUT_FILENO);
      // Default dispositions and no blocked signals, whatever the test runner was started with.
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(directory.c_str()) != 0) _exit(127);
      if (threads != nullptr) setenv("NOVREK_THREADS", threads, 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(ends[1]);
    console_ = ends[0];
    fcntl(console_, F_SETFL, O_NONBLOCK);
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ~BackgroundRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseConsole();
  }

  // Waits until the program has written bytes into a temporary output in `directory`, then stops it there.
  // False if the program ended first or nothing appeared within a minute.
  bool StopWhileWriting(const std::string& directory) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!HasTemporaryFile(directory, pid_, true)) {
      Drain();
      if (Ended() || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    kill(pid_, SIGSTOP);
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (!WIFSTOPPED(status)) {
      Record(status);
      return false;
    }
    // Stopped only once the output was complete? Then the temporary file is gone.
    return HasTemporaryFile(directory, pid_, true);
  }

  void Send(int signal_number) { kill(pid_, signal_number); }
  int pid() const { return pid_; }
  void Continue() { kill(pid_, SIGCONT); }

  void CloseConsole() {
    if (console_ >= 0) close(console_);
    console_ = -1;
  }

  // Lets the program run to its end and returns its console bytes and how it ended.
  ProgramRun Finish() {
    if (console_ >= 0) {
      fcntl(console_, F_SETFL, 0);
      char chunk[65536];
      for (ssize_t got; (got = read(console_, chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        result_.output.append(chunk, static_cast<std::size_t>(got));
      }
    }
    if (!ended_) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      Record(status);
    }
    return result_;
  }

 private:
  void Drain() {
    char chunk[65536];
    for (ssize_t got; console_ >= 0 && (got = read(console_, chunk, sizeof chunk)) > 0;)
      result_.output.append(chunk, static_cast<std::size_t>(got));
  }
  bool Ended() {
    int status = 0;
    if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_) Record(status);
    return ended_;
  }
  void Record(int status) {
    ended_ = true;
    if (WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  }

  pid_t pid_ = -1;
  int console_ = -1;
  bool ended_ = false;
  ProgramRun result_;
};

const std::string& LargeInput(const Tool& tool) { return CachedInput(tool, LARGE_TEXT, 4); }

struct Interruption {
  Tool tool;
  int signal;
  bool by_closed_console;  // SIGPIPE as the shell gives it: the console's reader went away
};

void PrintTo(const Interruption& interruption, std::ostream* out) {
  *out << interruption.tool.name << (interruption.by_closed_console ? " with its console closed" : " with signal ")
       << (interruption.by_closed_console ? "" : std::to_string(interruption.signal));
}

std::string InterruptionName(const ::testing::TestParamInfo<Interruption>& info) {
  if (info.param.by_closed_console) return std::string(info.param.tool.name) + "_ClosedConsole";
  return std::string(info.param.tool.name) + "_Signal" + std::to_string(info.param.signal);
}

class InterruptionTest : public ::testing::TestWithParam<Interruption> {};

// Proves: a signal that ends a run while an output is being written removes the temporary file, leaves the
// older file of the output's name and the input byte for byte as they were, and the program dies of that
// signal.
TEST_P(InterruptionTest, LeavesNoTemporaryFileAndTheOlderOutput) {
  const Tool& tool = GetParam().tool;
  const std::string input_name = "large" + InputExtension(tool);
  ScratchDirectory scratch;
  scratch.Write(input_name, LargeInput(tool));
  scratch.Write(OutputNameOf(tool, input_name), OLD_CONTENTS);
  const std::map<std::string, std::string> before = Snapshot(scratch.path());

  BackgroundRun run(tool.path(), Arguments(tool, input_name), scratch.path());
  ASSERT_TRUE(run.StopWhileWriting(scratch.path())) << "the run could not be stopped while writing its output";
  if (GetParam().by_closed_console) run.CloseConsole();
  else run.Send(GetParam().signal);
  run.Continue();
  ProgramRun ended = run.Finish();

  EXPECT_EQ(ended.signal, GetParam().signal);
  EXPECT_EQ(ended.exit_status, -1);
  EXPECT_EQ(Snapshot(scratch.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptionTest,
                         ::testing::Values(Interruption{TOOLS[0], SIGINT, false}, Interruption{TOOLS[1], SIGINT, false},
                                           Interruption{TOOLS[2], SIGINT, false}, Interruption{TOOLS[0], SIGTERM, false},
                                           Interruption{TOOLS[2], SIGHUP, false}, Interruption{TOOLS[1], SIGPIPE, true}),
                         InterruptionName);

// A batch whose outputs all exist, so that every one is written under a temporary name and renamed: many small
// files, which several threads convert and replace at once, around a large one converted on every core.
struct ReplacingBatch {
  std::map<std::string, std::string> inputs;
  std::map<std::string, std::string> new_outputs;  // as one thread writes them
};

const Tool& BATCH_TOOL = TOOLS[0];

const ReplacingBatch& TheReplacingBatch() {
  static const ReplacingBatch batch = [] {
    const Tool& tool = BATCH_TOOL;
    constexpr int SMALL_FILES = 240;
    ReplacingBatch made;
    for (int i = 0; i < SMALL_FILES; ++i) {
      const std::string stem = std::string(i < SMALL_FILES / 2 ? "a" : "c") + std::to_string(1000 + i);
      const std::size_t size = 500 + static_cast<std::size_t>(i) * 37 % 6000;
      made.inputs[stem + InputExtension(tool)] = InputFor(tool, EnglishText(size, static_cast<uint32_t>(i + 10)));
    }
    made.inputs["b-large" + InputExtension(tool)] = CachedInput(tool, ENGINE_TEXT, 7);
    ScratchDirectory scratch;
    for (const auto& [name, bytes] : made.inputs) scratch.Write(name, bytes);
    const std::vector<std::string> arguments = Arguments(tool, "*" + InputExtension(tool));
    ProgramRun run = RunProgram(tool.path(), arguments, scratch.path(), WithThreads("1"));
    if (run.exit_status != 0) throw std::runtime_error("the batch did not convert on one thread");
    for (const auto& entry : made.inputs) {
      const std::string output = OutputNameOf(tool, entry.first);
      made.new_outputs[output] = scratch.Read(output);
    }
    return made;
  }();
  return batch;
}

void WriteReplacingBatch(const ReplacingBatch& batch, const ScratchDirectory& scratch) {
  for (const auto& [name, bytes] : batch.inputs) scratch.Write(name, bytes);
  for (const auto& entry : batch.new_outputs) scratch.Write(entry.first, OLD_CONTENTS);
}

// What an interrupted batch left that it must not have: temporary files, changed inputs, outputs neither
// older nor whole, strangers. Empty when all is well; `all_new` tells whether every output is the new one.
std::string BatchLeftovers(const ReplacingBatch& batch, const std::string& directory, bool& all_new) {
  std::string wrong;
  all_new = true;
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    const auto input = batch.inputs.find(name);
    const auto output = batch.new_outputs.find(name);
    const std::string bytes = ReadFileBytes(entry.path().string());
    if (input != batch.inputs.end()) {
      ++seen;
      if (bytes != input->second) wrong += " changed input " + name;
    } else if (output != batch.new_outputs.end()) {
      ++seen;
      all_new = all_new && bytes == output->second;
      if (bytes != output->second && bytes != OLD_CONTENTS) wrong += " partial output " + name;
    } else {
      wrong += " left " + name + " of " + std::to_string(bytes.size()) + " bytes";
    }
  }
  if (seen != batch.inputs.size() + batch.new_outputs.size()) wrong += " files missing";
  return wrong;
}

class BatchInterruptionTest : public ::testing::TestWithParam<const char*> {};

// Proves: SIGINT, SIGTERM or SIGHUP at any moment of a batch that replaces outputs on several threads leaves no
// temporary file, whichever thread takes the signal and whatever the others are doing: each output is its
// older file or the whole new one, the inputs are as they were, and the program dies of the signal.
TEST_P(BatchInterruptionTest, SignalAtAnyMomentLeavesNoTemporaryFile) {
  constexpr int TRIALS = 60;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  const Tool& tool = BATCH_TOOL;
  const ReplacingBatch& batch = TheReplacingBatch();
  const std::vector<std::string> arguments = Arguments(tool, "*" + InputExtension(tool));

  // The shortest of a few whole runs bounds the moments drawn: a first run slowed by a cold cache or other
  // work would draw moments that later, faster runs end before.
  std::chrono::microseconds run_length = std::chrono::microseconds::max();
  for (int measure = 0; measure < 3; ++measure) {
    ScratchDirectory scratch;
    WriteReplacingBatch(batch, scratch);
    const auto start = std::chrono::steady_clock::now();
    BackgroundRun run(tool.path(), arguments, scratch.path(), GetParam());
    ProgramRun ended = run.Finish();
    run_length = std::min(run_length, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start));
    bool all_new = false;
    ASSERT_EQ(ended.exit_status, 0);
    ASSERT_EQ(BatchLeftovers(batch, scratch.path(), all_new), "");
    ASSERT_TRUE(all_new) << "the threads' outputs differ from one thread's";
  }

  std::mt19937 random(20240611);
  int signalled = 0;
  for (int trial = 0; trial < TRIALS; ++trial) {
    const int signal_number = signals[trial % 3];
    std::uniform_int_distribution<int64_t> moments(1, run_length.count());
    const std::chrono::microseconds delay(moments(random));
    SCOPED_TRACE("trial " + std::to_string(trial) + ", signal " + std::to_string(signal_number) + " after " +
                 std::to_string(delay.count()) + " us of " + std::to_string(run_length.count()));
    ScratchDirectory scratch;
    WriteReplacingBatch(batch, scratch);
    BackgroundRun run(tool.path(), arguments, scratch.path(), GetParam());
    std::this_thread::sleep_for(delay);
    run.Send(signal_number);
    ProgramRun ended = run.Finish();

    bool all_new = false;
    EXPECT_EQ(BatchLeftovers(batch, scratch.path(), all_new), "");
    if (ended.signal == signal_number) {
      ++signalled;
    } else {
      // Done before the signal came.
      EXPECT_EQ(ended.exit_status, 0) << "ended by signal " << ended.signal;
      EXPECT_TRUE(all_new);
    }
  }
  // Most moments fall within the run; a batch that no signal reached showed nothing.
  EXPECT_GE(signalled, TRIALS / 2);
}

std::string ThreadsName(const ::testing::TestParamInfo<const char*>& info) {
  return info.param != nullptr ? info.param : "Default";
}

INSTANTIATE_TEST_SUITE_P(Threads, BatchInterruptionTest, ::testing::Values("4", nullptr), ThreadsName);

// Proves: a match that is removed, or replaced by a directory or a named pipe, after the search and before
// its open is reported on its own line without a hang, and the matches before and after it are converted as
// in clean runs.
TEST_P(FailureTest, MatchChangedBetweenSearchAndOpen) {
  struct Change {
    const char* what;
    std::function<void(const std::string& path)> apply;
    const char* message;
  };
  const Change changes[] = {
      {"removed", [](const std::string& path) { unlink(path.c_str()); }, "cannot open: No such file or directory"},
      {"replaced by a directory",
       [](const std::string& path) {
         unlink(path.c_str());
         mkdir(path.c_str(), 0777);
       },
       "cannot open: Is a directory"},
      {"replaced by a named pipe",
       [](const std::string& path) {
         unlink(path.c_str());
         mkfifo(path.c_str(), 0666);
       },
       "cannot open: not a regular file"},
  };
  const CleanRun first_clean = RunClean(tool(), In("a"), LargeInput(tool()));
  const std::string third = InputFor(tool(), EnglishText(SMALL_TEXT, 5));
  const CleanRun third_clean = RunClean(tool(), In("c"), third);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ScratchDirectory scratch;
    scratch.Write(In("a"), LargeInput(tool()));
    scratch.Write(In("b"), SmallInput());
    scratch.Write(In("c"), third);

    // One thread opens the matches in turn, so the second is changed before its open; on several threads the
    // files after a large one may be converted beside it.
    BackgroundRun run(tool().path(), Arguments(tool(), "*" + InputExtension(tool())), scratch.path(), "1");
    ASSERT_TRUE(run.StopWhileWriting(scratch.path()) && !scratch.Exists(Out("a")))
        << "the run could not be stopped within its first file";
    change.apply(scratch.PathOf(In("b")));
    // What must be left at the end: the directory as it is now, without the first file's temporary output.
    std::map<std::string, std::string> before = Snapshot(scratch.path());
    for (auto entry = before.begin(); entry != before.end();)
      entry = entry->first.rfind(".novrek-", 0) == 0 ? before.erase(entry) : std::next(entry);
    run.Continue();
    ProgramRun ended = run.Finish();

    EXPECT_EQ(ended.exit_status, 1);
    EXPECT_EQ(FileLines(tool(), ended.output),
              (std::vector<std::string>{first_clean.line, In("b") + " " + change.message, third_clean.line}));
    EXPECT_TRUE(scratch.Exists(Out("a")) && scratch.Read(Out("a")) == first_clean.output) << "first output differs";
    EXPECT_TRUE(scratch.Exists(Out("c")) && scratch.Read(Out("c")) == third_clean.output) << "third output differs";
    std::map<std::string, std::string> after = Snapshot(scratch.path());
    after.erase(Out("a"));
    after.erase(Out("c"));
    EXPECT_EQ(after, before);
  }
}

// ---------------------------------------------------------------------------------------------------------
// What an output keeps of its input, what the programs refuse, and when they flush.

struct stat StatOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) ADD_FAILURE() << "cannot stat " << path;
  return info;
}

constexpr timespec KEPT_ACCESS_TIME = {1000000000, 123456789};
constexpr timespec KEPT_MODIFICATION_TIME = {1200000000, 987654321};

// Proves: an output gets the permission bits of the file actually read (the target of a link, never the
// link), both its times to the nanosecond, and when root runs the programs its owner and group; set-id bits
// are not carried over, and the umask does not widen a private input.
TEST_P(FailureTest, OutputKeepsTheInputsModeTimesAndOwner) {
  struct Case {
    const char* what;
    mode_t input_mode;
    mode_t output_mode;
    bool through_link;
    bool unprivileged_run;
  };
  const Case cases[] = {
      {"a private file", 0600, 0600, false, false},
      {"a group-readable file", 0640, 0640, false, false},
      {"an executable", 0755, 0755, false, false},
      {"a read-only file", 0444, 0444, false, false},
      {"a set-user-id file", 04755, 0755, false, false},
      {"a link to another user's private file", 0600, 0600, true, false},
      {"a private file of the unprivileged user, run by that user", 0600, 0600, false, true},
  };
  const std::string input = SmallInput();
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unprivileged_run && RunsAsRoot() && !CanBecomeUnprivileged()) {
      skipped += std::string(c.what) + " (no switch to user " + std::to_string(UNPRIVILEGED_ID) + "); ";
      continue;
    }
    ScratchDirectory scratch;
    const std::string file = c.through_link ? scratch.PathOf("target") : scratch.PathOf(In("a"));
    WriteFileBytes(file, input);
    if (c.through_link) {
      ASSERT_EQ(symlink("target", scratch.PathOf(In("a")).c_str()), 0);
    }
    // As root the input belongs to another user, so that keeping its owner shows.
    if (RunsAsRoot()) {
      ASSERT_EQ(chown(file.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
    }
    ASSERT_EQ(chmod(file.c_str(), c.input_mode), 0);
    const timespec times[2] = {KEPT_ACCESS_TIME, KEPT_MODIFICATION_TIME};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    RunOptions options;
    if (c.unprivileged_run && RunsAsRoot()) options.before_exec = BecomeUnprivileged;
    ProgramRun run = RunProgram(tool().path(), Arguments(tool(), In("a")), scratch.path(), options);

    ASSERT_EQ(run.exit_status, 0) << run.output;
    ASSERT_TRUE(scratch.Exists(Out("a")));
    const struct stat output = StatOf(scratch.PathOf(Out("a")));
    EXPECT_EQ(output.st_mode & 07777, c.output_mode);
    EXPECT_EQ(output.st_atim.tv_sec, KEPT_ACCESS_TIME.tv_sec);
    EXPECT_EQ(output.st_atim.tv_nsec, KEPT_ACCESS_TIME.tv_nsec);
    EXPECT_EQ(output.st_mtim.tv_sec, KEPT_MODIFICATION_TIME.tv_sec);
    EXPECT_EQ(output.st_mtim.tv_nsec, KEPT_MODIFICATION_TIME.tv_nsec);
    const struct stat original = StatOf(file);
    EXPECT_EQ(output.st_uid, original.st_uid);
    EXPECT_EQ(output.st_gid, original.st_gid);
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run: " << skipped;
}

// Proves: while an output is written, its temporary file is readable by its owner alone, even when the
// input and so the finished output are readable by everyone.
TEST_P(FailureTest, TemporaryFileIsPrivateWhileWritten) {
  ScratchDirectory scratch;
  scratch.Write(In("a"), LargeInput(tool()));
  ASSERT_EQ(chmod(scratch.PathOf(In("a")).c_str(), 0644), 0);
  BackgroundRun run(tool().path(), Arguments(tool(), In("a")), scratch.path());
  ASSERT_TRUE(run.StopWhileWriting(scratch.path())) << "the run could not be stopped while writing its output";
  std::vector<mode_t> modes;
  for (const std::string& path : TemporaryOutputs(scratch.path(), run.pid()))
    modes.push_back(StatOf(path).st_mode & 07777);
  run.Continue();
  ProgramRun ended = run.Finish();
  EXPECT_EQ(modes, std::vector<mode_t>{0600});
  EXPECT_EQ(ended.exit_status, 0);
  EXPECT_EQ(StatOf(scratch.PathOf(Out("a"))).st_mode & 07777, 0644u);
}

// Proves: with standard input, output or error closed, as cron and daemons may start a program, no console
// text lands in an output: both compressors' outputs start with their header and restore, through an
// unnovrek run as crippled, to the text read.
TEST(ClosedStandardDescriptorsTest, OutputsRoundTripExactly) {
  const std::vector<std::vector<int>> closed_sets = {{0, 1}, {1}, {0, 1, 2}, {1, 2}, {0}};
  const std::string text = EnglishText(SMALL_TEXT, 6);
  for (const Tool* compressor : {&TOOLS[0], &TOOLS[1]}) {
    for (const std::vector<int>& closed : closed_sets) {
      std::string what = std::string(compressor->name) + " with descriptors";
      for (int fd : closed) what += " " + std::to_string(fd);
      what += " closed";
      SCOPED_TRACE(what);
      RunOptions options;
      options.before_exec = [closed] {
        for (int fd : closed) close(fd);
      };
      ScratchDirectory scratch;
      scratch.Write("a.txt", text);
      ProgramRun compressed = RunProgram(compressor->path(), {"2", "a.txt"}, scratch.path(), options);
      EXPECT_EQ(compressed.exit_status, 0);
      ASSERT_TRUE(scratch.Exists("a.nvx"));
      const std::string transformed = scratch.Read("a.nvx");
      EXPECT_EQ(transformed.substr(0, 3), std::string("\x02NV", 3));
      ASSERT_EQ(unlink(scratch.PathOf("a.txt").c_str()), 0);
      ProgramRun restored = RunProgram(UnnovrekPath(), {"a.nvx"}, scratch.path(), options);
      EXPECT_EQ(restored.exit_status, 0);
      ASSERT_TRUE(scratch.Exists("a.txt"));
      EXPECT_TRUE(scratch.Read("a.txt") == text) << "the restored text differs";
    }
  }
}

std::string StracePath() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

// The calls of one traced run that decide durability, in order: opening the temporary file, flushing a
// descriptor, renaming, opening a directory.
struct TracedCall {
  enum Kind { OPEN_TEMPORARY, OPEN_DIRECTORY, SYNC, RENAME } kind;
  int fd;  // the descriptor opened or flushed
};

std::vector<TracedCall> DurabilityCalls(const std::string& log) {
  std::vector<TracedCall> calls;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = log.substr(start, end - start);
    const std::size_t result = line.rfind(" = ");
    const int value = result == std::string::npos ? -1 : std::atoi(line.c_str() + result + 3);
    // A temporary file: named (".novrek-XXXXXX"), or unnamed for a new name.
    if (line.find("openat(") != std::string::npos &&
        ((line.find("\".novrek-") != std::string::npos && line.find("O_CREAT") != std::string::npos) ||
         line.find("O_TMPFILE") != std::string::npos))
      calls.push_back({TracedCall::OPEN_TEMPORARY, value});
    else if (line.find("openat(") != std::string::npos && line.find("O_DIRECTORY") != std::string::npos)
      calls.push_back({TracedCall::OPEN_DIRECTORY, value});
    else if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
      calls.push_back({TracedCall::SYNC, std::atoi(line.c_str() + line.find('(') + 1)});
    else if ((line.find("rename") != std::string::npos || line.find("linkat(") != std::string::npos) && value == 0)
      calls.push_back({TracedCall::RENAME, -1});  // the output takes its name
  }
  return calls;
}

// Proves, from the system calls themselves: an output that replaces a file (an older output, or its own
// input) is flushed before its rename and its directory after it; an output under a new name is not flushed.
TEST_P(FailureTest, ReplacingRenameIsFlushedAndANewNameIsNot) {
  const std::string strace = StracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    bool older_output;
    bool own_input;  // the input carries the output's name
    bool replaces;
  };
  const Case cases[] = {
      {"a new name", false, false, false},
      {"an older file of the output's name", true, false, true},
      {"the output's own input", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    const std::string input_name = c.own_input ? Out("a") : In("a");
    scratch.Write(input_name, SmallInput());
    if (c.older_output) scratch.Write(Out("a"), OLD_CONTENTS);
    const std::string log = scratch.PathOf("trace.log");
    // A sanitized build's leak check cannot run under a tracer and would fail the run at its exit.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    const std::string no_leak_check =
        "ASAN_OPTIONS=" + std::string(sanitizer_options != nullptr ? sanitizer_options : "") + ":detect_leaks=0";
    std::vector<std::string> arguments = {"-f", "-o", log, "-e",
                                          "trace=openat,fsync,fdatasync,rename,renameat,renameat2,linkat", "-E",
                                          no_leak_check, tool().path()};
    for (const std::string& argument : Arguments(tool(), input_name)) arguments.push_back(argument);
    ProgramRun run = RunProgram(strace, arguments, scratch.path());
    if (!scratch.Exists("trace.log") || ReadFileBytes(log).find("+++ exited with") == std::string::npos)
      GTEST_SKIP() << "strace cannot trace here: " << run.output;
    EXPECT_EQ(run.exit_status, 0);
    const std::vector<TracedCall> calls = DurabilityCalls(ReadFileBytes(log));
    SCOPED_TRACE(ReadFileBytes(log));

    auto find = [&](TracedCall::Kind kind, std::size_t from, int fd) {
      for (std::size_t i = from; i < calls.size(); ++i)
        if (calls[i].kind == kind && (fd < 0 || calls[i].fd == fd)) return i;
      return calls.size();
    };
    const std::size_t opened = find(TracedCall::OPEN_TEMPORARY, 0, -1);
    const std::size_t renamed = find(TracedCall::RENAME, 0, -1);
    ASSERT_LT(opened, calls.size()) << "no temporary file was opened";
    ASSERT_LT(renamed, calls.size()) << "no rename";
    if (!c.replaces) {
      EXPECT_EQ(find(TracedCall::SYNC, 0, -1), calls.size()) << "a new name was flushed";
      continue;
    }
    const std::size_t data_synced = find(TracedCall::SYNC, opened, calls[opened].fd);
    EXPECT_LT(data_synced, renamed) << "the temporary file was not flushed before the rename";
    const std::size_t directory = find(TracedCall::OPEN_DIRECTORY, renamed, -1);
    ASSERT_LT(directory, calls.size()) << "no directory opened after the rename";
    EXPECT_LT(find(TracedCall::SYNC, directory, calls[directory].fd), calls.size())
        << "the directory was not flushed after the rename";
  }
}

// Proves: an existing output that its owner may not write, or that the user running the program could not
// open for writing, is left as it is although the directory would allow the rename; the file's line says
// "cannot create: Permission denied" and the next file converts.
TEST_P(FailureTest, ReadOnlyOutputIsLeftAlone) {
  struct Case {
    const char* what;
    mode_t mode;
    bool own_input;        // the read-only file is the input itself (its output carries its name)
    bool unprivileged_run;
  };
  const Case cases[] = {
      {"a 0444 older output", 0444, false, false},
      {"a 0444 input that its output would replace", 0444, true, false},
      {"a 0444 older output, for an unprivileged user", 0444, false, true},
      // Writable by its owner, root, but not by the user running the program.
      {"another user's 0644 older output", 0644, false, true},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unprivileged_run && (!RunsAsRoot() || !CanBecomeUnprivileged())) {
      skipped += std::string(c.what) + " (needs root and a switch to user " + std::to_string(UNPRIVILEGED_ID) + "); ";
      continue;
    }
    ScratchDirectory scratch;
    const std::string first = c.own_input ? Out("a") : In("a");
    if (c.own_input) {
      scratch.Write(first, BigInput());
    } else {
      scratch.Write(first, BigInput());
      scratch.Write(Out("a"), OLD_CONTENTS);
    }
    ASSERT_EQ(chmod(scratch.PathOf(Out("a")).c_str(), c.mode), 0);
    ExpectFirstFailsSecondConverts(scratch.path(), first, "cannot create: Permission denied", "",
                                   c.unprivileged_run ? PermissionsApply() : RunOptions{}, c.own_input ? "*" : "");
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run: " << skipped;
}

// Proves: a temporary output left behind by a killed run is never a match, not even of "*" or of its own
// name, so a torn file is never restored or converted as if it were whole.
TEST_P(FailureTest, LeftoverTemporaryFileIsNoMatch) {
  const std::string input = SmallInput();
  const CleanRun clean = RunClean(tool(), In("a"), input);
  for (const char* mask : {"*", ".novrek-Xy12Zw"}) {
    SCOPED_TRACE(std::string("mask ") + mask);
    ScratchDirectory scratch;
    scratch.Write(".novrek-Xy12Zw", input.substr(0, input.size() / 2));
    scratch.Write(In("a"), input);
    const std::map<std::string, std::string> before = Snapshot(scratch.path());
    ProgramRun run = RunProgram(tool().path(), Arguments(tool(), mask), scratch.path());
    EXPECT_EQ(run.exit_status, 0);
    std::map<std::string, std::string> after = Snapshot(scratch.path());
    if (std::string(mask) == "*") {
      EXPECT_EQ(FileLines(tool(), run.output), std::vector<std::string>{clean.line});
      after.erase(Out("a"));
    } else {
      EXPECT_EQ(FileLines(tool(), run.output), std::vector<std::string>{});
    }
    EXPECT_EQ(after, before);
  }
}

// Proves: an input whose size changes while the conversion reads it (shrunk or grown after the size was
// taken) leaves no output and no temporary file, keeps the older output, and its line ends with "changed
// while it was read" after the progress shown; the exit status is 1.
TEST_P(FailureTest, InputChangedWhileReadLeavesNoOutput) {
  struct Change {
    const char* what;
    std::function<void(const std::string& path)> apply;
  };
  const Change changes[] = {
      {"truncated", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 1 << 20), 0); }},
      {"emptied", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }},
      {"grown",
       [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         const std::string more = EnglishText(1 << 20, 7);
         ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
         close(fd);
       }},
  };
  const CleanRun clean = RunClean(tool(), In("a"), LargeInput(tool()));
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ScratchDirectory scratch;
    scratch.Write(In("a"), LargeInput(tool()));
    scratch.Write(Out("a"), OLD_CONTENTS);
    BackgroundRun run(tool().path(), Arguments(tool(), In("a")), scratch.path());
    ASSERT_TRUE(run.StopWhileWriting(scratch.path())) << "the run could not be stopped while writing its output";
    change.apply(scratch.PathOf(In("a")));
    std::map<std::string, std::string> before = Snapshot(scratch.path());
    for (auto entry = before.begin(); entry != before.end();)
      entry = entry->first.rfind(".novrek-", 0) == 0 ? before.erase(entry) : std::next(entry);
    run.Continue();
    ProgramRun ended = run.Finish();

    EXPECT_EQ(ended.exit_status, 1);
    std::vector<std::string> lines = FileLines(tool(), ended.output);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(ended.output);
    ExpectFailureLine(lines[0], In("a"), "changed while it was read", clean.progress);
    EXPECT_EQ(lines[0].find("200%"), std::string::npos);
    EXPECT_EQ(Snapshot(scratch.path()), before);
  }
}

// Proves: an output name longer than its directory allows fails with "cannot create: File name too long"
// before the input is read (the input here fails any read), and the next file converts; a name that just fits
// converts.
TEST_P(FailureTest, OutputNameTooLongFailsBeforeReading) {
  ScratchDirectory scratch;
  long longest = pathconf(scratch.path().c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = 255;
  const std::size_t limit = static_cast<std::size_t>(longest);
  // No extension: the output's adds four bytes. With the input's extension: the output's is as long.
  const std::string too_long = "a" + std::string(limit - 1, 'x');
  const std::string just_fits = "a" + std::string(limit - 1 - InputExtension(tool()).size(), 'y') + InputExtension(tool());
  const std::string small = SmallInput();
  const CleanRun second_clean = RunClean(tool(), In("b"), small);

  ASSERT_EQ(symlink("/proc/self/mem", scratch.PathOf(too_long).c_str()), 0);
  scratch.Write(In("b"), small);
  std::map<std::string, std::string> before = Snapshot(scratch.path());
  ProgramRun run = RunProgram(tool().path(), Arguments(tool(), "*"), scratch.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(FileLines(tool(), run.output),
            (std::vector<std::string>{too_long + " cannot create: File name too long", second_clean.line}));
  std::map<std::string, std::string> after = Snapshot(scratch.path());
  after.erase(Out("b"));
  EXPECT_EQ(after, before);

  ScratchDirectory fitting;
  fitting.Write(just_fits, small);
  ProgramRun fits = RunProgram(tool().path(), Arguments(tool(), "*"), fitting.path());
  EXPECT_EQ(fits.exit_status, 0) << fits.output;
  EXPECT_TRUE(fitting.Exists(OutputNameOf(tool(), just_fits)));
}

class CompressorTest : public FailureTest {};

// Proves: where the process may start few threads or has little address space (a container's task limit,
// ulimit -u, ulimit -v), a large file and a large standard input convert all the same, with the output and
// console of one thread, exit 0 and nothing left behind. Run as an unprivileged user, since root is not held
// to a task limit.
TEST_P(FailureTest, FewThreadsOrLittleAddressSpaceGiveTheOneThreadRun) {
  if (RunsAsRoot() && !CanBecomeUnprivileged()) GTEST_SKIP() << "cannot switch to an unprivileged user";
  const std::string& input = CachedInput(tool(), 6 << 20, 9);
  struct Limit {
    const char* what;
    int resource;
    rlim_t value;
  };
  const Limit limits[] = {
      {"one task", RLIMIT_NPROC, 1},
      {"four tasks", RLIMIT_NPROC, 4},
      {"120 MB of address space", RLIMIT_AS, 120000 * 1024},
  };
  // `stream`: standard input from the input, standard output into "out"; the console goes to "console".
  auto run = [&](const Limit* limit, bool stream) {
    ScratchDirectory scratch;
    EXPECT_EQ(chmod(scratch.path().c_str(), 0777), 0);
    scratch.Write(In("a"), input);
    RunOptions options;
    const std::string directory = scratch.path();
    const std::string input_path = scratch.PathOf(In("a"));
    options.before_exec = [&, limit, stream] {
      setenv("NOVREK_THREADS", limit != nullptr ? "16" : "1", 1);
      // The leak check at exit needs a thread of its own, which a task limit of one does not allow.
      if (SANITIZED) {
        const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
        const std::string no_leak_check =
            std::string(sanitizer_options != nullptr ? sanitizer_options : "") + ":detect_leaks=0";
        setenv("ASAN_OPTIONS", no_leak_check.c_str(), 1);
      }
      if (RunsAsRoot()) BecomeUnprivileged();
      if (stream) {
        const int in = open(input_path.c_str(), O_RDONLY);
        const int out = open((directory + "/out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const int console = open((directory + "/console").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (in < 0 || out < 0 || console < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(console, 2) < 0) _exit(126);
      }
      if (limit != nullptr) {
        const struct rlimit value = {limit->value, limit->value};
        if (setrlimit(limit->resource, &value) != 0) _exit(126);
      }
    };
    const ProgramRun ended = RunProgram(tool().path(), stream ? Arguments(tool(), "-") : Arguments(tool(), In("a")),
                                        directory, options);
    EXPECT_EQ(ended.exit_status, 0);
    std::vector<std::string> names = scratch.List();
    std::string console = stream ? scratch.Read("console") : ended.output;
    std::string output = scratch.Read(stream ? "out" : Out("a"));
    return std::make_tuple(console, output, names);
  };
  for (bool stream : {false, true}) {
    const auto one_thread = run(nullptr, stream);
    for (const Limit& limit : limits) {
      if (SANITIZED && limit.resource == RLIMIT_AS) continue;
      SCOPED_TRACE(std::string(limit.what) + (stream ? ", standard input" : ", a file"));
      const auto limited = run(&limit, stream);
      EXPECT_EQ(std::get<0>(limited), std::get<0>(one_thread));
      EXPECT_TRUE(std::get<1>(limited) == std::get<1>(one_thread)) << "the outputs differ";
      EXPECT_EQ(std::get<2>(limited), std::get<2>(one_thread)) << "a leftover or a missing file";
    }
  }
}


// Proves: the compressors leave a file that starts with a transformed file's header as it is, with the line
// "<name> is NOVREK-file already"; that is no failure, and the other file converts.
TEST_P(CompressorTest, TransformedFileIsLeftAlone) {
  struct Case {
    const char* what;
    std::string contents;
  };
  const Case cases[] = {
      {"a whole transformed file", InputFor(TOOLS[2], EnglishText(SMALL_TEXT, 8))},
      {"a header alone", std::string("\x03NV", 3)},
  };
  const std::string small = SmallInput();
  const CleanRun second_clean = RunClean(tool(), In("b"), small);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    scratch.Write("devil.nvx", c.contents);
    scratch.Write(In("b"), small);
    const std::map<std::string, std::string> before = Snapshot(scratch.path());
    ProgramRun run = RunProgram(tool().path(), {"123", "*"}, scratch.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(FileLines(tool(), run.output),
              (std::vector<std::string>{second_clean.line, "devil.nvx is NOVREK-file already"}));
    std::map<std::string, std::string> after = Snapshot(scratch.path());
    after.erase(Out("b"));
    EXPECT_EQ(after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Compressors, CompressorTest, ::testing::Values(TOOLS[0], TOOLS[1]),
                         [](const ::testing::TestParamInfo<Tool>& param_info) { return std::string(param_info.param.name); });

INSTANTIATE_TEST_SUITE_P(Programs, FailureTest, ::testing::ValuesIn(TOOLS),
                         [](const ::testing::TestParamInfo<Tool>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace novrek::testing
