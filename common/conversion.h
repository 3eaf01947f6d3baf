// What every conversion does around its body, in both directions: the block buffers attached to the input and
// the output, the body, the flush, the first failure, and the output's commit.
#pragma once

#include <cstdint>
#include <optional>

#include "block_io.h"
#include "file_io.h"
#include "stop_on_write_failure.h"
#include "text_format.h"

namespace novrek {

// The two block buffers of one conversion, 48 KiB together: one set for each conversion going on at a time.
struct BlockBuffers {
  BlockReader reader;
  BlockWriter writer;
};

// The failure that ended a conversion, or nothing when its output is complete.
using ConversionFailure = std::optional<FileError>;

// Attaches the buffers to `input` and `output`, runs `body(reader, writer)`, flushes, and names the first
// failure. A read error comes first: a failed write ends the reading early, never the other way round.
// `display` (may be null) shows the progress against `progress_base` after every block read.
template <class Body>
ConversionFailure ConvertBody(BlockBuffers& buffers, ByteSource& input, ByteSink& output, ProgressDisplay* display,
                              int64_t progress_base, Body body) {
  StopOnWriteFailure source(input, buffers.writer);
  buffers.reader.Reset(&source, display, progress_base);
  buffers.writer.Reset(&output);
  body(buffers.reader, buffers.writer);
  buffers.writer.Flush();
  const bool read_failed = buffers.reader.Failed(), write_failed = buffers.writer.Failed();
  buffers.reader.Reset(nullptr, nullptr, 0);  // `source` ends here
  if (read_failed) return input.ReadFailure();
  if (write_failed) return output.WriteFailure();
  return std::nullopt;
}

// The three header bytes: the type, then the magic "NV".
inline void PutHeader(BlockWriter& writer, ConversionType type) {
  writer.PutByte(type);
  writer.PutByte(HEADER_MAGIC_FIRST);
  writer.PutByte(HEADER_MAGIC_SECOND);
}

// Closes the input and renames the output onto its name: only now does the output appear.
inline ConversionFailure CloseAndCommit(InputFile& input, AtomicOutputFile& output) {
  FileError failure;
  if (!input.Close(failure) || !output.Commit(failure)) return failure;
  return std::nullopt;
}

}  // namespace novrek
