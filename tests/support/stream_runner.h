// Runs a built program with its standard streams wired as a test needs them: standard input from a regular
// file (perhaps at an offset) or from a pipe, standard output and standard error captured apart.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace novrek::testing {

struct StreamRun {
  int exit_status = -1;  // -1 when the program did not exit normally
  int signal = 0;        // the signal that ended it, if any
  std::string out;       // standard output
  std::string err;       // standard error
};

// Standard input: a regular file of the input, a pipe fed the input, or the file at `input_path` as it is.
enum class InputKind { RegularFile, Pipe, Path };

struct StreamSetup {
  InputKind input = InputKind::Pipe;
  // For a regular file: this many other bytes come first, and standard input starts after them.
  std::size_t file_offset = 0;
  // For InputKind::Path: the file that is standard input.
  std::string input_path;
  // TMPDIR for the program; unset when empty.
  std::string temporary_directory;
  // The program starts with SIGPIPE ignored, as under some service managers; else with its default action.
  bool sigpipe_ignored = false;
  // Standard output is closed after this many bytes, as by `head -c`.
  std::size_t read_at_most = static_cast<std::size_t>(-1);
  // NOVREK_THREADS for the program, when not null; else it inherits the test's.
  const char* threads = nullptr;
};

StreamRun RunOnStreams(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& input, const StreamSetup& setup = {});

// Forks and runs `program` with the given descriptors as standard input, output and error (closed in the
// parent by the caller; -1 leaves standard input or output closed), TMPDIR as given and default signal
// dispositions.
pid_t StartWithStreams(const std::string& program, const std::vector<std::string>& arguments, int in, int out,
                       int err, const StreamSetup& setup = {});

// Waits for the child and fills exit status and signal.
void WaitFor(pid_t child, StreamRun& run);

// Everything `fd` yields until its end (the descriptor stays open).
std::string ReadToEnd(int fd);

}  // namespace novrek::testing
