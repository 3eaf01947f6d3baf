// The chunked engine against the one-thread conversion: for both compressors and the decompressor, with 2, 3
// and 8 workers and chunks from a byte to a few blocks, the output and the console bytes are those of the
// one-thread run, on real text and on texts that keep two starts apart, and at the end of data.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "chunked_engine.h"
#include "conversion.h"
#include "file_io.h"
#include "parallel_restore.h"
#include "compressor_chain.h"
#include "program_runner.h"
#include "restore_stream.h"
#include "scripted_io.h"
#include "thread_count.h"
#include "transform_stream.h"

namespace novrek::testing {
namespace {

struct Output {
  std::string bytes;
  std::string console;
  bool complete = false;
};

// A file the engine can read at any offset.
class TemporaryFile {
 public:
  TemporaryFile(const ScratchDirectory& directory, const std::string& bytes)
      : path_(directory.PathOf("input" + std::to_string(++made_))) {
    WriteFileBytes(path_, bytes);
    FileError failure;
    EXPECT_TRUE(file_.Open(path_, failure));
  }
  const InputFile& file() const { return file_; }

 private:
  static inline int made_ = 0;
  std::string path_;
  InputFile file_;
};

struct Compressor {
  const char* name;
  BodyTransform one_thread;
  ParallelTransform threads;
};
const Compressor COMPRESSORS[] = {{"novrek", LAYERED_CHAIN.body, LAYERED_CHAIN.on_engine},
                                  {"novrekf", FAST_CHAIN.body, FAST_CHAIN.on_engine}};
const ConversionType TYPES[] = {NoSpacing, LineAndPunctuationSpacing, LineSpacing};

Output CompressOneThread(const std::string& text, const Compressor& c, ConversionType type) {
  Output out;
  Console console(&out.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  ScriptedSource source(text);
  ScriptedSink sink;
  BlockBuffers buffers;
  out.complete = !TransformStream(buffers, source, sink, type, c.one_thread, &display, static_cast<int64_t>(text.size()));
  out.bytes = sink.bytes;
  return out;
}

Output CompressOnThreads(const TemporaryFile& input, int64_t size, const Compressor& c, ConversionType type,
                         ByteSink* sink_override = nullptr) {
  Output out;
  Console console(&out.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  ScriptedSink sink;
  const BodyResult r = c.threads(input.file(), sink_override ? *sink_override : sink, type, &display, size);
  out.complete = r.outcome == BodyOutcome::Complete;
  out.bytes = sink.bytes;
  return out;
}

// The body after a three-byte header; the displays against the body's size, or against `progress_base`.
Output RestoreOneThread(const std::string& file, ConversionType type, int64_t progress_base = -1) {
  Output out;
  Console console(&out.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Nearest);
  ScriptedSource source(file.substr(HEADER_SIZE));
  ScriptedSink sink;
  BlockBuffers buffers;
  const int64_t base = progress_base >= 0 ? progress_base : static_cast<int64_t>(file.size() - HEADER_SIZE);
  out.complete = !RestoreStream(buffers, source, sink, type, &display, base);
  out.bytes = sink.bytes;
  return out;
}

Output RestoreOnThreads(const TemporaryFile& input, int64_t file_size, ConversionType type,
                        ByteSink* sink_override = nullptr) {
  Output out;
  Console console(&out.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Nearest);
  ScriptedSink sink;
  const BodyResult r = RestoreBodyOnEngine(input.file(), HEADER_SIZE, sink_override ? *sink_override : sink, type,
                                             &display, file_size - static_cast<int64_t>(HEADER_SIZE));
  out.complete = r.outcome == BodyOutcome::Complete;
  if (!out.complete) {
    EXPECT_EQ(r.outcome, BodyOutcome::WriteFailed);
  }
  out.bytes = sink.bytes;
  return out;
}

struct Shape {
  int threads;
  std::size_t chunk_size;
  std::size_t chunks_per_read;
  std::size_t head_bytes;
};

// Chunks of one byte (every position a chunk start), of a few bytes, just off the block size, and larger than
// a read of the programs; 2, 3 and 8 workers.
const Shape SHAPES[] = {
    {2, 1, 3, 8}, {3, 5, 2, 16}, {8, 13, 4, 512}, {2, 97, 8, 64}, {3, 1000, 3, 512},
    {8, BLOCK_SIZE - 1, 2, 512}, {2, BLOCK_SIZE + 1, 1, 512}, {8, 3 * BLOCK_SIZE, 2, 512},
};

class EngineShape {
 public:
  explicit EngineShape(const Shape& shape) : saved_(engine::CurrentSettings()) {
    engine::Settings& s = engine::CurrentSettings();
    s.threads = shape.threads;
    s.chunk_size = shape.chunk_size;
    s.chunks_per_read = shape.chunks_per_read;
    s.head_bytes = shape.head_bytes;
  }
  ~EngineShape() { engine::CurrentSettings() = saved_; }

 private:
  engine::Settings saved_;
};

std::string Describe(const Shape& s) {
  return std::to_string(s.threads) + " workers, chunks of " + std::to_string(s.chunk_size) + ", head " +
         std::to_string(s.head_bytes);
}

// Every compressor, type and shape on `text`, then the decompressor on every body that came out. Chunks of a
// few bytes cost a task each: they take the text's first TINY_CHUNK_TEXT bytes.
constexpr std::size_t TINY_CHUNK = 8;
constexpr std::size_t TINY_CHUNK_TEXT = 5000;

void ExpectSameAsOneThreadIn(const std::string& label, const std::string& text, bool tiny_chunks,
                             std::size_t smallest_chunk = 1);

void ExpectSameAsOneThread(const std::string& label, const std::string& text, std::size_t smallest_chunk = 1) {
  if (smallest_chunk <= TINY_CHUNK) ExpectSameAsOneThreadIn(label + " (start)", text.substr(0, TINY_CHUNK_TEXT), true);
  ExpectSameAsOneThreadIn(label, text, false);
}

void ExpectSameAsOneThreadIn(const std::string& label, const std::string& text, bool tiny_chunks,
                             std::size_t smallest_chunk) {
  ScratchDirectory directory;
  TemporaryFile input(directory, text);
  for (const Compressor& c : COMPRESSORS) {
    for (ConversionType type : TYPES) {
      const Output reference = CompressOneThread(text, c, type);
      ASSERT_TRUE(reference.complete);
      TemporaryFile body(directory, reference.bytes);
      const Output restored_reference = RestoreOneThread(reference.bytes, type);
      ASSERT_EQ(restored_reference.bytes, text);
      for (const Shape& shape : SHAPES) {
        if ((shape.chunk_size <= TINY_CHUNK) != tiny_chunks || shape.chunk_size < smallest_chunk) continue;
        EngineShape use(shape);
        SCOPED_TRACE(label + ", " + c.name + ", type " + std::to_string(type) + ", " + Describe(shape));
        const Output parallel = CompressOnThreads(input, static_cast<int64_t>(text.size()), c, type);
        EXPECT_TRUE(parallel.complete);
        EXPECT_TRUE(parallel.bytes == reference.bytes) << "bodies differ";
        EXPECT_EQ(parallel.console, reference.console);
        const Output restored = RestoreOnThreads(body, static_cast<int64_t>(reference.bytes.size()), type);
        EXPECT_TRUE(restored.complete);
        EXPECT_TRUE(restored.bytes == text) << "restored texts differ";
        EXPECT_EQ(restored.console, restored_reference.console);
      }
    }
  }
}

std::string Repeat(const std::string& piece, std::size_t size) {
  std::string s;
  while (s.size() < size) s += piece;
  s.resize(size);
  return s;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xFF);
  return s;
}

// Words, capitals, line ends and punctuation, as in prose.
std::string Prose(std::size_t size, unsigned seed) {
  static const char* const words[] = {"the", "There", "other", "ability", "questions", "offer", "Ozone", "zebra",
                                      "A", "of", "and", "Them", "than", "with", "end", "XYZ"};
  static const char* const gaps[] = {" ", " ", ", ", ".\n", "\r\n", "? ", "\n ", ":\n", " ", "; "};
  std::mt19937 random(seed);
  std::string s;
  while (s.size() < size) {
    s += words[random() % 16];
    s += gaps[random() % 10];
  }
  s.resize(size);
  return s;
}

TEST(ChunkedEngine, ProseAndTheCorpusComeOutAsFromOneThread) {
  ExpectSameAsOneThread("prose", Prose(40000, 1));
  const std::string corpus = CorpusDirectory();
  if (corpus.empty()) {
    std::printf("corpus absent: the real texts are skipped\n");
    return;
  }
  // The whole texts with chunks of a thousand bytes and more, their first 100 kB with smaller ones too.
  for (const char* name : {"devil.txt", "jargon.txt"}) {
    const std::string text = ReadFileBytes(corpus + "/" + name);
    ExpectSameAsOneThread(std::string(name) + " (first 100 kB)", text.substr(0, 100000));
    ExpectSameAsOneThreadIn(name, text, false, 1000);
  }
}

// Texts whose parse never settles the same way from two starts, or holds the chain busy for long stretches.
TEST(ChunkedEngine, TextsThatKeepTwoStartsApart) {
  std::string all_pairs;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) all_pairs += {static_cast<char>(a), static_cast<char>(b)};
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"rows of capitals", Repeat("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 20000) + "\nEnd of Rows\n" + Repeat("QWERTY", 6000)},
      {"ededed", Repeat("ed", 20000) + " the end"},
      {"ererer with capitals", Repeat("er", 10001) + "Er" + Repeat("re", 10000)},
      {"all byte pairs", all_pairs.substr(0, 40000)},
      {"random bytes", RandomBytes(30000, 7)},
      {"CR LF everywhere", Repeat("\r\n", 20000) + "x" + Repeat("\r\r\n\n", 3000)},
      {"a space after every line feed", Repeat("a line\n ", 30000)},
      {"escaped bytes in runs", Repeat(std::string("\x0b\x0c\x0b\x80\xff\x01", 6), 30000)},
  };
  for (const auto& c : cases) ExpectSameAsOneThread(c.label, c.text);
}

// The last bytes of a text decide how often the chain reads at the end: a capital, a lone letter, a pair, a
// triple, a line feed; and texts shorter than a chunk.
TEST(ChunkedEngine, EndsOfData) {
  const std::string base = Prose(3000, 3);
  for (const char* end : {"", "A", "t", "th", "the", "ther", "\n", "\r", "\r\n", "ab ", "Xz", "\x0b", ".", "\n:"})
    ExpectSameAsOneThread(std::string("ending in '") + end + "'", base + end, 13);
  for (const char* whole : {"", "a", "A", "\n", "Ab", "the"}) ExpectSameAsOneThread(std::string("'") + whole + "' alone", whole);
}

// Bodies no compressor writes, cut anywhere: markers in long runs, a marker at the very end.
TEST(ChunkedEngine, HostileBodiesRestoreAsFromOneThread) {
  const struct {
    const char* label;
    std::string body;
  } cases[] = {
      {"escape markers", Repeat("\x0b", 30001)},
      {"capital markers", Repeat("\x0c", 30000)},
      {"markers and codes", Repeat(std::string("\x0b\x0c\x1f \n\x0c", 6), 30000) + "\x0c"},
      {"random body", RandomBytes(30000, 11)},
      {"spaces and line feeds", Repeat(" \n  . \n\n ,", 30000) + " "},
  };
  ScratchDirectory directory;
  for (const auto& c : cases) {
    for (ConversionType type : TYPES) {
      const std::string file = std::string{static_cast<char>(type), 'N', 'V'} + c.body;
      TemporaryFile input(directory, file);
      const Output reference = RestoreOneThread(file, type);
      for (const Shape& shape : SHAPES) {
        if (shape.chunk_size <= TINY_CHUNK) continue;  // the markers' phase at every byte: the 13-byte chunks
        EngineShape use(shape);
        SCOPED_TRACE(std::string(c.label) + ", type " + std::to_string(type) + ", " + Describe(shape));
        const Output restored = RestoreOnThreads(input, static_cast<int64_t>(file.size()), type);
        EXPECT_TRUE(restored.complete);
        EXPECT_TRUE(restored.bytes == reference.bytes) << "restored texts differ";
        EXPECT_EQ(restored.console, reference.console);
      }
    }
  }
}

// A write that fails stops the conversion and is reported; the conversion after it is whole again.
TEST(ChunkedEngine, AFailedWriteIsReported) {
  const std::string text = Prose(200000, 5);
  ScratchDirectory directory;
  TemporaryFile input(directory, text);
  for (int fail_from : {1, 2, 5}) {
    EngineShape use({3, 4096, 2, 512});
    ScriptedSink failing(nullptr, fail_from);
    const Output out = CompressOnThreads(input, static_cast<int64_t>(text.size()), COMPRESSORS[1], LineSpacing, &failing);
    EXPECT_FALSE(out.complete) << "fail from write " << fail_from;
  }
  EngineShape use({3, 4096, 2, 512});
  const Output again = CompressOnThreads(input, static_cast<int64_t>(text.size()), COMPRESSORS[1], LineSpacing);
  EXPECT_TRUE(again.complete);
  EXPECT_TRUE(again.bytes == CompressOneThread(text, COMPRESSORS[1], LineSpacing).bytes);
}

// The statistics pass on the threads counts what the one-thread pass counts.
TEST(ChunkedEngine, StatisticsCountAsOneThread) {
  ScratchDirectory directory;
  // Large enough for the threads, which the file's size decides.
  const std::size_t large = static_cast<std::size_t>(engine::PARALLEL_MIN_SIZE);
  for (const std::string& text : {Prose(large + 300000, 9), RandomBytes(large + BLOCK_SIZE * 12 + 5, 2)}) {
    WriteFileBytes(directory.PathOf("s"), text);
    ScriptedSource source(text);
    ByteStatistics one_thread;
    ASSERT_FALSE(CountStatistics(source, one_thread));
    for (const Shape& shape : {Shape{2, 1000, 3, 512}, Shape{8, 65536, 2, 512}}) {
      EngineShape use(shape);
      InputFile file;
      FileError failure;
      ASSERT_TRUE(file.Open(directory.PathOf("s"), failure));
      ASSERT_TRUE(engine::UseThreads(static_cast<int64_t>(text.size())));
      ByteStatistics threads;
      ASSERT_FALSE(CountInputStatistics(file, threads));
      EXPECT_EQ(threads.counted_size, one_thread.counted_size);
      EXPECT_TRUE(threads.histogram == one_thread.histogram);
    }
  }
}

// Pieces of a few bytes to more than a read, and a read error or a file that changes anywhere in the count:
// the counts are those of one thread or of what the reads saw, or the count fails and says why.
TEST(ChunkedEngine, StatisticsCountInPiecesOrFail) {
  const std::string text = Prose(200000, 4);
  ScriptedSource source(text);
  ByteStatistics one_thread;
  ASSERT_FALSE(CountStatistics(source, one_thread));
  for (const Shape& shape : {Shape{2, 1, 3, 8}, Shape{3, 5, 1, 16}, Shape{8, 1000, 2, 512}, Shape{3, 65536, 8, 512}}) {
    EngineShape use(shape);
    SCOPED_TRACE(Describe(shape));
    ScriptedFile whole(text);
    ByteStatistics threads;
    ASSERT_FALSE(CountStatisticsOnEngine(whole, threads));
    EXPECT_EQ(threads.counted_size, one_thread.counted_size);
    EXPECT_TRUE(threads.histogram == one_thread.histogram);
    for (uint64_t at : {uint64_t{0}, uint64_t{5}, uint64_t{99999}, uint64_t{199990}}) {
      ScriptedFile failing(text);
      failing.fail_at = at + 1;
      const ConversionFailure failed = CountStatisticsOnEngine(failing, threads);
      ASSERT_TRUE(failed.has_value()) << "read error at " << at;
      EXPECT_EQ(failed->error, EIO);
      // Cut: either the count saw bytes past the cut and fails, or every read it made stopped at the cut
      // and it counts the text before it.
      ScriptedFile changing(text);
      changing.short_at = at;
      if (const ConversionFailure changed = CountStatisticsOnEngine(changing, threads)) {
        EXPECT_EQ(changed->error, FileError::CHANGED_WHILE_READ) << "cut at " << at;
      } else {
        ScriptedSource before(text.substr(0, static_cast<std::size_t>(at)));
        ByteStatistics expected;
        ASSERT_FALSE(CountStatistics(before, expected));
        EXPECT_EQ(threads.counted_size, at);
        EXPECT_TRUE(threads.histogram == expected.histogram) << "cut at " << at;
      }
    }
  }
}

Output RestoreInOrderOnThreads(const std::string& file, ConversionType type, int64_t progress_base, int fail_from = 0) {
  Output out;
  Console console(&out.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Nearest);
  PipeLikeSource source(file.substr(HEADER_SIZE), fail_from);
  ScriptedSink sink;
  const BodyResult r = RestoreStreamOnEngine(source, sink, type, &display, progress_base);
  out.complete = r.outcome == BodyOutcome::Complete;
  if (out.complete) {
    EXPECT_EQ(r.bytes_read, static_cast<int64_t>(file.size() - HEADER_SIZE));
  } else {
    EXPECT_EQ(r.outcome, BodyOutcome::ReadFailed);
  }
  out.bytes = sink.bytes;
  return out;
}

// A transformed file of `size` bytes or a little more: novrekf's type 3 on prose.
std::string TransformedProse(std::size_t size, unsigned seed) {
  const Output body = CompressOneThread(Prose(size + size / 2, seed), COMPRESSORS[1], LineSpacing);
  EXPECT_GE(body.bytes.size(), size);
  return body.bytes;
}

// A write that fails ends a restore on the threads there, at any thread count: the bytes written before it and
// the displays shown are the one-thread run's up to that point. The prose fills no task's output ring; the body
// of codes writes four times its size, so its tasks wait for room in their rings.
TEST(ChunkedEngine, AFailedWriteEndsTheRestoreWhereItFails) {
  ScratchDirectory directory;
  std::string codes = "\x01NV" + RandomBytes(120000, 3);
  for (std::size_t i = HEADER_SIZE; i < codes.size(); ++i) codes[i] = static_cast<char>(codes[i] | 0x80);
  for (const std::string& file : {TransformedProse(300000, 9), std::move(codes)}) {
    const auto type = static_cast<ConversionType>(file[0]);
    TemporaryFile input(directory, file);
    const Output reference = RestoreOneThread(file, type);
    ASSERT_TRUE(reference.complete);
    for (int threads : {2, 3, 8}) {
      for (int fail_from : {1, 2, 9, 40}) {
        SCOPED_TRACE(std::to_string(threads) + " workers, failing from write " + std::to_string(fail_from));
        EngineShape use({threads, 4096, 2, 512});
        ScriptedSink failing(nullptr, fail_from);
        const Output out = RestoreOnThreads(input, static_cast<int64_t>(file.size()), type, &failing);
        EXPECT_FALSE(out.complete);
        EXPECT_EQ(failing.calls, fail_from) << "the writes went on after the failed one";
        EXPECT_TRUE(failing.bytes == reference.bytes.substr(0, failing.bytes.size())) << "written bytes differ";
        EXPECT_EQ(out.console, reference.console.substr(0, out.console.size()));
        EXPECT_LT(out.console.size(), reference.console.size()) << "every display shown after a failed write";
      }
    }
  }
}

// The engine on a source read in order, in short reads, against the one-thread run: the prose bodies of every
// type, hostile bodies and the ends of data, with the displays against the size and against 0 (a pipe's).
TEST(ChunkedEngine, StreamReadInOrderComesOutAsFromOneThread) {
  std::vector<std::pair<std::string, std::string>> files;  // label, file with its header
  for (ConversionType type : TYPES)
    files.push_back({"prose, type " + std::to_string(type),
                     CompressOneThread(Prose(60000, 21), COMPRESSORS[0], type).bytes});
  files.push_back({"escape markers", "\x03NV" + Repeat("\x0b", 30001)});
  files.push_back({"markers and codes", "\x02NV" + Repeat(std::string("\x0b\x0c\x1f \n\x0c", 6), 30000) + "\x0c"});
  files.push_back({"random body", "\x01NV" + RandomBytes(40000, 12)});
  for (const char* end : {"", "\x0b", "\x0c", "\n", " "})
    files.push_back({std::string("ending in '") + end + "'", "\x02NV" + Prose(3 * BLOCK_SIZE, 4) + end});
  files.push_back({"empty body", "\x03NV"});
  for (const auto& [label, file] : files) {
    const auto type = static_cast<ConversionType>(file[0]);
    for (int64_t base : {static_cast<int64_t>(file.size() - HEADER_SIZE), int64_t{0}}) {
      const Output reference = RestoreOneThread(file, type, base);
      for (const Shape& shape : SHAPES) {
        if (shape.chunk_size <= TINY_CHUNK) continue;
        EngineShape use(shape);
        SCOPED_TRACE(label + ", base " + std::to_string(base) + ", " + Describe(shape));
        const Output restored = RestoreInOrderOnThreads(file, type, base);
        EXPECT_TRUE(restored.complete);
        EXPECT_TRUE(restored.bytes == reference.bytes) << "restored texts differ";
        EXPECT_EQ(restored.console, reference.console);
      }
    }
  }
}

// A stream of unknown size: one thread until it proves large, then the engine from the end of a block in the
// fresh state. Small streams, one that ends just where the engine would take over, ones whose blocks end in
// the middle of an escape (the engine takes over later, or never), and read failures before and after.
TEST(ChunkedEngine, UnsizedStreamGoesOverToTheThreadsAsOneRun) {
  const std::size_t large = static_cast<std::size_t>(engine::PARALLEL_MIN_SIZE);
  // The first block end from PARALLEL_MIN_SIZE on; plain letters before it, after which the chain is fresh
  // whatever came before.
  const std::size_t handover = (large + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE;
  std::string prose = TransformedProse(large + 100000, 31);
  prose[HEADER_SIZE + handover - 2] = prose[HEADER_SIZE + handover - 1] = 'e';
  // An escape as the last byte of every block up to `blocks`: no block end in the fresh state before; plain
  // letters at the end of the next.
  auto escapes_at_block_ends = [&](std::size_t blocks) {
    std::string body = prose.substr(HEADER_SIZE, large + 90000);
    for (std::size_t b = 1; b <= blocks && b * BLOCK_SIZE <= body.size(); ++b) body.at(b * BLOCK_SIZE - 1) = 0x0b;
    if ((blocks + 1) * BLOCK_SIZE <= body.size()) body[(blocks + 1) * BLOCK_SIZE - 2] = body[(blocks + 1) * BLOCK_SIZE - 1] = 'e';
    return prose.substr(0, HEADER_SIZE) + body;
  };
  const struct {
    const char* label;
    std::string file;
    bool threads;  // whether the engine takes over
  } cases[] = {
      {"small", prose.substr(0, 200000), false},
      {"one byte short of the hand-over", prose.substr(0, HEADER_SIZE + handover - 1), false},
      {"ends at the hand-over", prose.substr(0, HEADER_SIZE + handover), true},
      {"a byte beyond", prose.substr(0, HEADER_SIZE + handover + 1), true},
      {"large", prose, true},
      {"mid-escape at the first block ends", escapes_at_block_ends(handover / BLOCK_SIZE + 1), true},
      {"mid-escape at every block end", escapes_at_block_ends((large + 90000) / BLOCK_SIZE), false},
  };
  const auto type = static_cast<ConversionType>(prose[0]);
  for (const auto& c : cases) {
    const Output reference = RestoreOneThread(c.file, type, 0);
    for (const Shape& shape : {Shape{2, 97, 8, 64}, Shape{3, 1000, 3, 512}, Shape{8, BLOCK_SIZE + 1, 1, 512}}) {
      EngineShape use(shape);
      SCOPED_TRACE(std::string(c.label) + ", " + Describe(shape));
      Output out;
      Console console(&out.console);
      ProgressDisplay display(console, ProgressDisplay::Rounding::Nearest);
      PipeLikeSource source(c.file.substr(HEADER_SIZE));
      ScriptedSink sink;
      // The one-thread start reads whole blocks, as standard input does: the short reads come after it.
      FullReads full(source);
      out.complete = !RestoreUnsizedStream(full, sink, type, &display);
      EXPECT_TRUE(out.complete);
      EXPECT_TRUE(sink.bytes == reference.bytes) << "restored texts differ";
      EXPECT_EQ(out.console, reference.console);
      EXPECT_EQ(full.engine_read, c.threads);
    }
  }
  // Read failures on the one-thread start (read 3) and on the engine (read 400): one failure, named.
  for (int fail_from : {3, 400}) {
    EngineShape use({3, 1000, 3, 512});
    PipeLikeSource source(prose.substr(HEADER_SIZE), fail_from);
    FullReads full(source);
    ScriptedSink sink;
    const ConversionFailure failure = RestoreUnsizedStream(full, sink, type, nullptr);
    ASSERT_TRUE(failure.has_value()) << "read " << fail_from;
    EXPECT_EQ(failure->error, EIO);
    EXPECT_LT(sink.bytes.size(), RestoreOneThread(prose, type).bytes.size());
  }
  // A failed write, before and after the hand-over.
  for (int fail_from : {2, 300}) {
    EngineShape use({3, 1000, 3, 512});
    ScriptedSource source(prose.substr(HEADER_SIZE));
    ScriptedSink sink(nullptr, fail_from);
    const ConversionFailure failure = RestoreUnsizedStream(source, sink, type, nullptr);
    ASSERT_TRUE(failure.has_value()) << "write " << fail_from;
    EXPECT_EQ(failure->error, ENOSPC);
    EXPECT_LT(source.calls, 250) << "the reading went on after the failed write";
  }
}

// A read error of a stream on the engine ends the conversion as a read failure, early or late.
TEST(ChunkedEngine, StreamReadFailureIsReported) {
  const std::string file = TransformedProse(300000, 8);
  for (int fail_from : {1, 2, 40}) {
    EngineShape use({3, 1000, 3, 512});
    SCOPED_TRACE("failing from read " + std::to_string(fail_from));
    const Output out = RestoreInOrderOnThreads(file, LineSpacing, 0, fail_from);
    EXPECT_FALSE(out.complete);
  }
}

TEST(ThreadCount, PositiveIntegersOnly) {
  const struct {
    const char* value;
    long cores;
    int count;
    bool ignored;
  } cases[] = {
      {nullptr, 15, 15, false}, {nullptr, 40, 16, false}, {nullptr, 0, 1, false}, {"1", 15, 1, false},
      {"8", 4, 8, false},       {"007", 15, 7, false},   {"999999999999", 15, engine::THREADS_MAX, false},
      {"0", 15, 15, true},      {"", 15, 15, true},      {"-2", 15, 15, true},    {"+2", 15, 15, true},
      {"2x", 15, 15, true},     {" 2", 15, 15, true},    {"two", 3, 3, true},
  };
  for (const auto& c : cases) {
    bool ignored = false;
    EXPECT_EQ(engine::ThreadCountFor(c.value, c.cores, ignored), c.count) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(ignored, c.ignored) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace novrek::testing
