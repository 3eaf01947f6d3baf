// Golden runs of novrek and novrekf: console bytes (backspaces included), output files and exit statuses.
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

const std::string BANNER = "NOVREK Var.B\n";
const std::string USAGE =
    "Usage: NOVREK <type_of_conversion> <Mask> [Ext]\n"
    "type_of_conversion - <1,2,3,12,13,23,123>\n"
    "Ext - extension of resulting files (default=nvx)\n"
    "Examples: NOVREK 123 *.txt tx1\n"
    "          NOVREK 13 *.txt\n"
    "          NOVREK 2 *.txt tx\n";
const std::string REJECTED = "seems to be not english text\n";

struct Compressor {
  const char* name;
  const std::string& (*path)();
  // Empty block reads at the end of a file whose last four characters hold no group, no line break and no
  // capital: novrek's window always pulls until it holds four characters, novrekf's only while a match can
  // still begin.
  int tail_empty_reads;
};
const Compressor COMPRESSORS[] = {
    {"novrek", NovrekPath, 4},
    {"novrekf", NovrekfPath, 2},
};

// One progress display per block read: the percentages of the reads that returned bytes, then `empty_reads`
// displays of 100 for the reads that found the end of the file.
std::string Progress(std::vector<int> block_percents, int empty_reads) {
  block_percents.insert(block_percents.end(), empty_reads, 100);
  return ProgressDisplays(block_percents);
}

ProgramRun RunCompressor(const Compressor& compressor, const std::vector<std::string>& arguments,
                         const ScratchDirectory& directory) {
  return RunProgram(compressor.path(), arguments, directory.path());
}

// Texts built of one unit repeated, with what each conversion type makes of them: the line-start space goes
// before the "b" after each line feed, and type 2 adds a space before every mark.
struct Sample {
  const char* name;
  std::string text;
  std::string bodies[3];       // for types 1, 2 and 3
  std::vector<int> percents;  // of the block reads that return bytes
};

Sample UnitSample(const char* name, std::size_t units, std::vector<int> percents) {
  return {name,
          Repeat("a,\nb.", units),
          {Repeat("a,\nb.", units), Repeat("a ,\n b .", units), Repeat("a,\n b.", units)},
          std::move(percents)};
}

// 40 distinct text characters, each once: estimate 5.0, so high entropy; capitals never followed by a
// lower-case letter, so no marks.
Sample HighEntropySample() {
  return {"high entropy",
          "ABCDEFGHIJKLMNOPQRSTUVWXYZ,.!\n0123456789",
          {"ABCDEFGHIJKLMNOPQRSTUVWXYZ,.!\n0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ , . !\n 0123456789",
           "ABCDEFGHIJKLMNOPQRSTUVWXYZ,.!\n 0123456789"},
          {100}};
}

const std::vector<int> LARGE_PERCENTS = {15, 30, 46, 61, 76, 92, 100};

TEST(CompressorGolden, BadArgumentsPrintUsageAndWriteNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"123"},
      {"", "*.txt"},  // an empty type argument names no type, which is no choice among types
      {"", "a.txt"},
      {"124", "*.txt"},
      {"0", "*.txt"},
      {"4", "*.txt"},
      {"1x", "*.txt"},
      {"12 ", "*.txt"},
      {"x", "*.txt", "tx1"},
      {std::string(66, '1') + "x", "*.txt"},  // the bad character is still within the 67 that are judged
  };
  for (const Compressor& compressor : COMPRESSORS) {
    for (const auto& arguments : cases) {
      SCOPED_TRACE(std::string(compressor.name) + " with " + std::to_string(arguments.size()) + " arguments" +
                   (arguments.empty() ? "" : ", first \"" + arguments[0] + "\""));
      ScratchDirectory directory;
      directory.Write("a.txt", "a");
      ExpectRun(RunCompressor(compressor, arguments, directory), 99, BANNER + USAGE);
      EXPECT_EQ(directory.List(), std::vector<std::string>({"a.txt"}));
    }
  }
}

