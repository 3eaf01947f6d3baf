// Process running and scratch directories for the end-to-end tests.
#include "program_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace novrek::testing {

// The output is read to its end before the child is waited for, since a child that fills the pipe
// blocks until someone reads it and would never exit.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& working_directory, const RunOptions& options) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Descriptor 1 now holds the pipe open, so both original ends can go instead of leaking into
    // the program.
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    // The directory changes before execv, so a relative program path is resolved there too. A
    // failure leaves through _exit, which skips the exit handlers and unflushed stdio buffers
    // copied from the test process.
    if (chdir(working_directory.c_str()) != 0) _exit(127);
    if (options.before_exec) options.before_exec();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held a write end, read would never return 0 and the loop below would not
  // finish.
  close(pipe_ends[1]);
  ProgramRun run;
  char chunk[65536];
  for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.output.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // At most one of these holds, and the other field keeps its initial value.
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

ScratchDirectory::ScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, hence the writable,
  // terminated copy.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/novrek-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
  chmod(path_.c_str(), 0777);  // so that a test may run a program as another user in it
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // Restore permissions that a test took away, so that everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // chmod follows links, so a link could change a file outside the directory. A subdirectory
    // gets its permissions here before increment tries to open it.
    if (!it->is_symlink(ignored)) chmod(it->path().c_str(), 0777);
  }
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::Write(const std::string& name, const std::string& bytes) const {
  WriteFileBytes(PathOf(name), bytes);
}

std::string ScratchDirectory::Read(const std::string& name) const { return ReadFileBytes(PathOf(name)); }

// lstat looks at the name itself, so a dangling link exists too.
bool ScratchDirectory::Exists(const std::string& name) const {
  struct stat info;
  return lstat(PathOf(name).c_str(), &info) == 0;
}

std::vector<std::string> ScratchDirectory::List() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open too, as writing to an unopened stream sets its error state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

const std::string& NovrekPath() {
  static const std::string path = NOVREK_PROGRAM;
  return path;
}
const std::string& NovrekfPath() {
  static const std::string path = NOVREKF_PROGRAM;
  return path;
}
const std::string& UnnovrekPath() {
  static const std::string path = UNNOVREK_PROGRAM;
  return path;
}

// Empty when the directory is absent or cannot be examined.
std::string CorpusDirectory() {
  std::error_code error;
  return std::filesystem::is_directory(CORPUS_DIRECTORY, error) ? std::string(CORPUS_DIRECTORY) : std::string();
}

std::string CorpusAbsentReason() {
  return std::string("no corpus at ") + CORPUS_DIRECTORY +
         "; configure with -DNOVREK_CORPUS_DIRECTORY=DIR (English .txt files) to run this test";
}

RunOptions WithThreads(const char* value) {
  RunOptions options;
  // Only the pointer is captured, so the text must outlive the options. RunProgram calls this in
  // the child, leaving the test's own environment alone.
  options.before_exec = [value] { setenv("NOVREK_THREADS", value, 1); };
  return options;
}

// Named files are returned by path, unnamed ones as the /proc entry of the descriptor that process
// `pid` holds open.
std::vector<std::string> TemporaryOutputs(const std::string& directory, int pid) {
  std::vector<std::string> outputs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    if (entry.path().filename().string().rfind(".novrek-", 0) == 0) outputs.push_back(entry.path().string());
  // An unnamed file's descriptor reads as "DIRECTORY/#INODE (deleted)".
  const std::string unnamed = std::filesystem::canonical(directory, error).string() + "/#";
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // The suffix has 10 characters: "/tmp/d/#42 (deleted)" has 20, so the comparison starts at 10.
    // The size test keeps the unsigned subtraction from wrapping.
    const bool deleted = target.size() > 10 && target.compare(target.size() - 10, 10, " (deleted)") == 0;
    if (target.rfind(unnamed, 0) == 0 && deleted) outputs.push_back(entry.path().string());
  }
  return outputs;
}

}  // namespace novrek::testing
