/*
 * Turns a transformed input back into text: the header's first byte selects the conversion type,
 * and the body after it is decoded on the caller's thread or on the engine's. The header must be
 * read first, since the body functions go on from the byte behind it. Size decides the route: a
 * known size is put to the engine's threshold, while an unknown one, passed as -1, takes the
 * stream route. A named output is committed only after decoding has succeeded and, where the size
 * is known, the body has proved to have that length.
 */
#include "restore_stream.h"

#include "chunked_engine.h"
#include "parallel_restore.h"
#include "pass_through.h"
#include "restore_body.h"

namespace novrek {

ConversionFailure ReadHeader(ByteSource& input, std::optional<ConversionType>& type) {
  uint8_t header[HEADER_SIZE];
  const std::ptrdiff_t count = input.ReadBlock(header, HEADER_SIZE);
  if (count < 0) return input.ReadFailure();
  // Cleared only after a successful read, so on a failure the caller's `type` keeps its old value.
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
    // Without a size there is nothing to measure progress against, hence the base of 0.
    return RestoreStream(buffers, body, output, type, display, 0);
  }
  if (!engine::UseThreads(body_size)) return RestoreStream(buffers, body, output, type, display, body_size);
  const BodyResult restored = RestoreStreamOnEngine(body, output, type, display, body_size);
  // The nullopt means that no expected length is handed over here, unlike in RestoreOpenedFile.
  return FailureOf(restored, body.ReadFailure(), output, std::nullopt);
}

ConversionFailure RestoreOrPassThrough(BlockBuffers& buffers, ByteSource& input, int64_t known_size, ByteSink& output,
                                       ProgressDisplay* display, bool& passed_through) {
  // Reading the header uses up bytes of `input` that cannot be read again, so this wrapper keeps
  // them for the pass-through.
  HeadKeepingSource head(input);
  std::optional<ConversionType> type;
  if (ConversionFailure read = ReadHeader(head, type)) return read;
  passed_through = !type;
  if (passed_through) {
    auto header_bytes_then_the_rest = [&](BlockReader& reader, BlockWriter& writer) {
      // HeadCount can be below HEADER_SIZE: a two-byte input writes its two bytes here. They must
      // precede CopyBody, which goes on with `input` behind them.
      for (std::size_t i = 0; i < head.HeadCount(); ++i) writer.PutByte(head.Head()[i]);
      CopyBody(reader, writer);
    };
    return ConvertBody(buffers, input, output, nullptr, 0, header_bytes_then_the_rest);
  }
  // With the three-byte header, a known size of 103 gives a body of 100; an unknown size stays
  // exactly -1.
  const int64_t body_size = known_size < 0 ? -1 : known_size - static_cast<int64_t>(HEADER_SIZE);
  return RestoreStreamInOrder(buffers, input, output, *type, display, body_size);
}

ConversionFailure RestoreOpenedFile(BlockBuffers& buffers, InputFile& input, ConversionType type,
                                    const std::string& output_path, ProgressDisplay* display,
                                    const OutputRules& rules) {
  FileError failure;
  int64_t size = 0;
  // The size is asked before the output is created, so a failure here creates none.
  if (!input.Size(size, failure)) return failure;
  AtomicOutputFile output;
  if (!output.Create(output_path, failure, rules)) return failure;
  // A file of unknown size (a pseudo-file of /proc or /sys) is restored as a stream, as a pipe on standard
  // input is.
  if (size < 0) {
    if (ConversionFailure restored = RestoreStreamInOrder(buffers, input, output, type, display, -1)) return restored;
    return CloseAndCommit(input, output);
  }
  const int64_t body_size = size - static_cast<int64_t>(HEADER_SIZE);
  // A file still being written while it is read would restore into a torn text, and the format has no
  // checksum that could tell later.
  if (engine::UseThreads(body_size)) {
    // These reads are positional and so need the explicit start behind the header; the one-thread
    // path below simply reads on from where ReadHeader stopped.
    const BodyResult body = RestoreBodyOnEngine(input, HEADER_SIZE, output, type, display, body_size);
    if (ConversionFailure restored = FailureOf(body, input.ReadAtFailure(body.read_error), output, body_size))
      return restored;
    return CloseAndCommit(input, output);
  }
  SizedSource sized(input, body_size);
  if (ConversionFailure restored = RestoreStream(buffers, sized, output, type, display, body_size)) return restored;
  // Decoding can succeed on a body whose length has changed, so this check has to come before the
  // commit.
  if (ConversionFailure changed = sized.Changed()) return changed;
  return CloseAndCommit(input, output);
}

}  // namespace novrek
