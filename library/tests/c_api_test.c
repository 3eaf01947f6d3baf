/* The C interface from a program compiled as C: a text streamed through a transform context and back through a
 * restore context in odd chunks, against the whole-buffer results given on the command line; the one-shot
 * calls, the analysis and the file calls against what the programs print and write for the same files; the
 * bounds; the thread count, by the library's workers; versions, status names and refused arguments.
 * Usage: c_api_test TEXT TRANSFORMED NOVREK NOVREKF UNNOVREK SCRATCH (TRANSFORMED: the text through novrek 2;
 * the three programs; a directory for a scratch directory of its own, removed when every check passed). */
#include <novrek/novrek.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "c_checks.h"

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

/* ---- The analysis and the file calls against the programs ---- */

static const char* programs[3]; /* novrek, novrekf, unnovrek */
static char scratch[512];

static void write_file(const char* path, const void* bytes, size_t size) {
  FILE* file = fopen(path, "wb");
  if (file == NULL || fwrite(bytes, 1, size, file) != size || fclose(file) != 0) {
    fprintf(stderr, "c_api_test: cannot write %s\n", path);
    exit(2);
  }
}

/* Whether two files exist with the same bytes, or are both absent. */
static int same_file(const char* a, const char* b) {
  size_t size_a = 0, size_b = 0;
  unsigned char* bytes_a = read_file(a, &size_a);
  unsigned char* bytes_b = read_file(b, &size_b);
  int same = (bytes_a == NULL) == (bytes_b == NULL) &&
             (bytes_a == NULL || (size_a == size_b && memcmp(bytes_a, bytes_b, size_a) == 0));
  free(bytes_a);
  free(bytes_b);
  return same;
}

/* Runs `program` with `argument` (or none) and `name` in the directory `directory`, and gives what it printed
 * after the file's name (the line after the banner, its name and a space cut off, without the line feed). */
static void run_program(const char* program, const char* argument, const char* directory, const char* name,
                        char* said, size_t capacity) {
  char command[1024];
  char line[1024] = "";
  FILE* output;
  size_t name_length = strlen(name), length;
  snprintf(command, sizeof command, "cd '%s' && '%s' %s '%s'", directory, program, argument ? argument : "", name);
  output = popen(command, "r");
  said[0] = '\0';
  if (output == NULL) return;
  if (fgets(line, sizeof line, output) != NULL && fgets(line, sizeof line, output) != NULL) {
    length = strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    if (length > name_length && strncmp(line, name, name_length) == 0)
      snprintf(said, capacity, "%s", line + name_length + 1);
  }
  /* The rest too (a large file's displays), so that the program is not cut off by a closed pipe. */
  while (fgets(line, sizeof line, output) != NULL) {
  }
  pclose(output);
}

/* The input's access and modification times, set before each conversion: far in the past, to the nanosecond,
 * and the access time before the modification time, so that the first read of the input moves it on any mount
 * that keeps access times at all. */
static const struct timespec INPUT_TIMES[2] = {{900000000, 123456789}, {1000000000, 987654321}};

