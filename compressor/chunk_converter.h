// The compressor's converter for the chunked engine: a program's chain over a task's chunk stream, with the
// one-thread pump and its runs. At a quiet point the chain's whole state is its runs::ChainState (whether the
// last byte was a line feed, the matcher's carried characters): the case layer holds nothing and the spacing
// layer has no byte pending, so two chains at one position with equal states yield the same bytes, and pull the
// same way at the end of data, from there on.
#pragma once

#include <algorithm>
#include <cstdint>

#include "block_io.h"
#include "chunked_engine.h"
#include "run_conversion.h"
#include "run_pump.h"

namespace novrek {

// The converter policy of engine::StitchedJob (stitch_driver.h) for `Program` (see program_binding.h).
template <class Program, ConversionType TYPE>
class ChunkConverter {
 public:
  using State = runs::ChainState;

  ChunkConverter(engine::ChunkStream& input, engine::RingSink& output) : input_(input), sink_(output), chain_(reader_) {
    reader_.Reset(&input, nullptr, 0);
    writer_.Reset(&output);
  }

  uint64_t Position() const { return input_.Delivered() - reader_.Left(); }
  uint64_t OutputCount() const { return sink_.Written() + (BLOCK_SIZE - writer_.Room()); }
  bool Quiet() const { return chain_.Quiet(); }
  State CurrentState() const { return chain_.State(); }
  bool Step() { return chain_.PutNext(writer_); }

  // The one-thread pump, capped at input position `limit`: a run never takes input beyond it.
  [[gnu::flatten]] bool Advance(uint64_t limit) {
    return !pump_.Pump(chain_, reader_, writer_, [&] {
      const uint64_t position = Position();
      return position < limit ? static_cast<std::size_t>(std::min<uint64_t>(limit - position, SIZE_MAX)) : 0;
    });
  }

  void Flush() { writer_.Flush(); }
  void FlushAtEnd() { writer_.Flush(); }  // the chain holds nothing at its end

 private:
  engine::ChunkStream& input_;
  engine::RingSink& sink_;
  BlockReader reader_;
  BlockWriter writer_;
  runs::RunPump<TYPE, Program::CAPITAL, Program::PULL> pump_;
  typename Program::template Chain<TYPE> chain_;
};

}  // namespace novrek
