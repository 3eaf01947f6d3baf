// The rules of an atomic output: without `replace` a file of the output's name is never replaced, whether it
// is there at Create or appears before Commit, on both ways to a new name (an unnamed file linked at Commit,
// and a named temporary file renamed); with `durable` every commit is complete on the disk when it returns.
// The named way is reached in a child whose unnamed files the kernel refuses, and the flushes are seen failing
// in a child whose fsync the kernel refuses, both through a seccomp filter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "file_io.h"
#include "program_runner.h"

namespace novrek {
namespace {

using testing::ScratchDirectory;

#if defined(__x86_64__)
constexpr uint32_t THIS_ARCHITECTURE = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint32_t THIS_ARCHITECTURE = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t THIS_ARCHITECTURE = 0;  // the filters below are not written for it: their tests skip
#endif

// A system call the filter makes fail with `error`: every call, or those whose argument `argument` (its low 32
// bits, as a little-endian machine lays them out) has one of the bits of `flags`.
struct RefusedCall {
  long number;
  int argument;  // -1: every call
  uint32_t flags;
  int error;
};

// Installs a seccomp filter on the calling process (a child: it cannot be taken off).
bool RefuseCalls(const std::vector<RefusedCall>& calls) {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCHITECTURE, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const RefusedCall& call : calls) {
    const auto number = static_cast<uint32_t>(call.number);
    const sock_filter refusal = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(call.error));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (call.argument < 0) {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
      program.push_back(refusal);
    } else {
      const auto offset = static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * call.argument);
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 3));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, call.flags, 0, 1));
      program.push_back(refusal);
    }
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// O_TMPFILE without O_DIRECTORY, which O_TMPFILE includes: the bit that only an unnamed file's open has.
constexpr uint32_t UNNAMED_FILE_BIT = static_cast<uint32_t>(O_TMPFILE & ~O_DIRECTORY);

// The kernel refuses unnamed files, as a file system without them does.
const std::vector<RefusedCall> NO_UNNAMED_FILES = {
    {SYS_openat, 2, UNNAMED_FILE_BIT, EOPNOTSUPP},
#ifdef SYS_open
    {SYS_open, 1, UNNAMED_FILE_BIT, EOPNOTSUPP},
#endif
};

// The way an output takes to a new name.
enum class Way { Unnamed, Named };

const char* NameOf(Way way) { return way == Way::Unnamed ? "an unnamed file" : "a named temporary file"; }

// Runs `scenario` where new outputs take `way`, with the system calls `refused` too, and returns what it
// returns: empty, or what went wrong. The named way and any refused call run in a child.
std::string RunWhere(Way way, const std::vector<RefusedCall>& refused, const std::function<std::string()>& scenario) {
  if (way == Way::Unnamed && refused.empty()) return scenario();
  std::vector<RefusedCall> calls = refused;
  if (way == Way::Named) calls.insert(calls.end(), NO_UNNAMED_FILES.begin(), NO_UNNAMED_FILES.end());
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(pipe_ends[0]);
    const std::string result = RefuseCalls(calls) ? scenario() : "the seccomp filter was not installed";
    const ssize_t written = write(pipe_ends[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string result;
  char buffer[512];
  ssize_t got;
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child did not end well: " + result;
  return result;
}

bool Write(AtomicOutputFile& output, const std::string& bytes) {
  return output.WriteBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::vector<std::string> TemporaryNames(const ScratchDirectory& scratch) {
  std::vector<std::string> names;
  for (const std::string& name : scratch.List())
    if (IsTemporaryOutputName(name)) names.push_back(name);
  return names;
}

// Empty where the directory shows what an open output of `way` to a new name leaves there: nothing for an
// unnamed file, a temporary name for a named one.
std::string WayTaken(const ScratchDirectory& scratch, Way way) {
  const std::size_t names = scratch.List().size();
  const std::size_t temporary = TemporaryNames(scratch).size();
  if (way == Way::Unnamed && names != 0) return "an unnamed output left a name before Commit";
  if (way == Way::Named && (names != 1 || temporary != 1)) return "no named temporary file was made";
  return {};
}

// Whether a name appeared in a directory since the watch began: created, linked or renamed there, even if it
// went again.
class NameWatch {
 public:
  explicit NameWatch(const std::string& directory) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~NameWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool Works() const { return fd_ >= 0; }
  bool Appeared(const std::string& name) const {
    alignas(inotify_event) char buffer[4096];
    bool appeared = false;
    ssize_t got;
    while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        appeared = appeared || (event->len > 0 && name == event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return appeared;
  }

 private:
  int fd_;
};

bool CanTakeEveryWay() { return THIS_ARCHITECTURE != 0; }

const char* const SKIP_REASON = "no seccomp filter written for this architecture";

// Proves: without `replace`, a file of the output's name, or a link of that name (even to nothing), is
// refused at Create as existing, before anything is written, and stays as it was.
TEST(OutputRulesTest, WithoutReplaceAnExistingNameIsRefusedAtCreate) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to nothing" : "a file");
    ScratchDirectory scratch;
    if (link) {
      ASSERT_EQ(symlink("missing", scratch.PathOf("out").c_str()), 0);
    } else {
      scratch.Write("out", "older");
    }
    OutputRules rules;
    rules.replace = false;
    FileError failure;
    AtomicOutputFile output;
    ASSERT_FALSE(output.Create(scratch.PathOf("out"), failure, rules));
    EXPECT_EQ(failure.error, EEXIST);
    EXPECT_EQ(DescribeFailure(failure), "cannot create: File exists");
    EXPECT_EQ(scratch.List(), std::vector<std::string>{"out"});
    if (link) {
      char target[16] = {};
      EXPECT_EQ(readlink(scratch.PathOf("out").c_str(), target, sizeof target - 1), 7);
      EXPECT_STREQ(target, "missing");
    } else {
      EXPECT_EQ(scratch.Read("out"), "older");
    }
  }
}

// Proves: without `replace`, a file that takes the output's name between Create and Commit is kept as it is
// and the commit fails as the name existing, leaving no temporary file, on both ways to a new name; with it,
// the same file is replaced.
TEST(OutputRulesTest, WithoutReplaceANameTakenBeforeCommitIsKept) {
  if (!CanTakeEveryWay()) GTEST_SKIP() << SKIP_REASON;
  for (const Way way : {Way::Unnamed, Way::Named}) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(NameOf(way)) + (replace ? ", replacing" : ", never replacing"));
      ScratchDirectory scratch;
      const std::string problem = RunWhere(way, {}, [&]() -> std::string {
        OutputRules rules;
        rules.replace = replace;
        FileError failure;
        AtomicOutputFile output;
        if (!output.Create(scratch.PathOf("out"), failure, rules)) return "Create: " + DescribeFailure(failure);
        if (!Write(output, "complete")) return "the write failed";
        if (std::string taken = WayTaken(scratch, way); !taken.empty()) return taken;
        scratch.Write("out", "someone else's");
        const bool committed = output.Commit(failure);
        if (committed != replace) return committed ? "committed over the file" : "Commit: " + DescribeFailure(failure);
        if (!replace && (failure.error != EEXIST || DescribeFailure(failure) != "cannot create: File exists"))
          return "the commit failed as " + DescribeFailure(failure);
        return {};
      });
      if (way == Way::Unnamed && problem == "an unnamed output left a name before Commit")
        GTEST_SKIP() << "no unnamed files here";
      EXPECT_EQ(problem, "");
      EXPECT_EQ(scratch.List(), std::vector<std::string>{"out"});
      EXPECT_EQ(scratch.Read("out"), replace ? "complete" : "someone else's");
    }
  }
}

