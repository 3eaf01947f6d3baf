// Micro-benchmarks of each per-byte stage and of the whole pipelines, in memory over the English corpus, in
// MB/s of text (10^6 bytes of the original text per second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "block_decoder.h"
#include "block_io.h"
#include "case_layer.h"
#include "code_expander.h"
#include "fast_pipeline.h"
#include "memory_stream.h"
#include "compressor_chain.h"
#include "run_conversion.h"
#include "spacing_layer.h"
#include "restore_body.h"
#include "spacing_restorer.h"
#include "text_analysis.h"

namespace novrek {
namespace {

// Takes whole blocks and keeps nothing but a running check value, so that no stage is measured with a
// growing vector behind it.
class DiscardingSink : public ByteSink {
 public:
  FileError WriteFailure() const override { return {"write", 28}; }
  bool WriteBlock(const uint8_t* data, std::size_t size) override {
    if (size > 0) check_ += data[0] + data[size - 1] + size;
    return true;
  }
  uint64_t Check() const { return check_; }

 private:
  uint64_t check_ = 0;
};

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> data;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return data;
  uint8_t chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) data.insert(data.end(), chunk, chunk + got);
  std::fclose(file);
  return data;
}

// The corpus once, as on disk (LF line ends).
const std::vector<uint8_t>& Text() {
  static const std::vector<uint8_t> text = [] {
    std::vector<uint8_t> all;
    for (const char* name : {"devil.txt", "jargon.txt"}) {
      std::vector<uint8_t> part = ReadWhole(std::string(NOVREK_BENCH_CORPUS) + "/" + name);
      all.insert(all.end(), part.begin(), part.end());
    }
    if (all.empty()) {
      std::fprintf(stderr, "no corpus in %s\n", NOVREK_BENCH_CORPUS);
      std::exit(1);
    }
    return all;
  }();
  return text;
}

// The body novrek writes for the corpus with `type`.
const std::vector<uint8_t>& Body(ConversionType type) {
  static std::vector<uint8_t> bodies[4];
  std::vector<uint8_t>& body = bodies[type];
  if (body.empty()) {
    static BlockReader reader;
    static BlockWriter writer;
    MemorySource source(Text().data(), Text().size());
    MemorySink sink(body);
    reader.Reset(&source, nullptr, 0);
    writer.Reset(&sink);
    LAYERED_CHAIN.body(reader, writer, type);
    writer.Flush();
  }
  return body;
}

// The spaced text that the expander hands to the restorer.
struct Collect {
  std::vector<uint8_t>* out;
  void Emit(uint8_t b) { out->push_back(b); }
};

const std::vector<uint8_t>& SpacedText(ConversionType type) {
  static std::vector<uint8_t> texts[4];
  std::vector<uint8_t>& text = texts[type];
  if (text.empty()) {
    Collect collect{&text};
    CodeExpander<Collect> expander(collect);
    for (uint8_t b : Body(type)) expander.Feed(b);
  }
  return text;
}

void SetRate(benchmark::State& state, std::size_t text_bytes) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(text_bytes) * 1e-6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

BlockReader g_reader;
BlockWriter g_writer;
DiscardingSink g_sink;

void ResetOver(MemorySource& source) {
  g_reader.Reset(&source, nullptr, 0);
  g_writer.Reset(&g_sink);
}

// --- the statistics pass and the byte interface ---------------------------------------------------------

void BM_StatisticsCount(benchmark::State& state) {
  const std::vector<uint8_t>& text = Text();
  ByteStatistics statistics;
  for (auto _ : state) {
    statistics.Clear();
    for (std::size_t at = 0; at < text.size(); at += BLOCK_SIZE)
      statistics.Count(text.data() + at, std::min(BLOCK_SIZE, text.size() - at));
    benchmark::DoNotOptimize(statistics.histogram.data());
  }
  SetRate(state, text.size());
}
BENCHMARK(BM_StatisticsCount);

// ReadByte into PutByte with nothing between: what any byte-wise stage costs at the least.
void BM_ReaderToWriter(benchmark::State& state) {
  const std::vector<uint8_t>& text = Text();
  for (auto _ : state) {
    MemorySource source(text.data(), text.size());
    ResetOver(source);
    uint8_t b;
    while (g_reader.ReadByte(b)) g_writer.PutByte(b);
    g_writer.Flush();
  }
  benchmark::DoNotOptimize(g_sink.Check());
  SetRate(state, text.size());
}
BENCHMARK(BM_ReaderToWriter);

// --- novrek's layers ------------------------------------------------------------------------------------

