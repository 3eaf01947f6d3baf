// Process running with standard input, output and error apart.
#include "stream_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "program_runner.h"

namespace novrek::testing {
namespace {

// The feeding thread writes into pipes whose reader may be gone; that must not end the test.
const bool g_sigpipe_ignored_here = [] {
  // A write to a pipe without a reader then fails with EPIPE instead of ending the process, and
  // WriteAll takes that as its end.
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so `done` counts what has gone and the next write
    // starts there.
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the reader went away
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace

pid_t StartWithStreams(const std::string& program, const std::vector<std::string>& arguments, int in, int out,
                       int err, const StreamSetup& setup) {
  (void)g_sigpipe_ignored_here;
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child > 0) return child;
  // A descriptor of -1 leaves that stream closed.
  if (in < 0) close(STDIN_FILENO);
  else dup2(in, STDIN_FILENO);
  if (out < 0) close(STDOUT_FILENO);
  else dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // The streams now sit at 0 to 2, so the descriptors above them can go. A child that kept the
  // write end of its own input pipe would never see its input end.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  // Ignored signals and the blocked-signal mask outlast exec, so both are reset here, whatever the
  // test process had set.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  signal(SIGPIPE, setup.sigpipe_ignored ? SIG_IGN : SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setup.temporary_directory.empty()) unsetenv("TMPDIR");
  else setenv("TMPDIR", setup.temporary_directory.c_str(), 1);
  if (setup.threads != nullptr) setenv("NOVREK_THREADS", setup.threads, 1);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and unflushed stdio buffers
  // copied from the parent, and the caller sees exit status 127.
  _exit(127);
}

void WaitFor(pid_t child, StreamRun& run) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The field that does not apply keeps its default: a child killed by signal 9 gives exit_status
  // -1 and signal 9.
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}

StreamRun RunOnStreams(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& input, const StreamSetup& setup) {
  ScratchDirectory scratch;  // holds a regular input file
  int in = -1, feed = -1;
  if (setup.input == InputKind::RegularFile) {
    scratch.Write("input", std::string(setup.file_offset, '#') + input);
    in = open(scratch.PathOf("input").c_str(), O_RDONLY | O_CLOEXEC);
    // With file_offset 3 and input "ab" the file holds "###ab" and the position moves to 3. The
    // child shares that position through fork and dup2, so it starts reading at "a".
    if (in < 0 || lseek(in, static_cast<off_t>(setup.file_offset), SEEK_SET) < 0)
      throw std::runtime_error("cannot open the input file");
  } else if (setup.input == InputKind::Path) {
    in = open(setup.input_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("cannot open " + setup.input_path);
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    in = ends[0];
    feed = ends[1];
  }
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = StartWithStreams(program, arguments, in, out[1], err[1], setup);
  // While the parent held a write end, the loop below would never see the end of the output; while
  // it held `in`, the feeder would get no EPIPE after the child is gone.
  close(in);
  close(out[1]);
  close(err[1]);
  std::thread feeder;
  // Feeding from this thread could deadlock once both pipes are full: the child waits for its
  // output to be read, the parent for its input to be taken.
  if (feed >= 0) feeder = std::thread([feed, &input] {
    WriteAll(feed, input);
    close(feed);
  });

  StreamRun run;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* targets[2] = {&run.out, &run.err};
  int open_count = 2;
  char chunk[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::size_t want = sizeof chunk;
      // With read_at_most 70000 the reads take at most 65536 and then 4464 bytes. After that
      // `want` is 0, which counts as the end below and closes the pipe under the program.
      if (i == 0) want = std::min(want, setup.read_at_most - run.out.size());
      ssize_t got = want == 0 ? 0 : read(fds[i].fd, chunk, want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(fds[i].fd);
        // poll skips a negative descriptor and clears its revents, so a finished stream stays in
        // the array without waking the loop.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      targets[i]->append(chunk, static_cast<std::size_t>(got));
    }
  }
  WaitFor(child, run);
  if (feeder.joinable()) feeder.join();
  return run;
}

std::string ReadToEnd(int fd) {
  std::string bytes;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(got));
  return bytes;
}

}  // namespace novrek::testing
