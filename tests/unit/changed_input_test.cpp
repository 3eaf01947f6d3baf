// An input file that is cut or grown after it was opened: the compressor's steps for a file and for standard
// input, on one thread and on the engine's, fail as changed while it was read and write nothing.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "chunked_engine.h"
#include "compressor_chain.h"
#include "conversion.h"
#include "file_io.h"
#include "program_runner.h"
#include "scripted_io.h"
#include "standard_streams.h"
#include "text_analysis.h"
#include "transform_stream.h"

namespace novrek::testing {
namespace {

std::string Sentences(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "The water between the mountains was there for the people. ";
  text.resize(size);
  return text;
}

class EngineThreads {
 public:
  explicit EngineThreads(int threads) : saved_(engine::CurrentSettings()) { engine::CurrentSettings().threads = threads; }
  ~EngineThreads() { engine::CurrentSettings() = saved_; }

 private:
  engine::Settings saved_;
};

// Standard input on the file at `path` while it lives, as `novrek 123 - < path` has it.
class FileOnStandardInput {
 public:
  explicit FileOnStandardInput(const std::string& path) : saved_(dup(STDIN_FILENO)) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  ~FileOnStandardInput() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

void Append(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

struct Change {
  const char* what;
  std::function<void(const std::string& path)> apply;  // null: the file stays as it was
};

enum class When { DuringTheCount, BetweenThePasses };

// The file loop's steps 1 to 4 for a file: open, count, take the size, convert into `output`. `change` is
// applied to the file once it is open, before the count reads it or after.
ConversionFailure CompressFileChangedAt(const std::string& path, const std::string& output, const Change& change,
                                        When when) {
  InputFile input;
  FileError failure;
  if (!input.Open(path, failure, InputFile::Passes::Two) || !input.Rewind(failure)) return failure;
  if (change.apply && when == When::DuringTheCount) change.apply(path);
  ByteStatistics statistics;
  if (ConversionFailure counted = CountInputStatistics(input, statistics)) return counted;
  if (change.apply && when == When::BetweenThePasses) change.apply(path);
  int64_t size = 0;
  if (!input.Size(size, failure)) return failure;
  TypeChoice types;
  ParseTypeArgument("123", types);
  auto buffers = std::make_unique<BlockBuffers>();
  return TransformOpenedFile(*buffers, input, size, output, ChooseType(types, statistics, size), LAYERED_CHAIN,
                             nullptr);
}

// The same for standard input on that file: count, then convert into `output`.
ConversionFailure CompressStandardInputChangedAt(const std::string& path, ScriptedSink& output, const Change& change,
                                                 When when) {
  FileOnStandardInput on_input(path);
  TwicePassedInput input;
  FileError failure;
  if (!input.Open(failure) || !input.Rewind(failure)) return failure;
  if (change.apply && when == When::DuringTheCount) change.apply(path);
  ByteStatistics statistics;
  if (ConversionFailure counted = CountInputStatistics(input, statistics)) return counted;
  if (change.apply && when == When::BetweenThePasses) change.apply(path);
  TypeChoice types;
  ParseTypeArgument("123", types);
  auto buffers = std::make_unique<BlockBuffers>();
  bool passed_through = false;
  return TransformOrPassThrough(*buffers, input, output, types, statistics, LAYERED_CHAIN, nullptr, passed_through);
}

// Proves: a file cut, emptied or grown after it was opened, while its statistics were counted or between the
// two passes, fails as changed while it was read, by name (no output file) and on standard input (nothing
// written when the count found it), small on one thread and large on one thread and on four; the unchanged
// file converts.
TEST(ChangedInput, CutOrGrownBeforeTheSecondPassFails) {
  const Change changes[] = {
      {"unchanged", nullptr},
      {"cut by one byte",
       [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(ReadFileBytes(path).size() - 1)), 0); }},
      {"emptied", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }},
      {"grown by one byte", [](const std::string& path) { Append(path, "x"); }},
      {"grown by a block", [](const std::string& path) { Append(path, Sentences(BLOCK_SIZE)); }},
  };
  const std::size_t sizes[] = {300000, static_cast<std::size_t>(engine::PARALLEL_MIN_SIZE) + 300001};
  for (const std::size_t size : sizes) {
    const std::string text = Sentences(size);
    for (const int threads : {1, 4}) {
      EngineThreads use(threads);
      ASSERT_EQ(engine::UseThreads(static_cast<int64_t>(size)), threads > 1 && size >= engine::PARALLEL_MIN_SIZE);
      for (const When when : {When::DuringTheCount, When::BetweenThePasses}) {
        for (const Change& change : changes) {
          SCOPED_TRACE(std::string(change.what) + (when == When::DuringTheCount ? " during the count" : " between the passes") +
                       ", " + std::to_string(size) + " bytes on " + std::to_string(threads) + " threads");
          ScratchDirectory scratch;
          scratch.Write("a.txt", text);
          const ConversionFailure by_name =
              CompressFileChangedAt(scratch.PathOf("a.txt"), scratch.PathOf("a.nvx"), change, when);
          scratch.Write("b.txt", text);
          ScriptedSink written;
          const ConversionFailure on_input = CompressStandardInputChangedAt(scratch.PathOf("b.txt"), written, change, when);
          if (!change.apply) {
            EXPECT_FALSE(by_name.has_value()) << DescribeFailure(*by_name);
            EXPECT_FALSE(on_input.has_value()) << DescribeFailure(*on_input);
            EXPECT_TRUE(scratch.Exists("a.nvx"));
            EXPECT_FALSE(written.bytes.empty());
            continue;
          }
          ASSERT_TRUE(by_name.has_value());
          EXPECT_EQ(DescribeFailure(*by_name), "changed while it was read");
          EXPECT_FALSE(scratch.Exists("a.nvx"));
          ASSERT_TRUE(on_input.has_value());
          EXPECT_EQ(DescribeFailure(*on_input), "changed while it was read");
          // Found by the count, the change keeps standard output empty; found at the second pass's end, it
          // leaves there what was written by then.
          if (when == When::DuringTheCount) {
            EXPECT_EQ(written.bytes.size(), 0u);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace novrek::testing