static int same_time(struct timespec a, struct timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

/* Gives the input `name` in `side` (the directory "program" or "library") the times above. */
static void set_input_times(const char* side, const char* name) {
  char path[1024];
  snprintf(path, sizeof path, "%s/%s/%s", scratch, side, name);
  CHECK(utimensat(AT_FDCWD, path, INPUT_TIMES, 0) == 0);
}

/* One file of `size` bytes in the directories `program` and `library` beside each other, mode 0640, so that the
 * outputs show whether they took the input's. */
static void lay_out(const char* name, const void* bytes, size_t size) {
  char path[1024];
  const char* sides[] = {"program", "library"};
  size_t i;
  for (i = 0; i < 2; ++i) {
    snprintf(path, sizeof path, "%s/%s/%s", scratch, sides[i], name);
    write_file(path, bytes, size);
    chmod(path, 0640);
  }
}

typedef struct {
  const char* name;   /* the input in both directories */
  const char* output; /* the program's output name for it */
  int program;        /* 0 novrek, 1 novrekf, 2 unnovrek */
  const char* types;  /* the compressors' first argument */
  int status;         /* what the library's call returns */
} file_case;

static void test_file_case(const file_case* c) {
  char directory[1024], input[1024], output[1024], program_output[1024];
  char said[512], message[512];
  struct stat library_stat, program_stat;
  int status;
  snprintf(directory, sizeof directory, "%s/program", scratch);
  snprintf(input, sizeof input, "%s/library/%s", scratch, c->name);
  snprintf(output, sizeof output, "%s/library/%s", scratch, c->output);
  snprintf(program_output, sizeof program_output, "%s/program/%s", scratch, c->output);
  set_input_times("program", c->name);
  run_program(programs[c->program], c->types, directory, c->name, said, sizeof said);
  memset(message, 'x', sizeof message);
  set_input_times("library", c->name);
  if (c->program == 2) status = novrek_restore_file(input, output, message, sizeof message);
  else status = novrek_transform_file(input, output, c->types, c->program, message, sizeof message);
  /* The outputs' times before anything reads them: a read may move an access time this old. */
  if (status == NOVREK_OK && stat(output, &library_stat) == 0 && stat(program_output, &program_stat) == 0) {
    CHECK(library_stat.st_mode == program_stat.st_mode && (library_stat.st_mode & 0777) == 0640);
    CHECK(same_time(program_stat.st_atim, INPUT_TIMES[0]) && same_time(program_stat.st_mtim, INPUT_TIMES[1]));
    CHECK(same_time(library_stat.st_atim, INPUT_TIMES[0]) && same_time(library_stat.st_mtim, INPUT_TIMES[1]));
  }
  if (status != c->status || !same_file(output, program_output))
    fprintf(stderr, "%s by %s: status %d (%s), message \"%s\"\n", c->name, programs[c->program], status,
            novrek_status_name(status), message);
  CHECK(status == c->status);
  /* The program's words after the name, or none but its progress for a converted file. */
  CHECK(status == NOVREK_OK ? message[0] == '\0' : strcmp(message, said) == 0);
  CHECK(same_file(output, program_output));
}

static void test_files(const unsigned char* text, size_t text_size) {
  char path[1024], long_name[300];
  unsigned char noise[3000];
  unsigned state = 12345;
  size_t i;
  novrek_analysis analysis;
  /* 255 bytes: the output's name, four more, is too long for the directory. */
  memset(long_name, 'a', 255);
  long_name[255] = '\0';
  for (i = 0; i < sizeof noise; ++i) noise[i] = (unsigned char)((state = state * 1103515245u + 12345u) >> 24);
  snprintf(path, sizeof path, "%s/program", scratch);
  mkdir(path, 0755);
  snprintf(path, sizeof path, "%s/library", scratch);
  mkdir(path, 0755);
  lay_out("sample.txt", text, text_size);
  lay_out("noise.dat", noise, sizeof noise);
  /* A capital followed by 'z': the two compressors write it differently. */
  {
    static const char line[] = "Azure skies over Uzbekistan.\n";
    unsigned char* capitals = malloc(text_size + sizeof line);
    if (capitals == NULL) abort();
    memcpy(capitals, text, text_size);
    memcpy(capitals + text_size, line, sizeof line - 1);
    lay_out("capitals.txt", capitals, text_size + sizeof line - 1);
    free(capitals);
  }
  /* The sample repeated past 4 MiB: a file that goes to the engine's threads, both ways. */
  {
    const size_t large_size = ((size_t)5 << 20) / text_size * text_size + text_size;
    unsigned char* large = malloc(large_size);
    if (large == NULL) abort();
    for (i = 0; i < large_size; i += text_size) memcpy(large + i, text, text_size);
    lay_out("large.txt", large, large_size);
    free(large);
  }
  lay_out(long_name, text, text_size);
  {
    char long_output[320];
    /* The sample's .nvx comes from the case before it: converted again it is left alone (no output under a
     * name of the library's choosing, as none under the program's own); restored it replaces the sample. */
    const file_case cases[] = {
        {"sample.txt", "sample.nvx", 0, "123", NOVREK_OK},
        {"sample.nvx", "again.nvx", 0, "123", NOVREK_NOT_ENGLISH},
        {"noise.dat", "noise.nvx", 0, "123", NOVREK_NOT_ENGLISH},
        {"noise.dat", "noise.nvx", 1, "2", NOVREK_NOT_ENGLISH},
        {"noise.dat", "noise.txt", 2, NULL, NOVREK_ERROR_NOT_TRANSFORMED},
        {long_name, long_output, 0, "123", NOVREK_ERROR_FILE},
        {"capitals.txt", "capitals.nvx", 1, "13", NOVREK_OK},
        {"capitals.txt", "capitals.nvx", 0, "3", NOVREK_OK},
        {"sample.nvx", "sample.txt", 2, NULL, NOVREK_OK},
        {"large.txt", "large.nvx", 1, "123", NOVREK_OK},
        {"large.nvx", "large.txt", 2, NULL, NOVREK_OK},
    };
    snprintf(long_output, sizeof long_output, "%s.nvx", long_name);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) test_file_case(&cases[i]);
  }

  /* The analysis decides as the programs did: the type byte of their output for each type argument. */
  {
    const char* types[] = {"123", "13", "23", "2"};
    char said[512], program_output[1024];
    size_t size = 0;
    unsigned char* written;
    for (i = 0; i < sizeof types / sizeof types[0]; ++i) {
      snprintf(path, sizeof path, "%s/program", scratch);
      run_program(programs[0], types[i], path, "sample.txt", said, sizeof said);
      snprintf(program_output, sizeof program_output, "%s/program/sample.nvx", scratch);
      written = read_file(program_output, &size);
      CHECK(novrek_analyse(text, text_size, types[i], &analysis) == NOVREK_OK);
      CHECK(written != NULL && size > 0 && analysis.english == 1 && analysis.type == written[0]);
      free(written);
    }
    /* A text that fails the test, with the estimate the program printed ("Entropy= 7.40633seems..."). */
    snprintf(path, sizeof path, "%s/program", scratch);
    run_program(programs[0], "123", path, "noise.dat", said, sizeof said);
    CHECK(novrek_analyse(noise, sizeof noise, "123", &analysis) == NOVREK_OK && analysis.english == 0);
    CHECK(strncmp(said, "Entropy=", 8) == 0 && analysis.entropy > 1 &&
          analysis.entropy - atof(said + 8) < 0.000005 && atof(said + 8) - analysis.entropy < 0.000005);
    CHECK(novrek_analyse(NULL, 0, "123", &analysis) == NOVREK_OK && analysis.entropy == 0);
  }

  /* A missing input; a message cut to fit, or none asked for. */
  {
    char message[8];
    snprintf(path, sizeof path, "%s/library/missing.txt", scratch);
    CHECK(novrek_transform_file(path, "never.nvx", "123", NOVREK_PIPELINE_LAYERED, message, sizeof message) ==
          NOVREK_ERROR_FILE);
    CHECK(strcmp(message, "cannot ") == 0);
    CHECK(novrek_restore_file(path, "never.txt", NULL, 0) == NOVREK_ERROR_FILE);
    CHECK(access("never.nvx", F_OK) != 0 && access("never.txt", F_OK) != 0);
  }
}

