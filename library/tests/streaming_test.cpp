// The streaming contexts through the public headers: for every chunking of input and output, the bytes that
// the programs write and the text that went in; headers split and refused; finished and reset streams; and
// contexts and file functions in several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "novrek/novrek.h"
#include "novrek/transform.h"
#include "program_runner.h"
#include "stream_cases.h"

namespace {

using novrek::Pipeline;
using novrek::Spacing;
using novrek::Status;
using novrek::testing::Chunking;
using novrek::testing::Chunkings;
using novrek::testing::HostileTexts;
using novrek::testing::NamedText;
using novrek::testing::ScratchDirectory;

using Bytes = std::vector<uint8_t>;

constexpr Spacing TYPES[] = {Spacing::None, Spacing::LineAndPunctuation, Spacing::Line};
constexpr Pipeline PIPELINES[] = {Pipeline::Layered, Pipeline::Fast};

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What novrek (or novrekf) writes for `text` with its type forced, or nothing where it finds no English text.
std::optional<Bytes> ProgramOutput(const Bytes& text, Spacing type, Pipeline pipeline) {
  ScratchDirectory scratch;
  scratch.Write("input.txt", std::string(text.begin(), text.end()));
  const std::string& program =
      pipeline == Pipeline::Fast ? novrek::testing::NovrekfPath() : novrek::testing::NovrekPath();
  const auto run = novrek::testing::RunProgram(program, {std::to_string(static_cast<int>(type)), "input.txt"},
                                               scratch.path());
  EXPECT_EQ(run.exit_status, 0) << run.output;
  if (!scratch.Exists("input.nvx")) return std::nullopt;
  return ToBytes(scratch.Read("input.nvx"));
}

// Streams `input` through `context` as `chunking` cuts it; on a refused stream, stops and gives the status.
template <class Context>
Bytes StreamThrough(Context& context, const Bytes& input, const Chunking& chunking, Status& status) {
  Bytes output, buffer;
  status = Status::Ok;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t chunk = std::min(chunking.input(), input.size() - at);
    for (std::size_t fed = 0; fed < chunk;) {
      buffer.resize(chunking.output());
      std::size_t used = 0, written = 0;
      status = context.Update(input.data() + at + fed, chunk - fed, used, buffer.data(), buffer.size(), written);
      output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
      if (status != Status::Ok) return output;
      if (used == 0 && written == 0) {
        ADD_FAILURE() << "no progress at input byte " << at + fed;
        return output;
      }
      fed += used;
    }
    at += chunk;
  }
  do {
    buffer.resize(chunking.output());
    std::size_t written = 0;
    status = context.Finish(buffer.data(), buffer.size(), written);
    output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
  } while (status == Status::MoreOutput);
  return output;
}

// Against the programs' files for the texts they take, else against the whole-buffer function (the unit tests
// hold the core's streams against the programs' own per-file loop on every text).
TEST(StreamingContexts, GiveTheProgramsBytesAndTheTextBackForEveryChunking) {
  uint32_t seed = 1;
  std::vector<NamedText> texts = HostileTexts();
  for (NamedText& text : novrek::testing::CorpusTexts()) texts.push_back(std::move(text));
  texts.push_back({"sample", ToBytes(novrek::testing::ReadFileBytes(NOVREK_SAMPLE_TEXT))});
  for (const NamedText& text : texts) {
    for (Pipeline pipeline : PIPELINES) {
      for (Spacing type : TYPES) {
        const std::string where = text.name + ", type " + std::to_string(static_cast<int>(type)) +
                                  (pipeline == Pipeline::Fast ? ", fast" : ", layered");
        SCOPED_TRACE(where);
        const Bytes whole = novrek::Transform(text.bytes.data(), text.bytes.size(), type, pipeline);
        const Bytes expected = ProgramOutput(text.bytes, type, pipeline).value_or(whole);
        ASSERT_EQ(whole, expected);
        novrek::TransformContext transform(type, pipeline);
        novrek::RestoreContext restore;
        for (const Chunking& chunking : Chunkings(seed++)) {
          SCOPED_TRACE(chunking.name);
          Status status;
          ASSERT_EQ(StreamThrough(transform, text.bytes, chunking, status), expected);
          ASSERT_EQ(status, Status::Ok);
          ASSERT_EQ(StreamThrough(restore, expected, chunking, status), text.bytes);
          ASSERT_EQ(status, Status::Ok);
          transform.Reset();
          restore.Reset();
        }
      }
    }
  }
}

