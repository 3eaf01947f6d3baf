#include "jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "body_check.h"
#include "file_io.h"
#include "restore_stream.h"
#include "standard_streams.h"
#include "transform_stream.h"

namespace novrek::nvx {
namespace {

constexpr char FORCE_HINT[] = " (use -f to force)";

// The progress of one job, shown on the line where there is one.
class JobDisplay {
 public:
  JobDisplay(ProgressLine* line, const std::string& name) {
    if (line == nullptr) return;
    meter_.emplace(*line, name);
    display_.emplace(*meter_);
  }
  ProgressDisplay* Get() { return display_ ? &*display_ : nullptr; }

 private:
  std::optional<FileMeter> meter_;
  std::optional<ProgressDisplay> display_;
};

bool OutputsFailure(const FileError& failure) {
  const std::string_view operation = failure.operation != nullptr ? failure.operation : "";
  return operation == "create" || operation == "write" || operation == "rename";
}

// A failed file operation, named by the file it concerns: the output for its creation, writes and naming,
// else the input.
Outcome Failed(Reporter& reporter, const Job& job, const FileError& failure) {
  const std::string& name = OutputsFailure(failure) && job.output ? *job.output : job.shown;
  if (failure.error == EEXIST && std::strcmp(failure.operation, "create") == 0)
    return reporter.Error(name, "already exists; not overwritten (use -f to replace it)");
  return reporter.Error(name, DescribeFailure(failure));
}

// An existing output is refused before any work is spent on its input, and the commit refuses one that
// appears meanwhile; an output that is the input itself (-o naming it) is refused even with -f, since the text
// would be gone.
bool OutputRefused(const Options& options, const Job& job, Reporter& reporter, Outcome& outcome) {
  struct stat output, input;
  if (!job.output || lstat(job.output->c_str(), &output) != 0) return false;
  if (job.input && stat(job.input->c_str(), &input) == 0 && stat(job.output->c_str(), &output) == 0 &&
      input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
    outcome = reporter.Error(*job.output, "is the input itself; not written over");
    return true;
  }
  if (options.force) return false;
  outcome = Failed(reporter, job, {"create", EEXIST});
  return true;
}

// Why standard output cannot take this job's data, or null.
std::string StandardOutputProblem(bool transformed_data, bool force) {
  if (const char* refusal = StandardOutputRefusal(false)) return refusal;
  if (transformed_data && !force && ::isatty(STDOUT_FILENO) == 1)
    return std::string("transformed data not written to a terminal") + FORCE_HINT;
  return {};
}

// Transformed data is not read from a terminal (standard input) unless -f.
bool TerminalInputRefused(const Options& options, const Job& job, Reporter& reporter, Outcome& outcome) {
  if (job.input || options.force || ::isatty(STDIN_FILENO) != 1) return false;
  outcome = reporter.Error(job.shown, std::string("transformed data not read from a terminal") + FORCE_HINT);
  return true;
}

// A stream job's output refused before any work: standard output that cannot take the data, or an -o file
// refused as any output is.
bool StreamOutputRefused(const Options& options, const Job& job, bool transformed_data, Reporter& reporter,
                         Outcome& outcome) {
  if (!job.output) {
    const std::string problem = StandardOutputProblem(transformed_data, options.force);
    if (problem.empty()) return false;
    outcome = reporter.Error(job.shown, problem);
    return true;
  }
  return OutputRefused(options, job, reporter, outcome);
}

// Where a job's stream output goes: standard output, or the -o file, which appears only when complete.
class StreamOutput {
 public:
  ByteSink& Sink() { return file_ ? static_cast<ByteSink&>(*file_) : standard_; }
  bool Open(const Job& job, const OutputRules& rules, FileError& failure) {
    if (!job.output) return true;
    file_.emplace();
    return file_->Create(*job.output, failure, rules);
  }
  ConversionFailure Commit(const FileMetadata* source) {
    FileError failure;
    if (!file_) return std::nullopt;
    if (source ? file_->Commit(*source, failure) : file_->Commit(failure)) return std::nullopt;
    return failure;
  }

