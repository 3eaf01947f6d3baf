// The compressor's output loop with runs: wherever the chain is quiet and the block buffers have room, a run
// converts a stretch of the block in one go; everywhere else the chain yields one byte per step.
#pragma once

#include <cstdint>

#include "block_io.h"
#include "run_conversion.h"

namespace novrek::runs {

// One set for each thread: a program converts one file at a time, but the library may convert in several
// threads at once, and a set shared between them mixes their runs.
inline thread_local RunBuffers SharedRunBuffers;

// Steps the chain takes alone after a run found no place to hand over, before the next run is tried: only text
// that holds the chain busy for long stretches (a long row of capitals) gets there. The count doubles with
// every failed run in a row, so such text costs little more than the chain alone.
constexpr int STEPS_AFTER_FAILED_RUN = 256;
constexpr int STEPS_AFTER_FAILED_RUNS_MAX = 65536;

// `chain` offers Quiet(), State() and Resume(state); `step()` yields the chain's next byte into the writer and
// returns false at the end of data.
template <ConversionType TYPE, CapitalRule RULE, PullRule PULL, class Chain, class Step>
void PumpWithRuns(Chain& chain, BlockReader& reader, BlockWriter& writer, Step step) {
  int steps_alone = 0;
  int next_steps_alone = STEPS_AFTER_FAILED_RUN;
  for (;;) {
    if (steps_alone > 0) {
      --steps_alone;
    } else if (chain.Quiet() && reader.Left() >= RUN_INPUT_MIN && writer.Room() >= RUN_OUTPUT_MIN) {
      RunResult run;
      if (ConvertRun<TYPE, RULE, PULL>(reader.Next(), reader.Left(), writer.Next(), writer.Room(),
                                       chain.State(), SharedRunBuffers, run)) {
        reader.Skip(run.input_used);
        writer.Advance(run.output_count);
        chain.Resume(run.state);
        next_steps_alone = STEPS_AFTER_FAILED_RUN;
        continue;
      }
      steps_alone = next_steps_alone;
      if (next_steps_alone < STEPS_AFTER_FAILED_RUNS_MAX) next_steps_alone *= 2;
    }
    if (!step()) return;
  }
}

}  // namespace novrek::runs