TEST(CompressorGolden, MaskWithoutMatchesPrintsOnlyTheBanner) {
  const std::vector<std::vector<std::string>> cases = {
      {"123", "*.txt"},  // only a directory matches the pattern, and directories never match
      {std::string(67, '1') + "x", "*.txt"},  // judged on its first 67 characters only
      {"3", "nothing", "tx1", "ignored"},
  };
  for (const Compressor& compressor : COMPRESSORS) {
    for (const auto& arguments : cases) {
      SCOPED_TRACE(std::string(compressor.name) + " " + arguments[0] + " " + arguments[1]);
      ScratchDirectory directory;
      directory.Write("a.dat", "a");
      std::filesystem::create_directory(directory.PathOf("d.txt"));
      ExpectRun(RunCompressor(compressor, arguments, directory), 0, BANNER);
      EXPECT_EQ(directory.List(), std::vector<std::string>({"a.dat", "d.txt"}));
    }
  }
}

TEST(CompressorGolden, RejectedFilesShowTheirEstimateAndGetNoOutput) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  struct Case {
    const char* name;
    std::string content;
    const char* estimate;
  };
  // Named so that the byte-wise order of the run is the order of the table.
  const std::vector<Case> cases = {
      {"a_two_values", "\x00\xff"s, " 1.00000"},
      {"b_ratio_at_limit", "abc\x00\x01"s, " 2.00000"},  // 3 text bytes of 5: a ratio of exactly 0.6 fails
      {"c_every_byte", every_byte, " 8.00000"},
      // 21 / 64 = 0.328125: an exact tie, rounded upward (round-half-even would give 0.32812).
      {"d_exact_tie", std::string(21, '\0') + std::string(43, '\x01'), " 0.32813"},
      // 85 / 200000 = 0.000425: a tie that no binary double holds exactly.
      {"e_inexact_tie", std::string(199995, '\0') + "\x01\x02\x03\x04\x05", " 0.00043"},
      {"f_empty", "", " 0.00000"},
  };
  for (const Compressor& compressor : COMPRESSORS) {
    SCOPED_TRACE(compressor.name);
    ScratchDirectory directory;
    std::string console = BANNER;
    std::vector<std::string> names;
    for (const Case& c : cases) {
      directory.Write(c.name, c.content);
      console += std::string(c.name) + " Entropy=" + c.estimate + REJECTED;
      names.push_back(c.name);
    }
    // A forced type does not change the verdict.
    ExpectRun(RunCompressor(compressor, {"2", "*"}, directory), 0, console);
    EXPECT_EQ(directory.List(), names);
  }
}

TEST(CompressorGolden, ConvertedFilesAtBlockEdges) {
  struct Case {
    const char* name;
    std::string input;
    std::string body;
    std::vector<int> percents;
  };
  const std::vector<Case> cases = {
      {"exactly one block", Repeat("the ", 6143) + "zzzz", Repeat(THE + " "s, 6143) + "zzzz", {100}},
      {"one block and one byte", Repeat("the ", 6143) + "zzzzz", Repeat(THE + " "s, 6143) + "zzzzz", {99, 100}},
      // 3 header bytes and a body of 24573 fill exactly one output block.
      {"body of 24573 bytes", Repeat("the ", 1000) + std::string(22573, 'z'),
       Repeat(THE + " "s, 1000) + std::string(22573, 'z'), {92, 100}},
      // The capital ends the first block and its lower-case letter begins the second.
      {"capital across a block edge", std::string(24575, 'z') + "The" + std::string(24874, 'z'),
       std::string(24575, 'z') + CAPITAL + THE + std::string(24874, 'z'), {49, 99, 100}},
  };
  for (const Compressor& compressor : COMPRESSORS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(compressor.name) + ": " + c.name);
      ScratchDirectory directory;
      directory.Write("in.txt", c.input);
      ExpectRun(RunCompressor(compressor, {"1", "in.txt"}, directory), 0,
                BANNER + "in.txt " + Progress(c.percents, compressor.tail_empty_reads) + "\n");
      ExpectBytes("in.nvx", directory.Read("in.nvx"), Header(1) + c.body);
      EXPECT_EQ(directory.List(), std::vector<std::string>({"in.nvx", "in.txt"}));
    }
  }
}

