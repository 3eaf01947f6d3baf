/* The novrek transform for C and for other languages' bindings: English text to the transformed form and back,
 * in one call or streamed through contexts, always with the caller's own buffers.
 *
 * One call: a whole text into a buffer that the bound makes large enough, and the transformed file back.
 *
 *   size_t capacity = novrek_transform_bound(text_size), size, back_size;
 *   unsigned char* transformed = malloc(capacity);
 *   int status = novrek_transform_buffer(text, text_size, NOVREK_SPACING_LINE_AND_PUNCTUATION,
 *                                        NOVREK_PIPELINE_LAYERED, transformed, capacity, &size);
 *       NOVREK_OK: transformed[0..size) is what `novrek 2` writes for a file of that text.
 *   unsigned char* back = malloc(novrek_restore_bound(size));
 *   status = novrek_restore_buffer(transformed, size, back, novrek_restore_bound(size), &back_size);
 *       NOVREK_OK: back[0..back_size) is the text again.
 *
 * Streaming: a context takes input in chunks of any size through its update function and gives its output into
 * the caller's buffer, also of any size; the finish function ends the stream. Whatever the chunking, the output
 * is byte for byte that of the whole input at once (that of novrek, or novrekf, for a file of that content when
 * the type is forced; and for a restore, the text that was transformed). A context holds under 100 KiB.
 *
 *   size_t used, written;
 *   novrek_transform_update(context, chunk, size, &used, out, capacity, &written);
 *       takes every byte of the chunk unless `out` fills up (`used` < `size`): hand `written` bytes on and call
 *       again with the rest of the chunk. Nothing is lost either way.
 *   novrek_transform_finish(context, out, capacity, &written);
 *       NOVREK_MORE_OUTPUT while more waits than `out` took: hand `written` bytes on and call again.
 *
 * Files: novrek_transform_file and novrek_restore_file convert file to file as the programs do, with their
 * decisions and file handling, and give the program's words for the outcome.
 *
 * Thread safety: every function may be called from any thread. Contexts share nothing, so separate contexts
 * may be used in separate threads at once; one context must not be used by two threads at the same time (hand
 * it over with the caller's own synchronisation). Functions without a context may be called by any number of
 * threads at once.
 *
 * fork(): the child may call every function, whatever the parent's threads were doing at the fork, a file's
 * conversion under way among them. The library's worker threads (started by the first file of 4 MiB or more)
 * are not in the child: its first such file starts threads of its own (as many as novrek_set_threads set in
 * the parent, where it did), and no lock that the parent's threads held stays held there. Contexts are copied
 * with the rest of the memory, one that another thread was using at the fork in the middle of that call: the
 * child should use contexts of its own.
 */
#ifndef NOVREK_H
#define NOVREK_H

#include <stddef.h>

#include "novrek/version.h"

/* What the shared library exports: the calls below and the C++ functions of novrek/transform.h; everything else
 * in it is hidden. */
#if defined(__GNUC__) || defined(__clang__)
#define NOVREK_API __attribute__((visibility("default")))
#else
#define NOVREK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call did. 0 and above are successes, the negative values errors. */
typedef enum novrek_status {
  NOVREK_OK = 0,
  NOVREK_MORE_OUTPUT = 1,                /* finish: the output buffer is full and more waits: call again */
  NOVREK_NOT_ENGLISH = 2,                /* novrek_transform_file: the text failed the English test (or is
                                            transformed already); nothing written */
  NOVREK_ERROR_NOT_TRANSFORMED = -1,     /* restore: the stream does not begin with a transformed header */
  NOVREK_ERROR_INVALID_ARGUMENT = -2,    /* a null pointer, a type other than 1-3, an unknown pipeline */
  NOVREK_ERROR_OUT_OF_MEMORY = -3,       /* a context could not be allocated */
  NOVREK_ERROR_STREAM_FINISHED = -4,     /* update after finish: reset the context first */
  NOVREK_ERROR_FILE = -5,                /* a file call failed; its message says why */
  NOVREK_ERROR_OUTPUT_TOO_SMALL = -6     /* a one-shot call: the whole output does not fit the buffer */
} novrek_status;

/* Which spaces the transform inserts; the first byte of every transformed stream. */
typedef enum novrek_spacing {
  NOVREK_SPACING_NONE = 1,                 /* no spaces inserted */
  NOVREK_SPACING_LINE_AND_PUNCTUATION = 2, /* a space after line feeds and one before ! , . : ; ? */
  NOVREK_SPACING_LINE = 3                  /* a space after line feeds only */
} novrek_spacing;

/* Whose pipeline converts: novrek's or novrekf's. Their outputs differ only in which bytes after a capital
 * count as lower-case letters; both restore to the same text. */
typedef enum novrek_pipeline {
  NOVREK_PIPELINE_LAYERED = 0, /* novrek */
  NOVREK_PIPELINE_FAST = 1     /* novrekf */
} novrek_pipeline;

