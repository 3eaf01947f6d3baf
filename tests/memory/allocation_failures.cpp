// A batch of several small files and a large one, on four threads, with its N-th allocation or its N-th thread
// start made to fail, for every N the batch reaches; and the programs under an address-space limit. Each run
// ends with the one-thread run's outputs and console (exit 0), or with some files failed on their lines and
// their outputs absent (exit 1); never with an abort, a partial output or a temporary left behind.
//
// This program replaces the global allocation functions and wraps pthread_create (-Wl,--wrap), so it converts
// in a child process of its own, forked for each run, where the count is armed as the batch starts (a wrap of
// engine::RunBatch: what the file loop does before it is not the batch's).
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "compress_files.h"
#include "compressor_chain.h"
#include "file_batch.h"
#include "program_runner.h"
#include "sanitizers.h"
#include "stream_cases.h"

namespace {

// Armed: the count of calls left before the one that fails (1: the next). 0: nothing fails.
std::atomic<long> g_allocations_to_failure{0};
std::atomic<long> g_starts_to_failure{0};
// Counted from the arming on.
std::atomic<long> g_allocations{0};
std::atomic<long> g_starts{0};

// True where this call is the one to fail.
bool FailsNow(std::atomic<long>& to_failure) {
  long left = to_failure.load(std::memory_order_relaxed);
  while (left > 0 && !to_failure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  return left == 1;
}

struct Failure {
  enum Kind { None, Allocation, ThreadStart } kind = None;
  long at = 0;  // the N-th from the batch's start, from 1
};

void* Allocate(std::size_t size, std::size_t alignment) {
  if (FailsNow(g_allocations_to_failure)) return nullptr;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* memory = Allocate(size, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {
// Armed by the child, set when the batch starts.
Failure g_failure;
}  // namespace

// The batch itself: the count starts here (the test links with -Wl,--wrap of engine::RunBatch).
bool RealRunBatch(const std::vector<novrek::engine::BatchFile>& files, novrek::Console& console,
                  const novrek::engine::ConvertBatchFile& convert) __asm__(REAL_RUN_BATCH);
bool WrappedRunBatch(const std::vector<novrek::engine::BatchFile>& files, novrek::Console& console,
                     const novrek::engine::ConvertBatchFile& convert) __asm__(WRAPPED_RUN_BATCH);
bool WrappedRunBatch(const std::vector<novrek::engine::BatchFile>& files, novrek::Console& console,
                     const novrek::engine::ConvertBatchFile& convert) {
  g_allocations = 0;
  g_starts = 0;
  if (g_failure.kind == Failure::Allocation) g_allocations_to_failure = g_failure.at;
  if (g_failure.kind == Failure::ThreadStart) g_starts_to_failure = g_failure.at;
  const bool all_done = RealRunBatch(files, console, convert);
  g_allocations_to_failure = 0;
  g_starts_to_failure = 0;
  return all_done;
}

// Every pthread_create of the project's code comes here (the test links with -Wl,--wrap=pthread_create).
extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                                     void* argument) {
  if (FailsNow(g_starts_to_failure)) return EAGAIN;
  g_starts.fetch_add(1, std::memory_order_relaxed);
  return __real_pthread_create(thread, attributes, run, argument);
}

namespace novrek::testing {
namespace {

constexpr char TEMPORARY_PREFIX[] = ".novrek-";
constexpr char OUT_OF_MEMORY[] = "Cannot allocate memory";

const char PARAGRAPH[] =
    "Long before anyone had a computer, clerks who copied letters by hand learned that the same few words\n"
    "came back again and again: the, and, that, with, from, have. A clerk who wrote them in a private\n"
    "shorthand could keep up with the fastest speaker in the room. This letter is about the way of it.\n";

// Four small files, then one large enough for the engine, then two more small ones: the large file's crew
// runs beside small files before and after it.
std::map<std::string, std::string> BatchInputs() {
  std::map<std::string, std::string> inputs;
  std::size_t size = 2000;
  for (const char* name : {"a1.txt", "a2.txt", "a3.txt", "a4.txt", "c1.txt", "c2.txt"})
    inputs[name] = Repeat(PARAGRAPH, size += 5000);
  inputs["b.txt"] = Repeat(PARAGRAPH, (4 << 20) + 300000);
  return inputs;
}

std::string OutputOf(const std::string& input) { return input.substr(0, input.size() - 4) + ".nvx"; }

struct Outcome {
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::string console;
  std::map<std::string, std::string> files;  // every file in the directory after the run
  long allocations = 0;
  long starts = 0;
};

// Converts the batch in a forked child with NOVREK_THREADS=`threads`, failing as `failure` says.
Outcome RunBatchInChild(const std::map<std::string, std::string>& inputs, const char* threads, Failure failure) {
  ScratchDirectory scratch;
  ScratchDirectory console_directory;
  for (const auto& [name, bytes] : inputs) scratch.Write(name, bytes);
  const std::string console_path = console_directory.PathOf("console");
  int counts[2];
  if (pipe(counts) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(counts[0]);
    const int console = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (console < 0 || dup2(console, 1) < 0 || chdir(scratch.path().c_str()) != 0) _exit(126);
    setenv("NOVREK_THREADS", threads, 1);
    const char* const argv[] = {"novrek", "123", "*.txt", nullptr};
    g_failure = failure;
    int status = 0;
    try {
      status = RunCompressor(3, argv, "novrek", LAYERED_CHAIN);
    } catch (...) {
      std::abort();  // as an exception that leaves the program's main does
    }
    std::fflush(stdout);
    const long reported[2] = {g_allocations.load(), g_starts.load()};
    if (write(counts[1], reported, sizeof reported) != static_cast<ssize_t>(sizeof reported)) _exit(126);
    _exit(status);
  }
  close(counts[1]);
  Outcome outcome;
  long reported[2] = {0, 0};
  if (read(counts[0], reported, sizeof reported) == static_cast<ssize_t>(sizeof reported)) {
    outcome.allocations = reported[0];
    outcome.starts = reported[1];
  }
  close(counts[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.exited = WIFEXITED(status);
  outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.console = ReadFileBytes(console_path);
  for (const std::string& name : scratch.List()) outcome.files[name] = scratch.Read(name);
  return outcome;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The run against the one-thread run: the same console and outputs with exit 0; or exit 1 with each failed
// file's line ending in the reason and its output absent, every other line and output as on one thread. No
// temporary output is left in either case, and the inputs are untouched.
void ExpectOneThreadRunOrFailedFiles(const Outcome& run, const Outcome& one_thread,
                                     const std::map<std::string, std::string>& inputs) {
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "; console:\n" << run.console;
  for (const auto& [name, bytes] : run.files) {
    EXPECT_NE(name.rfind(TEMPORARY_PREFIX, 0), 0u) << "a temporary output is left: " << name;
    const auto input = inputs.find(name);
    if (input != inputs.end()) {
      EXPECT_TRUE(bytes == input->second) << name << " changed";
      continue;
    }
    const auto expected = one_thread.files.find(name);
    if (expected == one_thread.files.end()) {
      ADD_FAILURE() << "an unexpected file: " << name;
    } else {
      EXPECT_TRUE(bytes == expected->second) << name << " differs from the one-thread output";
    }
  }
  if (run.status == 0) {
    EXPECT_EQ(run.console, one_thread.console);
    EXPECT_EQ(run.files.size(), one_thread.files.size()) << "an output is missing";
    return;
  }
  ASSERT_EQ(run.status, 1) << run.console;
  const std::vector<std::string> lines = LinesOf(run.console);
  const std::vector<std::string> expected = LinesOf(one_thread.console);
  ASSERT_EQ(lines.size(), expected.size()) << run.console;
  int failed = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string input = expected[i].substr(0, expected[i].find(' '));
    const bool output_present = inputs.count(input) != 0 && run.files.count(OutputOf(input)) != 0;
    if (lines[i] == expected[i]) {
      EXPECT_TRUE(inputs.count(input) == 0 || output_present) << input << ": its line shows no failure";
      continue;
    }
    ++failed;
    EXPECT_EQ(lines[i].rfind(input + " ", 0), 0u) << lines[i];
    EXPECT_TRUE(EndsWith(lines[i], OUT_OF_MEMORY)) << lines[i];
    EXPECT_FALSE(output_present) << input << " failed and left its output";
  }
  EXPECT_GT(failed, 0) << "exit 1 with no failure line";
}

class BatchUnderFailures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inputs_ = new std::map<std::string, std::string>(BatchInputs());
    one_thread_ = new Outcome(RunBatchInChild(*inputs_, "1", {}));
  }
  static void TearDownTestSuite() {
    delete inputs_;
    delete one_thread_;
  }

  // Every N from 1 to a tenth past the count of a clean run (the count varies with the threads' order); every
  // fifth under ThreadSanitizer, where a run takes a second or more: the plain build takes them all.
  void RunEveryFailure(Failure::Kind kind) {
    const long stride = THREAD_SANITIZED ? 5 : 1;
    ASSERT_EQ(one_thread_->status, 0) << one_thread_->console;
    const Outcome clean = RunBatchInChild(*inputs_, "4", {});
    ASSERT_EQ(clean.status, 0) << clean.console;
    ASSERT_EQ(clean.console, one_thread_->console);
    const long calls = kind == Failure::Allocation ? clean.allocations : clean.starts;
    ASSERT_GT(calls, 0);
    for (long n = 1; n <= calls + calls / 10 + 1; n += stride) {
      SCOPED_TRACE((kind == Failure::Allocation ? "allocation " : "thread start ") + std::to_string(n) + " of " +
                   std::to_string(calls) + " fails");
      const Outcome run = RunBatchInChild(*inputs_, "4", {kind, n});
      ExpectOneThreadRunOrFailedFiles(run, *one_thread_, *inputs_);
      // Fewer threads need no memory more: no file fails.
      if (kind == Failure::ThreadStart) {
        EXPECT_EQ(run.status, 0) << run.console;
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  static std::map<std::string, std::string>* inputs_;
  static Outcome* one_thread_;
};

std::map<std::string, std::string>* BatchUnderFailures::inputs_ = nullptr;
Outcome* BatchUnderFailures::one_thread_ = nullptr;

// Proves: wherever one allocation of a batch fails (its queues, its lines, a worker's storage, the engine's
// buffers and crews, the console's text), the batch goes on with fewer at once or fails that file alone.
TEST_F(BatchUnderFailures, AnyAllocationFailsOneFileAtMost) { RunEveryFailure(Failure::Allocation); }

// Proves: wherever one thread start of a batch fails (the pool's workers), the batch runs on fewer workers or
// on the caller's thread, with the one-thread run's outputs and console.
TEST_F(BatchUnderFailures, AnyThreadStartFailingGivesTheOneThreadRun) { RunEveryFailure(Failure::ThreadStart); }


// Proves: the program itself, under address-space limits from too small for a second thread's stack to enough
// for a few, at the default thread count and at 16 and 64, never aborts: each run is the one-thread run, or
// fails files on their lines alone.
TEST_F(BatchUnderFailures, AddressSpaceLimitsFailFilesAtMost) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve terabytes of address space at start: no limit can hold";
  const char* const thread_counts[] = {nullptr, "16", "64"};
  const rlim_t limits_in_kib[] = {8000, 20000, 50000, 60000};
  for (const char* threads : thread_counts) {
    for (const rlim_t limit : limits_in_kib) {
      SCOPED_TRACE(std::string("NOVREK_THREADS ") + (threads != nullptr ? threads : "unset") + ", ulimit -v " +
                   std::to_string(limit));
      ScratchDirectory scratch;
      for (const auto& [name, bytes] : *inputs_) scratch.Write(name, bytes);
      RunOptions options;
      options.before_exec = [threads, limit] {
        if (threads != nullptr) setenv("NOVREK_THREADS", threads, 1);
        else unsetenv("NOVREK_THREADS");
        const struct rlimit value = {limit * 1024, limit * 1024};
        if (setrlimit(RLIMIT_AS, &value) != 0) _exit(126);
      };
      const ProgramRun ended = RunProgram(NovrekPath(), {"123", "*.txt"}, scratch.path(), options);
      Outcome run;
      run.exited = ended.exit_status >= 0;
      run.status = ended.exit_status;
      run.signal = ended.signal;
      run.console = ended.output;
      for (const std::string& name : scratch.List()) run.files[name] = scratch.Read(name);
      ExpectOneThreadRunOrFailedFiles(run, *one_thread_, *inputs_);
    }
  }
}

}  // namespace
}  // namespace novrek::testing
