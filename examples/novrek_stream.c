/* Example user of libnovrek's C interface: a filter from standard input to standard output in 64 KiB chunks.
 *   novrek_stream transform TYPE [fast]   text to a transformed stream of TYPE (1, 2 or 3)
 *   novrek_stream restore                 a transformed stream back to its text
 *   novrek_stream copy                    the same reads and writes with no conversion, for comparison
 * Its memory stays that of its two buffers and one context, whatever the size of the input. */
#include <novrek/novrek.h>

#include <stdio.h>
#include <string.h>

#define CHUNK (64 * 1024)

static unsigned char input[CHUNK];
static unsigned char output[CHUNK];

typedef int (*update_function)(void* context, const void* input, size_t input_size, size_t* input_used,
                               void* output, size_t output_capacity, size_t* output_written);
typedef int (*finish_function)(void* context, void* output, size_t output_capacity, size_t* output_written);

static int fail(const char* what, int status) {
  fprintf(stderr, "novrek_stream: %s: %s\n", what, status == 0 ? "input or output error" : novrek_status_name(status));
  return 1;
}

static int put(size_t size) { return fwrite(output, 1, size, stdout) == size; }

/* Every chunk goes in whole, in as many calls as the output buffer needs; then the end of the stream. */
static int run(void* context, update_function update, finish_function finish) {
  size_t got, at, used, written;
  int status;
  while ((got = fread(input, 1, CHUNK, stdin)) > 0) {
    for (at = 0; at < got; at += used) {
      status = update(context, input + at, got - at, &used, output, CHUNK, &written);
      if (status != NOVREK_OK) return fail("update", status);
      if (!put(written)) return fail("write", 0);
    }
  }
  if (ferror(stdin)) return fail("read", 0);
  do {
    status = finish(context, output, CHUNK, &written);
    if (status < 0) return fail("finish", status);
    if (!put(written)) return fail("write", 0);
  } while (status == NOVREK_MORE_OUTPUT);
  return fflush(stdout) == 0 ? 0 : fail("write", 0);
}

static int copy(void) {
  size_t got;
  while ((got = fread(output, 1, CHUNK, stdin)) > 0)
    if (!put(got)) return fail("write", 0);
  return ferror(stdin) || fflush(stdout) != 0 ? fail("copy", 0) : 0;
}

static int transform_update(void* c, const void* in, size_t n, size_t* used, void* out, size_t cap, size_t* written) {
  return novrek_transform_update((novrek_transform_context*)c, in, n, used, out, cap, written);
}
static int transform_finish(void* c, void* out, size_t cap, size_t* written) {
  return novrek_transform_finish((novrek_transform_context*)c, out, cap, written);
}
static int restore_update(void* c, const void* in, size_t n, size_t* used, void* out, size_t cap, size_t* written) {
  return novrek_restore_update((novrek_restore_context*)c, in, n, used, out, cap, written);
}
static int restore_finish(void* c, void* out, size_t cap, size_t* written) {
  return novrek_restore_finish((novrek_restore_context*)c, out, cap, written);
}

int main(int argc, char** argv) {
  int status, result;
  if (argc == 2 && strcmp(argv[1], "copy") == 0) return copy();
  if (argc == 2 && strcmp(argv[1], "restore") == 0) {
    novrek_restore_context* context;
    if ((status = novrek_restore_create(&context)) != NOVREK_OK) return fail("restore", status);
    result = run(context, restore_update, restore_finish);
    novrek_restore_free(context);
    return result;
  }
  if ((argc == 3 || (argc == 4 && strcmp(argv[3], "fast") == 0)) && strcmp(argv[1], "transform") == 0) {
    novrek_transform_context* context;
    const int pipeline = argc == 4 ? NOVREK_PIPELINE_FAST : NOVREK_PIPELINE_LAYERED;
    if (strlen(argv[2]) != 1) return fail("transform", NOVREK_ERROR_INVALID_ARGUMENT);
    if ((status = novrek_transform_create(&context, argv[2][0] - '0', pipeline)) != NOVREK_OK)
      return fail("transform", status);
    result = run(context, transform_update, transform_finish);
    novrek_transform_free(context);
    return result;
  }
  fprintf(stderr, "usage: novrek_stream transform 1|2|3 [fast] | restore | copy   (stdin to stdout; novrek %s)\n",
          novrek_version());
  return 2;
}