TEST(CompressorGolden, EmptyReadsAtTheEndFollowThePullOrder) {
  struct Case {
    const char* name;
    std::string input;
    std::string novrek_body;
    int novrek_displays;
    std::string novrekf_body;
    int novrekf_displays;
  };
  const std::vector<Case> cases = {
      {"a", "a", "a", 3, "a", 3},
      {"CR LF", "\r\n", "\x1f", 3, "\x1f", 2},
      {"a b", "a b", "a b", 5, "a b", 3},
      {"pair", "ab", "\x96", 3, "\x96", 3},
      // A capital takes one more byte from the source to decide, so a last capital costs a read.
      {"last capital", "A", "A", 4, "A", 4},
      // Only novrek takes 'z' for the lower-case letter after a capital.
      {"capital before z", "Zz", CAPITAL + "zz"s, 5, "Zz", 3},
  };
  for (const Case& c : cases) {
    for (const Compressor& compressor : COMPRESSORS) {
      SCOPED_TRACE(std::string(compressor.name) + ": " + c.name);
      bool fast = compressor.path == NovrekfPath;
      ScratchDirectory directory;
      directory.Write("t.txt", c.input);
      ExpectRun(RunCompressor(compressor, {"123", "t.txt"}, directory), 0,
                BANNER + "t.txt " + Progress({}, fast ? c.novrekf_displays : c.novrek_displays) + "\n");
      EXPECT_EQ(directory.Read("t.nvx"), Header(3) + (fast ? c.novrekf_body : c.novrek_body));
    }
  }
}

TEST(CompressorGolden, PredictedTypesTwoOneThreeInOneRun) {
  // Low entropy and over 160000 bytes, then high entropy, then small and low entropy: types 2, 1 and 3.
  const Sample samples[] = {UnitSample("f1.txt", 32001, LARGE_PERCENTS), HighEntropySample(),
                            UnitSample("f3.txt", 1, {100})};
  const int types[] = {2, 1, 3};
  const char* names[] = {"f1", "f2", "f3"};
  for (const Compressor& compressor : COMPRESSORS) {
    SCOPED_TRACE(compressor.name);
    ScratchDirectory directory;
    std::string console = BANNER;
    for (int i = 0; i < 3; ++i) {
      directory.Write(names[i] + ".txt"s, samples[i].text);
      console += names[i] + ".txt "s + Progress(samples[i].percents, compressor.tail_empty_reads) + "\n";
    }
    ExpectRun(RunCompressor(compressor, {"123", "*.txt"}, directory), 0, console);
    for (int i = 0; i < 3; ++i) {
      ExpectBytes(names[i] + ".nvx"s, directory.Read(names[i] + ".nvx"s),
                  Header(types[i]) + samples[i].bodies[types[i] - 1]);
    }
  }
}

TEST(CompressorGolden, TypeArgumentForcesOrNarrowsTheChoice) {
  const Sample small = UnitSample("small", 1, {100});
  const Sample at_limit = UnitSample("160000 bytes", 32000, LARGE_PERCENTS);
  const Sample over_limit = UnitSample("160005 bytes", 32001, LARGE_PERCENTS);
  const Sample high = HighEntropySample();
  struct Case {
    std::string argument;
    const Sample* sample;
    int type;
  };
  const std::vector<Case> cases = {
      {"1", &small, 1},
      {"2", &small, 2},
      {"3", &small, 3},
      {"123", &small, 3},
      {"321", &small, 3},
      {"12", &small, 2},
      {"11", &small, 2},  // one allowed type, none forced: the predictor may leave the set
      {std::string(67, '1') + "x", &small, 2},
      {"2", &high, 2},
      {"123", &high, 1},
      {"23", &high, 3},
      {"22", &high, 3},
      {"11", &high, 1},
      {"123", &at_limit, 3},
      {"12", &at_limit, 2},
      {"11", &over_limit, 3},
  };
  for (const Compressor& compressor : COMPRESSORS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(compressor.name) + " \"" + c.argument + "\" on " + c.sample->name);
      ScratchDirectory directory;
      directory.Write("f.txt", c.sample->text);
      ExpectRun(RunCompressor(compressor, {c.argument, "f.txt"}, directory), 0,
                BANNER + "f.txt " + Progress(c.sample->percents, compressor.tail_empty_reads) + "\n");
      ExpectBytes("f.nvx", directory.Read("f.nvx"), Header(c.type) + c.sample->bodies[c.type - 1]);
    }
  }
}

