// nvx: the transform and its restore with the command line of gzip, xz and zstd; unnvx and nvxcat are its links.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_batch.h"
#include "file_io.h"
#include "jobs.h"
#include "operands.h"
#include "options.h"
#include "program_options.h"
#include "progress_line.h"
#include "report.h"
#include "thread_count.h"

namespace novrek::nvx {
namespace {

std::string NameRunAs(const char* argv0) { return std::string(BaseName(argv0 != nullptr ? argv0 : PROGRAM)); }

int WrongCommandLine(const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
  PrintShortUsage(stderr);
  return 1;
}

// -T N stands in for NOVREK_THREADS, as the library's set count does; 0 is one per core.
void SetThreads(const Options& options) {
  if (!options.threads) return;
  const long threads = *options.threads > 0 ? *options.threads : engine::AvailableCores();
  engine::SetThreadCount(static_cast<int>(threads));  // above THREADS_MAX taken as it
}

bool ShowsProgress(const Options& options) {
  switch (options.progress) {
    case ProgressChoice::On: return true;
    case ProgressChoice::Off: return false;
    case ProgressChoice::Auto: break;
  }
  return options.verbosity != Verbosity::Quiet && ::isatty(STDERR_FILENO) == 1;
}

// Jobs that share a standard stream run one after the other, in order; the others several at once.
bool RunsInTurn(const std::vector<Job>& jobs) {
  for (const Job& job : jobs)
    if (!job.left_alone && job.OnStreams()) return true;
  return false;
}

// One job after the other on this thread, in order.
Outcome RunInTurn(const std::vector<Job>& jobs, const JobRunner& runner, Console& console) {
  Outcome heaviest = Outcome::Done;
  std::unique_ptr<FileWork> work;
  for (const Job& job : jobs) {
    Outcome outcome;
    try {
      if (!work) work = std::make_unique<FileWork>();
      outcome = runner.Run(job, console, *work);
    } catch (const std::bad_alloc&) {
      outcome = Reporter(console, Verbosity::Normal).Error(job.shown, std::string("cannot convert: ") + std::strerror(ENOMEM));
    }
    heaviest = std::max(heaviest, outcome);
  }
  return heaviest;
}

Outcome RunJobs(const std::vector<Job>& jobs, const JobRunner& runner, Console& console) {
  if (RunsInTurn(jobs)) return RunInTurn(jobs, runner, console);
  std::vector<Outcome> outcomes(jobs.size(), Outcome::Done);
  bool all_done = true;
  {
    std::vector<engine::BatchFile> files;
    files.reserve(jobs.size());
    for (const Job& job : jobs)
      files.push_back({job.left_alone ? std::string() : job.input.value_or(""),
                       job.left_alone ? std::string() : job.output.value_or(""), job.shown});
    // Each outcome is written by the one call of its job, and read once the batch has joined them all.
    // A job whose memory ran out is failed by the batch itself, on its line: the batch's result counts it.
    all_done = engine::RunBatchWithStorage<FileWork>(files, console, [&](std::size_t i, Console& job_console, FileWork& work) {
      outcomes[i] = runner.Run(jobs[i], job_console, work);
      return outcomes[i] == Outcome::Error ? engine::FileResult::Failed : engine::FileResult::Done;
    });
  }
  Outcome heaviest = all_done ? Outcome::Done : Outcome::Error;
  for (const Outcome outcome : outcomes) heaviest = std::max(heaviest, outcome);
  return heaviest;
}

int Run(int argc, char** argv) {
  Options options;
  std::string error;
  switch (ParseArguments(argc, argv, NameRunAs(argc > 0 ? argv[0] : nullptr), options, error)) {
    case Request::Help: PrintHelp(stdout); return std::fflush(stdout) == 0 ? 0 : 1;
    case Request::Version: {
      Console out(stdout);
      AnswerRequest(ProgramRequest::Version, out, PROGRAM, ProgramTexts{});
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    case Request::Wrong: return WrongCommandLine(error);
    case Request::Run: break;
  }
  SetThreads(options);
  engine::ThreadCount();  // a NOVREK_THREADS that is ignored is said once, first
  std::vector<std::string> operands = options.operands;
  if (options.files_from) {
    if (*options.files_from == "-" && std::find(operands.begin(), operands.end(), "-") != operands.end())
      return WrongCommandLine("standard input cannot hold both the list of --files-from and data");
    if (!ReadOperandList(*options.files_from, options.null_separated, operands, error)) {
      std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, QuotedName(*options.files_from).c_str(), error.c_str());
      return 1;
    }
    if (operands.empty()) return 0;  // an empty list names no file: standard input is not meant
  }
  const std::vector<Job> jobs = PlanJobs(options, operands);
  const std::string refused = RefusedCombination(options, jobs);
  if (!refused.empty()) return WrongCommandLine(refused);
  const CompressorChain& chain = options.fast ? FAST_CHAIN : LAYERED_CHAIN;
  if (ShowsProgress(options)) {
    ProgressLine line(stderr);
    OverLineSink sink(line);
    Console console(&sink);
    return ExitStatus(RunJobs(jobs, JobRunner(options, chain, &line), console));
  }
  Console console(stderr);
  return ExitStatus(RunJobs(jobs, JobRunner(options, chain, nullptr), console));
}

}  // namespace
}  // namespace novrek::nvx

int main(int argc, char** argv) {
  novrek::OpenClosedStandardDescriptors();
  novrek::InstallInterruptCleanup();
  return novrek::nvx::Run(argc, argv);
}
