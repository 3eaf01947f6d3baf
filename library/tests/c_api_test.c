/* The C interface from a program compiled as C: a text streamed through a transform context and back through a
 * restore context in odd chunks, against the whole-buffer results given on the command line; versions, status
 * names and refused arguments. Usage: c_api_test TEXT TRANSFORMED (the transformed file, type 2, novrek's). */
#include <novrek/novrek.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long length;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)length + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
    *size = (size_t)length;
  }
  fclose(file);
  return bytes;
}

/* Collects output, growing as needed. */
typedef struct {
  unsigned char* bytes;
  size_t size;
  size_t capacity;
} output_buffer;

static void append(output_buffer* out, const unsigned char* bytes, size_t size) {
  if (out->size + size > out->capacity) {
    out->capacity = 2 * (out->size + size);
    out->bytes = realloc(out->bytes, out->capacity);
    if (out->bytes == NULL) abort();
  }
  if (size > 0) memcpy(out->bytes + out->size, bytes, size);
  out->size += size;
}

/* Input in chunks of 1, 2, ... 13 bytes in turn, output into a 5-byte buffer: every call meets a full output. */
typedef int (*update_function)(void*, const void*, size_t, size_t*, void*, size_t, size_t*);
typedef int (*finish_function)(void*, void*, size_t, size_t*);

