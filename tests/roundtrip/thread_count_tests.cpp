// The programs with NOVREK_THREADS: every thread count gives the files and the console bytes of the one-thread
// run, on a text large enough for the threads; a value that is not a positive integer changes nothing on
// standard output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "chunked_engine.h"
#include "program_runner.h"

namespace novrek::testing {
namespace {

RunOptions WithThreads(const char* value) {
  RunOptions options;
  options.before_exec = [value] { setenv("NOVREK_THREADS", value, 1); };
  return options;
}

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

}  // namespace
}  // namespace novrek::testing
