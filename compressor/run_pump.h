// The compressor's output loop with runs: wherever the chain is quiet and the block buffers have room, a run
// converts a stretch of the block in one go; everywhere else the chain yields one byte per step.
#pragma once

#include <cstdint>

#include "block_io.h"
#include "run_conversion.h"

namespace novrek::runs {

// Steps the chain takes alone after a run found no place to hand over, before the next run is tried: only text
// that holds the chain busy for long stretches (a long row of capitals) gets there. The count doubles with
// every failed run in a row, so such text costs little more than the chain alone.
constexpr int STEPS_AFTER_FAILED_RUN = 256;
constexpr int STEPS_AFTER_FAILED_RUNS_MAX = 65536;

// The loop's state, kept between calls by a caller that pumps in pieces, and the buffers of its runs: one pump
// for each conversion going on at a time.
template <ConversionType TYPE, CapitalRule RULE, PullRule PULL>
class RunPump {
 public:
  // `chain` offers Quiet(), State() and Resume(state); `step()` yields the chain's next byte into the writer and
  // returns false at the end of data. Pumps until the end of data (returns true) or until `stop()`, asked before
  // every step and run, says to stop (returns false; the next call goes on from there).
  template <class Chain, class Step, class Stop>
  bool Pump(Chain& chain, BlockReader& reader, BlockWriter& writer, Step step, Stop stop) {
    // Locals, so that the loop keeps them in registers.
    int steps_alone = steps_alone_;
    int next_steps_alone = next_steps_alone_;
    for (;;) {
      if (stop()) {
        steps_alone_ = steps_alone;
        next_steps_alone_ = next_steps_alone;
        return false;
      }
      if (steps_alone > 0) {
        --steps_alone;
      } else if (chain.Quiet() && reader.Left() >= RUN_INPUT_MIN && writer.Room() >= RUN_OUTPUT_MIN) {
        RunResult run;
        if (ConvertRun<TYPE, RULE, PULL>(reader.Next(), reader.Left(), writer.Next(), writer.Room(),
                                         chain.State(), buffers_, run)) {
          reader.Skip(run.input_used);
          writer.Advance(run.output_count);
          chain.Resume(run.state);
          next_steps_alone = STEPS_AFTER_FAILED_RUN;
          continue;
        }
        steps_alone = next_steps_alone;
        if (next_steps_alone < STEPS_AFTER_FAILED_RUNS_MAX) next_steps_alone *= 2;
      }
      if (!step()) return true;
    }
  }

 private:
  int steps_alone_ = 0;
  int next_steps_alone_ = STEPS_AFTER_FAILED_RUN;
  RunBuffers buffers_;
};

// One whole body: pumps until the end of data. The pump lives on the caller's stack, so conversions in
// several threads at once share nothing.
template <ConversionType TYPE, CapitalRule RULE, PullRule PULL, class Chain, class Step>
void PumpWithRuns(Chain& chain, BlockReader& reader, BlockWriter& writer, Step step) {
  RunPump<TYPE, RULE, PULL> pump;
  pump.Pump(chain, reader, writer, step, [] { return false; });
}

}  // namespace novrek::runs