// Proves: a durable commit gives the complete file its name, a new one or one that replaces, on both ways, and
// leaves no temporary file.
TEST(OutputRulesTest, DurableCommitsAreComplete) {
  if (!CanTakeEveryWay()) GTEST_SKIP() << SKIP_REASON;
  for (const Way way : {Way::Unnamed, Way::Named}) {
    for (const bool replaces : {false, true}) {
      SCOPED_TRACE(std::string(NameOf(way)) + (replaces ? ", replacing a file" : ", a new name"));
      ScratchDirectory scratch;
      if (replaces) scratch.Write("out", "older");
      const std::string content(300000, 'd');
      EXPECT_EQ(RunWhere(way, {}, [&]() -> std::string {
        OutputRules rules;
        rules.durable = true;
        FileError failure;
        AtomicOutputFile output;
        if (!output.Create(scratch.PathOf("out"), failure, rules)) return "Create: " + DescribeFailure(failure);
        if (!Write(output, content)) return "the write failed";
        return output.Commit(failure) ? "" : "Commit: " + DescribeFailure(failure);
      }), "");
      EXPECT_EQ(scratch.List(), std::vector<std::string>{"out"});
      EXPECT_EQ(scratch.Read("out"), content);
    }
  }
}

// Proves: a durable commit flushes the file before it names it, and an output that replaces a file is always
// flushed: where every flush fails, those commits fail before the name is ever taken and leave the older file
// or no file at all, while a commit to a new name that is not durable still succeeds, unflushed.
TEST(OutputRulesTest, DurableCommitsAreFlushedBeforeTheyReturn) {
  if (!CanTakeEveryWay()) GTEST_SKIP() << SKIP_REASON;
  std::vector<RefusedCall> no_flush = {{SYS_fsync, -1, 0, EIO}, {SYS_fdatasync, -1, 0, EIO}};
  for (const Way way : {Way::Unnamed, Way::Named}) {
    for (const bool replaces : {false, true}) {
      for (const bool durable : {false, true}) {
        SCOPED_TRACE(std::string(NameOf(way)) + (replaces ? ", replacing a file" : ", a new name") +
                     (durable ? ", durable" : ""));
        ScratchDirectory scratch;
        if (replaces) scratch.Write("out", "older");
        const NameWatch watch(scratch.path());
        ASSERT_TRUE(watch.Works());
        const bool commits = !durable && !replaces;
        EXPECT_EQ(RunWhere(way, no_flush, [&]() -> std::string {
          OutputRules rules;
          rules.durable = durable;
          FileError failure;
          AtomicOutputFile output;
          if (!output.Create(scratch.PathOf("out"), failure, rules)) return "Create: " + DescribeFailure(failure);
          if (!Write(output, "flushed or not")) return "the write failed";
          const bool committed = output.Commit(failure);
          if (committed != commits) return committed ? "committed without its flush" : "Commit: " + DescribeFailure(failure);
          if (!committed && failure.error != EIO) return "failed as " + DescribeFailure(failure);
          return {};
        }), "");
        EXPECT_TRUE(TemporaryNames(scratch).empty());
        EXPECT_EQ(watch.Appeared("out"), commits) << "the output's name was taken";
        if (commits) {
          EXPECT_EQ(scratch.Read("out"), "flushed or not");
        } else if (replaces) {
          EXPECT_EQ(scratch.Read("out"), "older");
        } else {
          EXPECT_FALSE(scratch.Exists("out"));
        }
      }
    }
  }
}

}  // namespace
}  // namespace novrek