TEST(StreamingContexts, RestoreRefusesAStreamWithoutAHeaderAtItsFirstWrongByte) {
  const struct {
    Bytes stream;
    std::size_t refused_at;  // the byte whose update is refused; past the end: refused by Finish
  } cases[] = {
      {{0, 'N', 'V', 'a'}, 0}, {{4, 'N', 'V'}, 0}, {{1, 'V', 'N'}, 1}, {{2, 'N', 'N', 'b'}, 2},
      {{'N', 'V', 1}, 0},      {{}, 0},            {{1}, 1},           {{3, 'N'}, 2},
  };
  const Chunking one_byte{"1 byte", [] { return std::size_t{1}; }, [] { return std::size_t{64}; }};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stream.begin(), c.stream.end()));
    novrek::RestoreContext restore;
    uint8_t out[64];
    std::size_t used = 0, written = 0;
    for (std::size_t i = 0; i < c.stream.size(); ++i) {
      const Status status = restore.Update(&c.stream[i], 1, used, out, sizeof out, written);
      EXPECT_EQ(status, i < c.refused_at ? Status::Ok : Status::NotTransformed) << "byte " << i;
      EXPECT_EQ(written, 0u);
    }
    EXPECT_EQ(restore.Finish(out, sizeof out, written), Status::NotTransformed);
    EXPECT_EQ(written, 0u);
    // The whole-buffer restore agrees, and a reset context takes a good stream.
    Bytes text = {'o', 'l', 'd'};
    EXPECT_FALSE(novrek::Restore(c.stream.data(), c.stream.size(), text));
    EXPECT_TRUE(text.empty());
    restore.Reset();
    const Bytes good = novrek::Transform("Tea.", 4, Spacing::LineAndPunctuation);
    Status status;
    EXPECT_EQ(StreamThrough(restore, good, one_byte, status), ToBytes("Tea."));
    EXPECT_EQ(status, Status::Ok);
  }
  // A header alone is an empty text.
  novrek::RestoreContext restore;
  Status status;
  EXPECT_TRUE(StreamThrough(restore, {2, 'N', 'V'}, one_byte, status).empty());
  EXPECT_EQ(status, Status::Ok);
}

TEST(StreamingContexts, AFinishedStreamTakesNoMoreInputAndAResetOneStartsAfresh) {
  const std::string text = "Yes, The man said.\r\n";
  const Bytes expected = novrek::Transform(text.data(), text.size(), Spacing::LineAndPunctuation, Pipeline::Fast);
  novrek::TransformContext transform(Spacing::LineAndPunctuation, Pipeline::Fast);
  uint8_t out[256];
  std::size_t used = 0, written = 0;
  // Nothing can come out yet: the text is held until the output has room.
  ASSERT_EQ(transform.Update(text.data(), text.size(), used, out, 0, written), Status::Ok);
  EXPECT_EQ(used, text.size());
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(transform.Finish(out, sizeof out, written), Status::Ok);
  EXPECT_EQ(Bytes(out, out + written), expected);
  EXPECT_EQ(transform.Update(text.data(), text.size(), used, out, sizeof out, written), Status::StreamFinished);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(transform.Finish(out, sizeof out, written), Status::Ok);
  EXPECT_EQ(written, 0u);

  // A reset drops what a stream held back: only the header of the new stream and its own text come out.
  transform.Reset();
  ASSERT_EQ(transform.Update("Held back", 9, used, out, 0, written), Status::Ok);
  transform.Reset();
  ASSERT_EQ(transform.Update(text.data(), text.size(), used, out, sizeof out, written), Status::Ok);
  std::size_t rest = 0;
  ASSERT_EQ(transform.Finish(out + written, sizeof out - written, rest), Status::Ok);
  EXPECT_EQ(Bytes(out, out + written + rest), expected);

  novrek::RestoreContext restore;
  ASSERT_EQ(restore.Update(expected.data(), expected.size(), used, out, sizeof out, written), Status::Ok);
  ASSERT_EQ(restore.Finish(out + written, sizeof out - written, rest), Status::Ok);
  EXPECT_EQ(std::string(out, out + written + rest), text);
  EXPECT_EQ(restore.Update(expected.data(), expected.size(), used, out, sizeof out, written), Status::StreamFinished);
}

TEST(StreamingContexts, CppInterfaceChecksItsArgumentsAndNamesItsVersion) {
  EXPECT_THROW(novrek::TransformContext(static_cast<Spacing>(4)), std::invalid_argument);
  EXPECT_THROW(novrek::TransformContext(static_cast<Spacing>(0), Pipeline::Fast), std::invalid_argument);
  EXPECT_STREQ(novrek::Version(), NOVREK_VERSION_STRING);
  EXPECT_STREQ(novrek::StatusName(Status::NotTransformed), "not a transformed stream");
  // A moved-from context is empty and may be destroyed; the moved-to one goes on with the stream.
  novrek::TransformContext first(Spacing::None);
  novrek::TransformContext second = std::move(first);
  uint8_t out[16];
  std::size_t written = 0;
  ASSERT_EQ(second.Finish(out, sizeof out, written), Status::Ok);
  EXPECT_EQ(Bytes(out, out + written), (Bytes{1, 'N', 'V'}));
}

