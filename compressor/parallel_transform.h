// The compressor's converter for the chunked engine: either build's chain over a task's chunk stream, with
// the same runs as the one-thread pump. At a quiet point the chain's whole state is its runs::ChainState
// (whether the last byte was a line feed, the matcher's carried characters): the case layer holds nothing
// and the spacing layer has no byte pending, so two chains at one position with equal states yield the same
// bytes, and pull the same way at the end of data, from there on.
#pragma once

#include <algorithm>
#include <cstdint>

#include "block_io.h"
#include "chunked_engine.h"
#include "run_conversion.h"
#include "run_pump.h"
#include "stitch_driver.h"

namespace novrek {

struct QuietChainState {
  bool after_line_feed;
  uint8_t carry_count;
  uint32_t carry;
  bool operator==(const QuietChainState& other) const {
    return after_line_feed == other.after_line_feed && carry_count == other.carry_count && carry == other.carry;
  }
};

// `Chain` holds one build's layers on a BlockReader: Next(byte) yields a byte or returns false at the end,
// Quiet(), State() and Resume(state) as the runs use them.
template <ConversionType TYPE, CapitalRule RULE, PullRule PULL, class Chain>
class ChainConverter {
 public:
  using State = QuietChainState;

  ChainConverter(engine::ChunkStream& input, engine::RingSink& output)
      : input_(input), sink_(output), chain_(reader_) {
    reader_.Reset(&input, nullptr, 0);
    writer_.Reset(&output);
  }

  uint64_t Position() const { return input_.Delivered() - reader_.Left(); }
  uint64_t OutputCount() const { return sink_.Written() + (BLOCK_SIZE - writer_.Room()); }
  bool Quiet() const { return chain_.Quiet(); }
  State CurrentState() const {
    const runs::ChainState s = chain_.State();
    return {s.after_line_feed, static_cast<uint8_t>(s.carry_count), s.carry};
  }

  bool Step() {
    uint8_t byte;
    if (!chain_.Next(byte)) return false;
    writer_.PutByte(byte);
    return true;
  }

  // The one-thread pump's loop (run_pump.h), stopped at `limit`: a run never takes input beyond it.
  [[gnu::flatten]] bool Advance(uint64_t limit) {
    int steps_alone = 0;
    int next_steps_alone = runs::STEPS_AFTER_FAILED_RUN;
    for (uint64_t position = Position(); position < limit; position = Position()) {
      if (steps_alone > 0) {
        --steps_alone;
      } else if (chain_.Quiet()) {
        const std::size_t left = static_cast<std::size_t>(std::min<uint64_t>(reader_.Left(), limit - position));
        if (left >= runs::RUN_INPUT_MIN && writer_.Room() >= runs::RUN_OUTPUT_MIN) {
          runs::RunResult run;
          if (runs::ConvertRun<TYPE, RULE, PULL>(reader_.Next(), left, writer_.Next(), writer_.Room(), chain_.State(),
                                                 run_buffers_, run)) {
            reader_.Skip(run.input_used);
            writer_.Advance(run.output_count);
            chain_.Resume(run.state);
            next_steps_alone = runs::STEPS_AFTER_FAILED_RUN;
            continue;
          }
          steps_alone = next_steps_alone;
          if (next_steps_alone < runs::STEPS_AFTER_FAILED_RUNS_MAX) next_steps_alone *= 2;
        }
      }
      if (!Step()) return false;
    }
    return true;
  }

  void Flush() { writer_.Flush(); }
  void Finish() { writer_.Flush(); }

 private:
  engine::ChunkStream& input_;
  engine::RingSink& sink_;
  BlockReader reader_;
  BlockWriter writer_;
  runs::RunBuffers run_buffers_;
  Chain chain_;
};

// The header, then the body of `input` from its first byte on, on the engine's threads.
template <class Converter>
engine::BodyResult TransformOnThreads(const PositionalSource& input, ByteSink& output, ConversionType type,
                                      ProgressDisplay* display, int64_t progress_base) {
  const uint8_t header[HEADER_SIZE] = {type, HEADER_MAGIC_FIRST, HEADER_MAGIC_SECOND};
  engine::StitchedJob<Converter> job;
  return engine::ConvertBody(job, input, 0, output, header, HEADER_SIZE, display, progress_base);
}

}  // namespace novrek
