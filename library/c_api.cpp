// The C interface: the streaming conversions behind opaque contexts, with status codes for errors.
#include "novrek/novrek.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "compressor_chain.h"
#include "file_conversions.h"
#include "novrek/transform.h"
#include "streaming_restore.h"
#include "streaming_transform.h"
#include "text_analysis.h"
#include "thread_count.h"

// Completes the type that the C header only declares, so callers hold a bare pointer and never see
// the layout. The stream is a direct member: creating the context builds it and deleting the
// context destroys it, with no separate step for either.
struct novrek_transform_context {
  novrek::StreamingTransform stream;
};

// Unlike the transform context it is built without arguments, because the type of the stream is
// learnt from the header bytes that arrive through update.
struct novrek_restore_context {
  novrek::StreamingRestore stream;
};

namespace {

using novrek::ConversionType;

// The arguments every update and finish checks: output and input pointers where there are bytes to point to.
bool ValidBuffers(const void* input, std::size_t input_size, const std::size_t* input_used, const void* output,
                  std::size_t output_capacity, const std::size_t* output_written) {
  // A null buffer passes only with a size of 0, while the two counters may never be null, since
  // the calls write through them without a further test.
  return (input != nullptr || input_size == 0) && input_used != nullptr && (output != nullptr || output_capacity == 0) &&
         output_written != nullptr;
}

// Called before a create function checks its other arguments, so that a caller's pointer is null
// after every failure and can still go to the matching free function.
template <class Context>
void SetNull(Context** context) {
  if (context != nullptr) *context = nullptr;
}

// Has to be asked before ChainOf, which does not itself reject an unknown number.
bool ValidPipeline(int pipeline) { return pipeline == NOVREK_PIPELINE_LAYERED || pipeline == NOVREK_PIPELINE_FAST; }

// Anything but the fast value selects the layered chain, so 7 would quietly be taken as layered if
// ValidPipeline had not refused it first. The result refers to the shared chain object, not to a
// copy.
const novrek::CompressorChain& ChainOf(int pipeline) {
  return pipeline == NOVREK_PIPELINE_FAST ? novrek::FAST_CHAIN : novrek::LAYERED_CHAIN;
}

// The compressor's type argument; a null one, as an empty one, names no type and is refused.
bool ParseTypes(const char* types, novrek::TypeChoice& choice) {
  // The null test comes first and short-circuits the parse. Callers may use `choice` only after a
  // true result.
  return types != nullptr && novrek::ParseTypeArgument(types, choice);
}

// The same rule as for data buffers: null is accepted only together with a capacity of 0, which
// CopyMessage then leaves untouched.
bool ValidMessage(const char* message, size_t message_capacity) { return message != nullptr || message_capacity == 0; }

// The text into message[0..capacity), cut to fit and NUL-terminated.
void CopyMessage(const std::string& text, char* message, size_t message_capacity) {
  // Without this return, capacity - 1 would wrap round to SIZE_MAX and the terminator would be
  // written through a pointer that may be null.
  if (message_capacity == 0) return;
  // One byte is kept for the terminator. With a capacity of 8, "is not NOVREK-file" is cut to its
  // first 7 bytes, "is not ", and the NUL goes to message[7]; with a capacity of 1 only the NUL is
  // written.
  const size_t length = std::min(text.size(), message_capacity - 1);
  std::memcpy(message, text.data(), length);
  message[length] = '\0';
}

// A file call's report as a status and a message; `left_alone` is the direction's status for a file left alone.
int ReportFileCall(const novrek::FileReport& report, int left_alone, char* message, size_t message_capacity) {
  // Done for every outcome, so a successful call replaces whatever an earlier one left in the
  // caller's buffer with the empty string.
  CopyMessage(report.message, message, message_capacity);
  switch (report.end) {
    case novrek::FileEnd::Converted: return NOVREK_OK;
    case novrek::FileEnd::LeftAlone: return left_alone;
    case novrek::FileEnd::Failed: break;
  }
  return NOVREK_ERROR_FILE;
}

// The caller's buffer from byte `offset` on (null stays null: nothing is put there).
void* From(void* output, size_t offset) { return output == nullptr ? nullptr : static_cast<uint8_t*>(output) + offset; }

// A one-shot call: all of input[0..input_size) through `context` in one update and one finish, straight into
// output[0..output_capacity). Given all of the room, an update that leaves input, or a finish that leaves
// output, had no room for it: the whole output does not fit.
template <class Context>
int ConvertWhole(Context* context, int (*update)(Context*, const void*, size_t, size_t*, void*, size_t, size_t*),
                 int (*finish)(Context*, void*, size_t, size_t*), const void* input, size_t input_size,
                 void* output, size_t output_capacity, size_t* output_written) {
  // Counts are gathered in locals and reach the caller only on success, which keeps the 0 that
  // ValidOneShot stored there on every error.
  size_t used = 0, written = 0, finished = 0;
  int status = update(context, input, input_size, &used, output, output_capacity, &written);
  // Update reports success even when it stops early, so the shortfall shows only in `used`.
  if (status == NOVREK_OK && used < input_size) status = NOVREK_ERROR_OUTPUT_TOO_SMALL;
  // Finish continues right behind the update's bytes: with a capacity of 10 and 7 bytes written,
  // it gets output + 7 and room for 3.
  if (status == NOVREK_OK) status = finish(context, From(output, written), output_capacity - written, &finished);
  // NOVREK_MORE_OUTPUT is a positive, successful status that invites another call. A one-shot
  // caller has no context to call again with, so it must become an error here.
  if (status == NOVREK_MORE_OUTPUT) status = NOVREK_ERROR_OUTPUT_TOO_SMALL;
  if (status == NOVREK_OK) *output_written = written + finished;
  return status;
}

// What the one-shot calls check first: bytes behind every pointer with a size, and somewhere to say how many
// were written (0 until the call succeeds).
bool ValidOneShot(const void* input, size_t input_size, const void* output, size_t output_capacity,
                  size_t* output_written) {
  // Stored before the validation, so the count reads 0 even when another argument is the one
  // refused.
  if (output_written != nullptr) *output_written = 0;
  // One-shot calls have no input counter of their own; this one only satisfies the non-null test
  // in ValidBuffers.
  const size_t no_input_used = 0;
  return ValidBuffers(input, input_size, &no_input_used, output, output_capacity, output_written);
}

}  // namespace

