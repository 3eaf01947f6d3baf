// The compressor's output loop with runs: wherever the chain is quiet and the block buffers have room, a run
// converts a stretch of the block in one go; everywhere else the chain yields one byte per step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "block_io.h"
#include "run_conversion.h"

namespace novrek::runs {

// Steps the chain takes alone after a run found no place to hand over, before the next run is tried: only text
// that holds the chain busy for long stretches (a long row of capitals) gets there. The count doubles with
// every failed run in a row, so such text costs little more than the chain alone.
constexpr int STEPS_AFTER_FAILED_RUN = 256;
constexpr int STEPS_AFTER_FAILED_RUNS_MAX = 65536;

// The input cap of a pump that goes to the end of data.
struct NoInputCap {
  constexpr std::size_t operator()() const { return SIZE_MAX; }
};

// The loop's state, kept between calls by a caller that pumps in pieces, and the buffers of its runs: one pump
// for each conversion going on at a time.
template <ConversionType TYPE, CapitalRule RULE, PullRule PULL>
class RunPump {
 public:
  // `chain` offers PutNext(writer), which yields its next byte into the writer and returns false at the end of
  // data, and Quiet(), State() and Resume(state) for the runs. `cap()`, asked before every step and run, gives
  // the input bytes the pump may still take: a run never takes more, and at 0 the pump stops. Pumps until the
  // end of data (returns true) or until the cap is 0 (returns false; the next call goes on from there).
  template <class Chain, class InputCap>
  bool Pump(Chain& chain, BlockReader& reader, BlockWriter& writer, InputCap cap) {
    // Locals, so that the loop keeps them in registers.
    int steps_alone = steps_alone_;
    int next_steps_alone = next_steps_alone_;
    for (;;) {
      const std::size_t allowed = cap();
      if (allowed == 0) {
        steps_alone_ = steps_alone;
        next_steps_alone_ = next_steps_alone;
        return false;
      }
      if (steps_alone > 0) {
        --steps_alone;
      } else if (chain.Quiet()) {
        const std::size_t left = std::min(reader.Left(), allowed);
        if (left >= RUN_INPUT_MIN && writer.Room() >= RUN_OUTPUT_MIN) {
          RunResult run;
          if (ConvertRun<TYPE, RULE, PULL>(reader.Next(), left, writer.Next(), writer.Room(), chain.State(), buffers_,
                                           run)) {
            reader.Skip(run.input_used);
            writer.Advance(run.output_count);
            chain.Resume(run.state);
            next_steps_alone = STEPS_AFTER_FAILED_RUN;
            continue;
          }
          steps_alone = next_steps_alone;
          if (next_steps_alone < STEPS_AFTER_FAILED_RUNS_MAX) next_steps_alone *= 2;
        }
      }
      if (!chain.PutNext(writer)) return true;
    }
  }

 private:
  int steps_alone_ = 0;
  int next_steps_alone_ = STEPS_AFTER_FAILED_RUN;
  RunBuffers buffers_;
};

}  // namespace novrek::runs
