// The programs with NOVREK_THREADS: every thread count gives the files and the console bytes of the one-thread
// run, on a text large enough for the threads; a value that is not a positive integer changes nothing on
// standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "chunked_engine.h"
#include "program_runner.h"

namespace novrek::testing {
namespace {

// A text of about 5 MB: the corpus end to end where it is, else generated prose.
std::string LargeText() {
  std::string piece;
  const std::string corpus = CorpusDirectory();
  if (!corpus.empty()) piece = ReadFileBytes(corpus + "/jargon.txt") + ReadFileBytes(corpus + "/devil.txt");
  if (piece.empty()) {
    std::printf("corpus absent: generated prose instead\n");
    for (int i = 0; i < 20000; ++i) piece += "The other questions of Them, with ability.\r\nA zebra: end; ";
  }
  std::string text;
  while (text.size() < static_cast<std::size_t>(engine::PARALLEL_MIN_SIZE) + 1000000) text += piece;
  return text;
}

struct Outcome {
  std::string console;
  std::string file;
  std::string restored_console;
  std::string restored;
};

Outcome Convert(const std::string& program, const std::string& types, const std::string& text, const char* threads) {
  ScratchDirectory scratch;
  scratch.Write("big.txt", text);
  Outcome o;
  const ProgramRun run = RunProgram(program, {types, "big.txt"}, scratch.path(), WithThreads(threads));
  EXPECT_EQ(run.exit_status, 0);
  o.console = run.output;
  o.file = scratch.Read("big.nvx");
  const ProgramRun back = RunProgram(UnnovrekPath(), {"big.nvx", "out"}, scratch.path(), WithThreads(threads));
  EXPECT_EQ(back.exit_status, 0);
  o.restored_console = back.output;
  o.restored = scratch.Read("big.out");
  return o;
}

TEST(ThreadCounts, EveryCountGivesTheOneThreadFilesAndConsole) {
  const std::string text = LargeText();
  for (const std::string& program : {NovrekPath(), NovrekfPath()}) {
    for (const char* types : {"1", "2", "3"}) {
      const Outcome one = Convert(program, types, text, "1");
      EXPECT_TRUE(one.restored == text);
      for (const char* threads : {"2", "3", "8", "abc", "0"}) {
        SCOPED_TRACE(program + " " + types + " NOVREK_THREADS=" + threads);
        const Outcome many = Convert(program, types, text, threads);
        EXPECT_EQ(many.console, one.console);
        EXPECT_TRUE(many.file == one.file) << "the files differ";
        EXPECT_EQ(many.restored_console, one.restored_console);
        EXPECT_TRUE(many.restored == text) << "the restored text differs";
      }
    }
  }
}

// The default thread count, as the warning for an ignored value names it, with the program held to the first
// `cpus` processors it may run on.
std::string DefaultUnderAffinity(int cpus) {
  ScratchDirectory scratch;
  const std::string log = scratch.PathOf("stderr.txt");
  RunOptions options;
  options.before_exec = [cpus, &log] {
    cpu_set_t allowed, held;
    CPU_ZERO(&held);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c)
      if (CPU_ISSET(c, &allowed)) {
        CPU_SET(c, &held);
        ++taken;
      }
    sched_setaffinity(0, sizeof held, &held);
    setenv("NOVREK_THREADS", "x", 1);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
  };
  RunProgram(NovrekPath(), {"1", "nothing-matches"}, scratch.path(), options);
  return scratch.Read("stderr.txt");
}

TEST(ThreadCounts, TheDefaultFollowsTheCpuAffinity) {
  EXPECT_EQ(DefaultUnderAffinity(1), "NOVREK_THREADS=x ignored: not a positive integer; using 1 threads\n");
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "one processor: no affinity of two to test";
  EXPECT_EQ(DefaultUnderAffinity(2), "NOVREK_THREADS=x ignored: not a positive integer; using 2 threads\n");
}

}  // namespace
}  // namespace novrek::testing