void BM_LayeredSpacing(benchmark::State& state) {
  const auto type = static_cast<ConversionType>(state.range(0));
  const std::vector<uint8_t>& text = Text();
  for (auto _ : state) {
    MemorySource source(text.data(), text.size());
    ResetOver(source);
    layers::SpacingLayer spacing(g_reader, type);
    uint8_t b;
    while (spacing.Next(b)) g_writer.PutByte(b);
    g_writer.Flush();
  }
  benchmark::DoNotOptimize(g_sink.Check());
  SetRate(state, text.size());
}
BENCHMARK(BM_LayeredSpacing)->Arg(LineAndPunctuationSpacing)->Arg(LineSpacing);

void BM_LayeredSpacingAndCase(benchmark::State& state) {
  const auto type = static_cast<ConversionType>(state.range(0));
  const std::vector<uint8_t>& text = Text();
  for (auto _ : state) {
    MemorySource source(text.data(), text.size());
    ResetOver(source);
    layers::CaseLayer capitals(g_reader, type);
    uint8_t b;
    while (capitals.Next(b)) g_writer.PutByte(b);
    g_writer.Flush();
  }
  benchmark::DoNotOptimize(g_sink.Check());
  SetRate(state, text.size());
}
BENCHMARK(BM_LayeredSpacingAndCase)->Arg(NoSpacing)->Arg(LineAndPunctuationSpacing)->Arg(LineSpacing);

// --- whole compressor pipelines ---------------------------------------------------------------------------

void RunTransform(benchmark::State& state, BodyTransform transform) {
  const auto type = static_cast<ConversionType>(state.range(0));
  const std::vector<uint8_t>& text = Text();
  for (auto _ : state) {
    MemorySource source(text.data(), text.size());
    ResetOver(source);
    transform(g_reader, g_writer, type);
    g_writer.Flush();
  }
  benchmark::DoNotOptimize(g_sink.Check());
  SetRate(state, text.size());
}

void BM_TransformBodyLayered(benchmark::State& state) { RunTransform(state, LAYERED_CHAIN.body); }
BENCHMARK(BM_TransformBodyLayered)->Arg(NoSpacing)->Arg(LineAndPunctuationSpacing)->Arg(LineSpacing);

void BM_TransformBodyFast(benchmark::State& state) { RunTransform(state, FAST_CHAIN.body); }
BENCHMARK(BM_TransformBodyFast)->Arg(NoSpacing)->Arg(LineAndPunctuationSpacing)->Arg(LineSpacing);

// --- runs: the middle of the compressor's blocks ---------------------------------------------------------

// The first pass of a run alone: spaces, escapes and capital marks, over the text in runs of the longest kind,
// by each pass (the argument: 0 portable, 1 SSE2, 2 AVX2) where the build and processor offer it.
template <ConversionType TYPE>
void BM_RunCharacters(benchmark::State& state) {
  const auto pass = static_cast<runs::FirstPass>(state.range(0));
  if (!runs::FirstPassOffered(pass)) {
    state.SkipWithError("this build or processor lacks the pass");
    return;
  }
  const std::vector<uint8_t>& text = Text();
  static runs::RunBuffers buffers;
  std::size_t characters = 0;
  for (auto _ : state) {
    bool after_line_feed = false;
    for (std::size_t at = 0; at + runs::RUN_INPUT_MAX < text.size(); at += runs::RUN_INPUT_MAX)
      characters += runs::MakeCharactersWith<TYPE, CapitalRule::BeforeAToY, false>(
          pass, text.data() + at, runs::RUN_INPUT_MAX, after_line_feed, buffers.characters, nullptr);
  }
  benchmark::DoNotOptimize(characters);
  SetRate(state, text.size());
}
BENCHMARK_TEMPLATE(BM_RunCharacters, NoSpacing)->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_RunCharacters, LineAndPunctuationSpacing)->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_RunCharacters, LineSpacing)->DenseRange(0, 2);

// Whole runs with novrekf's rules, one after another as the pump makes them, into a buffer the size of a block.
template <ConversionType TYPE>
void BM_RunConversion(benchmark::State& state) {
  const std::vector<uint8_t>& text = Text();
  static runs::RunBuffers buffers;
  static uint8_t out[BLOCK_SIZE];
  uint64_t check = 0;
  for (auto _ : state) {
    runs::ChainState chain{false, 0, 0};
    for (std::size_t at = 0; at + 2 * runs::RUN_INPUT_MAX < text.size();) {
      runs::RunResult run;
      if (!runs::ConvertRun<TYPE, CapitalRule::BeforeAToY, PullRule::WhileMatchPossible>(
              text.data() + at, text.size() - at, out, sizeof out, chain, buffers, run)) {
        at += 1;  // a row of capitals: step past it, as the chain would
        chain = {false, 0, 0};
        continue;
      }
      at += run.input_used;
      chain = run.state;
      check += out[0] + run.output_count;
    }
  }
  benchmark::DoNotOptimize(check);
  SetRate(state, text.size());
}
BENCHMARK_TEMPLATE(BM_RunConversion, NoSpacing);
BENCHMARK_TEMPLATE(BM_RunConversion, LineAndPunctuationSpacing);
BENCHMARK_TEMPLATE(BM_RunConversion, LineSpacing);