static void test_file_refusals(const unsigned char* text) {
  char message[16];
  novrek_analysis analysis;
  const char* bad_types[] = {NULL, "", "124", "1 2"};
  size_t i;
  for (i = 0; i < sizeof bad_types / sizeof bad_types[0]; ++i) {
    CHECK(novrek_analyse(text, 1, bad_types[i], &analysis) == NOVREK_ERROR_INVALID_ARGUMENT);
    CHECK(novrek_transform_file("a", "b", bad_types[i], NOVREK_PIPELINE_LAYERED, message, sizeof message) ==
          NOVREK_ERROR_INVALID_ARGUMENT);
  }
  CHECK(novrek_analyse(NULL, 1, "123", &analysis) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_analyse(text, 1, "123", NULL) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_file(NULL, "b", "123", NOVREK_PIPELINE_LAYERED, NULL, 0) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_file("a", NULL, "123", NOVREK_PIPELINE_LAYERED, NULL, 0) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_file("a", "b", "123", 2, NULL, 0) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_file("a", "b", "123", NOVREK_PIPELINE_FAST, NULL, 1) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_restore_file(NULL, "b", NULL, 0) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_restore_file("a", NULL, NULL, 0) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_restore_file("a", "b", NULL, 1) == NOVREK_ERROR_INVALID_ARGUMENT);
}

/* ---- The one-shot calls ---- */

/* A buffer of exactly `size` bytes (at least one, so that a write past it is caught under a sanitizer). */
static unsigned char* exact_buffer(size_t size) {
  unsigned char* bytes = malloc(size > 0 ? size : 1);
  if (bytes == NULL) abort();
  return bytes;
}

