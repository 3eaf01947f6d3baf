// What every conversion does around its body, in both directions: the block buffers attached to the input and
// the output, the body, the flush, the first failure, and the output's commit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "block_io.h"
#include "file_io.h"
#include "text_format.h"

namespace novrek {

// The two block buffers of one conversion on the caller's thread, a large buffer each (384 KiB together), the
// reader's lent to the statistics pass before it: one set for each conversion going on at a time.
struct BlockBuffers {
  // `size`: LARGE_BUFFER_SIZE, or BLOCK_SIZE for a file-system call per block.
  explicit BlockBuffers(std::size_t size = LARGE_BUFFER_SIZE) : reader(size), writer(size) {}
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
  buffers.reader.Reset(&input, display, progress_base, &buffers.writer);
  buffers.writer.Reset(&output);
  body(buffers.reader, buffers.writer);
  buffers.writer.Flush();
  const bool read_failed = buffers.reader.Failed(), write_failed = buffers.writer.Failed();
  buffers.reader.Reset(nullptr, nullptr, 0);
  if (read_failed) return input.ReadFailure();
  if (write_failed) return output.WriteFailure();
  return std::nullopt;
}

// An input read to a size taken before the conversion. It reads at most one byte beyond that size, so a file
// that grows while it is read costs no more, and tells afterwards whether the bytes read were that many.
class SizedSource : public ByteSource {
 public:
  SizedSource(ByteSource& input, int64_t size) : input_(input), size_(size) {}
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override {
    const int64_t room = size_ + 1 - read_;
    if (room <= 0) return 0;
    const std::ptrdiff_t got = input_.ReadBlock(buffer, static_cast<std::size_t>(std::min<int64_t>(room, static_cast<int64_t>(size))));
    if (got > 0) read_ += got;
    return got;
  }
  FileError ReadFailure() const override { return input_.ReadFailure(); }
  bool KeepsPlaceOnFailure() const override { return input_.KeepsPlaceOnFailure(); }
  // The failure of an input that shrank or grew while it was read, if it did.
  ConversionFailure Changed() const {
    if (read_ == size_) return std::nullopt;
    return FileError{"read", FileError::CHANGED_WHILE_READ};
  }

 private:
  ByteSource& input_;
  const int64_t size_;
  int64_t read_ = 0;
};

// The header bytes, put one by one as the writer's other bytes are.
inline void PutHeader(BlockWriter& writer, ConversionType type) {
  for (const uint8_t byte : HeaderBytes(type)) writer.PutByte(byte);
}

// How a conversion on the engine's threads ended.
enum class BodyOutcome { Complete, ReadFailed, WriteFailed };

struct BodyResult {
  BodyOutcome outcome = BodyOutcome::Complete;
  int64_t bytes_read = 0;
  int read_error = 0;  // errno of a failed positional read
};

// The failure of such a conversion, if any: the read's as `read_failure` names it, the write's as `output`
// names it, or, where `expected_size` is given, an input that did not hold that many bytes.
inline ConversionFailure FailureOf(const BodyResult& body, const FileError& read_failure, const ByteSink& output,
                                   std::optional<int64_t> expected_size) {
  if (body.outcome == BodyOutcome::ReadFailed) return read_failure;
  if (body.outcome == BodyOutcome::WriteFailed) return output.WriteFailure();
  if (expected_size && body.bytes_read != *expected_size) return FileError{"read", FileError::CHANGED_WHILE_READ};
  return std::nullopt;
}

// Closes the input and renames the output onto its name: only now does the output appear, with the input's
// mode, times and owner.
inline ConversionFailure CloseAndCommit(InputFile& input, AtomicOutputFile& output) {
  FileError failure;
  if (!input.Close(failure) || !output.Commit(input.Metadata(), failure)) return failure;
  return std::nullopt;
}

}  // namespace novrek
