// The C interface: the streaming conversions behind opaque contexts, with status codes for errors.
#include "novrek/novrek.h"

#include <cstdint>
#include <new>

#include "streaming_restore.h"
#include "compressor_chain.h"
#include "streaming_transform.h"

struct novrek_transform_context {
  novrek::StreamingTransform stream;
};

struct novrek_restore_context {
  novrek::StreamingRestore stream;
};

namespace {

using novrek::ConversionType;

// The arguments every update and finish checks: output and input pointers where there are bytes to point to.
bool ValidBuffers(const void* input, std::size_t input_size, const std::size_t* input_used, const void* output,
                  std::size_t output_capacity, const std::size_t* output_written) {
  return (input != nullptr || input_size == 0) && input_used != nullptr && (output != nullptr || output_capacity == 0) &&
         output_written != nullptr;
}

template <class Context>
void SetNull(Context** context) {
  if (context != nullptr) *context = nullptr;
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
  }
  return "unknown status";
}

size_t novrek_transform_bound(size_t text_size) {
  constexpr size_t MOST_PER_BYTE = 3;  // a line-start space, a capital mark and the lowered capital
  if (text_size > (SIZE_MAX - novrek::HEADER_SIZE) / MOST_PER_BYTE) return SIZE_MAX;
  return novrek::HEADER_SIZE + MOST_PER_BYTE * text_size;
}

int novrek_transform_create(novrek_transform_context** context, int type, int pipeline) {
  SetNull(context);
  if (context == nullptr || type < 0 || type > 0xFF || !novrek::IsConversionType(static_cast<uint8_t>(type)) ||
      (pipeline != NOVREK_PIPELINE_LAYERED && pipeline != NOVREK_PIPELINE_FAST))
    return NOVREK_ERROR_INVALID_ARGUMENT;
  const novrek::ChainPumpFactory chain =
      (pipeline == NOVREK_PIPELINE_FAST ? novrek::FAST_CHAIN : novrek::LAYERED_CHAIN).stream_pump;
  try {
    *context = new novrek_transform_context{{static_cast<ConversionType>(type), chain}};
  } catch (const std::bad_alloc&) {
    return NOVREK_ERROR_OUT_OF_MEMORY;
  }
  return NOVREK_OK;
}

void novrek_transform_free(novrek_transform_context* context) { delete context; }

int novrek_transform_reset(novrek_transform_context* context) {
  if (context == nullptr) return NOVREK_ERROR_INVALID_ARGUMENT;
  try {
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
  if (context->stream.Finished()) return NOVREK_ERROR_STREAM_FINISHED;
  context->stream.Update(static_cast<const uint8_t*>(input), input_size, *input_used, static_cast<uint8_t*>(output),
                         output_capacity, *output_written);
  return NOVREK_OK;
}

int novrek_transform_finish(novrek_transform_context* context, void* output, size_t output_capacity,
                            size_t* output_written) {
  size_t no_input_used = 0;
  if (context == nullptr || !ValidBuffers(nullptr, 0, &no_input_used, output, output_capacity, output_written))
    return NOVREK_ERROR_INVALID_ARGUMENT;
  const bool done = context->stream.Finish(static_cast<uint8_t*>(output), output_capacity, *output_written);
  return done ? NOVREK_OK : NOVREK_MORE_OUTPUT;
}

int novrek_restore_create(novrek_restore_context** context) {
  SetNull(context);
  if (context == nullptr) return NOVREK_ERROR_INVALID_ARGUMENT;
  *context = new (std::nothrow) novrek_restore_context;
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
  if (!context->stream.Finish(static_cast<uint8_t*>(output), output_capacity, *output_written, done))
    return NOVREK_ERROR_NOT_TRANSFORMED;
  return done ? NOVREK_OK : NOVREK_MORE_OUTPUT;
}

}  // extern "C"