/* The whole output of a one-shot call for `input`: into a buffer of the bound's size, of exactly the output's
 * size, and of one byte less (too small, `*written` then 0). `restore` picks novrek_restore_buffer, else
 * novrek_transform_buffer with `type` and `pipeline`. Gives the output (to be freed), NULL where the call
 * failed. */
static unsigned char* one_shot(int restore, const unsigned char* input, size_t size, int type, int pipeline,
                               size_t* output_size) {
  const size_t bound = restore ? novrek_restore_bound(size) : novrek_transform_bound(size);
  unsigned char* output = exact_buffer(bound);
  unsigned char* exact;
  size_t written = 7;
  int status = restore ? novrek_restore_buffer(input, size, output, bound, &written)
                       : novrek_transform_buffer(input, size, type, pipeline, output, bound, &written);
  CHECK(status == NOVREK_OK);
  if (status != NOVREK_OK) {
    free(output);
    return NULL;
  }
  *output_size = written;
  exact = exact_buffer(written);
  status = restore ? novrek_restore_buffer(input, size, exact, written, &written)
                   : novrek_transform_buffer(input, size, type, pipeline, exact, written, &written);
  CHECK(status == NOVREK_OK && written == *output_size && memcmp(exact, output, written) == 0);
  if (*output_size > 0) {
    written = 7;
    status = restore ? novrek_restore_buffer(input, size, exact, *output_size - 1, &written)
                     : novrek_transform_buffer(input, size, type, pipeline, exact, *output_size - 1, &written);
    CHECK(status == NOVREK_ERROR_OUTPUT_TOO_SMALL && written == 0);
  }
  free(exact);
  return output;
}

/* Each text, with each type forced, through both pipelines: the file that novrek (or novrekf) writes for it,
 * and the text again from that file. */
static void test_one_shot_against_the_programs(const unsigned char* sample, size_t sample_size) {
  static const char format_example[] = "The caf\xc3\xa9, SHE said: no.\r\n 3 days\n";
  static const char capitals[] = "Azure skies over Uzbekistan.\n";
  char directory[1024], path[1100], argument[2];
  size_t large_size = ((size_t)5 << 20) / sample_size * sample_size + sample_size, i, at;
  unsigned char *with_capitals = malloc(sample_size + sizeof capitals), *large = malloc(large_size);
  struct {
    const char* name;
    const unsigned char* bytes;
    size_t size;
  } texts[4];
  int same, type, pipeline;
  if (with_capitals == NULL || large == NULL) abort();
  memcpy(with_capitals, sample, sample_size);
  memcpy(with_capitals + sample_size, capitals, sizeof capitals - 1);
  for (at = 0; at < large_size; at += sample_size) memcpy(large + at, sample, sample_size);
  texts[0].name = "sample";
  texts[0].bytes = sample;
  texts[0].size = sample_size;
  /* A capital before 'z': the pipelines write it differently. */
  texts[1].name = "capitals";
  texts[1].bytes = with_capitals;
  texts[1].size = sample_size + sizeof capitals - 1;
  /* Escapes, a line break code, a line-start space and punctuation spaces. */
  texts[2].name = "format";
  texts[2].bytes = (const unsigned char*)format_example;
  texts[2].size = sizeof format_example - 1;
  /* Large enough for the engine's threads in the programs; the one-shot calls stay on this thread. */
  texts[3].name = "large";
  texts[3].bytes = large;
  texts[3].size = large_size;
  snprintf(directory, sizeof directory, "%s/one_shot", scratch);
  mkdir(directory, 0755);
  for (i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    snprintf(path, sizeof path, "%s/%s.txt", directory, texts[i].name);
    write_file(path, texts[i].bytes, texts[i].size);
  }
  for (i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    for (type = 1; type <= 3; ++type) {
      for (pipeline = NOVREK_PIPELINE_LAYERED; pipeline <= NOVREK_PIPELINE_FAST; ++pipeline) {
        char said[512], name[64];
        size_t expected_size = 0, transformed_size = 0, restored_size = 0;
        unsigned char *expected, *transformed, *restored = NULL;
        snprintf(argument, sizeof argument, "%d", type);
        snprintf(name, sizeof name, "%s.txt", texts[i].name);
        run_program(programs[pipeline], argument, directory, name, said, sizeof said);
        snprintf(path, sizeof path, "%s/%s.nvx", directory, texts[i].name);
        expected = read_file(path, &expected_size);
        unlink(path);
        transformed = one_shot(0, texts[i].bytes, texts[i].size, type, pipeline, &transformed_size);
        if (transformed != NULL) restored = one_shot(1, transformed, transformed_size, 0, 0, &restored_size);
        same = expected != NULL && transformed != NULL && transformed_size == expected_size &&
               memcmp(transformed, expected, expected_size) == 0;
        if (!same) fprintf(stderr, "%s, type %d, pipeline %d: not the program's file\n", texts[i].name, type, pipeline);
        CHECK(same);
        CHECK(restored != NULL && restored_size == texts[i].size &&
              memcmp(restored, texts[i].bytes, restored_size) == 0);
        free(expected);
        free(transformed);
        free(restored);
      }
    }
  }
  free(with_capitals);
  free(large);
}

