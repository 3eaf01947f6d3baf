// Runs a built program in a scratch directory and captures its console bytes and exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace novrek::testing {

struct ProgramRun {
  int exit_status = -1;  // -1 when the program did not exit normally
  int signal = 0;        // the signal that ended it, if any
  std::string output;    // everything written to standard output
};

struct RunOptions {
  // Runs in the child after fork, before exec: set limits, drop privileges.
  std::function<void()> before_exec;
};

// Options that run the program with NOVREK_THREADS set to `value`.
RunOptions WithThreads(const char* value);

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& working_directory, const RunOptions& options = {});

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Names in the directory, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// The temporary outputs that process `pid` is writing in `directory`: named ones (".novrek-" and six letters
// or digits) and unnamed ones (its open descriptors of files without a name in that directory), each as a path
// that stat and open reach.
std::vector<std::string> TemporaryOutputs(const std::string& directory, int pid);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Paths of the built programs and the shared corpus, fixed at configure time.
const std::string& NovrekPath();
const std::string& NovrekfPath();
const std::string& UnnovrekPath();
// The corpus directory, or empty when it is absent.
std::string CorpusDirectory();
// Why a corpus test skips: where the corpus was looked for and how to point the tests at one.
std::string CorpusAbsentReason();

}  // namespace novrek::testing