static int stream(void* context, update_function update, finish_function finish, const unsigned char* input,
                  size_t size, output_buffer* out) {
  unsigned char buffer[5];
  size_t at = 0, chunk = 1, used, written;
  int status;
  while (at < size) {
    size_t take = chunk < size - at ? chunk : size - at;
    status = update(context, input + at, take, &used, buffer, sizeof buffer, &written);
    if (status != NOVREK_OK) return status;
    append(out, buffer, written);
    at += used;
    chunk = chunk % 13 + 1;
  }
  do {
    status = finish(context, buffer, sizeof buffer, &written);
    append(out, buffer, written);
  } while (status == NOVREK_MORE_OUTPUT);
  return status;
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

static void test_round_trip(const unsigned char* text, size_t text_size, const unsigned char* transformed,
                            size_t transformed_size) {
  novrek_transform_context* transform = NULL;
  novrek_restore_context* restore = NULL;
  output_buffer out = {NULL, 0, 0}, back = {NULL, 0, 0};
  CHECK(novrek_transform_create(&transform, NOVREK_SPACING_LINE_AND_PUNCTUATION, NOVREK_PIPELINE_LAYERED) ==
        NOVREK_OK);
  CHECK(novrek_restore_create(&restore) == NOVREK_OK);
  if (transform == NULL || restore == NULL) return;
  CHECK(stream(transform, transform_update, transform_finish, text, text_size, &out) == NOVREK_OK);
  CHECK(out.size == transformed_size && memcmp(out.bytes, transformed, out.size) == 0);
  CHECK(out.size <= novrek_transform_bound(text_size));
  CHECK(stream(restore, restore_update, restore_finish, out.bytes, out.size, &back) == NOVREK_OK);
  CHECK(back.size == text_size && memcmp(back.bytes, text, text_size) == 0);
  free(out.bytes);
  free(back.bytes);
  novrek_transform_free(transform);
  novrek_restore_free(restore);
}

static void test_refusals(void) {
  novrek_transform_context* transform = (novrek_transform_context*)&failures; /* overwritten with null */
  novrek_restore_context* restore = NULL;
  unsigned char out[8];
  size_t used = 1, written = 1;
  const unsigned char foreign[] = {'N', 'V', 2};

  CHECK(novrek_transform_create(&transform, 4, NOVREK_PIPELINE_FAST) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(transform == NULL);
  CHECK(novrek_transform_create(&transform, 0, NOVREK_PIPELINE_LAYERED) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_create(&transform, 1, 2) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_create(NULL, 1, NOVREK_PIPELINE_LAYERED) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_restore_create(NULL) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_update(NULL, "a", 1, &used, out, sizeof out, &written) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_finish(NULL, out, sizeof out, &written) == NOVREK_ERROR_INVALID_ARGUMENT);
  novrek_transform_free(NULL);
  novrek_restore_free(NULL);

  CHECK(novrek_transform_create(&transform, 3, NOVREK_PIPELINE_FAST) == NOVREK_OK);
  CHECK(novrek_transform_update(transform, NULL, 1, &used, out, sizeof out, &written) ==
        NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_update(transform, "a", 1, &used, NULL, 1, &written) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_update(transform, "a", 1, NULL, out, sizeof out, &written) ==
        NOVREK_ERROR_INVALID_ARGUMENT);
  /* Null buffers of no size are fine: the byte is taken and held. */
  CHECK(novrek_transform_update(transform, NULL, 0, &used, NULL, 0, &written) == NOVREK_OK);
  CHECK(novrek_transform_update(transform, "a", 1, &used, NULL, 0, &written) == NOVREK_OK && used == 1);
  CHECK(novrek_transform_finish(transform, out, sizeof out, &written) == NOVREK_OK);
  CHECK(written == 4 && memcmp(out, "\3NVa", 4) == 0);
  CHECK(novrek_transform_update(transform, "a", 1, &used, out, sizeof out, &written) == NOVREK_ERROR_STREAM_FINISHED);
  CHECK(novrek_transform_reset(transform) == NOVREK_OK);
  CHECK(novrek_transform_finish(transform, out, sizeof out, &written) == NOVREK_OK && written == 3);
  novrek_transform_free(transform);

  CHECK(novrek_restore_create(&restore) == NOVREK_OK);
  CHECK(novrek_restore_update(restore, foreign, sizeof foreign, &used, out, sizeof out, &written) ==
        NOVREK_ERROR_NOT_TRANSFORMED);
  CHECK(novrek_restore_finish(restore, out, sizeof out, &written) == NOVREK_ERROR_NOT_TRANSFORMED);
  CHECK(novrek_restore_reset(restore) == NOVREK_OK);
  CHECK(novrek_restore_finish(restore, out, sizeof out, &written) == NOVREK_ERROR_NOT_TRANSFORMED);
  novrek_restore_free(restore);
}

static void test_names(void) {
  char version[32];
  const int statuses[] = {NOVREK_OK, NOVREK_MORE_OUTPUT, NOVREK_ERROR_NOT_TRANSFORMED,
                          NOVREK_ERROR_INVALID_ARGUMENT, NOVREK_ERROR_OUT_OF_MEMORY, NOVREK_ERROR_STREAM_FINISHED};
  size_t i, j;
  snprintf(version, sizeof version, "%d.%d.%d", NOVREK_VERSION_MAJOR, NOVREK_VERSION_MINOR, NOVREK_VERSION_PATCH);
  CHECK(strcmp(novrek_version(), NOVREK_VERSION_STRING) == 0);
  CHECK(strcmp(version, NOVREK_VERSION_STRING) == 0);
  CHECK(novrek_version_number() == NOVREK_VERSION_NUMBER);
  /* Every status has a name of its own; others are unknown. */
  for (i = 0; i < sizeof statuses / sizeof statuses[0]; ++i) {
    CHECK(strcmp(novrek_status_name(statuses[i]), "unknown status") != 0);
    for (j = 0; j < i; ++j) CHECK(strcmp(novrek_status_name(statuses[i]), novrek_status_name(statuses[j])) != 0);
  }
  CHECK(strcmp(novrek_status_name(-99), "unknown status") == 0);
  CHECK(novrek_transform_bound(0) == 3 && novrek_transform_bound(10) == 33);
  CHECK(novrek_transform_bound((size_t)-1) == (size_t)-1);
}

int main(int argc, char** argv) {
  size_t text_size = 0, transformed_size = 0;
  unsigned char *text, *transformed;
  if (argc != 3) {
    fprintf(stderr, "usage: c_api_test TEXT TRANSFORMED\n");
    return 2;
  }
  text = read_file(argv[1], &text_size);
  transformed = read_file(argv[2], &transformed_size);
  if (text == NULL || transformed == NULL) {
    fprintf(stderr, "c_api_test: cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  test_round_trip(text, text_size, transformed, transformed_size);
  test_refusals();
  test_names();
  free(text);
  free(transformed);
  if (failures > 0) fprintf(stderr, "c_api_test: %d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