/* The edges of the one-shot calls: empty texts, bodies whose last bytes give no text (where the exact room must
 * do), data without a header, refused arguments. */
static void test_one_shot_edges(void) {
  const struct {
    const char* data;
    size_t size;
    const char* text;
    size_t text_size;
  } restores[] = {
      {"\3NV", 3, "", 0},          /* a header alone */
      {"\1NVab\13", 6, "ab", 2},   /* an escape marker at the end gives nothing */
      {"\3NVa\n ", 6, "a\n", 2},   /* a line-start space is dropped */
      {"\2NVa .", 6, "a.", 2},     /* and a punctuation space */
      {"\2NVa ", 5, "a ", 2},      /* a space at the end is the text's own, given by the finish */
      {"\1NV\14\0", 5, "Came", 4}, /* a capitalised group of four letters */
  };
  const struct {
    const char* data;
    size_t size;
  } foreign[] = {{"", 0}, {"\2N", 2}, {"NV\2", 3}, {"\4NVa", 4}, {"\2VN", 3}, {"\0NV", 3}};
  unsigned char out[8];
  size_t i, written;
  int type;
  for (i = 0; i < sizeof restores / sizeof restores[0]; ++i) {
    unsigned char* exact = exact_buffer(restores[i].text_size);
    written = 7;
    CHECK(novrek_restore_buffer(restores[i].data, restores[i].size, restores[i].text_size > 0 ? exact : NULL,
                                restores[i].text_size, &written) == NOVREK_OK);
    CHECK(written == restores[i].text_size && memcmp(exact, restores[i].text, written) == 0);
    if (restores[i].text_size > 0)
      CHECK(novrek_restore_buffer(restores[i].data, restores[i].size, exact, restores[i].text_size - 1, &written) ==
                NOVREK_ERROR_OUTPUT_TOO_SMALL &&
            written == 0);
    free(exact);
  }
  for (i = 0; i < sizeof foreign / sizeof foreign[0]; ++i) {
    written = 7;
    CHECK(novrek_restore_buffer(foreign[i].data, foreign[i].size, out, sizeof out, &written) ==
              NOVREK_ERROR_NOT_TRANSFORMED &&
          written == 0);
  }
  /* An empty text is the header alone, which needs its three bytes. */
  for (type = 1; type <= 3; ++type) {
    CHECK(novrek_transform_buffer(NULL, 0, type, NOVREK_PIPELINE_FAST, out, 3, &written) == NOVREK_OK);
    CHECK(written == 3 && out[0] == type && out[1] == 'N' && out[2] == 'V');
    CHECK(novrek_transform_buffer("", 0, type, NOVREK_PIPELINE_LAYERED, NULL, 0, &written) ==
              NOVREK_ERROR_OUTPUT_TOO_SMALL &&
          written == 0);
  }
  written = 7;
  CHECK(novrek_transform_buffer(NULL, 1, 1, NOVREK_PIPELINE_LAYERED, out, sizeof out, &written) ==
            NOVREK_ERROR_INVALID_ARGUMENT &&
        written == 0);
  CHECK(novrek_transform_buffer("a", 1, 0, NOVREK_PIPELINE_LAYERED, out, sizeof out, &written) ==
        NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_buffer("a", 1, 4, NOVREK_PIPELINE_LAYERED, out, sizeof out, &written) ==
        NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_buffer("a", 1, 1, 2, out, sizeof out, &written) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_buffer("a", 1, 1, NOVREK_PIPELINE_LAYERED, NULL, 1, &written) ==
        NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_transform_buffer("a", 1, 1, NOVREK_PIPELINE_LAYERED, out, sizeof out, NULL) ==
        NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_restore_buffer(NULL, 3, out, sizeof out, &written) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_restore_buffer("\1NVa", 4, NULL, 1, &written) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_restore_buffer("\1NVa", 4, out, sizeof out, NULL) == NOVREK_ERROR_INVALID_ARGUMENT);
}

