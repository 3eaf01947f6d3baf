// One job's conversion, restore or check, with its lines: a file to a file beside it, or to or from a standard
// stream, through the conversion cores that the programs run, with the same bytes.
#pragma once

#include "block_io.h"
#include "compressor_chain.h"
#include "console.h"
#include "conversion.h"
#include "operands.h"
#include "options.h"
#include "progress_line.h"
#include "report.h"
#include "text_analysis.h"
#include "transform_stream.h"

namespace novrek::nvx {

class JobRunner {
 public:
  // `line`: the progress line, or null where none is shown.
  JobRunner(const Options& options, const CompressorChain& chain, ProgressLine* line)
      : options_(options), chain_(chain), line_(line) {}

  Outcome Run(const Job& job, Console& console, FileWork& work) const;

 private:
  Outcome Transform(const Job& job, Reporter& reporter, FileWork& work) const;
  Outcome TransformToStream(const Job& job, Reporter& reporter, FileWork& work) const;
  Outcome Restore(const Job& job, Reporter& reporter, FileWork& work) const;
  Outcome RestoreToStream(const Job& job, Reporter& reporter, FileWork& work) const;
  Outcome Test(const Job& job, Reporter& reporter, FileWork& work) const;

  const Options& options_;
  const CompressorChain& chain_;
  ProgressLine* line_;
};

}  // namespace novrek::nvx
