// Binds a compressor program to the conversion core: from one type that says what the program is, the file
// body, the engine's converter and the streaming pump, each instantiated once per conversion type.
//
// A program type offers:
//   template <ConversionType TYPE> using Chain = ...;   its stages on a BlockReader: Chain(BlockReader&),
//                                                       PutNext(BlockWriter&), Quiet(), State(), Resume(state)
//   static constexpr CapitalRule CAPITAL = ...;         which letters make a capital marked
//   static constexpr PullRule PULL = ...;               how far its matcher pulls ahead
// Include this in the one file of a program that defines its CompressorChain.
#pragma once

#include <memory>

#include "bound_chain_pump.h"
#include "chunk_converter.h"
#include "compressor_chain.h"
#include "run_pump.h"
#include "stitch_driver.h"

namespace novrek {
namespace binding {

// Flattened, so that the stages' calls are inlined into this one loop and the chain's state stays in
// registers. A chain built per file is the per-file reset.
template <class Program, ConversionType TYPE>
[[gnu::flatten]] void PumpBody(BlockReader& reader, BlockWriter& writer) {
  typename Program::template Chain<TYPE> chain(reader);
  runs::RunPump<TYPE, Program::CAPITAL, Program::PULL> pump;
  pump.Pump(chain, reader, writer, runs::NoInputCap{});
}

template <class Program>
void TransformBody(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  WithType(type, [&](auto type_constant) { PumpBody<Program, type_constant()>(reader, writer); });
}

template <class Program>
BodyResult TransformOnEngine(const PositionalSource& input, ByteSink& output, ConversionType type,
                             ProgressDisplay* display, int64_t progress_base) {
  const auto header = HeaderBytes(type);
  BodyResult result;
  WithType(type, [&](auto type_constant) {
    engine::StitchedJob<ChunkConverter<Program, type_constant()>> job;
    result = engine::ConvertChunked(job, input, 0, output, header.data(), header.size(), display, progress_base);
  });
  return result;
}

template <class Program>
std::unique_ptr<ChainPump> NewChainPump(BlockReader& reader, ConversionType type) {
  std::unique_ptr<ChainPump> pump;
  WithType(type, [&](auto type_constant) { pump = std::make_unique<BoundChainPump<Program, type_constant()>>(reader); });
  return pump;
}

}  // namespace binding

template <class Program>
constexpr CompressorChain BindChain() {
  return {binding::TransformBody<Program>, binding::TransformOnEngine<Program>, binding::NewChainPump<Program>};
}

}  // namespace novrek