/* The restore bound: its values, reached by a body of four-letter codes under every type, and never exceeded by
 * bodies of any bytes (a buffer of the bound always takes the whole text). So for the transform bound, with
 * texts of any bytes. */
static void test_bounds(void) {
  const size_t most = (size_t)-1;
  const size_t bounds[][2] = {{0, 0}, {2, 0}, {3, 0}, {4, 4}, {103, 400}, {most / 4 + 3, most / 4 * 4},
                              {most / 4 + 4, most}, {most, most}};
  unsigned char data[3 + 2000];
  unsigned state = 2024;
  size_t i, size, written;
  int type, round;
  for (i = 0; i < sizeof bounds / sizeof bounds[0]; ++i) CHECK(novrek_restore_bound(bounds[i][0]) == bounds[i][1]);
  for (type = 1; type <= 3; ++type) {
    unsigned char* text = exact_buffer(novrek_restore_bound(sizeof data));
    data[0] = (unsigned char)type;
    data[1] = 'N';
    data[2] = 'V';
    memset(data + 3, 0, sizeof data - 3); /* code 0, "came" */
    CHECK(novrek_restore_buffer(data, sizeof data, text, novrek_restore_bound(sizeof data), &written) == NOVREK_OK);
    CHECK(written == novrek_restore_bound(sizeof data) && memcmp(text, "camecame", 8) == 0);
    free(text);
  }
  for (round = 0; round < 300; ++round) {
    unsigned char* output;
    int status;
    size = 3 + (size_t)(round * 7) % (sizeof data - 2);
    data[0] = (unsigned char)(1 + round % 3);
    for (i = 3; i < size; ++i) data[i] = (unsigned char)((state = state * 1103515245u + 12345u) >> 24);
    output = exact_buffer(novrek_restore_bound(size));
    status = novrek_restore_buffer(data, size, output, novrek_restore_bound(size), &written);
    CHECK(status == NOVREK_OK && written <= novrek_restore_bound(size));
    free(output);
    output = exact_buffer(novrek_transform_bound(size));
    status = novrek_transform_buffer(data, size, 1 + round % 3, round % 2, output, novrek_transform_bound(size),
                                     &written);
    CHECK(status == NOVREK_OK && written <= novrek_transform_bound(size));
    free(output);
  }
}

/* ---- The thread count ---- */

