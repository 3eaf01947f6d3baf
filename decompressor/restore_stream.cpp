#include "restore_stream.h"

#include "chunked_engine.h"
#include "parallel_restore.h"

#include "spacing_restorer.h"

namespace novrek {

ConversionFailure ReadHeader(ByteSource& input, std::optional<ConversionType>& type) {
  uint8_t header[HEADER_SIZE];
  const std::ptrdiff_t count = input.ReadBlock(header, HEADER_SIZE);
  if (count < 0) return input.ReadFailure();
  type.reset();
  if (IsTransformedHeader(header, static_cast<std::size_t>(count))) type = static_cast<ConversionType>(header[0]);
  return std::nullopt;
}

ConversionFailure RestoreStream(BlockBuffers& buffers, ByteSource& body, ByteSink& output, ConversionType type,
                                ProgressDisplay* display, int64_t progress_base) {
  return ConvertBody(buffers, body, output, display, progress_base,
                     [type](BlockReader& reader, BlockWriter& writer) { RestoreBody(reader, writer, type); });
}

ConversionFailure RestoreStreamInOrder(BlockBuffers& buffers, ByteSource& body, ByteSink& output, ConversionType type,
                                      ProgressDisplay* display, int64_t body_size) {
  if (body_size < 0) {
    if (engine::ThreadsWanted()) return RestoreUnsizedStream(body, output, type, display);
    return RestoreStream(buffers, body, output, type, display, 0);
  }
  if (!engine::UseThreads(body_size)) return RestoreStream(buffers, body, output, type, display, body_size);
  const engine::BodyResult restored = RestoreStreamOnThreads(body, output, type, display, body_size);
  if (restored.outcome == engine::Outcome::ReadFailed) return body.ReadFailure();
  if (restored.outcome == engine::Outcome::WriteFailed) return output.WriteFailure();
  return std::nullopt;
}

ConversionFailure RestoreOpenedFile(BlockBuffers& buffers, InputFile& input, ConversionType type,
                                    const std::string& output_path, ProgressDisplay* display) {
  FileError failure;
  int64_t size = 0;
  if (!input.Size(size, failure)) return failure;
  AtomicOutputFile output;
  if (!output.Create(output_path, failure)) return failure;
  const int64_t body_size = size - static_cast<int64_t>(HEADER_SIZE);
  // A file still being written while it is read would restore into a torn text, and the format has no
  // checksum that could tell later.
  // ---- Large files on the engine's threads ----
  if (engine::UseThreads(body_size)) {
    const engine::BodyResult body = RestoreBodyInParallel(input, HEADER_SIZE, output, type, display, body_size);
    if (body.outcome == engine::Outcome::ReadFailed) return FileError{"read", body.read_error};
    if (body.outcome == engine::Outcome::WriteFailed) return output.WriteFailure();
    if (body.bytes_read != body_size) return FileError{"read", FileError::CHANGED_WHILE_READ};
    return CloseAndCommit(input, output);
  }
  // ---- ----
  SizedSource sized(input, body_size);
  if (ConversionFailure restored = RestoreStream(buffers, sized, output, type, display, body_size)) return restored;
  if (ConversionFailure changed = sized.Changed()) return changed;
  return CloseAndCommit(input, output);
}

}  // namespace novrek