/* The library's version, "1.2.3", and as NOVREK_VERSION_NUMBER gives it. Thread-safe. */
NOVREK_API const char* novrek_version(void);
NOVREK_API unsigned novrek_version_number(void);

/* A short English text for a status, such as "not a transformed stream"; never null (an unknown value gives
 * "unknown status"). The text is static. Thread-safe. */
NOVREK_API const char* novrek_status_name(int status);

/* The most bytes a transformed stream of `text_size` bytes of text can take, header included (three per text
 * byte and the header; saturates at SIZE_MAX). Thread-safe. */
NOVREK_API size_t novrek_transform_bound(size_t text_size);

/* The most bytes of text that a transformed stream of `data_size` bytes, header included, can restore to (four
 * per body byte, a group of four letters being one byte; the header gives none; 0 below a whole header;
 * saturates at SIZE_MAX). Thread-safe. */
NOVREK_API size_t novrek_restore_bound(size_t data_size);

/* ---- One call: a whole text, a whole transformed file ---- */

/* The whole transformed file (header and body) of text[0..text_size) with `type` (novrek_spacing) through
 * `pipeline` (novrek_pipeline), into output[0..output_capacity), `*output_written` bytes: those that novrek (or
 * novrekf) writes for a file of that content with the type forced, and that a transform context gives. No
 * English test is made (novrek_analyse makes it). A capacity of novrek_transform_bound(text_size) always
 * suffices.
 *
 * novrek_restore_buffer: the text of the whole transformed file data[0..data_size), byte for byte what was
 * transformed, into output[0..output_capacity); novrek_restore_bound(data_size) always suffices.
 *
 * Both write straight into `output` and run on the caller's thread alone, whatever the size (threads of the
 * caller's own convert texts side by side). `text` and `data` may be null when their size is 0, `output` when
 * `output_capacity` is 0 (where only an empty restore fits). `*output_written` is 0 on every error.
 * NOVREK_OK; NOVREK_ERROR_OUTPUT_TOO_SMALL when the whole output does not fit (what the buffer then holds is
 * unspecified: call again with a larger one); NOVREK_ERROR_NOT_TRANSFORMED (restore) when the data does not
 * begin with a transformed header; NOVREK_ERROR_INVALID_ARGUMENT (a null pointer where there are bytes, a null
 * `output_written`, a type other than 1-3, an unknown pipeline); NOVREK_ERROR_OUT_OF_MEMORY. Thread-safe. */
NOVREK_API int novrek_transform_buffer(const void* text, size_t text_size, int type, int pipeline, void* output,
                                       size_t output_capacity, size_t* output_written);
NOVREK_API int novrek_restore_buffer(const void* data, size_t data_size, void* output, size_t output_capacity,
                                     size_t* output_written);

/* ---- What the compressor decides about a text ---- */

typedef struct novrek_analysis {
  int english;    /* 1 when the text passes the compressor's English test, else 0 */
  double entropy; /* the estimate in bits per byte the compressor prints for a rejected text (0 if empty) */
  int type;       /* the type (1-3) the compressor would write the text with, for the given types */
} novrek_analysis;

/* As the compressor judges a file of that content, for `types` as its first argument ("123", "13", "2": one
 * digit forces that type, several name the types to choose from), into `*analysis`. `text` may be null when
 * `size` is 0. NOVREK_OK, NOVREK_ERROR_INVALID_ARGUMENT (a null pointer, empty types, a character other than
 * 1-3). Thread-safe. */
NOVREK_API int novrek_analyse(const void* text, size_t size, const char* types, novrek_analysis* analysis);

/* ---- Files: as the programs convert them ---- */

/* File to file with the programs' decisions and file handling: the input is opened read-only, the output is
 * written to a temporary file beside `output_path` that takes the name only when complete (so a failure leaves
 * no partial output and an older file of that name intact), and gets the input's permission bits and times.
 * The output may replace its input. Refused without any output: an existing output that its owner may not
 * write, a name too long for its directory, an input whose size changed while it was read. Nothing is printed.
 *
 * `message` (may be null when `message_capacity` is 0) gets a NUL-terminated text, cut to fit: empty on
 * NOVREK_OK, otherwise what the program prints after the file's name for that outcome, such as
 * "cannot open: No such file or directory", "Entropy= 6.77000seems to be not english text",
 * "is NOVREK-file already" or "is not NOVREK-file".
 *
 * novrek_transform_file, as novrek (or novrekf, with NOVREK_PIPELINE_FAST) with `types` as its first
 * argument: the English test, then the type chosen for the file. NOVREK_OK; NOVREK_NOT_ENGLISH when the file
 * is left alone, no output written: the text failed the English test, or it is a transformed file already
 * (the message says which); NOVREK_ERROR_FILE; NOVREK_ERROR_INVALID_ARGUMENT (a null path, types as for
 * novrek_analyse, an unknown pipeline); NOVREK_ERROR_OUT_OF_MEMORY.
 *
 * novrek_restore_file, as unnovrek: NOVREK_OK; NOVREK_ERROR_NOT_TRANSFORMED when the file does not begin with
 * a transformed header, no output written; NOVREK_ERROR_FILE; NOVREK_ERROR_INVALID_ARGUMENT;
 * NOVREK_ERROR_OUT_OF_MEMORY.
 *
 * Any number of threads at once (up to 64 outputs that replace older files being written together; one more
 * fails with "cannot create: Too many open files"). A file from 4 MiB on is converted on the library's threads
 * (novrek_set_threads, else NOVREK_THREADS as for the programs, else every core); such files take turns on
 * them, smaller ones run beside them on their callers' threads. */