/* The threads of this process: the entries of /proc/self/task. */
static int live_threads(void) {
  DIR* tasks = opendir("/proc/self/task");
  const struct dirent* entry;
  int count = 0;
  if (tasks == NULL) return -1;
  while ((entry = readdir(tasks)) != NULL)
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

static int threads_before_the_library; /* this process's own, before any file call */

/* A sanitizer's runtime may start a thread of its own with a program's first thread (ThreadSanitizer does):
 * one started and ended before the count is taken makes the count hold it. */
static void* do_nothing(void* unused) { return unused; }
static int count_threads_before_the_library(void) {
  pthread_t first;
  if (pthread_create(&first, NULL, do_nothing, NULL) == 0) pthread_join(first, NULL);
  return live_threads();
}

/* The library's workers after it converted the large file (from 4 MiB on), once they are `expected` (0 for
 * any number): the workers of a pool that a new count replaced were joined before the call returned, but
 * their tasks may linger in /proc for a moment. Checks the output against the program's. */
static int workers_after_a_large_file(int expected) {
  char input[1024], output[1024], reference[1024];
  const struct timespec pause = {0, 10 * 1000 * 1000};
  int workers, waits;
  snprintf(input, sizeof input, "%s/library/large.txt", scratch);
  snprintf(output, sizeof output, "%s/library/threads.nvx", scratch);
  snprintf(reference, sizeof reference, "%s/program/large.nvx", scratch);
  CHECK(novrek_transform_file(input, output, "123", NOVREK_PIPELINE_FAST, NULL, 0) == NOVREK_OK);
  CHECK(same_file(output, reference));
  workers = live_threads() - threads_before_the_library;
  for (waits = 0; expected > 0 && workers != expected && waits < 500; ++waits) {
    nanosleep(&pause, NULL);
    workers = live_threads() - threads_before_the_library;
  }
  return workers;
}

/* A count takes effect at the next large file: the pool has two workers more than the count (the crew takes
 * the count of them, at most the cores but one, at least two). 0 goes back to the default that the file calls before
 * found (test_files); a negative count is refused and changes nothing. */
static void test_set_threads(void) {
  const int by_default = live_threads() - threads_before_the_library;
  CHECK(novrek_set_threads(-1) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(novrek_set_threads(2) == NOVREK_OK);
  CHECK(workers_after_a_large_file(4) == 4);
  CHECK(novrek_set_threads(-1000) == NOVREK_ERROR_INVALID_ARGUMENT);
  CHECK(workers_after_a_large_file(4) == 4);
  if (by_default == 0) {
    fprintf(stderr, "one thread by default: the default's workers cannot be seen\n");
  } else {
    /* A default crew of three or more, so three cores but one at least. */
    if (by_default >= 5) {
      CHECK(novrek_set_threads(3) == NOVREK_OK);
      CHECK(workers_after_a_large_file(5) == 5);
    }
    CHECK(novrek_set_threads(0) == NOVREK_OK);
    CHECK(workers_after_a_large_file(by_default) == by_default);
    /* Above 64 is taken as 64. */
    CHECK(novrek_set_threads(2) == NOVREK_OK);
    CHECK(workers_after_a_large_file(4) == 4);
    CHECK(novrek_set_threads(1000) == NOVREK_OK);
    CHECK(workers_after_a_large_file(64 + 2) == 64 + 2);
  }
  /* One thread: the file stays on this thread, with the program's bytes. */
  CHECK(novrek_set_threads(1) == NOVREK_OK);
  workers_after_a_large_file(0);
  CHECK(novrek_set_threads(0) == NOVREK_OK);
}

static void test_names(void) {
  char version[32];
  const int statuses[] = {NOVREK_OK, NOVREK_MORE_OUTPUT, NOVREK_NOT_ENGLISH, NOVREK_ERROR_NOT_TRANSFORMED,
                          NOVREK_ERROR_INVALID_ARGUMENT, NOVREK_ERROR_OUT_OF_MEMORY, NOVREK_ERROR_STREAM_FINISHED,
                          NOVREK_ERROR_FILE, NOVREK_ERROR_OUTPUT_TOO_SMALL};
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
  if (argc != 7) {
    fprintf(stderr, "usage: c_api_test TEXT TRANSFORMED NOVREK NOVREKF UNNOVREK SCRATCH\n");
    return 2;
  }
  programs[0] = argv[3];
  programs[1] = argv[4];
  programs[2] = argv[5];
  snprintf(scratch, sizeof scratch, "%s/c_api_XXXXXX", argv[6]);
  if (mkdtemp(scratch) == NULL) {
    fprintf(stderr, "c_api_test: cannot make a directory in %s\n", argv[6]);
    return 2;
  }
  text = read_file(argv[1], &text_size);
  transformed = read_file(argv[2], &transformed_size);
  if (text == NULL || transformed == NULL) {
    fprintf(stderr, "c_api_test: cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  threads_before_the_library = count_threads_before_the_library();
  test_round_trip(text, text_size, transformed, transformed_size);
  test_refusals();
  test_one_shot_against_the_programs(text, text_size);
  test_one_shot_edges();
  test_bounds();
  /* Even on a large text, the one-shot calls started no thread. */
  CHECK(live_threads() == threads_before_the_library);
  test_files(text, text_size);
  test_file_refusals(text);
  test_set_threads();
  test_names();
  free(text);
  free(transformed);
  if (failures > 0) {
    fprintf(stderr, "c_api_test: %d checks failed; the files are in %s\n", failures, scratch);
  } else {
    char command[1100];
    snprintf(command, sizeof command, "rm -rf '%s'", scratch);
    if (system(command) != 0) fprintf(stderr, "c_api_test: cannot remove %s\n", scratch);
  }
  return failures == 0 ? 0 : 1;
}
