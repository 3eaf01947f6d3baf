// Golden runs of unnovrek: console bytes (backspaces included), restored files and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "golden.h"
#include "program_runner.h"

namespace novrek::testing {
namespace {

using namespace std::string_literals;

const std::string BANNER = "UNpacker for NOVREK Var.B\n";
const std::string USAGE =
    "Usage: UNNOVREK <Mask> [Ext]\n"
    "Ext - extension of resulting files (default=txt)\n"
    "Examples: UNNOVREK *.nvx txt\n"
    "          UNNOVREK *.tx1\n"
    "          UNNOVREK 1.nvx prn\n";
const std::string NOT_TRANSFORMED = "is not NOVREK-file\n";

std::string Progress(const std::vector<int>& percents) { return ProgressDisplays(percents); }

// A body of one block or less: one read that returns it and one empty read.
const std::string SHORT_BODY_PROGRESS = Progress({100, 100});

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DecompressorGolden, NoArgumentPrintsUsage) {
  ScratchDirectory directory;
  directory.Write("a.nvx", Header(1) + "ok");
  ExpectRun(RunProgram(UnnovrekPath(), {}, directory.path()), 99, BANNER + USAGE);
  EXPECT_EQ(directory.List(), std::vector<std::string>({"a.nvx"}));
}

TEST(DecompressorGolden, MaskAloneIsEnoughAndMayMatchNothing) {
  const std::vector<std::vector<std::string>> cases = {{"*.none"}, {"*.none", "tx1", "ignored"}, {"d"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments[0] + " with " + std::to_string(arguments.size()) + " arguments");
    ScratchDirectory directory;
    directory.Write("a.nvx", Header(1) + "ok");
    std::filesystem::create_directory(directory.PathOf("d"));  // directories never match
    ExpectRun(RunProgram(UnnovrekPath(), arguments, directory.path()), 0, BANNER);
    EXPECT_EQ(directory.List(), std::vector<std::string>({"a.nvx", "d"}));
  }
}

TEST(DecompressorGolden, FilesWithoutTheHeaderAreRejected) {
  struct Case {
    const char* name;
    std::string content;
  };
  // Named so that the byte-wise order of the run is the order of the table; a good file comes last.
  const std::vector<Case> rejected = {
      {"0_empty", ""},
      {"1_one_byte", "\x01"},
      {"2_two_bytes", "\x01N"},
      {"3_type_0", "\x00NVab"s},
      {"4_type_4", "\x04NVab"},
      {"5_magic_reversed", "\x01VNab"},
      {"6_magic_lower_case", "\x01nvab"},
  };
  ScratchDirectory directory;
  std::string console = BANNER;
  std::vector<std::string> names;
  for (const Case& c : rejected) {
    directory.Write(c.name, c.content);
    console += std::string(c.name) + " " + NOT_TRANSFORMED;
    names.push_back(c.name);
  }
  directory.Write("7_good", Header(1) + "ok");
  console += "7_good " + SHORT_BODY_PROGRESS + "\n";
  names.push_back("7_good");
  names.push_back("7_good.txt");
  ExpectRun(RunProgram(UnnovrekPath(), {"*"}, directory.path()), 0, console);
  EXPECT_EQ(directory.List(), Sorted(names));
  EXPECT_EQ(directory.Read("7_good.txt"), "ok");
}

TEST(DecompressorGolden, RestoredFilesWithTheirProgress) {
  struct Case {
    const char* name;
    std::string input;
    std::string restored;
    std::vector<int> percents;
  };
  const std::vector<Case> cases = {
      // No body: the single empty read shows 100.
      {"header only", Header(2), "", {100}},
      {"body of 100 bytes", Header(1) + std::string(100, THE), Repeat("the", 100), {100, 100}},
      {"capital, codes and a line break", Header(1) + CAPITAL + THE + " \x16\x1f", "The man\r\n", {100, 100}},
      // Each block is an eighth of the body: 12.5 shows 13, 37.5 shows 38; the capital mark ends the first
      // block and its letter begins the second.
      {"body of 196608 bytes", Header(1) + std::string(24575, 'x') + CAPITAL + "a" + std::string(172031, 'x'),
       std::string(24575, 'x') + "A" + std::string(172031, 'x'), {13, 25, 38, 50, 63, 75, 88, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory directory;
    directory.Write("in.nvx", c.input);
    ExpectRun(RunProgram(UnnovrekPath(), {"in.nvx"}, directory.path()), 0,
              BANNER + "in.nvx " + Progress(c.percents) + "\n");
    ExpectBytes("in.txt", directory.Read("in.txt"), c.restored);
    EXPECT_EQ(directory.List(), std::vector<std::string>({"in.nvx", "in.txt"}));
  }
}

TEST(DecompressorGolden, OutputNames) {
  struct Case {
    const char* found;
    std::vector<std::string> extension_arguments;
    const char* output;
  };
  const std::vector<Case> cases = {
      {"README.NVX", {}, "README.txt"},
      {"README", {}, "README.txt"},
      {".hidden", {}, ".hidden.txt"},  // a leading dot starts no extension
      {"a.b.nvx", {}, "a.b.txt"},
      {"a.nvx", {"tx1"}, "a.tx1"},
      {"a.nvx", {"abcd"}, "a.abc"},
      {"a.nvx", {"x"}, "a.x"},
      {"a.nvx", {"prn", "ignored"}, "a.prn"},
      {"a.nvx", {""}, "a."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.found) + " -> " + c.output);
    ScratchDirectory directory;
    directory.Write(c.found, Header(1) + "ok");
    std::vector<std::string> arguments = {"*"};
    arguments.insert(arguments.end(), c.extension_arguments.begin(), c.extension_arguments.end());
    ExpectRun(RunProgram(UnnovrekPath(), arguments, directory.path()), 0,
              BANNER + c.found + " " + SHORT_BODY_PROGRESS + "\n");
    EXPECT_EQ(directory.List(), Sorted({c.found, c.output}));
    EXPECT_EQ(directory.Read(c.output), "ok");
  }
}

TEST(DecompressorGolden, SeveralFilesInOneRunStartAfresh) {
  ScratchDirectory directory;
  directory.Write("a.nvx", Header(1) + "ab" + CAPITAL);  // a mark at the very end adds nothing
  directory.Write("a.txt", "an older and longer file");
  directory.Write("b.nvx", Header(1) + "xy");  // would start with a capital if the mark carried over
  directory.Write("c.nvx", "junk");
  directory.Write("c.txt", "keep");
  directory.Write("d.nvx", Header(2) + "a ,\n b . ");  // the held space at the end is written
  directory.Write("e.nvx", Header(3) + "a ,\n b ." + ESCAPE);
  ExpectRun(RunProgram(UnnovrekPath(), {"*.nvx"}, directory.path()), 0,
            BANNER + "a.nvx " + SHORT_BODY_PROGRESS + "\n" + "b.nvx " + SHORT_BODY_PROGRESS + "\n" + "c.nvx " +
                NOT_TRANSFORMED + "d.nvx " + SHORT_BODY_PROGRESS + "\n" + "e.nvx " + SHORT_BODY_PROGRESS + "\n");
  EXPECT_EQ(directory.Read("a.txt"), "ab");
  EXPECT_EQ(directory.Read("b.txt"), "xy");
  EXPECT_EQ(directory.Read("c.txt"), "keep");
  EXPECT_EQ(directory.Read("d.txt"), "a,\nb. ");
  EXPECT_EQ(directory.Read("e.txt"), "a ,\nb .");
  EXPECT_EQ(directory.List(), std::vector<std::string>({"a.nvx", "a.txt", "b.nvx", "b.txt", "c.nvx", "c.txt",
                                                        "d.nvx", "d.txt", "e.nvx", "e.txt"}));
}

TEST(DecompressorGolden, OutputThatNamesItsInputIsWrittenAfterTheInputIsRead) {
  // A body of 30000 bytes: a second block that an early truncation of the input would lose.
  ScratchDirectory directory;
  directory.Write("doc.txt", Header(1) + std::string(30000, THE));
  ExpectRun(RunProgram(UnnovrekPath(), {"*.txt"}, directory.path()), 0,
            BANNER + "doc.txt " + Progress({82, 100, 100}) + "\n");
  ExpectBytes("doc.txt", directory.Read("doc.txt"), Repeat("the", 30000));
  EXPECT_EQ(directory.List(), std::vector<std::string>({"doc.txt"}));
}

TEST(DecompressorGolden, MaskWithDirectoryReadsThereAndWritesHere) {
  ScratchDirectory directory;
  std::filesystem::create_directory(directory.PathOf("sub"));
  directory.Write("r.nvx", Header(1) + "here");  // same bare name in the current directory, not matched
  directory.Write("sub/r.nvx", Header(1) + "there");
  ExpectRun(RunProgram(UnnovrekPath(), {"sub/*.nvx"}, directory.path()), 0,
            BANNER + "r.nvx " + SHORT_BODY_PROGRESS + "\n");
  EXPECT_EQ(directory.Read("r.txt"), "there");
  EXPECT_EQ(directory.List(), std::vector<std::string>({"r.nvx", "r.txt", "sub"}));
  EXPECT_FALSE(directory.Exists("sub/r.txt"));
}

}  // namespace
}  // namespace novrek::testing
