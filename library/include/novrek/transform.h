// The novrek transform as a library for C++: English text to the transformed form and back, in memory, streamed
// through contexts (over the C interface of novrek/novrek.h), or file to file.
//
// Thread safety: every function may be called from any thread, and those without a context by any number of
// threads at once, the file functions included. Contexts share nothing: separate contexts may be used in
// separate threads at once, one context by one thread at a time. After fork() the child may call every
// function, whatever the parent's threads were doing (novrek/novrek.h says what holds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "novrek/novrek.h"

namespace novrek {

// Which spaces the transform inserts; stored as the first byte of every transformed file.
enum class Spacing : std::uint8_t {
  None = 1,                // type 1: no spaces inserted
  LineAndPunctuation = 2,  // type 2: a space after line feeds and one before ! , . : ; ?
  Line = 3,                // type 3: a space after line feeds only
};

// Whose pipeline converts: novrek's (Layered) or novrekf's (Fast). Their outputs differ only in which bytes
// after a capital count as lower-case letters; both restore to the same text.
enum class Pipeline : std::uint8_t { Layered, Fast };

// The C interface's status codes.
enum class Status : int {
  Ok = NOVREK_OK,
  MoreOutput = NOVREK_MORE_OUTPUT,  // Finish: the output buffer is full and more waits: call again
  NotEnglish = NOVREK_NOT_ENGLISH,  // novrek_transform_file: the file is left alone
  NotTransformed = NOVREK_ERROR_NOT_TRANSFORMED,
  InvalidArgument = NOVREK_ERROR_INVALID_ARGUMENT,
  OutOfMemory = NOVREK_ERROR_OUT_OF_MEMORY,
  StreamFinished = NOVREK_ERROR_STREAM_FINISHED,
  FileFailed = NOVREK_ERROR_FILE,
  OutputTooSmall = NOVREK_ERROR_OUTPUT_TOO_SMALL,  // novrek_transform_buffer, novrek_restore_buffer
};

// "not a transformed stream" and so on.
inline const char* StatusName(Status status) { return novrek_status_name(static_cast<int>(status)); }

// The library's version, "1.2.3"; NOVREK_VERSION_STRING is that of this header.
inline const char* Version() { return novrek_version(); }

// One transformed stream of a type, fed with text in chunks of any size; see novrek/novrek.h for the calls and
// their guarantees. Throws std::invalid_argument for a type other than 1, 2 or 3, std::bad_alloc when out of
// memory. Movable, not copyable.
class TransformContext {
 public:
  explicit TransformContext(Spacing type, Pipeline pipeline = Pipeline::Layered) {
    const int created = novrek_transform_create(
        &context_, static_cast<int>(type), pipeline == Pipeline::Fast ? NOVREK_PIPELINE_FAST : NOVREK_PIPELINE_LAYERED);
    if (created == NOVREK_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    if (created != NOVREK_OK) throw std::invalid_argument("novrek: the conversion type must be 1, 2 or 3");
  }
  TransformContext(TransformContext&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
  TransformContext& operator=(TransformContext&& other) noexcept {
    std::swap(context_, other.context_);
    return *this;
  }
  ~TransformContext() { novrek_transform_free(context_); }

  // Status::Ok, or StreamFinished after Finish.
  Status Update(const void* input, std::size_t input_size, std::size_t& input_used, void* output,
                std::size_t output_capacity, std::size_t& output_written) {
    return static_cast<Status>(novrek_transform_update(context_, input, input_size, &input_used, output,
                                                       output_capacity, &output_written));
  }
  // Status::Ok once the whole stream is out, MoreOutput while more waits.
  Status Finish(void* output, std::size_t output_capacity, std::size_t& output_written) {
    return static_cast<Status>(novrek_transform_finish(context_, output, output_capacity, &output_written));
  }
  // A new stream of the same type and pipeline.
  void Reset() {
    if (novrek_transform_reset(context_) == NOVREK_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
  }

 private:
  novrek_transform_context* context_ = nullptr;
};

// One transformed stream back to its text, fed in chunks of any size; see novrek/novrek.h. Throws
// std::bad_alloc when out of memory. Movable, not copyable.
class RestoreContext {
 public:
  RestoreContext() {
    if (novrek_restore_create(&context_) != NOVREK_OK) throw std::bad_alloc();
  }
  RestoreContext(RestoreContext&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
  RestoreContext& operator=(RestoreContext&& other) noexcept {
    std::swap(context_, other.context_);
    return *this;
  }
  ~RestoreContext() { novrek_restore_free(context_); }

  // Status::Ok, NotTransformed once the first bytes cannot be a header, or StreamFinished after Finish.
  Status Update(const void* input, std::size_t input_size, std::size_t& input_used, void* output,
                std::size_t output_capacity, std::size_t& output_written) {
    return static_cast<Status>(novrek_restore_update(context_, input, input_size, &input_used, output,
                                                     output_capacity, &output_written));
  }
  // Status::Ok once the whole text is out, MoreOutput while more waits, NotTransformed without a whole header.
  Status Finish(void* output, std::size_t output_capacity, std::size_t& output_written) {
    return static_cast<Status>(novrek_restore_finish(context_, output, output_capacity, &output_written));
  }
  // A new stream.
  void Reset() { novrek_restore_reset(context_); }

 private:
  novrek_restore_context* context_ = nullptr;
};

// What novrek decides about a text before it converts it.
struct TextVerdict {
  bool english = false;  // novrek converts only texts that pass this test and leaves the others alone
  double entropy = 0;    // the estimate in bits per byte that novrek prints for a rejected text (0 if empty)
  Spacing spacing = Spacing::LineAndPunctuation;  // the type novrek would write the text with
};

// Judges `size` bytes as novrek judges a file of that content. `types` is novrek's first argument: one digit
// forces that type, several digits (such as "123" or "13") name the types to choose from. Throws
// std::invalid_argument for an empty or null `types`, which names no type, and for any character other than 1,
// 2 and 3.
NOVREK_API TextVerdict AnalyseText(const void* text, std::size_t size, const char* types = "123");

// The whole transformed file for `size` bytes of text: the header (the type, 'N', 'V') and the body. The bytes
// are those that novrek (or novrekf, with Pipeline::Fast) writes for a file of that content when the type is
// forced. Any bytes are accepted. Throws std::invalid_argument for a type other than 1, 2 or 3.
NOVREK_API std::vector<std::uint8_t> Transform(const void* text, std::size_t size, Spacing type,
                                               Pipeline pipeline = Pipeline::Layered);

// Whether `size` bytes start with the header of a transformed file (at least 3 bytes, type 1-3, "NV").
NOVREK_API bool IsTransformed(const void* data, std::size_t size);

// Restores the text of a whole transformed file into `text`, byte for byte what was transformed. Returns false,
// leaving `text` empty, when the data does not start with a header; every body decodes.
NOVREK_API bool Restore(const void* data, std::size_t size, std::vector<std::uint8_t>& text);

// The outcome of a file conversion: `message` is empty on success, else the reason, such as
// "cannot open: No such file or directory" or, for RestoreFile, "is not NOVREK-file".
struct FileOutcome {
  bool ok = false;
  std::string message;
  explicit operator bool() const { return ok; }
};

// File to file in blocks, with the programs' own file handling: the input is opened read-only, the output is written to
// a temporary file beside `output_path` (without a name, for a new name, where the file system allows), readable by its
// owner alone, that takes the name only when complete, so a failure leaves no partial output and an older file of that
// name intact, and the output may replace its input. The output gets the input's permission bits and times (and, when
// run by root, its owner and group); a rename that replaces a file is flushed to the disk first. Refused without any
// output: an existing output that its owner may not write ("cannot create: Permission denied"), a name too long for its
// directory ("cannot create: File name too long"), and an input whose size changed while it was read ("changed while it
// was read"). No text test is made (novrek_transform_file makes it); no console output. Calls from several threads may
// run at once, up to 64 outputs that replace older files being written together; one more fails with "cannot create:
// Too many open files".
// A file from 4 MiB on is converted on the library's threads (novrek_set_threads, else NOVREK_THREADS as for the
// programs, else every core); such files take turns on them, smaller ones run beside them on their callers'
// threads.
NOVREK_API FileOutcome TransformFile(const std::string& input_path, const std::string& output_path, Spacing type,
                                     Pipeline pipeline = Pipeline::Layered);
NOVREK_API FileOutcome RestoreFile(const std::string& input_path, const std::string& output_path);

}  // namespace novrek
