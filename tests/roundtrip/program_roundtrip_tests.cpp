// The built compressors and unnovrek on the corpus files with LF and with CR LF line ends: each file comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"

namespace novrek::testing {
namespace {

struct CorpusCopy {
  std::string stem;  // the scratch file is stem + ".txt"
  std::string text;
};

std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Each corpus file once as it is (LF) and once with CR LF, as "<name>.txt" and "<name>cr.txt".
std::vector<CorpusCopy> CopyCorpus(const std::string& corpus, const ScratchDirectory& scratch) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus))
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<CorpusCopy> copies;
  for (const auto& file : files) {
    const std::string lf = ReadFileBytes(file.string());
    copies.push_back({file.stem().string(), lf});
    copies.push_back({file.stem().string() + "cr", WithCrLf(lf)});
  }
  for (const CorpusCopy& copy : copies) scratch.Write(copy.stem + ".txt", copy.text);
  return copies;
}

// First differing offset, or empty when equal; keeps a failure on a megabyte file readable.
std::string Mismatch(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
         ", first difference at offset " + std::to_string(e - expected.begin());
}

class CorpusThroughPrograms : public ::testing::TestWithParam<const char*> {};

// One run of each compressor over all copies with the type argument, then unnovrek over each one's outputs.
TEST_P(CorpusThroughPrograms, EveryFileComesBackFromBothCompressors) {
  const std::string corpus = CorpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << CorpusAbsentReason();
  const std::string type_argument = GetParam();
  ScratchDirectory scratch;
  const std::vector<CorpusCopy> copies = CopyCorpus(corpus, scratch);
  ASSERT_FALSE(copies.empty()) << "no .txt file in " << corpus;

  struct Build {
    const std::string& program;
    const char* extension;  // of its outputs; its restored files get "r" before it
  };
  const Build builds[] = {{NovrekPath(), "a"}, {NovrekfPath(), "b"}};
  std::string chosen_types[2];
  for (int k = 0; k < 2; ++k) {
    const Build& build = builds[k];
    SCOPED_TRACE(build.program + " " + type_argument);
    const ProgramRun compressed = RunProgram(build.program, {type_argument, "*.txt", build.extension}, scratch.path());
    ASSERT_EQ(compressed.exit_status, 0) << compressed.output;
    for (const CorpusCopy& copy : copies) {
      const std::string output = scratch.Read(copy.stem + "." + build.extension);
      ASSERT_GE(output.size(), 3u) << copy.stem;
      const char type = output[0];
      if (type_argument.size() == 1) {
        EXPECT_EQ(type, type_argument[0] - '0') << copy.stem;
      } else {
        EXPECT_TRUE(type >= 1 && type <= 3) << copy.stem << ": type byte " << int(type);
      }
      EXPECT_EQ(output.substr(1, 2), "NV") << copy.stem;
      chosen_types[k] += type;
    }
    const std::string restored_extension = std::string("r") + build.extension;
    const ProgramRun restored =
        RunProgram(UnnovrekPath(), {std::string("*.") + build.extension, restored_extension}, scratch.path());
    ASSERT_EQ(restored.exit_status, 0) << restored.output;
    for (const CorpusCopy& copy : copies)
      EXPECT_EQ(Mismatch(copy.text, scratch.Read(copy.stem + "." + restored_extension)), "") << copy.stem;
  }
  // Both builds share the text analysis, so a predicted type must be the same in both.
  EXPECT_EQ(chosen_types[0], chosen_types[1]);
}

INSTANTIATE_TEST_SUITE_P(TypeArguments, CorpusThroughPrograms, ::testing::Values("1", "2", "3", "123"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string("Type") + param_info.param;
                         });

}  // namespace
}  // namespace novrek::testing
