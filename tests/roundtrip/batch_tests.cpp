// Many files at once: on any thread count a mask gives the console bytes, the files (bytes and modes) and the
// exit status of one thread, for small and large files mixed, files left alone, failures, and matches that
// depend on each other.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "compress_files.h"
#include "compressor_chain.h"
#include "program_runner.h"
#include "thread_count.h"

namespace novrek::testing {
namespace {

// Every file of the directory: its bytes and its permission bits.
std::map<std::string, std::string> Files(const ScratchDirectory& scratch) {
  std::map<std::string, std::string> files;
  for (const std::string& name : scratch.List()) {
    struct stat info;
    if (stat(scratch.PathOf(name).c_str(), &info) != 0) continue;
    files[name] = std::to_string(info.st_mode & 07777) + (S_ISDIR(info.st_mode) ? " directory" : " " + scratch.Read(name));
  }
  return files;
}

struct Run {
  std::string console;
  int exit_status;
  std::map<std::string, std::string> files;
};

// `program` with `arguments` over the files that `lay_out` writes, in a directory of its own.
Run RunOver(const std::function<void(const ScratchDirectory&)>& lay_out, const std::string& program,
            const std::vector<std::string>& arguments, const char* threads) {
  ScratchDirectory scratch;
  lay_out(scratch);
  const ProgramRun run = RunProgram(program, arguments, scratch.path(), WithThreads(threads));
  return {run.output, run.exit_status, Files(scratch)};
}

void ExpectSameOnEveryThreadCount(const std::function<void(const ScratchDirectory&)>& lay_out,
                                  const std::string& program, const std::vector<std::string>& arguments) {
  const Run one = RunOver(lay_out, program, arguments, "1");
  for (const char* threads : {"2", "8", "8", "16"}) {
    SCOPED_TRACE(program + " NOVREK_THREADS=" + threads);
    const Run many = RunOver(lay_out, program, arguments, threads);
    EXPECT_EQ(many.console, one.console);
    EXPECT_EQ(many.exit_status, one.exit_status);
    EXPECT_TRUE(many.files == one.files) << "the files differ";
  }
}

std::string Prose(int seed, std::size_t size) {
  static const char* const words[] = {"The", "man", "from", "the", "city", "said:", "Yes,", "and", "then", "went",
                                      "home.", "Quietly", "ZEBRA", "over", "2024", "lines;\r\n", "end?\n", "(wait)"};
  std::string text;
  unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += words[(state >> 16) % (sizeof words / sizeof words[0])];
    text += ' ';
  }
  text.resize(size);
  return text;
}

// Sixty small texts of 0.5 to 40 KB, two large ones among them (which take turns on the engine's crew while
// the small ones go on beside them), a binary file, an empty one, one already transformed, and one whose output
// name is a directory (a failure).
void MixedBatch(const ScratchDirectory& scratch) {
  for (int i = 0; i < 60; ++i) {
    std::string name = "t" + std::to_string(100 + i) + ".txt";
    scratch.Write(name, Prose(i, 500 + static_cast<std::size_t>(i) * 673));
    if (i % 7 == 0) chmod(scratch.PathOf(name).c_str(), 0640);
  }
  scratch.Write("t130large.txt", Prose(99, (4 << 20) + 100000));
  scratch.Write("t132large.txt", Prose(98, (5 << 20) + 3));
  std::string binary;
  for (int i = 0; i < 30000; ++i) binary += static_cast<char>((i * 7919) % 256);
  scratch.Write("t140binary.txt", binary);
  scratch.Write("t141empty.txt", "");
  scratch.Write("t142done.txt", std::string("\x02NV", 3) + Prose(5, 2000));
  scratch.Write("t143dir.txt", Prose(6, 3000));
  mkdir(scratch.PathOf("t143dir.nvx").c_str(), 0755);
}

TEST(Batch, MixedFilesGiveTheOneThreadRunOnEveryThreadCount) {
  for (const std::string& program : {NovrekPath(), NovrekfPath()})
    ExpectSameOnEveryThreadCount(MixedBatch, program, {"123", "*.txt"});
  // The restores of the same batch: its transformed files and everything else, which is no transformed file.
  auto transformed = [](const ScratchDirectory& scratch) {
    MixedBatch(scratch);
    const ProgramRun run = RunProgram(NovrekPath(), {"123", "*.txt"}, scratch.path(), WithThreads("1"));
    ASSERT_EQ(run.exit_status, 1);  // the directory in the way
  };
  ExpectSameOnEveryThreadCount(transformed, UnnovrekPath(), {"*", "out"});
}

// The threads this process has now.
int ThreadsOfThisProcess() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// The most threads this process had while it lives, the sampler's own among them.
class ThreadSampler {
 public:
  ThreadSampler() : sampler_([this] {
      while (!stop_.load()) {
        most_.store(std::max(most_.load(), ThreadsOfThisProcess()));
        usleep(200);
      }
    }) {}
  ~ThreadSampler() { Stop(); }
  int Stop() {
    stop_.store(true);
    if (sampler_.joinable()) sampler_.join();
    return most_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0};
  std::thread sampler_;
};

// novrek's driver in this process, in `directory`, its standard output caught.
Run RunCompressorHere(const ScratchDirectory& scratch, const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"novrek"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const std::string caught = scratch.path() + ".stdout";
  const int saved_out = dup(1);
  const int out = open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_TRUE(saved_out >= 0 && out >= 0 && saved_directory >= 0 && chdir(scratch.path().c_str()) == 0);
  std::fflush(stdout);
  dup2(out, 1);
  const int exit_status = RunCompressor(static_cast<int>(argv.size()) - 1, argv.data(), "novrek", LAYERED_CHAIN);
  std::fflush(stdout);
  dup2(saved_out, 1);
  EXPECT_EQ(fchdir(saved_directory), 0);
  close(out);
  close(saved_out);
  close(saved_directory);
  Run run{ReadFileBytes(caught), exit_status, {}};
  unlink(caught.c_str());
  run.files = Files(scratch);
  return run;
}

// At the default thread count (one per core) a batch with large files runs on one pool: the engine's crew and
// counting take workers of the batch's pool rather than a pool of their own, so the process never has more
// threads than the pool's (the thread count and two more) beside those it had; and the result is one thread's.
TEST(Batch, DefaultThreadCountRunsOnePool) {
  unsetenv("NOVREK_THREADS");  // this test runs in a process of its own: the count is read after this
  if (engine::ThreadCountChosen()) GTEST_SKIP() << "a thread count was chosen before this test";
  const auto one = RunOver(MixedBatch, NovrekPath(), {"123", "*.txt"}, "1");
  ScratchDirectory scratch;
  MixedBatch(scratch);
  ThreadSampler sampler;
  usleep(2000);
  const int before = ThreadsOfThisProcess();
  const auto many = RunCompressorHere(scratch, {"123", "*.txt"});
  const int most = sampler.Stop();
  const int pool = engine::ThreadCount() + 2;
  EXPECT_GT(engine::ThreadCount(), 1) << "one core: no pool to count";
  EXPECT_LE(most, before + pool) << "threads beside the " << before << " before the batch: " << most - before;
  EXPECT_GE(most, before + 2) << "the batch ran on no pool";
  EXPECT_EQ(many.console, one.console);
  EXPECT_EQ(many.exit_status, one.exit_status);
  EXPECT_TRUE(many.files == one.files) << "the files differ";
}

// Matches that depend on each other: each shape gives exactly the one-thread result.
TEST(Batch, DependentMatchesAreDoneInTheirOrder) {
  const std::string text = Prose(1, 3000);
  // unnovrek '*' over a.nvx and a.txt: a.nvx is restored onto a.txt, which is then read as it is then.
  auto restore_onto_a_match = [&](const ScratchDirectory& scratch) {
    scratch.Write("a.txt", text);
    const ProgramRun run = RunProgram(NovrekPath(), {"1", "a.txt"}, scratch.path(), WithThreads("1"));
    ASSERT_EQ(run.exit_status, 0);
    scratch.Write("a.txt", Prose(2, 5000));
    for (int i = 0; i < 20; ++i) scratch.Write("z" + std::to_string(i) + ".txt", text);
  };
  ExpectSameOnEveryThreadCount(restore_onto_a_match, UnnovrekPath(), {"*"});
  // novrek 1 '*' over b.nvx and b.txt: both outputs are b.nvx, so the later one is kept.
  auto one_output_name = [&](const ScratchDirectory& scratch) {
    scratch.Write("b.nvx", Prose(3, 4000));
    scratch.Write("b.txt", Prose(4, 6000));
    for (int i = 0; i < 20; ++i) scratch.Write("c" + std::to_string(i) + ".nvx", Prose(i, 2000));
  };
  for (const std::string& program : {NovrekPath(), NovrekfPath()})
    ExpectSameOnEveryThreadCount(one_output_name, program, {"1", "*"});
  // Texts named .nvx converted in place (the default extension), and with the extension tx an output that is
  // another match's input (e.nvx onto e.tx), which is read before it is replaced, then replaced in place.
  auto in_place = [&](const ScratchDirectory& scratch) {
    scratch.Write("d.nvx", Prose(5, 4000));
    scratch.Write("e.nvx", Prose(6, 4000));
    scratch.Write("e.tx", Prose(7, 4000));
    for (int i = 0; i < 20; ++i) scratch.Write("f" + std::to_string(i) + ".nvx", Prose(i + 9, 1000));
  };
  for (const std::string& program : {NovrekPath(), NovrekfPath()}) {
    ExpectSameOnEveryThreadCount(in_place, program, {"1", "*"});
    ExpectSameOnEveryThreadCount(in_place, program, {"1", "*", "tx"});
  }
}

}  // namespace
}  // namespace novrek::testing