TEST(CompressorGolden, TwoFilesInOneRunAndOutputsAreNotTakenAsInputs) {
  for (const Compressor& compressor : COMPRESSORS) {
    SCOPED_TRACE(compressor.name);
    ScratchDirectory directory;
    directory.Write("m.a", "a");  // its output m.nvx sorts after it, so a search that looked again would find it
    directory.Write("n.bin", "\x00\xff"s);
    ExpectRun(RunCompressor(compressor, {"123", "*"}, directory), 0,
              BANNER + "m.a " + Progress({100}, 2) + "\n" + "n.bin Entropy= 1.00000" + REJECTED);
    EXPECT_EQ(directory.Read("m.nvx"), Header(3) + "a");
    EXPECT_EQ(directory.List(), std::vector<std::string>({"m.a", "m.nvx", "n.bin"}));
  }
}

TEST(CompressorGolden, OutputExtension) {
  struct Case {
    std::vector<std::string> extension_arguments;
    const char* output;
  };
  const std::vector<Case> cases = {
      {{}, "a.nvx"},
      {{"tx1"}, "a.tx1"},
      {{"abcd"}, "a.abc"},
      {{"x"}, "a.x"},
      {{".ab"}, "a..ab"},
      {{".abcd"}, "a..ab"},
      {{"tx1", "nvx"}, "a.tx1"},
      {{""}, "a."},
  };
  for (const Compressor& compressor : COMPRESSORS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(compressor.name) + " -> " + c.output);
      ScratchDirectory directory;
      directory.Write("a.txt", "a");
      std::vector<std::string> arguments = {"1", "a.txt"};
      arguments.insert(arguments.end(), c.extension_arguments.begin(), c.extension_arguments.end());
      ExpectRun(RunCompressor(compressor, arguments, directory), 0,
                BANNER + "a.txt " + Progress({100}, 2) + "\n");
      std::vector<std::string> expected_names = {c.output, "a.txt"};
      std::sort(expected_names.begin(), expected_names.end());
      EXPECT_EQ(directory.List(), expected_names);
      EXPECT_EQ(directory.Read(c.output), Header(1) + "a");
    }
  }
}