// A run's second pass alone: the classes and the decisions over the characters of the text (punctuation
// spacing), in stretches as long as a run's; `items` are the positions decided.
void BM_RunDecisions(benchmark::State& state) {
  static const std::vector<uint8_t> characters = [] {
    const std::vector<uint8_t>& text = Text();
    std::vector<uint8_t> made(3 * text.size() + runs::CLASSIFY_SLACK + 3);
    bool after_line_feed = false;
    made.resize(runs::MakeCharacters<LineAndPunctuationSpacing, CapitalRule::BeforeAToY, false>(
        text.data(), text.size() - 1, after_line_feed, made.data(), nullptr));
    made.resize(made.size() + runs::CLASSIFY_SLACK + 3);
    return made;
  }();
  constexpr std::size_t STRETCH = 2 * runs::RUN_INPUT_MAX;
  static runs::RunBuffers buffers;
  static uint8_t out[STRETCH];
  const std::size_t stretches = (characters.size() - runs::CLASSIFY_SLACK - 3) / STRETCH;
  uint64_t check = 0;
  for (auto _ : state) {
    for (std::size_t s = 0; s < stretches; ++s) {
      const uint8_t* at = characters.data() + s * STRETCH;
      runs::Classify(at, STRETCH + 3, buffers.classes);
      unsigned covered = 0;
      check += runs::DecideStretch(at, buffers.classes, STRETCH, out, covered) + out[0];
    }
  }
  benchmark::DoNotOptimize(check);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stretches * STRETCH));
}
BENCHMARK(BM_RunDecisions);

// --- the decompressor -------------------------------------------------------------------------------------

struct Discard {
  uint32_t check = 0;
  void Emit(uint8_t b) { check = check * 31 + b; }
};

void BM_CodeExpander(benchmark::State& state) {
  const auto type = static_cast<ConversionType>(state.range(0));
  const std::vector<uint8_t>& body = Body(type);
  for (auto _ : state) {
    Discard out;
    CodeExpander<Discard> expander(out);
    for (uint8_t b : body) expander.Feed(b);
    benchmark::DoNotOptimize(out.check);
  }
  SetRate(state, Text().size());
}
BENCHMARK(BM_CodeExpander)->Arg(NoSpacing)->Arg(LineAndPunctuationSpacing)->Arg(LineSpacing);

template <ConversionType TYPE>
void BM_SpacingRestorer(benchmark::State& state) {
  const std::vector<uint8_t>& spaced = SpacedText(TYPE);
  for (auto _ : state) {
    g_writer.Reset(&g_sink);
    SpacingRestorer<TYPE> restorer(g_writer);
    for (uint8_t c : spaced) restorer.Emit(c);
    restorer.Finish();
    g_writer.Flush();
  }
  benchmark::DoNotOptimize(g_sink.Check());
  SetRate(state, Text().size());
}
BENCHMARK_TEMPLATE(BM_SpacingRestorer, LineAndPunctuationSpacing);
BENCHMARK_TEMPLATE(BM_SpacingRestorer, LineSpacing);

// The run decoder alone, the whole body in one run into one buffer: what RestoreBody costs without its reader,
// its writer and the byte-wise steps at the end of each buffer.
template <ConversionType TYPE>
void BM_DecodeRun(benchmark::State& state) {
  const std::vector<uint8_t>& body = Body(TYPE);
  std::vector<uint8_t> text(body.size() * MAX_WRITTEN_PER_BYTE<TYPE> + STORE_REACH<TYPE>);
  for (auto _ : state) {
    DecodeCodes codes{ExpanderCode(0), HeldCode(0)};
    benchmark::DoNotOptimize(DecodeRun<TYPE>(body.data(), body.size(), text.data(), codes));
    benchmark::ClobberMemory();
  }
  SetRate(state, Text().size());
}
BENCHMARK_TEMPLATE(BM_DecodeRun, NoSpacing);
BENCHMARK_TEMPLATE(BM_DecodeRun, LineAndPunctuationSpacing);
BENCHMARK_TEMPLATE(BM_DecodeRun, LineSpacing);

void BM_RestoreBody(benchmark::State& state) {
  const auto type = static_cast<ConversionType>(state.range(0));
  const std::vector<uint8_t>& body = Body(type);
  for (auto _ : state) {
    MemorySource source(body.data(), body.size());
    ResetOver(source);
    RestoreBody(g_reader, g_writer, type);
    g_writer.Flush();
  }
  benchmark::DoNotOptimize(g_sink.Check());
  SetRate(state, Text().size());
}
BENCHMARK(BM_RestoreBody)->Arg(NoSpacing)->Arg(LineAndPunctuationSpacing)->Arg(LineSpacing);

}  // namespace
}  // namespace novrek

BENCHMARK_MAIN();