extern "C" {

const char* novrek_version(void) { return NOVREK_VERSION_STRING; }
unsigned novrek_version_number(void) { return NOVREK_VERSION_NUMBER; }

const char* novrek_status_name(int status) {
  switch (status) {
    case NOVREK_OK: return "success";
    case NOVREK_MORE_OUTPUT: return "more output waits";
    case NOVREK_ERROR_NOT_TRANSFORMED: return "not a transformed stream";
    case NOVREK_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case NOVREK_ERROR_OUT_OF_MEMORY: return "out of memory";
    case NOVREK_ERROR_STREAM_FINISHED: return "stream already finished";
    case NOVREK_NOT_ENGLISH: return "not English text, left alone";
    case NOVREK_ERROR_FILE: return "file operation failed";
    case NOVREK_ERROR_OUTPUT_TOO_SMALL: return "output buffer too small";
  }
  return "unknown status";
}

size_t novrek_transform_bound(size_t text_size) {
  constexpr size_t MOST_PER_BYTE = 3;  // a line-start space, a capital mark and the lowered capital
  // Dividing the limit instead of multiplying the size keeps the test itself from overflowing. Any
  // size that passes gives a product and sum of at most SIZE_MAX.
  if (text_size > (SIZE_MAX - novrek::HEADER_SIZE) / MOST_PER_BYTE) return SIZE_MAX;
  return novrek::HEADER_SIZE + MOST_PER_BYTE * text_size;
}

size_t novrek_restore_bound(size_t data_size) {
  constexpr size_t MOST_PER_BYTE = 4;  // a code of four letters; nothing else yields more than its bytes
  // Also protects the subtraction below, which would wrap for a size smaller than the header.
  if (data_size < novrek::HEADER_SIZE) return 0;
  const size_t body_size = data_size - novrek::HEADER_SIZE;
  // With the three-byte header, 10 bytes of data leave a body of 7 and a bound of 28. The division
  // again tests for overflow before the multiplication can happen.
  return body_size > SIZE_MAX / MOST_PER_BYTE ? SIZE_MAX : MOST_PER_BYTE * body_size;
}

int novrek_transform_buffer(const void* text, size_t text_size, int type, int pipeline, void* output,
                            size_t output_capacity, size_t* output_written) {
  if (!ValidOneShot(text, text_size, output, output_capacity, output_written)) return NOVREK_ERROR_INVALID_ARGUMENT;
  novrek_transform_context* context = nullptr;
  // Type and pipeline are checked in here, so their errors come back through `status` without a
  // test of their own.
  int status = novrek_transform_create(&context, type, pipeline);
  if (status == NOVREK_OK)
    status = ConvertWhole(context, novrek_transform_update, novrek_transform_finish, text, text_size, output,
                          output_capacity, output_written);
  // Reached after a failed create as well; the context is then null, and deleting null does
  // nothing.
  novrek_transform_free(context);
  return status;
}

int novrek_restore_buffer(const void* data, size_t data_size, void* output, size_t output_capacity,
                          size_t* output_written) {
  if (!ValidOneShot(data, data_size, output, output_capacity, output_written)) return NOVREK_ERROR_INVALID_ARGUMENT;
  // Tested before a context is allocated, so data without a header gets this status however little
  // room the output has, and not the one for a buffer too small.
  if (!novrek::IsTransformed(data, data_size)) return NOVREK_ERROR_NOT_TRANSFORMED;
  novrek_restore_context* context = nullptr;
  int status = novrek_restore_create(&context);
  if (status == NOVREK_OK)
    status = ConvertWhole(context, novrek_restore_update, novrek_restore_finish, data, data_size, output,
                          output_capacity, output_written);
  novrek_restore_free(context);
  return status;
}

int novrek_analyse(const void* text, size_t size, const char* types, novrek_analysis* analysis) {
  novrek::TypeChoice choice;
  // Parsing serves only to validate `types` here. On a refusal `*analysis` is left as it was.
  if ((text == nullptr && size > 0) || !ParseTypes(types, choice) || analysis == nullptr)
    return NOVREK_ERROR_INVALID_ARGUMENT;
  // Takes the original string, not the parsed `choice`, which is why the string must have been
  // checked above.
  const novrek::TextVerdict verdict = novrek::AnalyseText(text, size, types);
  analysis->english = verdict.english ? 1 : 0;
  analysis->entropy = verdict.entropy;
  analysis->type = static_cast<int>(verdict.spacing);
  return NOVREK_OK;
}

int novrek_transform_file(const char* input_path, const char* output_path, const char* types, int pipeline,
                          char* message, size_t message_capacity) {
  novrek::TypeChoice choice;
  // ValidPipeline has to pass before ChainOf is used below. A refusal here returns without
  // touching `message`, so the caller should not read it after an invalid argument.
  if (input_path == nullptr || output_path == nullptr || !ParseTypes(types, choice) || !ValidPipeline(pipeline) ||
      !ValidMessage(message, message_capacity))
    return NOVREK_ERROR_INVALID_ARGUMENT;
  // The paths become std::string objects and the conversion allocates its block buffers, so memory
  // can run out inside this call; the exception must not travel into a C caller.
  try {
    return ReportFileCall(novrek::TransformFileAsCompressor(input_path, output_path, choice, ChainOf(pipeline)),
                          NOVREK_NOT_ENGLISH, message, message_capacity);
  } catch (const std::bad_alloc&) {
    // Clears any old text in the caller's buffer; an empty string needs no heap memory, so this
    // works when memory has just run out.
    CopyMessage({}, message, message_capacity);
    return NOVREK_ERROR_OUT_OF_MEMORY;
  }
}

int novrek_restore_file(const char* input_path, const char* output_path, char* message, size_t message_capacity) {
  if (input_path == nullptr || output_path == nullptr || !ValidMessage(message, message_capacity))
    return NOVREK_ERROR_INVALID_ARGUMENT;
  try {
    // The same "left alone" ending that means not English for a transform means a missing header
    // here, hence the different status passed along.
    return ReportFileCall(novrek::RestoreFileAsDecompressor(input_path, output_path), NOVREK_ERROR_NOT_TRANSFORMED,
                          message, message_capacity);
  } catch (const std::bad_alloc&) {
    CopyMessage({}, message, message_capacity);
    return NOVREK_ERROR_OUT_OF_MEMORY;
  }
}

int novrek_set_threads(int threads) {
  if (threads < 0) return NOVREK_ERROR_INVALID_ARGUMENT;
  novrek::engine::SetThreadCount(threads);
  return NOVREK_OK;
}

int novrek_transform_create(novrek_transform_context** context, int type, int pipeline) {
  SetNull(context);
  // The range test must precede the cast: 258 would narrow to 2 and pass as a valid type.
  if (context == nullptr || type < 0 || type > 0xFF || !novrek::IsConversionType(static_cast<uint8_t>(type)) ||
      !ValidPipeline(pipeline))
    return NOVREK_ERROR_INVALID_ARGUMENT;
  // A context needs only the chain's streaming factory; the reference to the chain is not kept.
  const novrek::ChainPumpFactory chain = ChainOf(pipeline).stream_pump;
  try {
    *context = new novrek_transform_context{{static_cast<ConversionType>(type), chain}};
  } catch (const std::bad_alloc&) {
    // The assignment never took place when `new` threw, so `*context` is still the null set at the
    // top.
    return NOVREK_ERROR_OUT_OF_MEMORY;
  }
  return NOVREK_OK;
}

void novrek_transform_free(novrek_transform_context* context) { delete context; }

int novrek_transform_reset(novrek_transform_context* context) {
  if (context == nullptr) return NOVREK_ERROR_INVALID_ARGUMENT;
  try {
    // Makes a finished context accept updates again. It sits inside the try so that running out of
    // memory here becomes a status.
    context->stream.Reset();
  } catch (const std::bad_alloc&) {
    return NOVREK_ERROR_OUT_OF_MEMORY;
  }
  return NOVREK_OK;
}

int novrek_transform_update(novrek_transform_context* context, const void* input, size_t input_size,
                            size_t* input_used, void* output, size_t output_capacity, size_t* output_written) {
  if (context == nullptr || !ValidBuffers(input, input_size, input_used, output, output_capacity, output_written))
    return NOVREK_ERROR_INVALID_ARGUMENT;
  *input_used = *output_written = 0;
  // Both counters are already 0 at this point, so a caller that ignores the status at least sees
  // that nothing was taken or written.
  if (context->stream.Finished()) return NOVREK_ERROR_STREAM_FINISHED;
  // The counters are passed by reference and filled in by the stream. A full output still ends in
  // NOVREK_OK, so callers must compare `*input_used` with `input_size` and offer the rest again.
  context->stream.Update(static_cast<const uint8_t*>(input), input_size, *input_used, static_cast<uint8_t*>(output),
                         output_capacity, *output_written);
  return NOVREK_OK;
}

int novrek_transform_finish(novrek_transform_context* context, void* output, size_t output_capacity,
                            size_t* output_written) {
  size_t no_input_used = 0;
  if (context == nullptr || !ValidBuffers(nullptr, 0, &no_input_used, output, output_capacity, output_written))
    return NOVREK_ERROR_INVALID_ARGUMENT;
  // There is no test for a finished stream as in update, because finish is meant to be repeated
  // until everything held back has been handed out.
  const bool done = context->stream.Finish(static_cast<uint8_t*>(output), output_capacity, *output_written);
  return done ? NOVREK_OK : NOVREK_MORE_OUTPUT;
}

int novrek_restore_create(novrek_restore_context** context) {
  SetNull(context);
  if (context == nullptr) return NOVREK_ERROR_INVALID_ARGUMENT;
  *context = new (std::nothrow) novrek_restore_context;
  // The non-throwing `new` reports failed allocation as null, so the pointer itself decides the
  // status.
  return *context == nullptr ? NOVREK_ERROR_OUT_OF_MEMORY : NOVREK_OK;
}

void novrek_restore_free(novrek_restore_context* context) { delete context; }

int novrek_restore_reset(novrek_restore_context* context) {
  if (context == nullptr) return NOVREK_ERROR_INVALID_ARGUMENT;
  context->stream.Reset();
  return NOVREK_OK;
}

int novrek_restore_update(novrek_restore_context* context, const void* input, size_t input_size, size_t* input_used,
                          void* output, size_t output_capacity, size_t* output_written) {
  if (context == nullptr || !ValidBuffers(input, input_size, input_used, output, output_capacity, output_written))
    return NOVREK_ERROR_INVALID_ARGUMENT;
  *input_used = *output_written = 0;
  if (context->stream.Finished()) return NOVREK_ERROR_STREAM_FINISHED;
  // The result tells only whether the bytes can still belong to a transformed stream; how far the
  // call got is in the two counters.
  const bool transformed = context->stream.Update(static_cast<const uint8_t*>(input), input_size, *input_used,
                                                  static_cast<uint8_t*>(output), output_capacity, *output_written);
  return transformed ? NOVREK_OK : NOVREK_ERROR_NOT_TRANSFORMED;
}

int novrek_restore_finish(novrek_restore_context* context, void* output, size_t output_capacity,
                          size_t* output_written) {
  size_t no_input_used = 0;
  if (context == nullptr || !ValidBuffers(nullptr, 0, &no_input_used, output, output_capacity, output_written))
    return NOVREK_ERROR_INVALID_ARGUMENT;
  bool done = false;
  // Two separate answers come back: the return value says whether the stream had a valid header,
  // and `done` whether all output is out. `done` counts only when the first is true.
  if (!context->stream.Finish(static_cast<uint8_t*>(output), output_capacity, *output_written, done))
    return NOVREK_ERROR_NOT_TRANSFORMED;
  return done ? NOVREK_OK : NOVREK_MORE_OUTPUT;
}

}  // extern "C"
