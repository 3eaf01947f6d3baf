// Runs one command and prints its wall time, its peak resident memory (from wait4) and its exit status.
//
//   measure_run [--cd DIR] [--stdout FILE] -- PROGRAM [ARGUMENT...]
//
// Prints "seconds peak_rss_kb exit_status user_seconds system_seconds" on one line. The helper itself stays small (no streams, no heap
// of note), because the kernel carries the forked child's peak over into the program it executes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int Usage() {
  std::fputs("usage: measure_run [--cd DIR] [--stdout FILE] -- PROGRAM [ARGUMENT...]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* directory = nullptr;
  const char* output = nullptr;
  int first = 1;
  for (; first < argc; ++first) {
    if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    }
    if (first + 1 >= argc) return Usage();
    if (std::strcmp(argv[first], "--cd") == 0) directory = argv[++first];
    else if (std::strcmp(argv[first], "--stdout") == 0) output = argv[++first];
    else return Usage();
  }
  if (first >= argc) return Usage();

  const double start = Now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("measure_run: fork");
    return 2;
  }
  if (child == 0) {
    if (directory != nullptr && chdir(directory) != 0) _exit(126);
    if (output != nullptr) {
      int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    execvp(argv[first], argv + first);
    _exit(127);
  }
  int status = 0;
  rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure_run: wait4");
      return 2;
    }
  }
  const double seconds = Now() - start;
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  std::printf("%.6f %ld %d %.6f %.6f\n", seconds, static_cast<long>(usage.ru_maxrss), exit_status, cpu(usage.ru_utime),
              cpu(usage.ru_stime));
  return 0;
}
