// Many files at once: on any thread count a mask gives the console bytes, the files (bytes and modes) and the
// exit status of one thread, for small and large files mixed, files left alone, failures, and matches that
// depend on each other.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "program_runner.h"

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