NOVREK_API int novrek_transform_file(const char* input_path, const char* output_path, const char* types,
                                     int pipeline, char* message, size_t message_capacity);
NOVREK_API int novrek_restore_file(const char* input_path, const char* output_path, char* message,
                                   size_t message_capacity);

/* How many threads the file calls use from now on for a file from 4 MiB on, in place of NOVREK_THREADS: 1 keeps
 * every file on its caller's thread; from 2 on, that many workers convert it while the caller's thread writes
 * the output, though never more than the available cores but one, nor fewer than two; above 64 is taken as 64.
 * 0 goes back to the default: NOVREK_THREADS, else one thread per available core, at most 16. A file already
 * being converted keeps the workers it has; the next one uses the new count (the first after a change starts
 * its workers anew, about 10 ms; until then the last ones wait, idle). A child of fork() keeps the count of its
 * parent. The one-shot calls and the contexts never use these threads. NOVREK_OK; NOVREK_ERROR_INVALID_ARGUMENT
 * for a negative count. Thread-safe, at any time. */
NOVREK_API int novrek_set_threads(int threads);

/* ---- Transform: text to a transformed stream ---- */

typedef struct novrek_transform_context novrek_transform_context;

/* A context for one stream of `type` (novrek_spacing) through `pipeline` (novrek_pipeline), into `*context`
 * (null on failure). NOVREK_ERROR_INVALID_ARGUMENT, NOVREK_ERROR_OUT_OF_MEMORY. Thread-safe. */
NOVREK_API int novrek_transform_create(novrek_transform_context** context, int type, int pipeline);
/* Frees the context; null is allowed. Not while another thread uses the context. */
NOVREK_API void novrek_transform_free(novrek_transform_context* context);
/* A new stream of the same type and pipeline; what the last one still held is dropped. */
NOVREK_API int novrek_transform_reset(novrek_transform_context* context);

/* Takes text from input[0..input_size) and puts transformed bytes into output[0..output_capacity): `*input_used`
 * bytes taken (all of them unless the output filled up), `*output_written` bytes put. `input` may be null when
 * `input_size` is 0, `output` when `output_capacity` is 0. NOVREK_OK, NOVREK_ERROR_INVALID_ARGUMENT,
 * NOVREK_ERROR_STREAM_FINISHED. One thread at a time per context. */
NOVREK_API int novrek_transform_update(novrek_transform_context* context, const void* input, size_t input_size,
                                       size_t* input_used, void* output, size_t output_capacity,
                                       size_t* output_written);
/* Ends the text and puts the rest of the stream into output[0..output_capacity): NOVREK_OK once all of it is
 * out, NOVREK_MORE_OUTPUT while more waits (call again), NOVREK_ERROR_INVALID_ARGUMENT. Once it has returned
 * NOVREK_OK, further calls write nothing and return NOVREK_OK. One thread at a time per context. */
NOVREK_API int novrek_transform_finish(novrek_transform_context* context, void* output, size_t output_capacity,
                                       size_t* output_written);

/* ---- Restore: a transformed stream back to its text ---- */

typedef struct novrek_restore_context novrek_restore_context;

/* A context for one stream, into `*context` (null on failure). The stream's header gives its type.
 * NOVREK_ERROR_INVALID_ARGUMENT, NOVREK_ERROR_OUT_OF_MEMORY. Thread-safe. */
NOVREK_API int novrek_restore_create(novrek_restore_context** context);
/* Frees the context; null is allowed. Not while another thread uses the context. */
NOVREK_API void novrek_restore_free(novrek_restore_context* context);
/* A new stream; what the last one still held is dropped. */
NOVREK_API int novrek_restore_reset(novrek_restore_context* context);

/* As novrek_transform_update, from a transformed stream to its text; the three header bytes may come in
 * separate chunks. NOVREK_ERROR_NOT_TRANSFORMED as soon as the first bytes cannot be a header, and on every
 * later call until a reset; every body decodes. One thread at a time per context. */
NOVREK_API int novrek_restore_update(novrek_restore_context* context, const void* input, size_t input_size,
                                     size_t* input_used, void* output, size_t output_capacity, size_t* output_written);
/* As novrek_transform_finish; NOVREK_ERROR_NOT_TRANSFORMED for a stream that ended before a whole header or
 * did not begin with one. One thread at a time per context. */
NOVREK_API int novrek_restore_finish(novrek_restore_context* context, void* output, size_t output_capacity,
                                     size_t* output_written);

#ifdef __cplusplus
}
#endif

#endif
