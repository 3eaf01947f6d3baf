// Conversions through the pipelines with every block read and write logged in order, and the two compressor
// chains alone, one byte per step, as the references that runs are checked against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "block_io.h"
#include "case_layer.h"
#include "console.h"
#include "dictionary_matcher.h"
#include "fast_pipeline.h"
#include "run_characters.h"
#include "scripted_io.h"
#include "spacing_layer.h"

namespace novrek::testing {



struct Conversion {
  std::string body;
  std::vector<std::string> events;
  std::string console;
};

template <class Pump>
Conversion Convert(const std::string& input, Pump pump) {
  Conversion result;
  EventLog log;
  Console console(&result.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  ScriptedSource source(input, &log);
  ScriptedSink sink(&log);
  BlockReader reader;
  BlockWriter writer;
  reader.Reset(&source, &display, static_cast<int64_t>(input.size()));
  writer.Reset(&sink);
  pump(reader, writer);
  writer.Flush();
  result.body = sink.bytes;
  result.events = std::move(log.events);
  return result;
}

// The same into a file with room for `room` bytes, through buffers of `buffer_size` (BLOCK_SIZE or
// LARGE_BUFFER_SIZE), the data ending at the next block taken once a write failed, as in a program's
// conversion: the bytes kept and the displays, whose number and place show where the write failed.
template <class Pump>
Conversion ConvertWithRoom(const std::string& input, std::size_t buffer_size, std::size_t room, Pump pump) {
  Conversion result;
  Console console(&result.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  ScriptedSource source(input);
  RoomLimitedSink sink(room);
  BlockReader reader(buffer_size);
  BlockWriter writer(buffer_size);
  reader.Reset(&source, &display, static_cast<int64_t>(input.size()), &writer);
  writer.Reset(&sink);
  pump(reader, writer);
  writer.Flush();
  result.body = sink.bytes;
  return result;
}

// The chains alone, one byte per step, as they were before runs.
inline void FastChainAlone(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  auto pump = [&](auto matcher) {
    for (fast::Pulled r = matcher.Next(); !r.end; r = matcher.Next()) writer.PutByte(r.byte);
  };
  WithType(type, [&](auto type_constant) { pump(fast::DictionaryMatcher<fast::SourceFor<type_constant()>>(reader)); });
}

inline void LayersAlone(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  layers::DictionaryMatcher matcher(reader, type);
  uint8_t byte;
  while (matcher.Next(byte)) writer.PutByte(byte);
}

// Every first pass of the runs, the portable one first; ForcedFirstPass makes the runs take one of them for
// its lifetime, where this build and processor offer it (`offered`), and the pass chosen before afterwards.
constexpr runs::FirstPass EVERY_FIRST_PASS[] = {runs::FirstPass::Portable, runs::FirstPass::Sse2,
                                                runs::FirstPass::Avx2};

inline const char* FirstPassName(runs::FirstPass pass) {
  switch (pass) {
    case runs::FirstPass::Portable: return "portable";
    case runs::FirstPass::Sse2: return "SSE2";
    case runs::FirstPass::Avx2: return "AVX2";
  }
  return "?";
}

class ForcedFirstPass {
 public:
  explicit ForcedFirstPass(runs::FirstPass pass)
      : before_(runs::FirstPassInUse().load()), offered(runs::ForceFirstPass(pass)) {}
  ~ForcedFirstPass() { runs::ForceFirstPass(before_); }
  ForcedFirstPass(const ForcedFirstPass&) = delete;
  ForcedFirstPass& operator=(const ForcedFirstPass&) = delete;

 private:
  runs::FirstPass before_;

 public:
  const bool offered;
};

}  // namespace novrek::testing