// Several threads at once, each on its own: with shared state they would corrupt each other's outputs, and
// ThreadSanitizer (NOVREK_SANITIZE_THREAD) reports any access they share.
constexpr int THREADS = 6;
constexpr int ROUNDS = 3;

std::vector<NamedText> ThreadTexts() {
  std::vector<NamedText> texts = HostileTexts();
  texts.pop_back();  // not the empty one
  texts.push_back({"sample", ToBytes(novrek::testing::ReadFileBytes(NOVREK_SAMPLE_TEXT))});
  return texts;
}

TEST(StreamingThreads, SeparateContextsInSeparateThreadsGiveTheirOwnBytes) {
  const std::vector<NamedText> texts = ThreadTexts();
  struct Job {
    const Bytes* text;
    Spacing type;
    Pipeline pipeline;
    Bytes expected;
    bool transformed_equal = true, restored_equal = true;
  };
  std::vector<Job> jobs;
  for (int t = 0; t < THREADS; ++t) {
    const Bytes& text = texts[t % texts.size()].bytes;
    const Spacing type = TYPES[t % 3];
    const Pipeline pipeline = PIPELINES[(t / 3) % 2];
    jobs.push_back({&text, type, pipeline, novrek::Transform(text.data(), text.size(), type, pipeline)});
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&job = jobs[t], t] {
      novrek::TransformContext transform(job.type, job.pipeline);
      novrek::RestoreContext restore;
      for (int round = 0; round < ROUNDS; ++round) {
        const Chunking chunking = Chunkings(static_cast<uint32_t>(100 * t + round))[10 + round % 3];
        Status status;
        job.transformed_equal &= StreamThrough(transform, *job.text, chunking, status) == job.expected;
        job.restored_equal &= StreamThrough(restore, job.expected, chunking, status) == *job.text;
        // The whole-buffer functions too, each call with contexts of its own.
        Bytes restored;
        job.transformed_equal &=
            novrek::Transform(job.text->data(), job.text->size(), job.type, job.pipeline) == job.expected;
        job.restored_equal &= novrek::Restore(job.expected.data(), job.expected.size(), restored) &&
                              restored == *job.text;
        transform.Reset();
        restore.Reset();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_TRUE(jobs[t].transformed_equal) << "thread " << t;
    EXPECT_TRUE(jobs[t].restored_equal) << "thread " << t;
  }
}

TEST(StreamingThreads, FileFunctionsInSeveralThreadsWriteTheirOwnOutputsInOneDirectory) {
  const std::vector<NamedText> texts = ThreadTexts();
  ScratchDirectory scratch;
  std::vector<std::string> expected_names;
  for (int t = 0; t < THREADS; ++t) {
    const std::string name = "text" + std::to_string(t);
    scratch.Write(name + ".txt", std::string(texts[t % texts.size()].bytes.begin(), texts[t % texts.size()].bytes.end()));
    for (const char* extension : {".back", ".nvx", ".txt"}) expected_names.push_back(name + extension);
  }
  std::sort(expected_names.begin(), expected_names.end());
  std::vector<std::string> failures(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = scratch.PathOf("text" + std::to_string(t));
      for (int round = 0; round < ROUNDS && failures[t].empty(); ++round) {
        const novrek::FileOutcome transformed =
            novrek::TransformFile(name + ".txt", name + ".nvx", TYPES[t % 3], PIPELINES[t % 2]);
        const novrek::FileOutcome restored = novrek::RestoreFile(name + ".nvx", name + ".back");
        if (!transformed) failures[t] = "transform: " + transformed.message;
        if (!restored) failures[t] = "restore: " + restored.message;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(failures[t], "");
    const Bytes& text = texts[t % texts.size()].bytes;
    const std::string name = "text" + std::to_string(t);
    ASSERT_TRUE(scratch.Exists(name + ".nvx") && scratch.Exists(name + ".back"));
    EXPECT_EQ(ToBytes(scratch.Read(name + ".nvx")),
              novrek::Transform(text.data(), text.size(), TYPES[t % 3], PIPELINES[t % 2]));
    EXPECT_EQ(ToBytes(scratch.Read(name + ".back")), text);
  }
  // No temporary file is left behind.
  EXPECT_EQ(scratch.List(), expected_names);
}

}  // namespace
