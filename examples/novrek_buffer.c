/* Example user of libnovrek's one-shot calls: the whole of standard input converted in one call, into one
 * buffer, to standard output.
 *   novrek_buffer transform TYPE [fast]   text to the transformed file of TYPE (1, 2 or 3)
 *   novrek_buffer restore                 a transformed file back to its text
 * The output buffer is first of the size that texts usually need, and of the bound where that is too small.
 * Its memory is the input's and the output's: novrek_stream converts in chunks instead. */
#include <novrek/novrek.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what, int status) {
  fprintf(stderr, "novrek_buffer: %s: %s\n", what, status == 0 ? "input or output error" : novrek_status_name(status));
  return 1;
}

/* The whole of standard input into `*bytes` (to be freed), `*size` bytes; 0 after a read error or without
 * memory. */
static int read_all(unsigned char** bytes, size_t* size) {
  size_t capacity = 64 * 1024, got;
  unsigned char* buffer = malloc(capacity);
  *size = 0;
  while (buffer != NULL && (got = fread(buffer + *size, 1, capacity - *size, stdin)) > 0) {
    *size += got;
    if (*size == capacity) {
      unsigned char* larger = realloc(buffer, 2 * capacity);
      if (larger == NULL) free(buffer);
      buffer = larger;
      capacity *= 2;
    }
  }
  if (buffer == NULL || ferror(stdin)) {
    free(buffer);
    return 0;
  }
  *bytes = buffer;
  return 1;
}

/* One call into a buffer of `capacity` bytes: NOVREK_OK with `*output` (to be freed) holding `*written` bytes. */
static int convert(int restore, const unsigned char* input, size_t size, int type, int pipeline, size_t capacity,
                   unsigned char** output, size_t* written) {
  int status;
  *output = malloc(capacity > 0 ? capacity : 1);
  if (*output == NULL) return NOVREK_ERROR_OUT_OF_MEMORY;
  status = restore ? novrek_restore_buffer(input, size, *output, capacity, written)
                   : novrek_transform_buffer(input, size, type, pipeline, *output, capacity, written);
  if (status != NOVREK_OK) {
    free(*output);
    *output = NULL;
  }
  return status;
}

int main(int argc, char** argv) {
  const int restore = argc == 2 && strcmp(argv[1], "restore") == 0;
  const int transform = (argc == 3 || (argc == 4 && strcmp(argv[3], "fast") == 0)) &&
                        strcmp(argv[1], "transform") == 0 && strlen(argv[2]) == 1;
  const int type = transform ? argv[2][0] - '0' : 0;
  const int pipeline = argc == 4 ? NOVREK_PIPELINE_FAST : NOVREK_PIPELINE_LAYERED;
  unsigned char *input, *output;
  size_t size, written;
  int status;
  if (!restore && !transform) {
    fprintf(stderr, "usage: novrek_buffer transform 1|2|3 [fast] | restore   (stdin to stdout; novrek %s)\n",
            novrek_version());
    return 2;
  }
  if (!read_all(&input, &size)) return fail("read", 0);
  /* English text usually transforms to less than its size and restores to less than one and a half times. */
  status = convert(restore, input, size, type, pipeline, restore ? size + size / 2 : size + 3, &output, &written);
  if (status == NOVREK_ERROR_OUTPUT_TOO_SMALL) {
    const size_t bound = restore ? novrek_restore_bound(size) : novrek_transform_bound(size);
    status = convert(restore, input, size, type, pipeline, bound, &output, &written);
  }
  free(input);
  if (status != NOVREK_OK) return fail(restore ? "restore" : "transform", status);
  status = fwrite(output, 1, written, stdout) == written && fflush(stdout) == 0;
  free(output);
  return status ? 0 : fail("write", 0);
}
