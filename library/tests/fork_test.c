/* The library in the child of a fork(): after the parent converted a large file (its worker threads started),
 * and while another thread of the parent converts one, every child converts and restores a large file with
 * the bytes of the parent and of the program. A child that hangs is ended by its alarm and fails the test.
 * Usage: fork_test TEXT NOVREK SCRATCH (TEXT: the sample the large files are made of; a directory for a
 * scratch directory of its own, removed when every check passed). */
#include <novrek/novrek.h>

#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "c_checks.h"

/* Far longer than a child's conversions take under a sanitizer: only a hang reaches it. */
#define CHILD_SECONDS 120
#define LARGE_SIZE (16u << 20)
#define BUSY_SIZE (64u << 20)
#define CHILDREN 3

/* ThreadSanitizer ends a child of a process with threads that starts threads, unless told not to: these
 * children are what the test is about. Read by its runtime alone, in a build with it. */
const char* __tsan_default_options(void);
const char* __tsan_default_options(void) { return "die_after_fork=0"; }

static char scratch[512];
static char large_text[1024], program_output[1024];

static int same_file(const char* a, const char* b) {
  size_t size_a = 0, size_b = 0;
  unsigned char* bytes_a = read_file(a, &size_a);
  unsigned char* bytes_b = read_file(b, &size_b);
  int same = bytes_a != NULL && bytes_b != NULL && size_a == size_b && memcmp(bytes_a, bytes_b, size_a) == 0;
  free(bytes_a);
  free(bytes_b);
  return same;
}

/* `size` bytes of the sample over and over, each copy under a numbered line and begun at another place, so that
 * no two chunks of the engine hold the same bytes. */
static void write_large_text(const char* path, const unsigned char* sample, size_t sample_size, size_t size) {
  FILE* file = fopen(path, "wb");
  size_t written = 0, copy = 0;
  if (file == NULL) abort();
  while (written < size) {
    char line[64];
    const size_t start = (copy * 97) % sample_size;
    const int length = snprintf(line, sizeof line, "Copy %zu of the sample.\n", copy++);
    written += fwrite(line, 1, (size_t)length, file);
    written += fwrite(sample + start, 1, sample_size - start, file);
    written += fwrite(sample, 1, start, file);
  }
  if (fclose(file) != 0) abort();
}

/* In the child: the large text converted and restored, compared with the program's file and the text. Returns
 * the exit status: 0 when both match. */
static int convert_in_child(int child) {
  char output[1024], restored[1024], message[256];
  int status;
  alarm(CHILD_SECONDS);
  snprintf(output, sizeof output, "%s/child%d.nvx", scratch, child);
  snprintf(restored, sizeof restored, "%s/child%d.txt", scratch, child);
  status = novrek_transform_file(large_text, output, "2", NOVREK_PIPELINE_LAYERED, message, sizeof message);
  if (status != NOVREK_OK || !same_file(output, program_output)) {
    fprintf(stderr, "child %d: transform: status %d, message \"%s\"\n", child, status, message);
    return 1;
  }
  status = novrek_restore_file(output, restored, message, sizeof message);
  if (status != NOVREK_OK || !same_file(restored, large_text)) {
    fprintf(stderr, "child %d: restore: status %d, message \"%s\"\n", child, status, message);
    return 1;
  }
  unlink(output);
  unlink(restored);
  return 0;
}

static pid_t start_child(int child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(convert_in_child(child));
  CHECK(pid > 0);
  return pid;
}

/* Whether the child ended of itself with status 0; says how it ended otherwise. */
static int child_succeeded(pid_t pid, int child) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 0;
  if (WIFSIGNALED(status))
    fprintf(stderr, "child %d ended by signal %d%s\n", child, WTERMSIG(status),
            WTERMSIG(status) == SIGALRM ? ": it hung" : "");
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* Several children of a parent whose worker threads started with its own large conversion. */
static void test_children_after_a_large_conversion(void) {
  char parent_output[1024], message[256];
  pid_t pids[CHILDREN];
  int i;
  snprintf(parent_output, sizeof parent_output, "%s/parent.nvx", scratch);
  CHECK(novrek_transform_file(large_text, parent_output, "2", NOVREK_PIPELINE_LAYERED, message, sizeof message) ==
        NOVREK_OK);
  CHECK(same_file(parent_output, program_output));
  for (i = 0; i < CHILDREN; ++i) pids[i] = start_child(i);
  for (i = 0; i < CHILDREN; ++i) CHECK(child_succeeded(pids[i], i));
  /* The parent's engine goes on as it was. */
  CHECK(novrek_restore_file(parent_output, parent_output, message, sizeof message) == NOVREK_OK);
  CHECK(same_file(parent_output, large_text));
}