 private:
  StandardOutput standard_;
  std::optional<AtomicOutputFile> file_;
};

int64_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// "35149 -> 24228 bytes (68.9 %)", the share only for a transform.
std::string Sizes(int64_t before, int64_t after, bool share) {
  char text[96];
  if (share && before > 0)
    std::snprintf(text, sizeof text, "%lld -> %lld bytes (%.1f %%)", static_cast<long long>(before),
                  static_cast<long long>(after), static_cast<double>(after) * 100.0 / static_cast<double>(before));
  else
    std::snprintf(text, sizeof text, "%lld -> %lld bytes", static_cast<long long>(before),
                  static_cast<long long>(after));
  return text;
}

std::string NotEnglishReason(const ByteStatistics& statistics) {
  std::string entropy = FormatEntropyEstimate(EntropySum(statistics), statistics.counted_size);
  entropy.erase(0, entropy.find_first_not_of(' '));
  return "is not English text (entropy " + entropy + " bits per byte)";
}

OutputRules RulesOf(const Options& options) {
  OutputRules rules;
  rules.replace = options.force;
  rules.durable = options.remove_input;
  return rules;
}

// --rm: the input goes once its output is complete and on the disk.
Outcome RemoveInput(const Options& options, const Job& job, Reporter& reporter) {
  if (!options.remove_input || !job.input || !job.output) return Outcome::Done;
  if (unlink(job.input->c_str()) == 0) return Outcome::Done;
  return reporter.Error(job.shown, std::string("cannot remove: ") + std::strerror(errno));
}

// Opens the job's input for the passes it needs: the named file, or standard input.
bool OpenInput(const Job& job, InputFile& file, TwicePassedInput& standard, FileError& failure) {
  if (job.input) return file.Open(*job.input, failure, InputFile::Passes::Two) && file.Rewind(failure);
  return standard.Open(failure) && standard.Rewind(failure);
}

}  // namespace

Outcome JobRunner::Run(const Job& job, Console& console, FileWork& work) const {
  Reporter reporter(console, options_.verbosity);
  if (job.left_alone) {
    switch (*job.left_alone) {
      case Outcome::Done: return reporter.Notice(job.shown, job.reason);
      case Outcome::Warning: return reporter.Warning(job.shown, job.reason);
      case Outcome::Error: return reporter.Error(job.shown, job.reason);
    }
  }
  switch (options_.mode) {
    case Mode::Transform: return job.OnStreams() ? TransformToStream(job, reporter, work) : Transform(job, reporter, work);
    case Mode::Restore: return job.OnStreams() ? RestoreToStream(job, reporter, work) : Restore(job, reporter, work);
    case Mode::Test: return Test(job, reporter, work);
  }
  return Outcome::Error;
}

Outcome JobRunner::Transform(const Job& job, Reporter& reporter, FileWork& work) const {
  Outcome refused;
  if (OutputRefused(options_, job, reporter, refused)) return refused;
  // 1. Open and count; a transformed file and a text that fails the English test are left alone.
  InputFile input;
  if (ConversionFailure counted = OpenAndCountFile(*job.input, *job.output, input, work.statistics, work.buffers))
    return Failed(reporter, job, *counted);
  switch (JudgeInput(work.statistics)) {
    case InputVerdict::AlreadyTransformed:
      return reporter.Notice(job.shown, "is a transformed file already; left as it is");
    case InputVerdict::NotEnglish:
      return reporter.Notice(job.shown, NotEnglishReason(work.statistics) + "; left as it is");
    case InputVerdict::Convert: break;
  }
  // 2. The type, then the output beside the input.
  FileError failure;
  int64_t size = 0;
  if (!input.Size(size, failure)) return Failed(reporter, job, failure);
  const ConversionType type = ChooseType(options_.types, work.statistics, size);
  JobDisplay display(line_, job.shown);
  if (ConversionFailure converted = TransformOpenedFile(work.buffers, input, size, *job.output, type, chain_,
                                                        display.Get(), RulesOf(options_)))
    return Failed(reporter, job, *converted);
  // 3. The input goes only now, with --rm.
  if (RemoveInput(options_, job, reporter) == Outcome::Error) return Outcome::Error;
  if (reporter.Verbose())
    reporter.Notice(job.shown, Sizes(size, FileSize(*job.output), true) + ", type " + std::to_string(type) + ", " +
                                   QuotedName(*job.output));
  return Outcome::Done;
}

Outcome JobRunner::TransformToStream(const Job& job, Reporter& reporter, FileWork& work) const {
  Outcome refused;
  if (StreamOutputRefused(options_, job, true, reporter, refused)) return refused;
  // 1. The input counted on its first pass: a stream is copied whole first, so that both passes read the copy.
  FileError failure;
  InputFile file;
  TwicePassedInput standard;
  TwoPassInput& input = job.input ? static_cast<TwoPassInput&>(file) : standard;
  if (!OpenInput(job, file, standard, failure)) return Failed(reporter, job, failure);
  if (ConversionFailure counted = CountInputStatistics(input, work.statistics, &work.buffers))
    return Failed(reporter, job, *counted);
  // 2. English text converted; anything else written through unchanged, so that whatever goes in comes back.
  StreamOutput output;
  if (!output.Open(job, RulesOf(options_), failure)) return Failed(reporter, job, failure);
  JobDisplay display(line_, job.shown);
  bool passed_through = false;
  if (ConversionFailure failed = TransformOrPassThrough(work.buffers, input, output.Sink(), options_.types,
                                                        work.statistics, chain_, display.Get(), passed_through))
    return Failed(reporter, job, *failed);
  if (ConversionFailure committed = output.Commit(job.input ? &file.Metadata() : nullptr))
    return Failed(reporter, job, *committed);
  if (RemoveInput(options_, job, reporter) == Outcome::Error) return Outcome::Error;
  if (passed_through)
    return reporter.Notice(job.shown, NotEnglishReason(work.statistics) + "; written through as it is");
  return Outcome::Done;
}

Outcome JobRunner::Restore(const Job& job, Reporter& reporter, FileWork& work) const {
  Outcome refused;
  if (OutputRefused(options_, job, reporter, refused)) return refused;
  FileError failure;
  InputFile input;
  if (!OpenConversionInput(*job.input, *job.output, input, failure)) return Failed(reporter, job, failure);
  std::optional<ConversionType> type;
  if (ConversionFailure read = ReadHeader(input, type)) return Failed(reporter, job, *read);
  if (!type) return reporter.Error(job.shown, "is not a transformed file");
  JobDisplay display(line_, job.shown);
  if (ConversionFailure restored =
          RestoreOpenedFile(work.buffers, input, *type, *job.output, display.Get(), RulesOf(options_)))
    return Failed(reporter, job, *restored);
  if (RemoveInput(options_, job, reporter) == Outcome::Error) return Outcome::Error;
  if (reporter.Verbose())
    reporter.Notice(job.shown, Sizes(FileSize(*job.input), FileSize(*job.output), false) + ", " + QuotedName(*job.output));
  return Outcome::Done;
}

Outcome JobRunner::RestoreToStream(const Job& job, Reporter& reporter, FileWork& work) const {
  Outcome refused;
  if (TerminalInputRefused(options_, job, reporter, refused)) return refused;
  if (StreamOutputRefused(options_, job, false, reporter, refused)) return refused;
  // The header, then the body or, without a header, every byte as it came.
  FileError failure;
  InputFile file;
  StandardInput standard;
  int64_t known_size = -1;
  if (job.input) {
    if (!file.Open(*job.input, failure) || !file.Size(known_size, failure)) return Failed(reporter, job, failure);
  } else {
    known_size = standard.KnownSize();
  }
  ByteSource& input = job.input ? static_cast<ByteSource&>(file) : standard;
  StreamOutput output;
  if (!output.Open(job, RulesOf(options_), failure)) return Failed(reporter, job, failure);
  JobDisplay display(line_, job.shown);
  bool passed_through = false;
  if (ConversionFailure failed =
          RestoreOrPassThrough(work.buffers, input, known_size, output.Sink(), display.Get(), passed_through))
    return Failed(reporter, job, *failed);
  if (ConversionFailure committed = output.Commit(job.input ? &file.Metadata() : nullptr))
    return Failed(reporter, job, *committed);
  if (RemoveInput(options_, job, reporter) == Outcome::Error) return Outcome::Error;
  if (passed_through) return reporter.Notice(job.shown, "is not a transformed file; written through as it is");
  return Outcome::Done;
}

Outcome JobRunner::Test(const Job& job, Reporter& reporter, FileWork& work) const {
  Outcome refused;
  if (TerminalInputRefused(options_, job, reporter, refused)) return refused;
  FileError failure;
  InputFile file;
  StandardInput standard;
  if (job.input && !file.Open(*job.input, failure)) return Failed(reporter, job, failure);
  ByteSource& input = job.input ? static_cast<ByteSource&>(file) : standard;
  const CheckResult checked = CheckTransformed(work.buffers, input);
  switch (checked.verdict) {
    case CheckVerdict::WellFormed: return reporter.Notice(job.shown, "well formed");
    case CheckVerdict::Damaged:
      return reporter.Error(job.shown, "damaged at byte " + std::to_string(checked.fault.offset) + ": " +
                                           checked.fault.reason);
    case CheckVerdict::NotTransformed:
      return reporter.Error(job.shown, std::string("is not a transformed file: ") + checked.fault.reason);
    case CheckVerdict::Unreadable: break;
  }
  return Failed(reporter, job, checked.read_failure);
}

}  // namespace novrek::nvx