TEST(CompressorGolden, OutputNameKeepsTheFoundNameUpToItsLastDot) {
  struct Case {
    const char* found;
    const char* output;
  };
  const std::vector<Case> cases = {
      {"README.TXT", "README.nvx"},
      {"README", "README.nvx"},
      {".profile", ".profile.nvx"},  // a leading dot starts no extension
      {"archive.tar.gz", "archive.tar.nvx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    ScratchDirectory directory;
    directory.Write(c.found, "a");
    ExpectRun(RunProgram(NovrekPath(), {"1", "*"}, directory.path()), 0,
              BANNER + c.found + " " + Progress({100}, 2) + "\n");
    EXPECT_EQ(directory.Read(c.output), Header(1) + "a");
  }
}

TEST(CompressorGolden, ExistingOutputIsReplacedRejectedFileTouchesNothing) {
  for (const Compressor& compressor : COMPRESSORS) {
    SCOPED_TRACE(compressor.name);
    ScratchDirectory directory;
    directory.Write("a.txt", "a");
    directory.Write("a.nvx", "an older and longer output");
    directory.Write("b.txt", "\x00\xff"s);
    directory.Write("b.nvx", "keep");
    directory.Write("c.txt", "\x01\x02");
    ExpectRun(RunCompressor(compressor, {"123", "?.txt"}, directory), 0,
              BANNER + "a.txt " + Progress({100}, 2) + "\n" + "b.txt Entropy= 1.00000" + REJECTED +
                  "c.txt Entropy= 1.00000" + REJECTED);
    EXPECT_EQ(directory.Read("a.nvx"), Header(3) + "a");
    EXPECT_EQ(directory.Read("b.nvx"), "keep");
    EXPECT_EQ(directory.List(), std::vector<std::string>({"a.nvx", "a.txt", "b.nvx", "b.txt", "c.txt"}));
  }
}

TEST(CompressorGolden, MaskWithDirectoryReadsThereAndWritesHere) {
  for (const Compressor& compressor : COMPRESSORS) {
    SCOPED_TRACE(compressor.name);
    ScratchDirectory directory;
    std::filesystem::create_directory(directory.PathOf("sub"));
    directory.Write("a.txt", "b");  // same bare name in the current directory, not matched
    directory.Write("sub/a.txt", "a");
    directory.Write("sub/b.txt", "\x00\xff"s);
    ExpectRun(RunCompressor(compressor, {"123", "sub/*.txt"}, directory), 0,
              BANNER + "a.txt " + Progress({100}, 2) + "\n" + "b.txt Entropy= 1.00000" + REJECTED);
    EXPECT_EQ(directory.Read("a.nvx"), Header(3) + "a");
    EXPECT_EQ(directory.List(), std::vector<std::string>({"a.nvx", "a.txt", "sub"}));
    EXPECT_FALSE(directory.Exists("sub/a.nvx"));
    EXPECT_FALSE(directory.Exists("b.nvx"));
  }
}

TEST(CompressorGolden, OutputMayReplaceItsOwnInput) {
  // Over one block, so an output that truncated its input early would lose the second block.
  for (const Compressor& compressor : COMPRESSORS) {
    SCOPED_TRACE(compressor.name);
    ScratchDirectory directory;
    directory.Write("t.nvx", Repeat("the ", 7000));
    // After the last "the" only its space is left: two empty reads in both builds.
    ExpectRun(RunCompressor(compressor, {"1", "*.nvx"}, directory), 0,
              BANNER + "t.nvx " + Progress({87, 100}, 2) + "\n");
    ExpectBytes("t.nvx", directory.Read("t.nvx"), Header(1) + Repeat(THE + " "s, 7000));
    EXPECT_EQ(directory.List(), std::vector<std::string>({"t.nvx"}));
  }
}

TEST(CompressorGolden, CorpusTextsAreAcceptedAsEnglish) {
  const std::string corpus = CorpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << CorpusAbsentReason();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  for (const Compressor& compressor : COMPRESSORS) {
    SCOPED_TRACE(compressor.name);
    ScratchDirectory directory;
    for (const std::string& name : names) directory.Write(name, ReadFileBytes(corpus + "/" + name));
    ProgramRun run = RunCompressor(compressor, {"123", "*"}, directory);
    EXPECT_EQ(run.exit_status, 0);
    ASSERT_EQ(run.output.compare(0, BANNER.size(), BANNER), 0);
    std::size_t line_start = BANNER.size();
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      std::size_t line_end = run.output.find('\n', line_start);
      ASSERT_NE(line_end, std::string::npos);
      std::string line = run.output.substr(line_start, line_end + 1 - line_start);
      line_start = line_end + 1;
      EXPECT_EQ(line.compare(0, name.size() + 1, name + " "), 0) << line;
      EXPECT_EQ(line.find("Entropy="), std::string::npos) << line;
      const std::string last_display = "100%\b\b\b\b\n";
      EXPECT_TRUE(line.size() >= last_display.size() &&
                  line.compare(line.size() - last_display.size(), last_display.size(), last_display) == 0)
          << line;
      std::string output = directory.Read(name.substr(0, name.rfind('.')) + ".nvx");
      ASSERT_GE(output.size(), 3u);
      EXPECT_TRUE(output[0] >= 1 && output[0] <= 3) << int(output[0]);
      EXPECT_EQ(output.substr(1, 2), "NV");
    }
    EXPECT_EQ(line_start, run.output.size());
  }
}

}  // namespace
}  // namespace novrek::testing