static char busy_text[1024];
static atomic_int busy_state; /* 0 before the conversion, 1 during it, 2 after */
static int busy_status;

static void* convert_busy_text(void* unused) {
  char output[1024];
  (void)unused;
  snprintf(output, sizeof output, "%s/busy.nvx", scratch);
  atomic_store(&busy_state, 1);
  busy_status = novrek_transform_file(busy_text, output, "2", NOVREK_PIPELINE_LAYERED, NULL, 0);
  atomic_store(&busy_state, 2);
  return NULL;
}

/* Children forked at several moments of another thread's conversion of a larger file: its count, its
 * conversion on the engine, its end. */
static void test_children_during_a_conversion(void) {
  pthread_t thread;
  pid_t pids[8];
  int children = 0, during = 0, i;
  const struct timespec pause = {0, 15 * 1000 * 1000};
  atomic_store(&busy_state, 0);
  CHECK(pthread_create(&thread, NULL, convert_busy_text, NULL) == 0);
  while (atomic_load(&busy_state) == 0) sched_yield();
  while (children < 8 && atomic_load(&busy_state) == 1) {
    pids[children] = start_child(10 + children);
    if (atomic_load(&busy_state) == 1) ++during;  /* still converting once the fork is done */
    ++children;
    nanosleep(&pause, NULL);
  }
  pthread_join(thread, NULL);
  CHECK(busy_status == NOVREK_OK);
  if (during == 0) fprintf(stderr, "no fork came while the other thread converted\n");
  CHECK(during > 0);
  for (i = 0; i < children; ++i) CHECK(child_succeeded(pids[i], 10 + i));
}

int main(int argc, char** argv) {
  size_t sample_size = 0;
  unsigned char* sample;
  char command[2048];
  if (argc != 4) {
    fprintf(stderr, "usage: fork_test TEXT NOVREK SCRATCH\n");
    return 2;
  }
  /* Threads on any machine, as many as the engine's smallest crew takes and more. */
  setenv("NOVREK_THREADS", "4", 1);
  snprintf(scratch, sizeof scratch, "%s/fork_XXXXXX", argv[3]);
  sample = read_file(argv[1], &sample_size);
  if (mkdtemp(scratch) == NULL || sample == NULL || sample_size == 0) {
    fprintf(stderr, "fork_test: cannot read %s or make a directory in %s\n", argv[1], argv[3]);
    return 2;
  }
  snprintf(large_text, sizeof large_text, "%s/large.txt", scratch);
  snprintf(busy_text, sizeof busy_text, "%s/busy.txt", scratch);
  snprintf(program_output, sizeof program_output, "%s/large.nvx", scratch);
  write_large_text(large_text, sample, sample_size, LARGE_SIZE);
  write_large_text(busy_text, sample, sample_size, BUSY_SIZE);
  free(sample);
  /* The program's file for the large text, before the library started any thread. */
  snprintf(command, sizeof command, "cd '%s' && '%s' 2 large.txt > /dev/null", scratch, argv[2]);
  if (system(command) != 0 || access(program_output, F_OK) != 0) {
    fprintf(stderr, "fork_test: %s did not convert %s\n", argv[2], large_text);
    return 2;
  }

  test_children_after_a_large_conversion();
#if defined(__SANITIZE_ADDRESS__)
  /* AddressSanitizer's allocator (GCC 12's) takes no care of fork(): a child made while another thread is in
   * it waits on the allocator's lock for ever, inside the sanitizer (seen in a backtrace of a hung child,
   * under load). The plain and ThreadSanitizer builds run this part. */
  fprintf(stderr, "fork_test: children during another thread's conversion not run under AddressSanitizer\n");
  (void)test_children_during_a_conversion;
#else
  test_children_during_a_conversion();
#endif

  if (failures > 0) {
    fprintf(stderr, "fork_test: %d checks failed; the files are in %s\n", failures, scratch);
  } else {
    snprintf(command, sizeof command, "rm -rf '%s'", scratch);
    if (system(command) != 0) fprintf(stderr, "fork_test: cannot remove %s\n", scratch);
  }
  return failures == 0 ? 0 : 1;
}
